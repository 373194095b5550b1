#include "formats/date_number.h"

#include <cmath>

namespace velmora::formats {

constexpr double kMsPerDay = 86400000.0;

int64_t DateTimeToUnix(double days) {
  // nearbyint uses the default rounding mode, which rounds halves to even.
  return static_cast<int64_t>(std::nearbyint(days * kMsPerDay));
}

double UnixToDateTime(int64_t dateNumber) { return static_cast<double>(dateNumber) / kMsPerDay; }

}  // namespace velmora::formats
