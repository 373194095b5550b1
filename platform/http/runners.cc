#include "platform/http/runners.h"

#include <algorithm>

namespace velmora::http {
namespace {

int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

thread_local Runners::Slot* Runners::tSlot = nullptr;

Runners::Runners(boost::asio::io_context& ioc, int threads, int target,
                 std::chrono::milliseconds blockedAfter)
    : ioc_(ioc),
      target_(std::clamp(target, 1, std::max(threads, 1))),
      blockedAfter_(blockedAfter),
      slots_(static_cast<size_t>(std::max(threads, 1))) {
  for (Slot& slot : slots_) slot.runners = this;
}

Runners::~Runners() { Join(); }

void Runners::Start() {
  for (Slot& slot : slots_) threads_.emplace_back([this, &slot] { Run(slot); });
  if (blockedAfter_.count() > 0) watchdog_ = std::thread([this] { Watch(); });
}

void Runners::Join() {
  for (auto& t : threads_) t.join();
  threads_.clear();
  StopWatchdog();
}

bool Runners::JoinUntil(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mu_);
    const int all = static_cast<int>(threads_.size());
    if (!ended_.wait_until(lock, deadline, [&] { return endedCount_ == all; })) return false;
  }
  Join();
  return true;
}

void Runners::Abandon() {
  for (size_t i = 0; i < threads_.size(); ++i) {
    bool ended;
    {
      std::lock_guard lock(mu_);
      ended = slots_[i].ended;
    }
    if (ended) {
      threads_[i].join();
    } else {
      threads_[i].detach();
    }
  }
  threads_.clear();
  StopWatchdog();
}

void Runners::StopWatchdog() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  watch_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

void Runners::HandlerBegins() {
  if (Slot* slot = tSlot) slot->since.store(Ticks(), std::memory_order_relaxed);
}

void Runners::HandlerEnds() {
  if (Slot* slot = tSlot) {
    slot->since.store(0, std::memory_order_relaxed);
    slot->Leave();
  }
}

void Runners::Slot::Enter() {
  if (!released.exchange(true, std::memory_order_acq_rel)) runners->Release();
}

void Runners::Slot::Leave() {
  if (released.exchange(false, std::memory_order_acq_rel)) {
    runners->active_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void Runners::Run(Slot& slot) {
  BlockingScope::SetThreadListener(&slot);
  tSlot = &slot;
  while (Claim()) {
    for (;;) {
      if (ioc_.run_one() == 0) {
        Finish();  // out of work: the server stops
        break;
      }
      if (StepAside()) break;
    }
  }
  tSlot = nullptr;
  BlockingScope::SetThreadListener(nullptr);
  std::lock_guard lock(mu_);
  slot.ended = true;
  ++endedCount_;
  ended_.notify_all();
}

// Waits until fewer than `target` threads run and counts this one in; false once the
// io_context ran out of work.
bool Runners::Claim() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (outOfWork_) return false;
    int running = active_.load(std::memory_order_acquire);
    if (running < target_) {
      if (active_.compare_exchange_weak(running, running + 1, std::memory_order_acq_rel)) {
        return true;
      }
      continue;
    }
    wake_.wait(lock);
  }
}

// Counts this thread out when more than `target` run.
bool Runners::StepAside() {
  int running = active_.load(std::memory_order_acquire);
  while (running > target_) {
    if (active_.compare_exchange_weak(running, running - 1, std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;
}

// A running thread blocks: a waiting one may take its place. The waker takes the mutex
// after the count fell, so a thread deciding to wait sees the new count or the wake-up.
void Runners::Release() {
  if (active_.fetch_sub(1, std::memory_order_acq_rel) - 1 < target_) {
    std::lock_guard lock(mu_);
    wake_.notify_one();
  }
}

void Runners::Finish() {
  std::lock_guard lock(mu_);
  outOfWork_ = true;
  wake_.notify_all();
}

// Counts out the threads whose handler has run longer than blockedAfter.
void Runners::Watch() {
  const int64_t limit =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockedAfter_).count();
  std::unique_lock lock(mu_);
  while (!watch_.wait_for(lock, blockedAfter_, [this] { return finished_; })) {
    lock.unlock();
    const int64_t now = Ticks();
    for (Slot& slot : slots_) {
      int64_t since = slot.since.load(std::memory_order_relaxed);
      if (since != 0 && now - since > limit) slot.Enter();
    }
    lock.lock();
  }
}

}  // namespace velmora::http
