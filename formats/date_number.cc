#include "formats/date_number.h"

#include <cmath>

#include "platform/error.h"
#include "platform/text/number_format.h"

namespace velmora::formats {

constexpr double kMsPerDay = 86400000.0;

int64_t DateTimeToUnix(double days) {
  // nearbyint uses the default rounding mode, which rounds halves to even.
  double ms = std::nearbyint(days * kMsPerDay);
  // 2^63 is the first whole number a 64-bit date number cannot hold; NaN fails too.
  if (!(std::abs(ms) < 9223372036854775808.0)) {
    throw ConversionError("'" + text::FloatToStr(days) + "' is not a valid date and time");
  }
  return static_cast<int64_t>(ms);
}

double UnixToDateTime(int64_t dateNumber) { return static_cast<double>(dateNumber) / kMsPerDay; }

}  // namespace velmora::formats
