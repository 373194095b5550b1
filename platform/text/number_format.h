// Number texts in the process's conventions: general 15-digit float formatting with the
// locale's decimal separator, and strict parsing of integers and floats. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::text {

// Up to 15 significant digits, trailing zeros dropped, no thousands separators; exponent
// form ("1.5E20", "1E-7") when the exponent reaches 15 or the magnitude is below 1E-5.
// `separator` 0 means the locale's decimal separator.
std::string FloatToStr(double value, char separator = 0);

// Accepts surrounding spaces, a sign, digits with one `separator` (0: the locale's) and an
// exponent. Returns false for anything else.
bool TryStrToFloat(std::string_view text, double& value, char separator = 0);
// Accepts leading spaces, a sign, decimal digits, or hexadecimal after "$" or "0x".
bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToInt32(std::string_view text, int32_t& value);

// The same, raising ConversionError with the platform's message on failure.
double StrToFloat(std::string_view text, char separator = 0);
int64_t StrToInt64(std::string_view text);
int32_t StrToInt32(std::string_view text);

}  // namespace velmora::text
