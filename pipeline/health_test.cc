// The health endpoint and the access log as the service answers and records requests.
#include "pipeline/health.h"

#include <gtest/gtest.h>

#include <vector>

#include "pipeline/pipeline_test_util.h"
#include "pipeline/rest_service_pooler.h"

namespace velmora::pipeline {
namespace {

using testing::Request;

// Paths must match exactly, case included, while methods match in either case. The near misses add
// a letter, a slash, capitals or a leading folder to the default path, and each must be left to
// the rest of the service.
TEST(Health, AnswersOnlyItsPathAndSaysWhetherTheDatabaseIsReachable) {
  struct Case {
    const char* healthPath;
    const char* method;
    const char* url;
    bool databaseUp;
    int status;        // 0: not the health endpoint
    bool checks;       // the database is asked
    const char* body;  // when answered
  } cases[] = {
      {kDefaultHealthPath, "GET", "/~health", true, 200, true,
       R"({"status":"ok","database":"ok"})"},
      {kDefaultHealthPath, "GET", "/~health", false, 503, true,
       R"({"status":"unavailable","database":"unreachable"})"},
      {kDefaultHealthPath, "HEAD", "/~health", true, 200, true, nullptr},
      {kDefaultHealthPath, "head", "/~health", false, 503, true, nullptr},
      {kDefaultHealthPath, "GET", "/~health?probe=1", true, 200, true, nullptr},
      {kDefaultHealthPath, "POST", "/~health", true, 405, false, nullptr},
      {kDefaultHealthPath, "DELETE", "/~health", false, 405, false, nullptr},
      {kDefaultHealthPath, "GET", "/~healthz", true, 0, false, nullptr},
      {kDefaultHealthPath, "GET", "/~health/", true, 0, false, nullptr},
      {kDefaultHealthPath, "GET", "/~HEALTH", true, 0, false, nullptr},
      {kDefaultHealthPath, "GET", "/x/~health", true, 0, false, nullptr},
      // The path is a setting: another path answers, the default no longer does.
      {"/estado", "GET", "/estado", false, 503, true, nullptr},
      {"/estado", "GET", "/~health", true, 0, false, nullptr},
      // An empty setting turns the endpoint off.
      {"", "GET", "/", true, 0, false, nullptr},
      {"", "GET", "/~health", true, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.healthPath) + " " + c.method + " " + c.url);
    // Counts the calls, so that a row also shows whether the database was asked, which the reply
    // alone can't tell for a 405 or an unanswered path.
    int checked = 0;
    auto check = [&] {
      ++checked;
      return c.databaseUp;
    };
    http::HttpRequest request = Request(c.method, c.url);
    std::optional<http::HttpResponse> reply = HealthReply(c.healthPath, check, request);
    // Exactly one call for an answered GET or HEAD, and none otherwise: a 405 or a foreign path
    // must not put load on the database.
    EXPECT_EQ(checked, c.checks ? 1 : 0);
    if (c.status == 0) {
      EXPECT_FALSE(reply);
      // There is no reply to look into, so the checks below would dereference an empty optional.
      continue;
    }
    // ASSERT rather than EXPECT: it leaves the test on failure, before the lines below use the
    // reply.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->contentType, "application/json");
    // A null body marks rows that leave the text unchecked. It can't be passed to the comparison,
    // since a std::string can't be compared with a null pointer.
    if (c.body) {
      EXPECT_EQ(reply->body, c.body);
    }
    if (c.status == 405) {
      // Searched for rather than compared whole, because the same string also carries the
      // Cache-Control line.
      EXPECT_NE(reply->extraHeaders.find("Allow: GET, HEAD"), std::string::npos);
    }
  }
}

// The service answers the health path before the pipeline, so neither credentials nor a
// data module are needed; every other path still reaches the pipeline.
TEST(Health, TheServiceAnswersItWithoutCredentials) {
  TRESTServicePooler service;
  service.SetServerMethodClass(ClassOf<testing::TestDataModule>("TestDataModule"));
  service.HealthPath = kDefaultHealthPath;
  bool up = true;
  // Captures `up` by reference, so setting it to false below changes the next answer without
  // assigning the check again.
  service.HealthCheck = [&] { return up; };
  http::HttpRequest health = Request("GET", "/~health");
  // Replaces the whole header text, because Request puts Basic credentials in by default.
  health.headers = "Host: localhost";  // no Authorization
  EXPECT_EQ(service.aCommandGet(health).status, 200);
  up = false;
  EXPECT_EQ(service.aCommandGet(health).status, 503);

  // "Aberto" is the test module's event that needs no authorization, so it can succeed without
  // credentials. Its handler writes "livre", and finding that in the body shows that the event ran
  // and that the health endpoint did not answer in its place.
  http::HttpRequest event = Request("GET", "/Aberto");
  event.headers = "Host: localhost";
  http::HttpResponse reply = service.aCommandGet(event);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("livre"), std::string::npos) << reply.body;
}

