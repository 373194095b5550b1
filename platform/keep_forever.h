// KeepForever: for objects that a thread left running may still use after their owner has
// gone (a stop that left a stuck handler behind). They are never freed, and stay reachable
// from here, so that leak checkers count them as kept on purpose rather than lost.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

inline void KeepForever(std::shared_ptr<void> object) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::shared_ptr<void>>();  // never destroyed
  std::lock_guard lock(mu);
  kept->push_back(std::move(object));
}

}  // namespace velmora
