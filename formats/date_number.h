// Date numbers: whole milliseconds since 30 December 1899 00:00 local wall time, the form
// in which dates travel. The names keep their historical "Unix", but the epoch is 1899.
#pragma once

#include <cstdint>

namespace velmora::formats {

// round(days x 86,400,000), halves to even. A day count whose date number a 64-bit
// integer cannot hold (beyond about 292 million years either side, or not a number)
// raises ConversionError.
int64_t DateTimeToUnix(double days);
double UnixToDateTime(int64_t dateNumber);

}  // namespace velmora::formats
