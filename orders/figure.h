// Figure: a decimal with four places, held as a signed 64-bit count of ten-thousandths, as
// the shop's commission, cost and profit figures are. A figure is made from a long double
// by rounding to the nearest ten-thousandth, ties to the even neighbour; sums and products
// are formed in long double (Value()) and rounded once, where the result is stored:
//   Figure::FromLongDouble(u.Value() * q.Value() - c.Value() * q.Value())
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::orders {

class Figure {
 public:
  constexpr Figure() = default;

  // Raises ConversionError when the value is not a number or beyond the 64-bit count.
  static Figure FromLongDouble(long double value);
  // A number text in the server's regional format (its decimal separator), rounded as above.
  // Raises ConversionError for a text that is no number.
  static Figure FromText(std::string_view text);
  static constexpr Figure FromUnits(int64_t tenThousandths) {
    Figure f;
    f.units_ = tenThousandths;
    return f;
  }

  int64_t Units() const { return units_; }
  long double Value() const { return static_cast<long double>(units_) / 10000.0L; }

  // The shortest general form: up to 15 significant digits, "." as decimal separator,
  // trailing zeros dropped ("12.345", "60", "-0.5"). This is the text a figure is written
  // into a statement with, so bind it as decimal text (CAST(? AS DECIMAL(..))) to give
  // the database the same number. A figure's range (below 1E15, steps of 1E-4) never
  // reaches the exponent form.
  std::string Text() const;

  auto operator<=>(const Figure&) const = default;

 private:
  int64_t units_ = 0;
};

}  // namespace velmora::orders
