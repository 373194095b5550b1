/*
 * Swaps one character so that numbers can cross between the local text form and the wire form: a
 * float is formatted and then marked on the way out, unmarked and then parsed on the way in.
 */
#include "formats/decimal_marker.h"

#include "platform/text/locale_settings.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace {

std::string ReplaceChar(std::string_view text, char from, std::string_view to) {
  return text::ReplaceAll(text, std::string_view(&from, 1), to);
}

}  // namespace

std::string BuildStringFloat(std::string_view number, TJsonMode mode, std::string_view wanted) {
  char local = text::DecimalSeparator();
  // This branch ignores `wanted`: with a comma locale, "12,5" becomes "12D5" whatever was passed.
  if (mode != TJsonMode::jmPureJSON) return ReplaceChar(number, local, "D");
  if (wanted.empty() || wanted == std::string_view(&local, 1)) return std::string(number);
  return ReplaceChar(number, local, wanted);
}

std::string BuildFloatString(std::string_view number) {
  char local = text::DecimalSeparator();
  return ReplaceChar(number, 'D', std::string_view(&local, 1));
}

std::string FloatToWire(double value, TJsonMode mode, std::string_view wanted) {
  return BuildStringFloat(text::FloatToStr(value), mode, wanted);
}

double WireToFloat(std::string_view number) { return text::StrToFloat(BuildFloatString(number)); }

}  // namespace velmora::formats
