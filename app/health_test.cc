// The health endpoint as the program configures it: against the throwaway database, a
// closed port and a host that accepts but never speaks; and the names it must not shadow.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "app/service_setup.h"
#include "app/test_env.h"
#include "app/test_port.h"
#include "orders/dm.h"

namespace velmora::app {
namespace {

http::HttpRequest Get(const std::string& url) {
  http::HttpRequest r;
  r.method = "GET";
  r.url = url;
  r.headers = "Host: localhost";  // no credentials
  r.remoteAddress = "127.0.0.1";
  return r;
}

class HealthService : public ::testing::Test {
 protected:
  void TearDown() override { orders::DatabaseSettings() = saved_; }
  // The service as the program sets it up, its database on 127.0.0.1:`dbPort`.
  void Configure(pipeline::TRESTServicePooler& service, const std::string& dbPort) {
    env_.vars["VELMORA_DB_PORT"] = dbPort;
    Settings settings = env_.Make();
    orders::DatabaseSettings() = settings.Database("127.0.0.1", "beleza");
    ConfigureService(service, settings);
    ServeOrders(service);
  }
  testing::TestSettings env_;
  const orders::DbSettings saved_ = orders::DatabaseSettings();
};

TEST_F(HealthService, SaysWhetherTheDatabaseIsReachableWithoutCredentials) {
  const char* testPort = std::getenv("VELMORA_TEST_DB_PORT");
  ASSERT_TRUE(testPort) << "VELMORA_TEST_DB_PORT names the throwaway database";
  testing::TcpPort closed(false), silent(true);
  struct Case {
    const char* what;
    std::string dbPort;
    int status;
  } cases[] = {
      {"the test database", testPort, 200},
      {"a closed port", closed.Port(), 503},
      {"a port that never greets", silent.Port(), 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pipeline::TRESTServicePooler service;
    Configure(service, c.dbPort);
    // A watchdog, not a measure: a check that hangs ends the run as a failure (the waiting
    // future could never be left behind).
    auto reply =
        std::async(std::launch::async, [&] { return service.aCommandGet(Get("/~health")); });
    if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "the health check against %s hangs\n", c.what);
      std::_Exit(1);
    }
    http::HttpResponse r = reply.get();
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.contentType, "application/json");
  }
}

// The health path is a setting, and an empty one turns the endpoint off.
TEST_F(HealthService, ThePathIsASetting) {
  struct Case {
    const char* setting;  // nullptr: unset
    const char* url;
    bool health;
  } cases[] = {
      {nullptr, "/~health", true},
      {"/estado", "/estado", true},
      {"/estado", "/~health", false},
      {"", "/~health", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " " + c.url);
    if (c.setting) env_.vars["VELMORA_HEALTH_PATH"] = c.setting;
    pipeline::TRESTServicePooler service;
    Configure(service, "1");  // port 1: nothing listens, the answer is quick
    http::HttpResponse r = service.aCommandGet(Get(c.url));
    EXPECT_EQ(r.status == 503 && r.body.find("unreachable") != std::string::npos, c.health)
        << r.status << " " << r.body;
    env_.vars.erase("VELMORA_HEALTH_PATH");
  }
}

// Every event of the sales app and every pooler command is still answered by the
// pipeline (here: refused for want of credentials), never by the health endpoint; their
// names are identifiers, which the default path is not.
TEST_F(HealthService, ShadowsNoEventOrPoolerCommand) {
  pipeline::TRESTServicePooler service;
  Configure(service, "1");
  int checks = 0;
  service.HealthCheck = [&] { return ++checks, true; };
  std::vector<std::string> names = {"GetPoolerList",
                                    "GetServerEventsList",
                                    "EchoPooler",
                                    "ExecuteCommandJSON",
                                    "ExecuteCommandPureJSON",
                                    "ExecuteCommandJSONTB",
                                    "ExecuteCommandPureJSONTB",
                                    "OpenDatasets",
                                    "InsertMySQLReturnID",
                                    "InsertMySQLReturnID_PARAMS",
                                    "GetTableNames",
                                    "GetFieldNames",
                                    "GetKeyFieldNames",
                                    "ApplyUpdates",
                                    "ApplyUpdatesTB",
                                    "ApplyUpdates_MassiveCache",
                                    "ProcessMassiveSQLCache",
                                    "GETEVENTS"};
  orders::TDM dm;
  ASSERT_EQ(dm.DWSEV.Events.Items().size(), 31u);
  for (const auto& event : dm.DWSEV.Events.Items()) names.push_back(event->EventName);
  const std::string path = pipeline::kDefaultHealthPath;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (char ch : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_');
    for (const std::string& url : {"/" + name, "/" + name + "?x=1", "/TDM/" + name}) {
      EXPECT_NE(path, url.substr(0, url.find('?')));
      http::HttpResponse r = service.aCommandGet(Get(url));
      EXPECT_EQ(r.body.find("\"database\""), std::string::npos) << url << ": " << r.body;
    }
  }
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(service.aCommandGet(Get(path)).status, 200);
  EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace velmora::app
