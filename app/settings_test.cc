// Where each setting's value comes from, the service port's text and the override file.
#include "app/settings.h"

#include <gtest/gtest.h>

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
