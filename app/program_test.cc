// The program as a process: its options, exit codes and log lines, the settings it reads in
// the headless mode and its stop on SIGTERM.
#include "app/program.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "app/test_files.h"
#include "app/test_port.h"
#include "tests/http_client.h"
#include "tests/tls_client.h"

namespace velmora::app {
namespace {

using testing::ReadFile;
using testing::ScratchFolder;
using testing::WriteFile;

// The program started with its own environment, its standard output and error read through
// pipes.
class Program {
 public:
  Program(std::vector<std::string> args, const std::map<std::string, std::string>& env,
          const std::string& program = VELMORA_PROGRAM) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // Reads standard error until a line matches; false at the end of the output or after a
  // generous watchdog.
  bool WaitForLine(const std::regex& pattern, std::smatch* match = nullptr) {
    for (;;) {
      size_t nl;
      while ((nl = errText.find('\n', scanned_)) != std::string::npos) {
        std::string line = errText.substr(scanned_, nl - scanned_);
        scanned_ = nl + 1;
        lastLine_ = line;
        if (std::regex_search(lastLine_, match ? *match : scratch_, pattern)) return true;
      }
      pollfd p{err_, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) return false;
      char buf[4096];
      ssize_t n = read(err_, buf, sizeof buf);
      if (n <= 0) return false;
      errText.append(buf, static_cast<size_t>(n));
    }
  }

  // Waits for the end and reads what is left; the exit code.
  int Wait() {
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) outText.append(buf, static_cast<size_t>(n));
    while ((n = read(err_, buf, sizeof buf)) > 0) errText.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Signal(int sig) { kill(pid_, sig); }

  std::string outText, errText;

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  size_t scanned_ = 0;
  std::string lastLine_;
  std::smatch scratch_;
};

const std::map<std::string, std::string> kBaseEnv = {{"PATH", "/usr/bin:/bin"},
                                                     {"VELMORA_PORT", "0"}};

TEST(ProgramOptions, HelpVersionAndBadUsage) {
  {
    Program p({"--help"}, kBaseEnv);
    EXPECT_EQ(p.Wait(), kExitStopped);
    for (const SettingInfo& s : AllSettings()) EXPECT_NE(p.outText.find(s.env), std::string::npos);
    EXPECT_NE(p.outText.find("--headless"), std::string::npos);
    EXPECT_NE(p.outText.find("Exit codes"), std::string::npos);
    EXPECT_EQ(p.outText.find("5830146"), std::string::npos);  // no password printed
  }
  {
    Program p({"--version"}, kBaseEnv);
    EXPECT_EQ(p.Wait(), kExitStopped);
    EXPECT_TRUE(std::regex_match(p.outText, std::regex("ServidorVelmora [0-9.]+\n")));
  }
  {
    Program p({"--headles"}, kBaseEnv);
    EXPECT_EQ(p.Wait(), kExitUsage);
    EXPECT_NE(p.errText.find("--headles"), std::string::npos);
  }
}

TEST(ProgramOptions, TheWindowWithoutADisplaySaysToRunHeadless) {
  Program p({}, {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(p.Wait(), kExitNoDisplay);
  EXPECT_NE(p.errText.find("--headless"), std::string::npos) << p.errText;
  EXPECT_EQ(std::count(p.errText.begin(), p.errText.end(), '\n'), 1) << p.errText;
}

const std::regex kServing(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ServidorVelmora: serving HTTP on port (\d+)$)");

TEST(Headless, ServesUntilSigtermAndStopsCleanlyWithoutPrintingSecrets) {
  std::map<std::string, std::string> env = kBaseEnv;
  env["VELMORA_DB_PASSWORD"] = "secret-db-pw";
  env["VELMORA_HTTP_PASSWORD"] = "secret-http-pw";
  Program p({"--headless"}, env);
  std::smatch m;
  ASSERT_TRUE(p.WaitForLine(kServing, &m)) << p.errText;
  EXPECT_GT(std::stoi(m[1]), 0);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), kExitStopped);
  EXPECT_NE(p.errText.find("stopping on SIGTERM"), std::string::npos);
  EXPECT_NE(p.errText.find("ServidorVelmora: stopped\n"), std::string::npos);
  EXPECT_EQ(p.errText.find("secret"), std::string::npos) << p.errText;
}

// The warnings of a start come before the service serves; the built-in login is never
// spelt out. With settings of one's own there are none.
TEST(Headless, WarnsAtStartOfTheBuiltInLoginRootAndThePooler) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> warnings;
  } cases[] = {
      {{},
       {"warning: the HTTP login is the app's built-in one",
        "warning: the service connects to the database as root",
        "warning: the database pooler is on"}},
      {{{"VELMORA_HTTP_USER", "loja"},
        {"VELMORA_HTTP_PASSWORD", "secret-http-pw"},
        {"VELMORA_DB_USER", "velmora"},
        {"VELMORA_POOLER", "off"}},
       {}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = kBaseEnv;
    env.insert(c.env.begin(), c.env.end());
    Program p({"--headless"}, env);
    ASSERT_TRUE(p.WaitForLine(kServing)) << p.errText;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), kExitStopped);
    // The warnings among the lines before "serving", and none after it.
    const size_t serving = p.errText.find("ServidorVelmora: serving HTTP");
    std::vector<std::string> seen;
    std::istringstream lines(p.errText.substr(0, serving));
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("ServidorVelmora: warning: ");
      if (at != std::string::npos) seen.push_back(line.substr(at + 17));
    }
    EXPECT_EQ(p.errText.find("warning", serving), std::string::npos) << p.errText;
    ASSERT_EQ(seen.size(), c.warnings.size()) << p.errText;
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].rfind(c.warnings[i], 0), 0u);
    for (const char* hidden : {"rolbe", "5830146", "secret"}) {
      EXPECT_EQ(p.errText.find(hidden), std::string::npos) << hidden << " in " << p.errText;
    }
  }
}

