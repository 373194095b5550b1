// Runners: the HTTP server's pool of threads running one io_context, of which at most
// `target` run at once; the others wait until one of those blocks. A thread blocks when
// its handler enters a BlockingScope (platform/blocking.h) or, seen by a watchdog, has run
// longer than blockedAfter; it counts again when the scope ends or the handler returns,
// and the next thread to finish a completion while more than `target` run steps aside.
// The limit is kept loosely (a thread back from a wait finishes its request before anyone
// steps aside), never so that work waits while fewer than `target` threads run.
//
// Thread-safety: Start and Join are called from one controlling thread; HandlerBegins and
// HandlerEnds from the pool's threads (no-ops elsewhere). Internal to platform/http.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// clang-format off
#include <utility>
#include <boost/asio/io_context.hpp>
// clang-format on

#include "platform/blocking.h"

namespace velmora::http {

class Runners {
 public:
  // REQUIRES: ioc outlives the runners.
  Runners(boost::asio::io_context& ioc, int threads, int target,
          std::chrono::milliseconds blockedAfter);
  ~Runners();  // joins
  Runners(const Runners&) = delete;
  Runners& operator=(const Runners&) = delete;

  void Start();
  // Returns once the io_context ran out of work (its guard gone) and every thread ended.
  void Join();
  // Join, but only if every thread ends by `deadline`: false (joining nothing) otherwise.
  bool JoinUntil(std::chrono::steady_clock::time_point deadline);
  // Gives up on the threads still running (their handlers stuck): joins those that ended
  // and the watchdog, and detaches the others. The Runners and the io_context must then
  // never be destroyed, for a detached thread still uses both once its handler returns.
  void Abandon();

  // Around a handler on a pool thread: what the watchdog watches.
  static void HandlerBegins();
  static void HandlerEnds();

 private:
  struct Slot final : BlockingScope::Listener {
    Runners* runners = nullptr;
    std::atomic<int64_t> since{0};      // when its handler began; 0: none running
    std::atomic<bool> released{false};  // not counted among the running threads
    bool ended = false;                 // its thread left Run; protected by Runners::mu_
    void Enter() override;
    void Leave() override;
  };

  void Run(Slot& slot);
  bool Claim();
  bool StepAside();
  void Release();
  void Finish();
  void Watch();
  void StopWatchdog();

  static thread_local Slot* tSlot;

  // Constant after construction.
  boost::asio::io_context& ioc_;
  const int target_;
  const std::chrono::milliseconds blockedAfter_;
  std::vector<Slot> slots_;  // one per thread

  // The controlling thread's.
  std::vector<std::thread> threads_;
  std::thread watchdog_;

  std::atomic<int> active_{0};  // threads counted as running

  // Protected by mu_.
  std::mutex mu_;
  std::condition_variable wake_;   // a place among the running threads, or out of work
  std::condition_variable watch_;  // the end, for the watchdog
  std::condition_variable ended_;  // a thread left Run
  int endedCount_ = 0;
  bool outOfWork_ = false;
  bool finished_ = false;
};

}  // namespace velmora::http
