// Where each setting's value comes from, the service port's text and the override file.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/test_files.h"
#include "platform/error.h"

namespace velmora::app {
namespace {

using testing::ScratchFolder;
using testing::WriteFile;

Settings::Environment Env(const std::map<std::string, std::string>& vars) {
  return [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(Settings, EnvironmentThenFileThenDefault) {
  struct Case {
    Setting setting;
    const char* env;  // nullptr: unset
    const char* file;
    const char* expected;
  } cases[] = {
      {Setting::kDbHost, "envhost", "[Banco]\nEndereco=FILEHOST\n", "envhost"},
      {Setting::kDbHost, "", "[Banco]\nEndereco=FILEHOST\n", ""},  // set and empty still wins
      {Setting::kDbHost, nullptr, "[Banco]\nEndereco=FILEHOST\n", "FILEHOST"},
      {Setting::kDbHost, nullptr, "[Banco]\nNome=X\n", "localhost"},
      {Setting::kPort, nullptr, "[Banco]\nPorta=9000\n", "9000"},
      {Setting::kPort, nullptr, "", "8082"},
      {Setting::kDbName, nullptr, "[Banco]\nNome=LOJA\n", "LOJA"},
      {Setting::kDbName, nullptr, "", "beleza"},
      // Settings without a key in the file never come from it, passwords above all.
      {Setting::kDbPassword, nullptr, "[Banco]\nPassword=fromfile\n", "5830146qe"},
      {Setting::kDbPasswordFallback, nullptr, "", "5830146"},
      {Setting::kHttpPassword, "s3", "", "s3"},
      // HTTPS settings have their own section, and only there.
      {Setting::kUseSsl, nullptr, "[HTTPS]\nUseSSL=true\n", "true"},
      {Setting::kUseSsl, nullptr, "[Banco]\nUseSSL=true\n", "false"},
      {Setting::kCertificateChainFile, nullptr, "[HTTPS]\nCertificateChainFile=/c.pem\n", "/c.pem"},
      {Setting::kPrivateKeyFile, "/env.pem", "[HTTPS]\nPrivateKeyFile=/k.pem\n", "/env.pem"},
      {Setting::kPrivateKeyFile, nullptr, "[HTTPS]\nPrivateKeyFile=/k.pem\n", "/k.pem"},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    WriteFile(folder.File("s.ini"), c.file);
    std::map<std::string, std::string> vars;
    if (c.env) vars[InfoOf(c.setting).env] = c.env;
    Settings settings(folder.File("s.ini"), Env(vars));
    EXPECT_EQ(settings.Value(c.setting), c.expected) << InfoOf(c.setting).env << " " << c.file;
    EXPECT_EQ(settings.FromEnvironment(c.setting), c.env != nullptr);
  }
}

TEST(Settings, EveryDefaultOfTheFileKeysAndSecretsStayUnprinted) {
  for (const SettingInfo& s : AllSettings()) {
    EXPECT_EQ(&InfoOf(s.id), &s) << s.env;
    if (s.secret) {
      EXPECT_EQ(s.iniKey, nullptr) << s.env;
      ASSERT_NE(s.shown, nullptr) << s.env;
      // An empty default (the pooler's password: the service's) prints nothing anyway.
      if (*s.defaultText) {
        EXPECT_EQ(std::string(s.shown).find(s.defaultText), std::string::npos) << s.env;
      }
    }
  }
}

TEST(Settings, ServicePortFromItsText) {
  struct Case {
    const char* text;
    int port;
  } cases[] = {{"8082", 8082},  {"9000", 9000}, {" 9001", 9001}, {"0", 0},   {"65535", 65535},
               {"65536", 8082}, {"-1", 8082},   {"80a2", 8082},  {"", 8082}, {"99999999999", 8082}};
  for (const Case& c : cases) EXPECT_EQ(Settings::ServicePort(c.text), c.port) << c.text;
}

TEST(Settings, SwitchIsOffOnlyForTheWordsOfOff) {
  struct Case {
    const char* text;
    bool on;
  } cases[] = {{"", false},   {"0", false},   {"false", false}, {"FALSE", false},
               {"no", false}, {"Off", false}, {"1", true},      {"true", true},
               {"yes", true}, {"on", true},   {"ture", true},   {"2", true}};
  for (const Case& c : cases) EXPECT_EQ(Settings::Switch(c.text), c.on) << c.text;
}

TEST(Settings, OverrideFile) {
  struct Case {
    const char* text;  // nullptr: no file
    std::optional<std::string> host;
  } cases[] = {
      {nullptr, std::nullopt},
      {"SERVIDOR2\nsegunda linha\n", "SERVIDOR2"},
      {"servidor3\r\n", "servidor3"},
      {"", ""},
  };
  ScratchFolder folder;
  Settings settings(folder.File("s.ini"), Env({{"VELMORA_OVERRIDE_FILE", folder.File("sys.txt")}}));
  for (const Case& c : cases) {
    std::filesystem::remove(folder.File("sys.txt"));
    if (c.text) WriteFile(folder.File("sys.txt"), c.text);
    EXPECT_EQ(settings.OverrideHost(), c.host) << (c.text ? c.text : "(none)");
  }
  // VELMORA_DB_HOST wins over the file, as in headless mode, even when it is empty.
  for (const char* host : {"envhost", ""}) {
    Settings withHost(folder.File("s.ini"), Env({{"VELMORA_OVERRIDE_FILE", folder.File("sys.txt")},
                                                 {"VELMORA_DB_HOST", host}}));
    EXPECT_EQ(withHost.OverrideHost(), std::nullopt) << host;
  }
  std::filesystem::remove(folder.File("sys.txt"));
  std::filesystem::create_directory(folder.File("sys.txt"));  // exists, cannot be read
  EXPECT_THROW(settings.OverrideHost(), velmora::Error);
}

TEST(Settings, DatabaseSettingsTakeTheFieldsAndTheEnvironment) {
  Settings settings("/nonexistent/s.ini", Env({{"VELMORA_DB_PORT", "3307"},
                                               {"VELMORA_DB_PASSWORD", "p1"},
                                               {"VELMORA_DB_PASSWORD_FALLBACK", "p2"}}));
  orders::DbSettings db = settings.Database("HOST", "LOJA");
  EXPECT_EQ(db.host, "HOST");
  EXPECT_EQ(db.database, "LOJA");
  EXPECT_EQ(db.port, "3307");
  EXPECT_EQ(db.password, "p1");
  EXPECT_EQ(db.fallbackPassword, "p2");
  EXPECT_EQ(db.user, "root");
}

TEST(Settings, TheDatabaseUserReachesTheConnectionParams) {
  struct Case {
    const char* user;  // nullptr: unset
    const char* expected;
  } cases[] = {{nullptr, "root"}, {"velmora", "velmora"}};
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars;
    if (c.user) vars["VELMORA_DB_USER"] = c.user;
    Settings settings("/nonexistent/s.ini", Env(vars));
    orders::DbSettings db = settings.Database("HOST", "LOJA");
    EXPECT_EQ(db.user, c.expected);
    std::vector<std::string> params = orders::ConnectionParams(db);
    EXPECT_NE(std::find(params.begin(), params.end(), std::string("User_Name=") + c.expected),
              params.end());
  }
}

// Without a user or password of its own the pooler keeps the data module's login (empty
// user); with either, the other comes from the service's settings.
TEST(Settings, ThePoolersLogin) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    Vars vars;
    const char* user;
    const char* password;
  } cases[] = {
      {{}, "", ""},
      {{{"VELMORA_DB_USER", "svc"}, {"VELMORA_DB_PASSWORD", "sp"}}, "", ""},
      {{{"VELMORA_POOLER_DB_USER", ""}, {"VELMORA_DB_PASSWORD", "sp"}}, "", ""},
      {{{"VELMORA_POOLER_DB_USER", "pu"}}, "pu", "5830146qe"},
      {{{"VELMORA_POOLER_DB_USER", "pu"}, {"VELMORA_DB_PASSWORD", "sp"}}, "pu", "sp"},
      {{{"VELMORA_POOLER_DB_USER", "pu"},
        {"VELMORA_POOLER_DB_PASSWORD", "pp"},
        {"VELMORA_DB_PASSWORD", "sp"}},
       "pu",
       "pp"},
      {{{"VELMORA_POOLER_DB_PASSWORD", "pp"}, {"VELMORA_DB_USER", "svc"}}, "svc", "pp"},
      {{{"VELMORA_POOLER_DB_PASSWORD", ""}, {"VELMORA_DB_PASSWORD", "sp"}}, "root", ""},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& [name, value] : c.vars) label += name + "=" + value + " ";
    SCOPED_TRACE(label);
    Settings settings("/nonexistent/s.ini", Env(c.vars));
    std::vector<std::string> problems;
    pooler::PoolerSettings p = settings.Pooler(problems);
    EXPECT_EQ(p.user, c.user);
    EXPECT_EQ(p.password, c.password);
    EXPECT_EQ(settings.PoolerUser(), *c.user ? c.user : settings.Value(Setting::kDbUser));
    EXPECT_TRUE(problems.empty());
  }
}

