// Every free descriptor of the process taken, under a soft limit lowered to at most 1,024,
// for tests of a server that runs out of them; all given back (and the limit restored) when
// it goes. Not thread-safe: one at a time per process.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace velmora::testing {

class DescriptorsTaken {
 public:
  DescriptorsTaken() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
    setrlimit(RLIMIT_NOFILE, &lowered);
    // Bounded: the lowered limit leaves fewer than this many.
    for (int i = 0; i < 4096; ++i) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        exhausted_ = errno == EMFILE;
        break;
      }
      taken_.push_back(fd);
    }
  }
  ~DescriptorsTaken() {
    for (int fd : taken_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

  // Frees one descriptor for the test's own use.
  void GiveOneBack() {
    ::close(taken_.back());
    taken_.pop_back();
  }
  bool Exhausted() const { return exhausted_ && !taken_.empty(); }

 private:
  rlimit saved_{};
  bool exhausted_ = false;
  std::vector<int> taken_;
};

}  // namespace velmora::testing
