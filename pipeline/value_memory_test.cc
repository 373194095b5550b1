// The memory a parameter's value takes while it is stored, counted through operator new
// (allocation_meter.cc): the stored form is made once, and nothing else of its size is
// held beside it.
#include <gtest/gtest.h>

#include "formats/json_param.h"
#include "formats/json_reader.h"
#include "pipeline/allocation_meter.h"
#include "pipeline/pipeline_test_util.h"

namespace velmora::pipeline {
namespace {

using formats::TJSONParam;

constexpr size_t kText = 4u << 20;

// Each copy of the text, of its UTF-8 form or of its base64 on the way would hold at
// least three quarters of the stored size beside it.
TEST(ValueMemory, TextsAreStoredWithoutCopies) {
  const std::string ascii(kText, 'a');
  const std::string high(kText, '\xE9');
  struct Case {
    const char* what;
    bool encoded;
    bool win1252;
    const std::string& text;
  } cases[] = {{"SetAsString", true, false, ascii},
               {"SetAsString, not encoded", false, false, ascii},
               {"SetAsStringFromWin1252", true, true, high},
               {"SetAsStringFromWin1252, not encoded", false, true, high}};
  for (const Case& c : cases) {
    TJSONParam p;
    p.SetParamName("T");
    p.SetEncoded(c.encoded);
    AllocationMeter meter;
    if (c.win1252) {
      p.SetAsStringFromWin1252(c.text);
    } else {
      p.SetAsString(c.text);
    }
    const size_t stored = p.JSONValue().StoredBytes().size();
    EXPECT_GT(stored, kText) << c.what;
    EXPECT_LT(meter.PeakGrowth(), stored * 3 / 2) << c.what;
  }
}

// An envelope costs its parse (the reader's document); its value is stored once the
// document is gone, and no copy of the envelope is held beside the document.
TEST(ValueMemory, EnvelopeHoldsNothingBesideItsParse) {
  const std::string envelope =
      testing::ParamEnvelope("x", "odIN", formats::EncodeStrings(std::string(kText, 'a')));
  size_t parse;
  {
    AllocationMeter meter;
    formats::TDWJSONObject document(envelope);
    parse = meter.PeakGrowth();
  }
  TJSONParam p;
  AllocationMeter meter;
  p.FromJSON(envelope);
  EXPECT_GT(p.JSONValue().StoredBytes().size(), kText);
  EXPECT_LT(meter.PeakGrowth(), parse + envelope.size() / 2);
}

// A body that names a transport flag is read before its credentials are checked; its text
// fields then take what their stored values take, base64 of UTF-8 (8/3 of the body for
// high bytes), and not much more.
TEST(ValueMemory, BodyReadBeforeTheCredentialsStaysWithinThreeTimesItsSize) {
  TRESTServicePooler service;
  service.SetServerMethodClass(ClassOf<testing::TestDataModule>("TestDataModule"));
  http::HttpRequest request =
      testing::Request("POST", "/Eco", {}, "dwaccesstag=x\r\nx=" + std::string(kText, '\xE9'));
  request.headers = "Host: x\r\nContent-Type: text/plain";
  AllocationMeter meter;
  EXPECT_EQ(service.aCommandGet(request).status, 401);
  EXPECT_LT(meter.PeakGrowth(), request.body.size() * 3);
}

}  // namespace
}  // namespace velmora::pipeline
