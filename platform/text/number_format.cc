/*
 * Formats floats and parses floats and integers under strict rules. Formatting takes decimal
 * digits and an exponent from the library, then lays them out itself. Float parsing rewrites the
 * text into a locale-neutral form before converting it. The Try functions do the parsing and leave
 * the result untouched on failure; the others wrap them and throw. The 32-bit parser narrows the
 * 64-bit one's result.
 */
#include "platform/text/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/error.h"
#include "platform/text/locale_settings.h"
#include "platform/text/strings.h"

namespace velmora::text {

std::string FloatToStr(double value, char separator) {
  if (separator == 0) separator = DecimalSeparator();
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Catches negative zero as well, which therefore prints without a sign.
  if (value == 0) return "0";
  char buf[40];
  // d.ddde+XX: the shortest digits that read back as the value. When they are 15 or
  // fewer they are exactly the 15-digit rounding; otherwise round to 15 digits.
  auto shortest = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  *shortest.ptr = '\0';
  size_t mantissa = static_cast<size_t>(std::find(buf, shortest.ptr, 'e') - buf);
  // Counts digits by leaving out the sign and the point. A mantissa without a point has at most
  // two characters, as in "-3", so more than two means there is one.
  size_t significant = mantissa - (buf[0] == '-' ? 1 : 0) - (mantissa > 2 ? 1 : 0);
  if (significant > 15) std::snprintf(buf, sizeof buf, "%.14e", value);
  std::string_view s(buf);
  bool negative = s[0] == '-';
  if (negative) s.remove_prefix(1);
  size_t epos = s.find('e');
  // Read after any rounding, which can raise it: 999999999999999.9 rounds to 1.00000000000000e+15
  // and prints as "1E15".
  int exponent = std::atoi(std::string(s.substr(epos + 1)).c_str());
  std::string digits;
  digits += s[0];
  // Starts at index 2 to skip the point, whichever character snprintf used for it under the C
  // locale.
  if (epos > 2) digits.append(s.substr(2, epos - 2));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += separator;
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    out += '0';
    out += separator;
    // For 0.000123 the exponent is -4, so three zeros go between the separator and "123".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // 12.5 has digits "125" and exponent 1, so two digits precede the separator. 1200 has digits
    // "12" and intLen 4, so two zeros are appended.
    size_t intLen = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intLen) {
      out += digits;
      out.append(intLen - digits.size(), '0');
    } else {
      out.append(digits, 0, intLen);
      out += separator;
      out.append(digits, intLen);
    }
  }
  return out;
}

bool TryStrToFloat(std::string_view text, double& value, char separator) {
  if (separator == 0) separator = DecimalSeparator();
  std::string_view t = TrimView(text);
  // Gathers the number in the form from_chars reads: no leading plus and "." as the separator,
  // whatever the locale uses.
  std::string buf;
  buf.reserve(t.size());
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    if (t[i] == '-') buf += '-';
    ++i;
  }
  size_t mantissaDigits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') buf += t[i++], ++mantissaDigits;
  if (i < t.size() && t[i] == separator) {
    buf += '.';
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') buf += t[i++], ++mantissaDigits;
  }
  // Digits on either side of the separator suffice, so "5." and ".5" pass while "." and "e5" fail.
  if (mantissaDigits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    buf += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) buf += t[i++];
    size_t expDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') buf += t[i++], ++expDigits;
    if (expDigits == 0) return false;
  }
  // Anything left over is refused, such as the second point of "1.2.3" or a "." when the separator
  // is a comma.
  if (i != t.size()) return false;
  double v;
  auto res = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  // from_chars reports too large and too small alike and leaves v unset, so strtod is needed to
  // tell them apart: 1e400 is refused, 1e-400 gives 0.
  if (res.ec == std::errc::result_out_of_range) {
    // Denormal underflow reads as zero; overflow is no number.
    if (std::abs(std::strtod(buf.c_str(), nullptr)) == HUGE_VAL) return false;
    v = std::strtod(buf.c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != buf.data() + buf.size()) {
    return false;
  }
  value = v;
  return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t magnitude;
  // Parsing as unsigned makes from_chars refuse a second sign, so "--1" fails. Trailing spaces
  // fail too, as the whole text must be consumed.
  auto res = std::from_chars(text.data() + i, text.data() + text.size(), magnitude, base);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
  if (base == 16 && !negative) {
    // "$FFFFFFFFFFFFFFFF" therefore reads as -1.
    value = static_cast<int64_t>(magnitude);  // hexadecimal may fill all 64 bits
    return true;
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further, to 2^63. Negating in unsigned arithmetic below avoids
  // the signed overflow that INT64_MIN would cause.
  if (magnitude > kMax + (negative ? 1 : 0)) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool TryStrToInt32(std::string_view text, int32_t& value) {
  int64_t v;
  // Hexadecimal gets no wraparound at this width: "$FFFFFFFF" is 4294967295 and is refused.
  if (!TryStrToInt64(text, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

double StrToFloat(std::string_view text, char separator) {
  double v;
  if (!TryStrToFloat(text, v, separator)) {
    throw ConversionError("'" + std::string(text) + "' is not a valid floating point value");
  }
  return v;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) {
    throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
  }
  return v;
}

int32_t StrToInt32(std::string_view text) {
  int32_t v;
  if (!TryStrToInt32(text, v)) {
    throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
  }
  return v;
}

}  // namespace velmora::text
