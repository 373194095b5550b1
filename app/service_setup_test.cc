// What ConfigureService gives the HTTP service from the settings (the limits, the service's
// log, the pooler's settings or no pooler at all) and the warnings of a start.
#include "app/service_setup.h"

#include <gtest/gtest.h>

#include <map>

#include "formats/base64.h"
#include "pooler/pooler_settings.h"
#include "tests/http_client.h"

namespace velmora::app {
namespace {

using Vars = std::map<std::string, std::string>;

Settings Make(const Vars& vars) {
  return Settings("/nonexistent/s.ini", [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
}

// The service's fields the limit settings set, as one text.
std::string Limits(const pipeline::TRESTServicePooler& s) {
  return std::to_string(s.BodyMemoryLimit) + " " + std::to_string(s.MaxPathSegments) + " " +
         std::to_string(s.LoginFailureLimit) + " " + std::to_string(s.LoginFailureWindow.count()) +
         " " + std::to_string(s.LoginBlockTime.count());
}

// Each setting reaches its field; a value that is no number leaves the default and says so
// once, naming the setting. The service's own defaults are set apart first, so that a
// setting never applied shows.
TEST(ConfigureService, TheLimitsOfTheServiceFromTheirSettings) {
  struct Case {
    Vars vars;
    const char* limits;
    std::vector<std::string> told;  // the settings named in the log
  } cases[] = {
      {{}, "268435456 128 30 60 60", {}},
      {{{"VELMORA_BODY_MEMORY_LIMIT_MB", "3"},
        {"VELMORA_MAX_PATH_SEGMENTS", "9"},
        {"VELMORA_LOGIN_FAILURES", "5"},
        {"VELMORA_LOGIN_FAILURE_WINDOW", "120"},
        {"VELMORA_LOGIN_BLOCK_SECONDS", "600"}},
       "3145728 9 5 120 600",
       {}},
      {{{"VELMORA_LOGIN_FAILURES", "0"}}, "268435456 128 0 60 60", {}},
      {{{"VELMORA_BODY_MEMORY_LIMIT_MB", "0"},
        {"VELMORA_MAX_PATH_SEGMENTS", "muitos"},
        {"VELMORA_LOGIN_FAILURES", "-1"},
        {"VELMORA_LOGIN_FAILURE_WINDOW", "0"},
        {"VELMORA_LOGIN_BLOCK_SECONDS", "1e3"}},
       "268435456 128 30 60 60",
       {"VELMORA_BODY_MEMORY_LIMIT_MB", "VELMORA_MAX_PATH_SEGMENTS", "VELMORA_LOGIN_FAILURES",
        "VELMORA_LOGIN_FAILURE_WINDOW", "VELMORA_LOGIN_BLOCK_SECONDS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    pipeline::TRESTServicePooler service;
    service.BodyMemoryLimit = 1;
    service.MaxPathSegments = 1;
    service.LoginFailureLimit = 1;
    service.LoginFailureWindow = std::chrono::seconds(1);
    service.LoginBlockTime = std::chrono::seconds(1);
    std::vector<std::string> lines;
    ConfigureService(service, Make(c.vars), [&lines](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(Limits(service), c.limits);
    ASSERT_EQ(lines.size(), c.told.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(c.told[i] + " \"", 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find("; using "), std::string::npos) << lines[i];
    }
  }
}

TEST(ConfigureService, TheServicesOwnLinesGoToTheLog) {
  pipeline::TRESTServicePooler service;
  ConfigureService(service, Make({}));
  ASSERT_TRUE(service.OnLog);
  ::testing::internal::CaptureStderr();
  service.OnLog("192.0.2.7 blocked after 30 failed logins");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" ServidorVelmora: 192.0.2.7 blocked after 30 failed logins\n"),
            std::string::npos)
      << err;
}

TEST(ConfigureService, ThePoolersSettings) {
  pipeline::TRESTServicePooler service;
  ConfigureService(service, Make({{"VELMORA_POOLER_DB_USER", "velmora_pooler"},
                                  {"VELMORA_POOLER_DB_PASSWORD", "pp"},
                                  {"VELMORA_POOLER_STATEMENT_TIMEOUT", "9"},
                                  {"VELMORA_POOLER_ACCESS_TAG", "etiqueta"}}));
  const pooler::PoolerSettings& p = pooler::ProcessPoolerSettings();
  EXPECT_EQ(p.user, "velmora_pooler");
  EXPECT_EQ(p.password, "pp");
  EXPECT_EQ(p.statementTimeout, 9);
  EXPECT_EQ(p.accessTag, "etiqueta");
  pooler::ProcessPoolerSettings() = {};
}

// Switched off, every pooler command answers exactly as a name no event has; switched on,
// the pooler lists itself. The service serves the order service's data module, as the
// program's does; no command here needs the database.
TEST(ConfigureService, ThePoolerSwitchedOffAnswersAsAnUnknownEvent) {
  const char* commands[] = {"GetPoolerList",
                            "GetServerEventsList",
                            "EchoPooler",
                            "ExecuteCommandPureJSON",
                            "ExecuteCommandPureJSONTB",
                            "ExecuteCommandJSON",
                            "executecommandjson",
                            "ExecuteCommandJSONTB",
                            "ApplyUpdates",
                            "ApplyUpdatesTB",
                            "ApplyUpdates_MassiveCache",
                            "ApplyUpdates_MassiveCacheTB",
                            "ProcessMassiveSQLCache",
                            "GetTableNames",
                            "GetFieldNames",
                            "GetKeyFieldNames",
                            "InsertMySQLReturnID_PARAMS",
                            "InsertMySQLReturnID",
                            "OpenDatasets"};
  auto call = [](uint16_t port, const std::string& name) {
    return velmora::testing::Fetch(
        port,
        velmora::testing::BuildRequest(
            "POST", "/" + name, velmora::testing::BasicHeader() + "Content-Type: text/plain\r\n",
            "Pooler=TDM.DWPDB\r\nSQL=SELECT 1\r\n"));
  };
  for (const char* setting : {"off", "on"}) {
    SCOPED_TRACE(setting);
    pipeline::TRESTServicePooler service;
    ConfigureService(service, Make({{"VELMORA_POOLER", setting}}));
    ServeOrders(service);
    service.ServicePort = 0;
    service.SetActive(true);
    const uint16_t port = service.BoundPort();
    const velmora::testing::RawResponse unknown = call(port, "NoSuchEvent");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "Event not found...");
    if (std::string_view(setting) == "off") {
      for (const char* command : commands) {
        SCOPED_TRACE(command);
        velmora::testing::RawResponse reply = call(port, command);
        EXPECT_EQ(reply.status, unknown.status);
        EXPECT_EQ(reply.body, unknown.body);
        EXPECT_EQ(reply.Header("content-type"), unknown.Header("content-type"));
      }
    } else {
      velmora::testing::RawResponse list = call(port, "GetPoolerList");
      EXPECT_EQ(list.status, 200);
      // Result, base64 as the pooler's texts travel.
      EXPECT_NE(list.body.find("\"RESULT\":\"" + formats::EncodeStrings("TDM.DWPDB") + "\""),
                std::string::npos)
          << list.body;
    }
    service.SetActive(false);
  }
  pooler::ProcessPoolerSettings() = {};
}

// The program's service keeps exactly the requests that may wait on the database in the
// HTTP server's lane: the pooler's commands by name and the events with a handler; an event
// without one, the event list, a plain file and a refused login never wait behind them.
TEST(ConfigureService, OnlyCommandsAndHandledEventsTakeTheDatabaseLane) {
  pipeline::TRESTServicePooler service;
  ConfigureService(service, Make({}));
  ServeOrders(service);
  service.ServicePort = 0;
  service.SetActive(true);
  const struct {
    const char* url;
    bool credentials;
    bool mayBlock;
  } cases[] = {
      {"/ExecuteCommandJSON", true, true},
      {"/executecommandjson", true, true},
      {"/ApplyUpdates_MassiveCache", true, true},
      {"/GetNumPed", true, true},
      {"/PedidosItens", true, true},
      {"/DWSEV/Configuracao", true, true},
      {"/getEstados", true, false},
      {"/GETEVENTS", true, false},
      {"/NoSuchEvent", true, false},
      {"/ExecuteCommandJSON", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.credentials ? " with" : " without") + " credentials");
    http::HttpRequest request;
    request.method = "POST";
    request.url = c.url;
    request.remoteAddress = "127.0.0.1";
    request.headers = c.credentials ? "Authorization: Basic cm9sYmU6cm9sYmU=" : "";
    EXPECT_EQ(service.MayBlock(request), c.mayBlock);
  }
  service.SetActive(false);
  pooler::ProcessPoolerSettings() = {};
}

// Which warnings a start gives, by the words each begins with; none shows a password, and
// the built-in login is never spelt out (its password is its user name).
TEST(StartWarnings, WhatTheSettingsLeaveOpen) {
  const std::string login = "warning: the HTTP login is the app's built-in one";
  const std::string root = "warning: the service connects to the database as root";
  const std::string poolerRoot = "warning: the database pooler connects to the database as root";
  const std::string pooler = "warning: the database pooler is on";
  const Vars own = {{"VELMORA_HTTP_USER", "loja"},
                    {"VELMORA_HTTP_PASSWORD", "senha-http"},
                    {"VELMORA_DB_USER", "velmora"},
                    {"VELMORA_DB_PASSWORD", "senha-db"},
                    {"VELMORA_POOLER", "off"}};
  auto with = [&own](const Vars& changes) {
    Vars v = own;
    for (const auto& [name, value] : changes) v[name] = value;
    return v;
  };
  struct Case {
    const char* label;
    Vars vars;
    std::vector<std::string> warnings;
  } cases[] = {
      {"the defaults",
       {},
       {login, root,
        pooler + ": whoever holds the HTTP login can run any "
                 "SQL the database user root may run (each "
                 "statement stopped after 60 s)"}},
      {"settings of one's own", own, {}},
      {"another HTTP user, the built-in password",
       with({{"VELMORA_HTTP_USER", "loja2"}, {"VELMORA_HTTP_PASSWORD", "rolbe"}}),
       {}},
      {"the built-in HTTP login",
       with({{"VELMORA_HTTP_USER", "rolbe"}, {"VELMORA_HTTP_PASSWORD", "rolbe"}}),
       {login}},
      {"the database user root", with({{"VELMORA_DB_USER", "root"}}), {root}},
      {"the pooler on as the service's user",
       with({{"VELMORA_POOLER", "on"}, {"VELMORA_POOLER_STATEMENT_TIMEOUT", "0"}}),
       {pooler + ": whoever holds the HTTP login can run any SQL the database user velmora may "
                 "run (no time limit)"}},
      {"the pooler on as root",
       with({{"VELMORA_POOLER", "on"}, {"VELMORA_POOLER_DB_USER", "root"}}),
       {poolerRoot, pooler}},
      {"the pooler off as root", with({{"VELMORA_POOLER_DB_USER", "root"}}), {}},
      {"the pooler on as its own user",
       with({{"VELMORA_POOLER", "on"},
             {"VELMORA_POOLER_DB_USER", "velmora_pooler"},
             {"VELMORA_POOLER_DB_PASSWORD", "senha-pooler"}}),
       {pooler + ": whoever holds the HTTP login can run any SQL the database user "
                 "velmora_pooler may run"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> warnings = StartWarnings(Make(c.vars));
    ASSERT_EQ(warnings.size(), c.warnings.size());
    for (size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
      for (const char* hidden : {"rolbe", "senha", "5830146"}) {
        EXPECT_EQ(warnings[i].find(hidden), std::string::npos) << warnings[i];
      }
    }
  }
}

}  // namespace
}  // namespace velmora::app
