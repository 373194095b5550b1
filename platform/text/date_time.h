// Moments as day counts since 30 December 1899 00:00 local wall time, with the time of day
// as the fraction, and their texts in the locale's date order. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

double EncodeDateTime(const DateTimeParts& parts);
// Raises ConversionError for a day count beyond the reach of 64-bit date numbers (about
// 292 million years either side) or not a number.
DateTimeParts DecodeDateTime(double days);

// Day, month and year in the locale's order, separated by "/", "-" or "."; an optional
// time "hh:mm[:ss[.zzz]]" after a space; or a time alone. Two-digit years fall in 1950..2049.
bool TryStrToDateTime(std::string_view text, double& days);
// Raises ConversionError with the platform's message.
double StrToDateTime(std::string_view text);

// The date in the locale's order with "/" and four-digit years, then " hh:mm:ss" unless the
// time is midnight.
std::string DateTimeToStr(double days);

// The current local wall time as a day count.
double Now();

}  // namespace velmora::text
