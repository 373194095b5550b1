// The systemd files of packaging/ against the program: every variable the example
// environment file names is a setting (a misspelt one would be ignored without a word), the
// unit lets the service hold as many connections as it accepts, and systemd's own rating of
// the unit's sandbox stays at 4.0 or below, open only where the service needs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "app/settings.h"
#include "app/test_files.h"
#include "pipeline/rest_service_pooler.h"

namespace velmora::app {
namespace {

std::string PackagingPath(const std::string& name) {
  return std::string(VELMORA_SOURCE_DIR) + "/packaging/" + name;
}

std::string Packaging(const std::string& name) { return testing::ReadFile(PackagingPath(name)); }

// What `systemd-analyze security` says of the unit file without a running systemd: the
// overall exposure and the checks it counts against the unit (a row that ends in its share).
struct SecurityReport {
  bool analyzed = false;
  std::string output;
  double exposure = -1;
  std::vector<std::string> exposed;
};

const SecurityReport& UnitSecurity() {
  static const SecurityReport report = [] {
    SecurityReport r;
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) return r;
    r.analyzed = true;
    const std::string command = "systemd-analyze security --offline=true --no-pager '" +
                                PackagingPath("servidor-velmora.service") + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      r.output.append(buffer, n);
    if (pclose(pipe) != 0) return r;
    // The glyph before each check's name is a tick or a cross, or + and - outside UTF-8.
    const std::regex row(R"(^\S+\s+(\S+=\S*)\s.*\s(\d+\.\d)\s*$)");
    const std::regex overall(R"(Overall exposure level for \S+: (\d+\.\d))");
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, overall)) {
        r.exposure = std::stod(m[1]);
      } else if (std::regex_match(line, m, row) && std::stod(m[2]) > 0) {
        r.exposed.push_back(m[1]);
      }
    }
    return r;
  }();
  return report;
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

TEST(Packaging, SystemdRatesTheUnitsSandboxAtMostFour) {
  const SecurityReport& report = UnitSecurity();
  if (!report.analyzed) GTEST_SKIP() << "no systemd-analyze";
  ASSERT_GE(report.exposure, 0) << report.output;
  EXPECT_LE(report.exposure, 4.0) << report.output;
}

// Each directive the unit gives up shows as a check counted against it, so one hardening line
// removed fails here even while the overall score stays below its bound.
TEST(Packaging, TheUnitIsOpenOnlyWhereTheServiceNeedsIt) {
  const SecurityReport& report = UnitSecurity();
  if (!report.analyzed) GTEST_SKIP() << "no systemd-analyze";
  const std::map<std::string, const char*> needed = {
      {"RootDirectory=/RootImage=", "it runs the system's own libraries"},
      {"PrivateNetwork=", "it serves the shop's network"},
      {"IPAddressDeny=", "sellers connect from any address"},
      {"RestrictAddressFamilies=~AF_(INET|INET6)", "TCP clients and the database"},
      {"RestrictAddressFamilies=~AF_UNIX", "MariaDB's local socket"},
      {"PrivateUsers=",
       "a user namespace would keep an operator's CAP_NET_BIND_SERVICE from "
       "binding a port below 1024"},
      {"DeviceAllow=", "ProtectClock= leaves the real-time clock readable"},
  };
  ASSERT_GE(report.exposure, 0) << report.output;
  for (const std::string& check : report.exposed) {
    EXPECT_TRUE(needed.count(check)) << check << " is open in the unit\n" << report.output;
  }
}

}  // namespace
}  // namespace velmora::app
