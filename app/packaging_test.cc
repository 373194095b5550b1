// The systemd files of packaging/ against the program: every variable the example
// environment file names is a setting (a misspelt one would be ignored without a word), and
// the unit lets the service hold as many connections as it accepts.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "app/settings.h"
#include "app/test_files.h"
#include "pipeline/rest_service_pooler.h"

namespace velmora::app {
namespace {

std::string Packaging(const std::string& name) {
  return testing::ReadFile(std::string(VELMORA_SOURCE_DIR) + "/packaging/" + name);
}

TEST(Packaging, TheEnvironmentFileNamesOnlySettings) {
  std::set<std::string> known;
  for (const SettingInfo& s : AllSettings()) known.insert(s.env);
  const std::string text = Packaging("servidor-velmora.env");
  std::istringstream lines(text);
  const std::regex assignment(R"(^#?(VELMORA_[A-Z0-9_]+)=)");
  size_t named = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, assignment)) continue;
    ++named;
    EXPECT_TRUE(known.count(m[1])) << line;
  }
  EXPECT_GT(named, 20u);
  // The settings of the database logins and the pooler are there to be found.
  for (const char* name : {"VELMORA_DB_USER", "VELMORA_POOLER", "VELMORA_POOLER_DB_USER",
                           "VELMORA_POOLER_DB_PASSWORD", "VELMORA_POOLER_STATEMENT_TIMEOUT"}) {
    EXPECT_NE(text.find(std::string("#") + name + "="), std::string::npos) << name;
  }
}

// Each connection is a socket; the database links of the pool and a margin for the files the
// service opens come on top.
TEST(Packaging, TheUnitAllowsAFileForEveryConnectionTheServiceAccepts) {
  std::smatch m;
  const std::string unit = Packaging("servidor-velmora.service");
  ASSERT_TRUE(std::regex_search(unit, m, std::regex(R"(\nLimitNOFILE=(\d+)\n)"))) << unit;
  pipeline::TRESTServicePooler service;
  const size_t links = std::stoul(InfoOf(Setting::kDbPoolSize).defaultText);
  EXPECT_GE(std::stoul(m[1]), service.MaxConnections + links + 1024);
}

}  // namespace
}  // namespace velmora::app
