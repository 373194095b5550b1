// The four-place figure: rounding half to even, its range and its text.
#include "orders/figure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/error.h"
#include "platform/text/locale_settings.h"

namespace velmora::orders {
namespace {

// The value times 10000 decides the case: 12.34565 is 123456.5 units, a tie that goes to the even
// 123456, while -7.123449 is -71234.49 and simply nearer to -71234. The 9e14 rows lie close to the
// end of the range and must come back exact.
TEST(Figure, RoundsToTheNearestTenThousandthTiesToEven) {
  struct Case {
    long double value;
    int64_t units;
  } cases[] = {
      {0.00005L, 0},  // ties: to the even neighbour, in both directions and signs
      {0.00015L, 2},
      {-0.00025L, -2},
      {0.00025L, 2},
      {0.00035L, 4},
      {-0.00015L, -2},
      {1.00005L, 10000},
      {12.34565L, 123456},
      {0.00004L, 0},  // not ties: to the nearest
      {0.00006L, 1},
      {-0.00006L, -1},
      {2.99994L, 29999},
      {2.99996L, 30000},
      {-7.123449L, -71234},
      {0, 0},
      {9e14L, 9'000'000'000'000'000'000},
      {-9e14L, -9'000'000'000'000'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Figure::FromLongDouble(c.value).Units(), c.units) << static_cast<double>(c.value);
  }
}

TEST(Figure, RefusesWhatTheCountCannotHold) {
  const long double inf = std::numeric_limits<long double>::infinity();
  // 922337203685477.6 is the near miss: it makes 9223372036854776000 units, just 192 above 2^63.
  for (long double value : {1e15L, -1e15L, 922337203685477.6L, -922337203685477.6L, inf, -inf,
                            std::numeric_limits<long double>::quiet_NaN()}) {
    EXPECT_THROW(Figure::FromLongDouble(value), ConversionError) << static_cast<double>(value);
  }
  // EXPECT_THROW checks only the type, so the message is checked apart; FAIL covers the case that
  // nothing is thrown.
  try {
    Figure::FromLongDouble(1e15L);
    FAIL();
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'1E15' is not a valid four-place decimal value");
  }
}

TEST(Figure, FromTextReadsTheRegionalFormat) {
  const char saved = text::DecimalSeparator();
  text::SetDecimalSeparator(',');
  EXPECT_EQ(Figure::FromText("1,5").Units(), 15000);
  // Blanks around the number are accepted, and -123456.7 units round to -123457.
  EXPECT_EQ(Figure::FromText(" -12,34567 ").Units(), -123457);
  // With a comma as separator the dot is refused, not read as a thousands mark.
  EXPECT_THROW(Figure::FromText("1.5"), ConversionError);
  text::SetDecimalSeparator('.');
  EXPECT_EQ(Figure::FromText("1.5").Units(), 15000);
  for (const char* bad : {"", "abc", "1x", "1,5"}) {
    EXPECT_THROW(Figure::FromText(bad), ConversionError) << bad;
  }
  // The separator outlives this test, so it is put back; a failed EXPECT does not stop the test
  // before this line.
  text::SetDecimalSeparator(saved);
}

// Figures are made with FromUnits, so only the rounding in Text is tested. In the carry case
// 999999999999999950 has 18 digits and step 1000: the rest of 950 lifts 999999999999999 to 10^15,
// and the text becomes 10^14 written out.
TEST(Figure, TextIsTheShortestGeneralForm) {
  struct Case {
    int64_t units;
    const char* text;
  } cases[] = {
      {0, "0"},
      {600000, "60"},
      {123450, "12.345"},
      {123000, "12.3"},
      {-5000, "-0.5"},
      {1, "0.0001"},
      {-1, "-0.0001"},
      {10000, "1"},
      {1234567890123450, "123456789012.345"},  // 15 significant digits: exact
      // More than 15 significant digits round to 15, ties to even.
      {1234567890123455, "123456789012.346"},
      {1234567890123445, "123456789012.344"},
      {1234567890123446, "123456789012.345"},
      {999999999999999950, "100000000000000"},  // carries into a new digit, no exponent
      {std::numeric_limits<int64_t>::max(), "922337203685478"},
      {std::numeric_limits<int64_t>::min(), "-922337203685478"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Figure::FromUnits(c.units).Text(), c.text) << c.units;
  }
}

}  // namespace
}  // namespace velmora::orders
