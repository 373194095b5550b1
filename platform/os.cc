/*
 * Finds the executable through Linux's /proc/self/exe link and reads environment variables. If the
 * link cannot be read, ProgramPath returns an empty string and ProgramFolder uses the current
 * folder.
 */
#include "platform/os.h"

#include <cstdlib>
#include <filesystem>

namespace velmora::os {

std::string ProgramPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string ProgramFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string folder = ec ? std::filesystem::current_path().string() : exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable set to nothing yields "", not the fallback.
  return v ? std::string(v) : fallback;
}

}  // namespace velmora::os