TEST(Headless, APortInUseIsAFailedStart) {
  testing::TcpPort taken(true, INADDR_ANY);
  std::map<std::string, std::string> env = kBaseEnv;
  env["VELMORA_PORT"] = taken.Port();
  Program p({"--headless"}, env);
  EXPECT_EQ(p.Wait(), kExitStartFailed);
  EXPECT_NE(p.errText.find("did not start on port " + env["VELMORA_PORT"]), std::string::npos)
      << p.errText;
}

// A server list the pooler cannot read stops the start as a bad setting, naming the entry.
TEST(Headless, AnUnreadablePoolerServerListIsAFailedStart) {
  std::map<std::string, std::string> env = kBaseEnv;
  env["VELMORA_POOLER_DB_SERVERS"] = "db:porta";
  Program p({"--headless"}, env);
  EXPECT_EQ(p.Wait(), kExitStartFailed);
  EXPECT_NE(p.errText.find("did not start: Invalid database server port: db:porta"),
            std::string::npos)
      << p.errText;
}

// With UseSSL on, the certificate and key named by the environment decide the start: a key
// of another certificate is a failed start that names the key's file and shows none of it.
TEST(Headless, HttpsStartsWithItsCertificateAndFailsOnAKeyThatDoesNotMatch) {
  ScratchFolder folder;
  auto good = velmora::testing::MakeTestCertificate(folder.Path().string(), "good");
  auto other = velmora::testing::MakeTestCertificate(folder.Path().string(), "other");
  std::map<std::string, std::string> env = kBaseEnv;
  env["VELMORA_USE_SSL"] = "true";
  env["VELMORA_TLS_CERTIFICATE_CHAIN"] = good.chainFile;
  env["VELMORA_TLS_PRIVATE_KEY"] = other.keyFile;
  {
    Program p({"--headless"}, env);
    EXPECT_EQ(p.Wait(), kExitStartFailed);
    EXPECT_NE(p.errText.find("the HTTPS private key in \"" + other.keyFile +
                             "\" does not match the certificate"),
              std::string::npos)
        << p.errText;
    std::string key = ReadFile(other.keyFile);
    EXPECT_EQ(p.errText.find("PRIVATE KEY"), std::string::npos) << p.errText;
    EXPECT_EQ(p.errText.find(key.substr(28, 40)), std::string::npos) << p.errText;
  }
  env["VELMORA_TLS_PRIVATE_KEY"] = good.keyFile;
  Program p({"--headless"}, env);
  std::smatch m;
  ASSERT_TRUE(p.WaitForLine(std::regex(R"(serving HTTPS on port (\d+)$)"), &m)) << p.errText;
  std::string error;
  auto reply = velmora::testing::TlsFetch(
      static_cast<uint16_t>(std::stoi(m[1])),
      "GET /nothing-here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {}, &error);
  ASSERT_TRUE(reply) << error;
  EXPECT_GT(reply->status, 0);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), kExitStopped);
}

