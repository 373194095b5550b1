/*
 * Holds the decimal separator and date order in one lazily built object that the getters and
 * setters share. Building it loads the environment's locale, and a later reload overwrites
 * whatever the setters stored.
 */
#include "platform/text/locale_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <string>

namespace velmora::text {
namespace {

struct Settings {
  std::atomic<char> decimal{'.'};
  std::atomic<DateOrder> order{DateOrder::kMonthDayYear};
  Settings() { Load(*this); }

  // Takes the object as a parameter because the constructor calls it: going through Current()
  // would re-enter the static's initialisation. A locale that cannot be opened leaves the values
  // as they were.
  static void Load(Settings& s) {
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", nullptr)) {
      const char* radix = nl_langinfo_l(RADIXCHAR, loc);
      // The separator is a single char, so a radix of several bytes is ignored.
      if (radix && radix[0] && !radix[1]) s.decimal = radix[0];
      freelocale(loc);
    }
    if (locale_t loc = newlocale(LC_TIME_MASK, "", nullptr)) {
      std::string fmt = nl_langinfo_l(D_FMT, loc);
      auto d = fmt.find("%d"), m = fmt.find("%m"), y = fmt.find_first_of("yY");
      // "%m/%d/%y" has the month before the day; "%Y-%m-%d" does too, but its leading year makes
      // it year-month-day. "%D" is shorthand for the first form.
      if (fmt == "%D" || (m != std::string::npos && d != std::string::npos && m < d)) {
        s.order =
            y != std::string::npos && y < m ? DateOrder::kYearMonthDay : DateOrder::kMonthDayYear;
      } else if (fmt == "%F") {
        s.order = DateOrder::kYearMonthDay;
      } else if (d != std::string::npos) {
        s.order = DateOrder::kDayMonthYear;
      }
      freelocale(loc);
    }
  }
};

Settings& Current() {
  static Settings settings;
  return settings;
}

}  // namespace

char DecimalSeparator() { return Current().decimal.load(std::memory_order_relaxed); }
void SetDecimalSeparator(char separator) { Current().decimal = separator; }
DateOrder LocaleDateOrder() { return Current().order.load(std::memory_order_relaxed); }
void SetDateOrder(DateOrder order) { Current().order = order; }
void LoadFormatSettingsFromLocale() { Settings::Load(Current()); }

}  // namespace velmora::text
