#include "platform/text/date_time.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text/locale_settings.h"

namespace velmora::text {
namespace {

class DateTime : public ::testing::Test {
 protected:
  void TearDown() override { SetDateOrder(DateOrder::kMonthDayYear); }
};

TEST_F(DateTime, DayCountsFromTheEpoch) {
  EXPECT_EQ(EncodeDateTime({2022, 8, 5}), 44778);
  EXPECT_EQ(EncodeDateTime({1899, 12, 30}), 0);
  EXPECT_EQ(EncodeDateTime({1899, 12, 29}), -1);
  EXPECT_DOUBLE_EQ(EncodeDateTime({2022, 8, 5, 14, 30}), 44778 + 14.5 / 24);
  DateTimeParts p = DecodeDateTime(44778 + 14.5 / 24);
  EXPECT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second),
            std::make_tuple(2022, 8, 5, 14, 30, 0));
}

TEST_F(DateTime, ParsesInTheLocaleOrder) {
  SetDateOrder(DateOrder::kDayMonthYear);
  EXPECT_EQ(StrToDateTime("5/8/2022"), 44778);
  EXPECT_DOUBLE_EQ(StrToDateTime("05/08/2022 14:30"), 44778 + 14.5 / 24);
  EXPECT_EQ(DateTimeToStr(44778), "05/08/2022");
  SetDateOrder(DateOrder::kMonthDayYear);
  EXPECT_EQ(StrToDateTime("8/5/2022"), 44778);
  EXPECT_EQ(StrToDateTime("2022-08-05"), 44778);  // ISO reads the same everywhere
  EXPECT_EQ(DateTimeToStr(44778 + 0.5), "8/5/2022 12:00:00");
}

TEST_F(DateTime, RejectsWhatIsNoDate) {
  for (const char* bad : {"", "abc", "31/02/2022", "5/8", "5/8/2022 25:00", "12.5"}) {
    SetDateOrder(DateOrder::kDayMonthYear);
    double d;
    EXPECT_FALSE(TryStrToDateTime(bad, d)) << bad;
  }
  EXPECT_THROW(StrToDateTime("abc"), ConversionError);
}

}  // namespace
}  // namespace velmora::text
