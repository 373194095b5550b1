// Facts about the running process and machine that the program needs.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::os {

// The full path of the running executable.
std::string ProgramPath();
// The folder that holds the running executable, with a trailing "/".
std::string ProgramFolder();
// The value of an environment variable, or `fallback` when it is unset.
std::string EnvOr(const char* name, const std::string& fallback);
// Raises the process's soft limit on open descriptors to its hard limit, so that a server
// holding many connections is bounded by what the system grants, not by the shell's
// default; returns the soft limit now in force (0 when it cannot be read).
uint64_t RaiseDescriptorLimit();
// Gives the memory the allocator holds free back to the system (where the C library can:
// glibc keeps an arena per thread and hands little of it back on its own).
void ReleaseFreeMemory();

}  // namespace velmora::os
