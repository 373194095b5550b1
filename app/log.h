// The program's log: one line per event on standard error, with the local date and time
// to the millisecond. Callers never pass secrets. Thread-safe.
#pragma once

#include <string_view>

namespace velmora::app {

void Log(std::string_view message);

}  // namespace velmora::app
