// Facts about the running process and machine that the program needs.
#pragma once

#include <string>

namespace velmora::os {

// The full path of the running executable.
std::string ProgramPath();
// The folder that holds the running executable, with a trailing "/".
std::string ProgramFolder();
// The value of an environment variable, or `fallback` when it is unset.
std::string EnvOr(const char* name, const std::string& fallback);

}  // namespace velmora::os
