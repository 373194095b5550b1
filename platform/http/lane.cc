/*
 * Turns are counted and callers queued under one mutex; Leave and Close take callbacks out under
 * it but run them after unlocking, so a callback may itself call Leave without deadlock.
 */
#include "platform/http/lane.h"

#include <algorithm>
#include <utility>

namespace velmora::http {

Lane::Lane(int width) : width_(std::max(width, 1)) {}

Lane::Turn Lane::Enter(Resume resume) {
  std::lock_guard lock(mu_);
  if (closed_) return Turn::kClosed;
  if (holders_ < width_ && parked_.empty()) {
    ++holders_;
    return Turn::kNow;
  }
  parked_.push_back(std::move(resume));
  return Turn::kParked;
}

void Lane::Leave() {
  Resume next;
  {
    std::lock_guard lock(mu_);
    if (closed_ || parked_.empty()) {
      --holders_;
      return;
    }
    // The turn passes on as it is: the count of holders stays.
    next = std::move(parked_.front());
    parked_.pop_front();
  }
  next(true);
}

void Lane::Close() {
  std::deque<Resume> refused;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Swapped out under the lock, so a concurrent Leave cannot resume the same caller.
    refused.swap(parked_);
  }
  for (auto& resume : refused) resume(false);
}

}  // namespace velmora::http
