/*
 * Checks day counts against known dates, the rounding and range limits of decoding, and parsing
 * and printing under different date orders. The date order is shared by the whole process, so the
 * fixture resets it after each test.
 */
#include "platform/text/date_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "platform/error.h"
#include "platform/text/locale_settings.h"

namespace velmora::text {
namespace {

class DateTime : public ::testing::Test {
 protected:
  void TearDown() override { SetDateOrder(DateOrder::kMonthDayYear); }
};

// The origin is day 0 and the day before it is -1, which pins the sign of the offset; 14:30 is
// 14.5 / 24 of a day.
TEST_F(DateTime, DayCountsFromTheEpoch) {
  EXPECT_EQ(EncodeDateTime({2022, 8, 5}), 44778);
  EXPECT_EQ(EncodeDateTime({1899, 12, 30}), 0);
  EXPECT_EQ(EncodeDateTime({1899, 12, 29}), -1);
  EXPECT_DOUBLE_EQ(EncodeDateTime({2022, 8, 5, 14, 30}), 44778 + 14.5 / 24);
  DateTimeParts p = DecodeDateTime(44778 + 14.5 / 24);
  EXPECT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second),
            std::make_tuple(2022, 8, 5, 14, 30, 0));
}

// Whole seconds whose day count times 86,400,000 falls just below the whole number: a
// truncating decoder would lose a second.
TEST_F(DateTime, DecodingRoundsToTheMillisecond) {
  for (DateTimeParts in :
       {DateTimeParts{1899, 12, 30, 0, 0, 11}, DateTimeParts{2022, 8, 5, 0, 0, 7},
        DateTimeParts{2022, 8, 5, 10, 0, 1, 999}}) {
    DateTimeParts out = DecodeDateTime(EncodeDateTime(in));
    EXPECT_EQ(
        std::tie(out.year, out.month, out.day, out.hour, out.minute, out.second, out.millisecond),
        std::tie(in.year, in.month, in.day, in.hour, in.minute, in.second, in.millisecond));
  }
}

TEST_F(DateTime, DayCountsBeyondTheCalendarRaise) {
  // The limit is 2^63 / 86400000, about 1.067e11 days, so 1.1e11 lies just beyond it and 1e11 just
  // within.
  for (double days : {1e300, -1e300, 1.1e11, std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(DecodeDateTime(days), ConversionError) << days;
  }
  EXPECT_NO_THROW(DecodeDateTime(1e11));  // far, but a date number still reaches it
}

TEST_F(DateTime, ParsesInTheLocaleOrder) {
  SetDateOrder(DateOrder::kDayMonthYear);
  // With the day first, "5/8/2022" is 5 August; below, with the month first, "8/5/2022" names the
  // same day.
  EXPECT_EQ(StrToDateTime("5/8/2022"), 44778);
  EXPECT_DOUBLE_EQ(StrToDateTime("05/08/2022 14:30"), 44778 + 14.5 / 24);
  EXPECT_EQ(DateTimeToStr(44778), "05/08/2022");
  SetDateOrder(DateOrder::kMonthDayYear);
  EXPECT_EQ(StrToDateTime("8/5/2022"), 44778);
  EXPECT_EQ(StrToDateTime("2022-08-05"), 44778);  // ISO reads the same everywhere
  EXPECT_EQ(DateTimeToStr(44778 + 0.5), "8/5/2022 12:00:00");
}

TEST_F(DateTime, RejectsWhatIsNoDate) {
  // February has no 31st, "5/8" lacks a year, and hour 25 is out of range. "12.5" fails twice: as
  // a date it has two fields, as a time it has no minutes.
  for (const char* bad : {"", "abc", "31/02/2022", "5/8", "5/8/2022 25:00", "12.5"}) {
    SetDateOrder(DateOrder::kDayMonthYear);
    double d;
    EXPECT_FALSE(TryStrToDateTime(bad, d)) << bad;
  }
  EXPECT_THROW(StrToDateTime("abc"), ConversionError);
}

}  // namespace
}  // namespace velmora::text
