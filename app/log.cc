/*
 * Stamps each message with the local time, writes it to stderr, then passes the bare message to
 * the sink if one is set. The mutex is held while the sink runs, so a sink must not call Log or
 * SetLogSink itself.
 */
#include "app/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace velmora::app {
namespace {

std::mutex sinkMu;
std::function<void(std::string_view)> sink;  // protected by sinkMu

}  // namespace

void SetLogSink(std::function<void(std::string_view message)> newSink) {
  std::lock_guard lock(sinkMu);
  sink = std::move(newSink);
}

void Log(std::string_view message) {
  using namespace std::chrono;
  system_clock::time_point now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  // Adding 1000 and dropping the first digit below keeps leading zeros: 7 becomes 1007, then
  // "007".
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // One write per line, so that lines of several threads do not interleave.
  std::string line = std::string(stamp) + "." + std::to_string(1000 + millis).substr(1) +
                     " ServidorVelmora: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::lock_guard lock(sinkMu);
  if (sink) sink(message);
}

}  // namespace velmora::app
