/*
 * Checks float layout, the locale's separator in both directions, and the limits and error text of
 * strict parsing. The separator is process-wide, so the fixture restores the point after each
 * test.
 */
#include "platform/text/number_format.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text/locale_settings.h"

namespace velmora::text {
namespace {

class NumberFormat : public ::testing::Test {
 protected:
  void TearDown() override { SetDecimalSeparator('.'); }
};

TEST_F(NumberFormat, GeneralFifteenDigits) {
  SetDecimalSeparator('.');
  // The values sit on the edges of the layout rules: 1e15 is the first to take exponent form and
  // 0.00001 the last small one to avoid it. 0.1 + 0.2 needs 17 digits to read back exactly, so it
  // shows the rounding to 15.
  struct Case {
    double value;
    const char* text;
  } cases[] = {{12.5, "12.5"},
               {0, "0"},
               {-3, "-3"},
               {0.1 + 0.2, "0.3"},
               {1.0 / 3, "0.333333333333333"},
               {123456789012345.0, "123456789012345"},
               {1e15, "1E15"},
               {1.5e20, "1.5E20"},
               {0.00001, "0.00001"},
               {1.5e-7, "1.5E-7"},
               {-0.000123, "-0.000123"}};
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
}

TEST_F(NumberFormat, LocaleSeparatorOnBothSides) {
  SetDecimalSeparator(',');
  EXPECT_EQ(FloatToStr(12.5), "12,5");
  EXPECT_EQ(StrToFloat("12,5"), 12.5);
  double unused;
  // The point is not accepted as an alternative while the separator is a comma.
  EXPECT_FALSE(TryStrToFloat("12.5", unused));
  SetDecimalSeparator('.');
  EXPECT_EQ(StrToFloat(" 12.5 "), 12.5);
  EXPECT_EQ(StrToFloat("-1.5e3"), -1500);
}

TEST_F(NumberFormat, StrictParsingRaisesTheConversionError) {
  for (const char* bad : {"", "abc", "12abc", "1.2.3", "e5", ".", "--1"}) {
    double d;
    EXPECT_FALSE(TryStrToFloat(bad, d)) << bad;
  }
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FF"), 255);
  EXPECT_EQ(StrToInt32(" 42"), 42);
  // One past the 32-bit maximum; the next line does the same for 64 bits, while INT64_MIN above
  // must still parse.
  EXPECT_THROW(StrToInt32("2147483648"), ConversionError);
  EXPECT_THROW(StrToInt64("9223372036854775808"), ConversionError);
  try {
    StrToInt32("abc");
    FAIL();
  } catch (const ConversionError& e) {
    // Pins the exact message, including the quoted input.
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
}

}  // namespace
}  // namespace velmora::text
