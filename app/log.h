// The program's log: one line per event on standard error, with the local date and time
// to the millisecond, and to the sink when one is set (the window's log pane). Callers
// never pass secrets. Thread-safe.
#pragma once

#include <functional>
#include <string_view>

namespace velmora::app {

void Log(std::string_view message);

// Also told every line from now on, without its time, on the thread that logs it; nullptr
// ends that. A sink must not log itself.
void SetLogSink(std::function<void(std::string_view message)> sink);

}  // namespace velmora::app
