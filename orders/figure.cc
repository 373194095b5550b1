/*
 * Converts between numbers, texts and a signed count of ten-thousandths. Input is rounded once, to
 * a whole count; output works on that count in integers, so no binary fraction enters the text.
 */
#include "orders/figure.h"

#include <cmath>

#include "platform/error.h"
#include "platform/text/number_format.h"

namespace velmora::orders {

namespace {

constexpr int kMaxSignificant = 15;
constexpr uint64_t kUnitsPerOne = 10000;

}  // namespace

Figure Figure::FromLongDouble(long double value) {
  // The default rounding mode (never changed in this program) rounds ties to even.
  const long double units = std::nearbyint(value * static_cast<long double>(kUnitsPerOne));
  constexpr long double kLimit = 9223372036854775808.0L;  // 2^63
  // Written as a negation so that NaN, which fails both comparisons, is refused too. 2^63 itself
  // is one beyond the largest count.
  if (!(units >= -kLimit && units < kLimit)) {
    throw ConversionError("'" + text::FloatToStr(static_cast<double>(value), '.') +
                          "' is not a valid four-place decimal value");
  }
  return FromUnits(static_cast<int64_t>(units));
}

Figure Figure::FromText(std::string_view text) { return FromLongDouble(text::StrToFloat(text)); }

std::string Figure::Text() const {
  // Negated as unsigned, because the smallest int64_t has no positive counterpart.
  uint64_t magnitude = units_ < 0 ? 0 - static_cast<uint64_t>(units_) : units_;
  // The count has no leading zeros, so its digits are the figure's significant digits.
  const int digits = static_cast<int>(std::to_string(magnitude).size());
  if (digits > kMaxSignificant) {
    // For 1234567890123455, 16 digits, step is 10: kept ends in 5, rest is 5, a tie, and the odd
    // kept goes up to 123456789012346.
    uint64_t step = 1;
    for (int i = kMaxSignificant; i < digits; ++i) step *= 10;
    uint64_t kept = magnitude / step;
    const uint64_t rest = magnitude % step;
    if (rest > step / 2 || (rest == step / 2 && kept % 2 == 1)) ++kept;
    magnitude = kept * step;
  }
  std::string out = units_ < 0 ? "-" : "";
  out += std::to_string(magnitude / kUnitsPerOne);
  if (uint64_t fraction = magnitude % kUnitsPerOne; fraction != 0) {
    // Adding 10000 keeps leading zeros: 50 becomes "10050", then "0050", then "005".
    std::string places = std::to_string(fraction + kUnitsPerOne).substr(1);  // four digits
    places.erase(places.find_last_not_of('0') + 1);
    out += '.';
    out += places;
  }
  return out;
}

}  // namespace velmora::orders
