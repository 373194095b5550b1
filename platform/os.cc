/*
 * Asks the system afresh on each call and keeps no state, so the functions can be called in any
 * order.
 */
#include "platform/os.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

namespace velmora::os {

std::string ProgramPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, not an exception.
  return ec ? std::string() : exe.string();
}

std::string ProgramFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Falls back to the working directory; "/opt/app/server" gives "/opt/app/".
  std::string folder = ec ? std::filesystem::current_path().string() : exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable set to nothing still wins over the fallback.
  return v ? std::string(v) : fallback;
}

uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Copied only on success: soft 1024, hard 4096 returns 4096, or 1024 if refused.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  // 0 keeps no spare room at the heap's top.
  malloc_trim(0);
#endif
}

}  // namespace velmora::os
