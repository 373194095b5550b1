// The memory one request needs, counted through operator new (allocation_meter.cc).
#include <gtest/gtest.h>

#include "pipeline/allocation_meter.h"
#include "pipeline/pipeline_test_util.h"
#include "pipeline/rest_service_pooler.h"
#include "pipeline/server_events.h"

namespace velmora::pipeline {
namespace {

using testing::Request;
using testing::TestDataModule;

// A request whose credentials will be refused holds no copy of its body, nor anything made
// of its text fields: their parameters would take many times the body's size.
TEST(RequestMemory, RefusedRequestLeavesItsBodyUnread) {
  TRESTServicePooler service;
  service.SetServerMethodClass(ClassOf<TestDataModule>("TestDataModule"));
  constexpr size_t kBody = 4u << 20;
  std::string fields;
  for (int i = 0; fields.size() < kBody; ++i) {
    fields += "c" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  }
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {{"one field of high bytes", "x=" + std::string(kBody, '\xE9')},
               {"short fields", fields},
               // Reserved names are read before the credentials; the text fields still wait.
               {"short fields after transport flags",
                "dwaccesstag=eA==\r\ndatacompression=true\r\n" + fields},
               {"short fields around a flag", fields + "dwencodestrings=true\r\n" + fields}};
  for (const Case& c : cases) {
    http::HttpRequest request = Request("POST", "/Eco", {}, c.body);
    request.headers = "Host: x\r\nContent-Type: text/plain";
    AllocationMeter meter;
    EXPECT_EQ(service.aCommandGet(request).status, 401) << c.what;
    EXPECT_LT(meter.PeakGrowth(), c.body.size() / 4) << c.what;
  }
}

// Every event needs credentials, so that wrong ones are refused whatever the URL names.
class ClosedDataModule : public TServerMethodDataModule {
 public:
  ClosedDataModule() : TServerMethodDataModule("ClosedDataModule") {
    AddComponent<TDWServerEvents>("SEV").Events.Add("Eco");
  }
};

std::string PathOfSegments(size_t segments) {
  std::string url = "/SEV/Eco";
  for (size_t i = 2; i < segments; ++i) url += "/x";
  return url;
}

// A path split into parameters takes hundreds of bytes per segment; a refusal before the
// split holds little more than the request's own text.
TEST(RequestMemory, RefusedCredentialsLeaveALongPathWhole) {
  TRESTServicePooler service;
  service.SetServerMethodClass(ClassOf<ClosedDataModule>("ClosedDataModule"));
  service.MaxPathSegments = 0;  // no bound: only the order of the steps can keep it whole
  http::HttpRequest request = Request("GET", PathOfSegments(20000));
  request.headers = "Host: x\r\n" + testing::BasicAuth("rolbe", "errada");
  AllocationMeter meter;
  EXPECT_EQ(service.aCommandGet(request).status, 401);
  EXPECT_LT(meter.PeakGrowth(), request.url.size() * 16);  // a few copies of the URL at most
}

// The work of a path grows with its segments and no faster: twice the segments take about
// twice the memory, not four times.
TEST(RequestMemory, APathCostsInProportionToItsSegments) {
  TRESTServicePooler service;
  service.SetServerMethodClass(ClassOf<ClosedDataModule>("ClosedDataModule"));
  service.MaxPathSegments = 0;
  auto peak = [&service](size_t segments) {
    http::HttpRequest request = Request("GET", PathOfSegments(segments));
    AllocationMeter meter;
    EXPECT_EQ(service.aCommandGet(request).status, 200);
    return meter.PeakGrowth();
  };
  peak(100);  // first-use allocations out of the way
  const size_t base = peak(2);
  const size_t small = peak(4000) - base;
  const size_t large = peak(8000) - base;
  EXPECT_GT(large, small * 3 / 2);
  EXPECT_LT(large, small * 5 / 2);
}

}  // namespace
}  // namespace velmora::pipeline
