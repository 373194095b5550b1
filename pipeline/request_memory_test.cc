// The memory one request needs, counted through operator new (allocation_meter.cc).
#include <gtest/gtest.h>

#include "pipeline/allocation_meter.h"
#include "pipeline/pipeline_test_util.h"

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

}  // namespace
}  // namespace velmora::pipeline
