// The process's number and date conventions: the decimal separator that float texts use
// and the order of day, month and year in date texts. Read once from the process locale
// (LC_NUMERIC, LC_TIME) on first use; tests and the operator's settings may replace them.
// Thread-safety: reads and writes are atomic; the values change only at start-up or in tests.
#pragma once

namespace velmora::text {

enum class DateOrder { kDayMonthYear, kMonthDayYear, kYearMonthDay };

char DecimalSeparator();
void SetDecimalSeparator(char separator);

DateOrder LocaleDateOrder();
void SetDateOrder(DateOrder order);

// Reads both settings again from the environment's locale (LANG, LC_ALL, LC_NUMERIC...).
void LoadFormatSettingsFromLocale();

}  // namespace velmora::text