// A number setting outside its range or no number at all is its default, told once.
TEST(Settings, NumbersOutsideTheirRangeAreTheDefaultWithALine) {
  struct Case {
    const char* text;  // nullptr: unset
    int64_t value;
    bool told;
  } cases[] = {{nullptr, 60, false},  {"0", 0, false},         {"1", 1, false},
               {" 30 ", 30, false},   {"86400", 86400, false}, {"86401", 60, true},
               {"-1", 60, true},      {"1.5", 60, true},       {"", 60, true},
               {"sessenta", 60, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    std::map<std::string, std::string> vars;
    if (c.text) vars["VELMORA_POOLER_STATEMENT_TIMEOUT"] = c.text;
    Settings settings("/nonexistent/s.ini", Env(vars));
    std::vector<std::string> problems;
    EXPECT_EQ(settings.Pooler(problems).statementTimeout, c.value);
    ASSERT_EQ(problems.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(problems[0], std::string("VELMORA_POOLER_STATEMENT_TIMEOUT \"") + c.text +
                                 "\" is no whole number of 0 to 86400; using 60");
    }
  }
}

// Only an on word keeps the pooler on; a word that is neither on nor off turns it off, told.
TEST(Settings, ThePoolerSwitch) {
  struct Case {
    const char* text;  // nullptr: unset
    bool on;
    bool told;
  } cases[] = {{nullptr, true, false},    {"on", true, false},   {"YES", true, false},
               {" 1 ", true, false},      {"off", false, false}, {"OFF", false, false},
               {"0", false, false},       {"", false, false},    {"of", false, true},
               {"desligado", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    std::map<std::string, std::string> vars;
    if (c.text) vars["VELMORA_POOLER"] = c.text;
    Settings settings("/nonexistent/s.ini", Env(vars));
    std::vector<std::string> problems;
    EXPECT_EQ(settings.PoolerOn(problems), c.on);
    EXPECT_EQ(problems.size(), c.told ? 1u : 0u);
  }
}

TEST(Settings, PoolSizeIsAWholeNumberOrTheDefault) {
  const std::pair<const char*, size_t> cases[] = {{nullptr, 32}, {"0", 0},     {"4", 4},
                                                  {"-1", 32},    {"lots", 32}, {"", 32}};
  for (const auto& [text, expected] : cases) {
    std::map<std::string, std::string> vars;
    if (text) vars["VELMORA_DB_POOL_SIZE"] = text;
    Settings settings("/nonexistent/s.ini", Env(vars));
    EXPECT_EQ(settings.Database("HOST", "LOJA").poolSize, expected) << (text ? text : "unset");
  }
}

}  // namespace
}  // namespace velmora::app
