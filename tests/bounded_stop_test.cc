// The headless process's stop while a request waits on the database: another session holds
// `LOCK TABLES pedido WRITE`, a seller's GetNumPed waits for it, and SIGTERM still ends the
// process within the grace (5 s) and 2 s, with a 503 to the seller and the table as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/rest_service_pooler.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"
#include "tests/shop_fixture.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program in headless mode with its own environment, its standard error read as it
// comes.
class Headless {
 public:
  explicit Headless(const std::map<std::string, std::string>& env) {
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::string program = VELMORA_PROGRAM, mode = "--headless";
    char* argv[] = {program.data(), mode.data(), nullptr};
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    err_ = err[0];
  }
  ~Headless() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(err_);
  }

  // Reads standard error until a line matches; false at its end or after a watchdog.
  bool WaitForLine(const std::regex& pattern, std::smatch& match) {
    for (;;) {
      size_t nl;
      while ((nl = errText.find('\n', scanned_)) != std::string::npos) {
        line_ = errText.substr(scanned_, nl - scanned_);
        scanned_ = nl + 1;
        if (std::regex_search(line_, match, pattern)) return true;
      }
      if (!ReadSome(Clock::now() + 60s)) return false;
    }
  }
  // Waits for the end until `limit` (then kills it); the exit code, or -1 when killed.
  int Wait(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (ReadSome(deadline)) {
    }
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);  // its standard error closes just before it ends
    }
    if (ended == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Signal(int sig) { kill(pid_, sig); }

  std::string errText;

 private:
  // Appends what standard error has; false at its end or at the deadline.
  bool ReadSome(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{err_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = read(err_, buf, sizeof buf);
    if (n <= 0) return false;
    errText.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  size_t scanned_ = 0;
  std::string line_;
};

class BoundedStop : public ShopTest {};

// Faults caught: no cancel at the grace's end (the handler stays blocked: no 503, and the
// process leaves it behind), the reply of a cancelled request dropped (no 503), a stop that
// joins a blocked runner (the process outlives grace + 2 s).
TEST_F(BoundedStop, SigtermWithAStatementWaitingOnALockEndsWithinTheGraceAndAnswers503) {
  const char* dbPassword = std::getenv("VELMORA_DB_PASSWORD");
  Headless program({{"PATH", "/usr/bin:/bin"},
                    {"VELMORA_PORT", "0"},
                    {"VELMORA_DB_HOST", "127.0.0.1"},
                    {"VELMORA_DB_PORT", std::getenv("VELMORA_TEST_DB_PORT")},
                    {"VELMORA_DB_PASSWORD", dbPassword ? dbPassword : "5830146qe"},
                    {"VELMORA_OVERRIDE_FILE", "/nonexistent"},
                    {"VELMORA_ACCESS_LOG", "on"}});
  std::smatch serving;
  ASSERT_TRUE(program.WaitForLine(std::regex(R"(serving HTTP on port (\d+)$)"), serving))
      << program.errText;
  const uint16_t port = static_cast<uint16_t>(std::stoi(serving[1]));

  // The lock holder: a session of its own that keeps the table for longer than any stop.
  db::TDBConnection holder;
  db::testing::Configure(holder);
  auto checksum = [&holder] {
    db::TDBQuery q(&holder);
    q.SetSQL("CHECKSUM TABLE pedido");
    q.Open();
    return q.FieldValue(1).ToString();
  };
  const std::string before = checksum();
  holder.ExecSQL("LOCK TABLES pedido WRITE");

  Connection seller(port);
  seller.Send(shop().Request("GetNumPed", {{"numpedtab", "77"}, {"codfunc", "1"}}));
  // The seller's statement waits on the lock: seen by the server, not guessed by a sleep.
  const Clock::time_point watchdog = Clock::now() + 30s;
  while (shop().Value("select count(*) from information_schema.processlist "
                      "where state like '%metadata lock%' and info like '%from pedido%'") != "1") {
    ASSERT_LT(Clock::now(), watchdog) << "the request never waited on the lock";
    std::this_thread::sleep_for(20ms);
  }

  const Clock::time_point signalled = Clock::now();
  program.Signal(SIGTERM);
  const auto grace = pipeline::TRESTServicePooler().StopTimeout;
  std::optional<RawResponse> reply = seller.Read(grace + 5s);
  const int code = program.Wait(grace + 10s);
  const auto took = Clock::now() - signalled;

  EXPECT_EQ(code, 0) << program.errText;
  EXPECT_LT(took, grace + 2s) << program.errText;
  ASSERT_TRUE(reply) << "the seller got no reply\n" << program.errText;
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body, "Service stopping");
  EXPECT_NE(program.errText.find("/GetNumPed 503"), std::string::npos) << program.errText;
  EXPECT_EQ(program.errText.find("left behind"), std::string::npos) << program.errText;
  EXPECT_EQ(checksum(), before);  // read by the holder, the lock still held
  holder.ExecSQL("UNLOCK TABLES");
  EXPECT_EQ(checksum(), before);
}

}  // namespace
}  // namespace velmora::testing
