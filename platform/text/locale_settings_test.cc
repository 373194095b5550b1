/*
 * Loads the settings under chosen locales and checks the separator and date order that result.
 * LC_ALL is used because it overrides the other locale variables.
 */
#include "platform/text/locale_settings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace velmora::text {
namespace {

// Reads the settings under a given locale environment and puts the defaults back.
class LocaleSettings : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("LC_ALL");
    // Unsetting the variable does not touch values already loaded, so both are put back by hand.
    SetDecimalSeparator('.');
    SetDateOrder(DateOrder::kMonthDayYear);
  }
  static bool Installed(const char* name) {
    locale_t loc = newlocale(LC_ALL_MASK, name, nullptr);
    if (loc) freelocale(loc);
    return loc != nullptr;
  }
};

TEST_F(LocaleSettings, PointLocale) {
  setenv("LC_ALL", "C", 1);
  LoadFormatSettingsFromLocale();
  EXPECT_EQ(DecimalSeparator(), '.');
  EXPECT_EQ(LocaleDateOrder(), DateOrder::kMonthDayYear);
}

TEST_F(LocaleSettings, CommaLocale) {
  // Without the locale, loading would keep the earlier values and the checks would fail for a
  // reason unrelated to the code.
  if (!Installed("pt_BR.UTF-8")) GTEST_SKIP() << "pt_BR.UTF-8 is not installed";
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  LoadFormatSettingsFromLocale();
  EXPECT_EQ(DecimalSeparator(), ',');
  EXPECT_EQ(LocaleDateOrder(), DateOrder::kDayMonthYear);
}

}  // namespace
}  // namespace velmora::text