// The headless mode reads the window's file beside the program, the override file's host
// in place of the file's, and the environment over both.
TEST(Headless, SettingsFromTheFileTheOverrideAndTheEnvironment) {
  // A copy of the program in a folder of its own, with its configuration file.
  ScratchFolder folder;
  const std::string program = folder.File("ServidorVelmora");
  std::filesystem::copy_file(VELMORA_PROGRAM, program);
  WriteFile(folder.File("ServidorVelmora.ini"),
            "[Banco]\nEndereco=FILEHOST\nPorta=0\nNome=FILEDB\n");
  struct Case {
    std::map<std::string, std::string> env;
    const char* overrideText;  // nullptr: no override file
    const char* expected;
  } cases[] = {
      {{}, nullptr, "database FILEDB on FILEHOST:3306"},
      {{{"VELMORA_DB_PORT", "3307"}}, "OVERHOST\n", "database FILEDB on OVERHOST:3307"},
      {{{"VELMORA_DB_HOST", "envhost"}, {"VELMORA_DB_NAME", "envdb"}},
       "OVERHOST\n",
       "database envdb on envhost:3306"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = kBaseEnv;
    env.erase("VELMORA_PORT");  // Porta=0 from the file
    env.insert(c.env.begin(), c.env.end());
    env["VELMORA_OVERRIDE_FILE"] = folder.File("sys.txt");
    std::filesystem::remove(folder.File("sys.txt"));
    if (c.overrideText) WriteFile(folder.File("sys.txt"), c.overrideText);
    Program p({"--headless"}, env, program);
    bool serving = p.WaitForLine(kServing);
    EXPECT_TRUE(serving) << p.errText;
    EXPECT_NE(p.errText.find(c.expected), std::string::npos) << p.errText;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), kExitStopped);
  }
}

// A request that carries Basic credentials, a query and a body, and a health probe.
// Returns the status of each.
std::pair<int, int> SendSecretRequestAndProbe(uint16_t port) {
  using velmora::testing::BasicHeader;
  using velmora::testing::BuildRequest;
  using velmora::testing::Fetch;
  int event = Fetch(port, BuildRequest("POST", "/GetNumPed?senha=query-secret",
                                       BasicHeader("rolbe", "http-secret") +
                                           "Content-Type: application/x-www-form-urlencoded\r\n",
                                       "vendedor=body-secret"))
                  .status;
  int health = Fetch(port, BuildRequest("GET", "/~health")).status;
  return {event, health};
}

std::map<std::string, std::string> TestDatabaseEnv() {
  std::map<std::string, std::string> env = kBaseEnv;
  env["VELMORA_DB_HOST"] = "127.0.0.1";
  if (const char* p = std::getenv("VELMORA_TEST_DB_PORT")) env["VELMORA_DB_PORT"] = p;
  const char* pw = std::getenv("VELMORA_DB_PASSWORD");
  env["VELMORA_DB_PASSWORD"] = pw ? pw : "5830146qe";
  return env;
}

TEST(Headless, AccessLogTellsEachRequestWithoutCredentialsQueryOrBody) {
  std::map<std::string, std::string> env = TestDatabaseEnv();
  env["VELMORA_ACCESS_LOG"] = "on";
  Program p({"--headless"}, env);
  std::smatch m;
  ASSERT_TRUE(p.WaitForLine(kServing, &m)) << p.errText;
  auto [event, health] = SendSecretRequestAndProbe(static_cast<uint16_t>(std::stoi(m[1])));
  EXPECT_EQ(event, 401);
  EXPECT_EQ(health, 200);
  const std::regex kAccess(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ServidorVelmora: access (\S+) (\S+) (\S+) (\d+) (\d+) bytes \d+\.\d{3} ms$)");
  std::smatch a;
  ASSERT_TRUE(p.WaitForLine(kAccess, &a)) << p.errText;
  EXPECT_TRUE(a[1] == "127.0.0.1" || a[1] == "::ffff:127.0.0.1") << a[1];
  EXPECT_EQ(a[2], "POST");
  EXPECT_EQ(a[3], "/GetNumPed");
  EXPECT_EQ(a[4], "401");
  ASSERT_TRUE(p.WaitForLine(kAccess, &a)) << p.errText;
  EXPECT_EQ(a[2], "GET");
  EXPECT_EQ(a[3], "/~health");
  EXPECT_EQ(a[4], "200");
  EXPECT_EQ(a[5], "31");  // {"status":"ok","database":"ok"}
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), kExitStopped);
  for (const char* hidden : {"secret", "senha", "vendedor", "Basic", "cm9sYmU6"}) {
    EXPECT_EQ(p.errText.find(hidden), std::string::npos) << hidden << " in " << p.errText;
  }
}

TEST(Headless, NoAccessLogUnlessTurnedOn) {
  Program p({"--headless"}, TestDatabaseEnv());
  std::smatch m;
  ASSERT_TRUE(p.WaitForLine(kServing, &m)) << p.errText;
  auto [event, health] = SendSecretRequestAndProbe(static_cast<uint16_t>(std::stoi(m[1])));
  EXPECT_EQ(event, 401);
  EXPECT_EQ(health, 200);  // the health endpoint is on by default
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), kExitStopped);
  EXPECT_EQ(p.errText.find(": access "), std::string::npos) << p.errText;
}

}  // namespace
}  // namespace velmora::app
