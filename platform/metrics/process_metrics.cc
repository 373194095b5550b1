/*
 * Reads the process's own figures from /proc and the system's limits and writes them as metric
 * families. Nothing is cached: each call of WriteProcessMetrics opens the sources again and
 * converts ticks and pages to seconds and bytes. A source that cannot be opened yields 0 for its
 * reading, while the descriptor limit's family is left out if getrlimit fails.
 */
#include "platform/metrics/process_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::metrics {

namespace {

// Fields of /proc/self/stat after the command's closing parenthesis (the command may hold
// blanks and parentheses of its own).
std::vector<std::string> StatFields() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> fields;
  // The last parenthesis ends the command: "7 (a) b) S 1" leaves "S 1".
  size_t close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

double BootTimeSeconds() {
  std::ifstream in("/proc/stat");
  for (std::string key; in >> key;) {
    if (key == "btime") {
      double t = 0;
      in >> t;
      return t;
    }
    // Drops the rest of the line, so that the next word read is again a line's key and not one of
    // its values.
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

double OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  double n = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  // With descriptors 0, 1 and 2 open, opendir adds a fourth, and the result is 3.
  return n - 1;  // the directory's own descriptor
}

}  // namespace

void WriteProcessMetrics(TextWriter& out) {
  const std::vector<std::string> f = StatFields();
  // After ")": state is field 3 of the whole line, so index i here is field i + 3.
  auto field = [&](size_t number) {
    // Field 14 is f[11]. A line that is missing or too short gives 0 instead of reading past the
    // end; numbers start at 3.
    return number - 3 < f.size() ? std::stod(f[number - 3]) : 0.0;
  };
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));

  out.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
  out.Sample("process_cpu_seconds_total", {}, (field(14) + field(15)) / ticks);
  out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  // The kernel gives resident memory in pages but virtual memory, field 23, already in bytes, so
  // only this one is multiplied.
  out.Sample("process_resident_memory_bytes", {}, field(24) * page);
  out.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  out.Sample("process_virtual_memory_bytes", {}, field(23));
  out.Family("process_start_time_seconds", "gauge",
             "Start time of the process since the Unix epoch in seconds.");
  // Field 22 counts ticks since boot, hence the boot time is added to reach the epoch.
  out.Sample("process_start_time_seconds", {}, BootTimeSeconds() + field(22) / ticks);
  out.Family("process_open_fds", "gauge", "Number of open file descriptors.");
  out.Sample("process_open_fds", {}, OpenDescriptors());
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    out.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    out.Sample("process_max_fds", {}, static_cast<double>(limit.rlim_cur));
  }
}

}  // namespace velmora::metrics
