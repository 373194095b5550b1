// Lane: a turnstile for the handlers that may wait on the database. At most `width` of
// them hold a turn at once; the others wait in arrival order as a callback, without a
// thread, and get their turn as one is given back. Internal to platform/http.
//
// Thread-safety: every member may be called from any thread; callbacks run outside the
// lock, on the thread that gives a turn back (or closes the lane).
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace velmora::http {

class Lane {
 public:
  enum class Turn { kNow, kParked, kClosed };
  // Called with true when a parked caller's turn comes, false when the lane closes first.
  using Resume = std::function<void(bool)>;

  explicit Lane(int width);

  // kNow: the caller holds a turn (and must Leave). kParked: `resume` is kept and called
  // later. kClosed: the lane is closed; `resume` is dropped, never called.
  Turn Enter(Resume resume);
  // Gives a turn back; the longest-parked caller, if any, takes it over.
  void Leave();
  // Closes the lane: every parked caller is told false, and later callers get kClosed.
  void Close();

 private:
  // Constant after construction.
  const int width_;

  // Protected by mu_.
  std::mutex mu_;
  int holders_ = 0;
  bool closed_ = false;
  std::deque<Resume> parked_;
};

}  // namespace velmora::http