// The records are filled by hand, so only the formatting is tested. The third row holds a blank, a
// line end and a percent sign in its path, which become %20, %0D%0A and %25 and leave one line.
// Its 1234567 us split into 1234 and 567. The last row shows empty fields as "-", which keeps the
// number of fields the same.
TEST(AccessLog, TheLineHoldsTheRequestsFieldsAndKeepsThemApart) {
  struct Case {
    AccessRecord record;
    const char* line;
  } cases[] = {
      {{"192.168.0.7", "GET", "/GetNumPed", 200, 57, std::chrono::microseconds(3214)},
       "access 192.168.0.7 GET /GetNumPed 200 57 bytes 3.214 ms"},
      {{"::1", "POST", "/Pedidos", 401, 0, std::chrono::microseconds(5)},
       "access ::1 POST /Pedidos 401 0 bytes 0.005 ms"},
      {{"10.0.0.1", "GET", "/a b\r\nx%", 404, 12, std::chrono::microseconds(1234567)},
       "access 10.0.0.1 GET /a%20b%0D%0Ax%25 404 12 bytes 1234.567 ms"},
      {{"", "", "", 400, 0, std::chrono::microseconds(0)}, "access - - - 400 0 bytes 0.000 ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(AccessLogLine(c.record), c.line);
}

// A request with Basic credentials, a query and a body: the record keeps the caller's
// address, method, path, status and size, and none of what it carried.
TEST(AccessLog, RecordsEveryRequestWithoutCredentialsQueryOrBody) {
  TRESTServicePooler service;
  service.SetServerMethodClass(ClassOf<testing::TestDataModule>("TestDataModule"));
  service.HealthPath = kDefaultHealthPath;
  service.HealthCheck = [] { return true; };
  std::vector<AccessRecord> records;
  // Keeps a copy of each record, in the order the service reports them, for the checks after both
  // calls.
  service.OnAccess = [&](const AccessRecord& r) { records.push_back(r); };

  // The word "secret" is planted in the query, the body and, below, the password, so one search of
  // the line covers all three.
  http::HttpRequest secret =
      Request("POST", "/Eco?entrada=query-secret",
              "Content-Type: application/x-www-form-urlencoded", "entrada=body-secret");
  secret.headers = "Host: localhost\r\n" + testing::BasicAuth("rolbe", "pw-secret");
  secret.remoteAddress = "10.1.2.3";
  http::HttpResponse reply = service.aCommandGet(secret);
  // Goes to the health endpoint, so that the test also covers a request answered there and not by
  // an event.
  http::HttpRequest head = Request("HEAD", "/~health?x=1");
  service.aCommandGet(head);

  // Stops here if a record is missing, since the lines below index both.
  ASSERT_EQ(records.size(), 2u);
  const AccessRecord& r = records[0];
  EXPECT_EQ(r.remoteAddress, "10.1.2.3");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/Eco");
  // Compared with the reply itself, so the test holds whatever status the service gives these
  // credentials.
  EXPECT_EQ(r.status, reply.status);
  EXPECT_EQ(r.bytes, reply.body.size());
  std::string line = AccessLogLine(r);
  // Besides the planted word, looks for the user name, the parameter's name and the '?' that would
  // remain if the query were not cut off.
  for (const char* hidden : {"secret", "rolbe", "cm9sYmU", "entrada", "?"}) {
    EXPECT_EQ(line.find(hidden), std::string::npos) << hidden << " in " << line;
  }
  EXPECT_EQ(records[1].path, "/~health");
  EXPECT_EQ(records[1].status, 200);
  // HealthReply fills in a JSON body for HEAD as for GET, so the zero comes from the record's own
  // rule and not from an empty reply.
  EXPECT_EQ(records[1].bytes, 0u);  // HEAD sends no body
}

// A request target in absolute form carries a user part before the host: the record keeps
// the scheme, the host and the path, never that part.
TEST(AccessLog, NoUserPartOfAnAbsoluteUrl) {
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {{"http://rolbe:rolbe@loja:8082/getEstados?x=1", "http://loja:8082/getEstados"},
               {"https://rolbe@loja/a", "https://loja/a"},
               {"http://rolbe:p%40ss@wd@loja", "http://loja"},
               {"http://loja?u=a@b", "http://loja"},
               {"/getEstados", "/getEstados"},
               // Other shapes that carry a user part: whatever stands before the last "@" goes.
               {"//rolbe:s3cr3t@loja/getEstados", "***@loja/getEstados"},
               {"http:/rolbe:s3cr3t@loja/getEstados", "***@loja/getEstados"},
               {"http://rolbe:s3cr3t#R@loja/a", "***@loja/a"},
               {"http://rolbe:s3cr3t/P@loja/a", "***@loja/a"},
               {"/x/http://a@b/c", "***@b/c"},
               {"rolbe:rolbe@loja", "***@loja"}};
  for (const Case& c : cases) {
    http::HttpRequest request = Request("GET", c.url);
    EXPECT_EQ(MakeAccessRecord(request, 200, 0, {}).path, c.path) << c.url;
  }
  TRESTServicePooler service;
  service.SetServerMethodClass(ClassOf<testing::TestDataModule>("TestDataModule"));
  std::vector<AccessRecord> records;
  service.OnAccess = [&](const AccessRecord& r) { records.push_back(r); };
  service.aCommandGet(Request("GET", "http://rolbe:rolbe@loja/Eco"));
  service.EarlyReply(Request("GET", "http://rolbe:rolbe@loja/Eco", "Origin: null"));
  ASSERT_EQ(records.size(), 2u);  // the early refusal is logged as well
  for (const AccessRecord& r : records) {
    EXPECT_EQ(AccessLogLine(r).find("rolbe"), std::string::npos) << AccessLogLine(r);
  }
  EXPECT_EQ(records[1].status, 403);
}

// Every reply the pipeline finishes is counted once, in aCommandGet or in EarlyReply, and
// those of 500 or more are failures too; starting the service counts from zero again.
TEST(RequestCounters, CountEveryReplyOnceAndFailuresFromFiveHundred) {
  TRESTServicePooler service;
  service.SetServerMethodClass(ClassOf<testing::TestDataModule>("TestDataModule"));
  service.HealthPath = kDefaultHealthPath;
  bool up = true;
  service.HealthCheck = [&] { return up; };
  service.ServicePort = 0;
  struct Case {
    http::HttpRequest request;
    bool early;
    bool databaseUp;
    int status;
  } cases[] = {
      {Request("GET", "/~health"), false, true, 200},
      {Request("GET", "/~health"), false, false, 503},
      {Request("GET", "/~health"), true, false, 503},
      {Request("GET", "/Eco", "Origin: null"), true, true, 403},
      {Request("GET", "/Aberto"), false, true, 200},
  };
  uint64_t failures = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    up = c.databaseUp;
    int status = c.early ? service.EarlyReply(c.request).value().status
                         : service.aCommandGet(c.request).status;
    EXPECT_EQ(status, c.status) << i;
    if (status >= 500) ++failures;
    EXPECT_EQ(service.RequestsServed(), i + 1) << i;
    EXPECT_EQ(service.RequestsFailed(), failures) << i;
  }
  service.SetActive(true);
  EXPECT_EQ(service.RequestsServed(), 0u);
  EXPECT_EQ(service.RequestsFailed(), 0u);
  service.SetActive(false);
}

}  // namespace
}  // namespace velmora::pipeline
