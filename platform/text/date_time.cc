/*
 * Converts between calendar parts, day counts and text in the locale's date order. Both directions
 * pass through DateTimeParts: parsing fills one from text and encodes it, formatting decodes a day
 * count into one and prints it. The calendar arithmetic counts from 1970-01-01, and the encoder
 * and decoder shift it to the 1899 origin with the same constant. The encoder checks nothing, so
 * the parsers validate their fields first. The date order is read from the locale settings at each
 * use.
 */
#include "platform/text/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/error.h"
#include "platform/text/locale_settings.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::text {
namespace {

constexpr double kMsPerDay = 86400000.0;
// Days from 1970-01-01 to 1899-12-30 in the proleptic Gregorian calendar.
constexpr long kEpochOffset = -25569;
// The day count of the largest date number, 2^63 milliseconds.
constexpr double kMaxDays = 9223372036854775808.0 / kMsPerDay;

// Counts days from 1970-01-01 using years that begin in March, which puts the leap day last and
// lets one formula cover the month lengths. For 2022-08-05: era 5, yoe 22, doy 153 + 5 - 1 = 157,
// doe 8192, result 5 * 146097 + 8192 - 719468 = 19209.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted by 399 to get the floor; yoe
  // then stays within 0..399.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365, otherwise days late in a 400-year era would
  // land in the following year. For doe 8192 this is (8192 - 5) / 365 = 22.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long>(yoe) + era * 400 + (m <= 2));
}

bool ValidDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Splits "12/05/2022" or "14:30:05.250" into numbers; false on any other character.
bool SplitNumbers(std::string_view text, std::string_view seps, std::vector<int>& out) {
  out.clear();
  int current = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Tested before the multiplication, so current never exceeds 1000009 and a long run of
      // digits cannot overflow int.
      if (current > 100000) return false;
      current = (current < 0 ? 0 : current * 10) + (c - '0');
    } else if (seps.find(c) != std::string_view::npos && current >= 0) {
      out.push_back(current);
      current = -1;
    } else {
      return false;
    }
  }
  // -1 means no digit since the last separator, so empty text and a trailing separator fail here;
  // leading and doubled separators fail in the loop.
  if (current < 0) return false;
  out.push_back(current);
  return true;
}

bool ParseTime(std::string_view text, DateTimeParts& p) {
  std::vector<int> n;
  size_t dot = text.find('.');
  std::string_view hms = text.substr(0, dot);
  if (!SplitNumbers(hms, ":", n) || n.size() < 2 || n.size() > 3) return false;
  p.hour = n[0], p.minute = n[1];
  p.second = n.size() > 2 ? n[2] : 0;
  p.millisecond = 0;
  if (dot != std::string_view::npos) {
    std::vector<int> ms;
    // A fraction needs the seconds before it. Its digits are read as a count of milliseconds, so
    // ".250" gives 250, and the empty separator list makes a second dot fail.
    if (n.size() != 3 || !SplitNumbers(text.substr(dot + 1), "", ms)) return false;
    p.millisecond = ms[0];
  }
  return p.hour < 24 && p.minute < 60 && p.second < 60 && p.millisecond < 1000;
}

bool ParseDate(std::string_view text, DateTimeParts& p) {
  std::vector<int> n;
  if (!SplitNumbers(text, "/-.", n) || n.size() != 3) return false;
  int y, m, d;
  switch (LocaleDateOrder()) {
    case DateOrder::kDayMonthYear:
      d = n[0], m = n[1], y = n[2];
      break;
    case DateOrder::kMonthDayYear:
      m = n[0], d = n[1], y = n[2];
      break;
    default:
      y = n[0], m = n[1], d = n[2];
      break;
  }
  // An ISO date reads as year-month-day whatever the locale says.
  if (n[0] > 31 && LocaleDateOrder() != DateOrder::kYearMonthDay) y = n[0], m = n[1], d = n[2];
  // 49 becomes 2049 and 50 becomes 1950. This must precede ValidDate, which would accept 22 as the
  // year 22.
  if (y < 100) y += y < 50 ? 2000 : 1900;
  if (!ValidDate(y, m, d)) return false;
  p.year = y, p.month = m, p.day = d;
  return true;
}

}  // namespace

double EncodeDateTime(const DateTimeParts& p) {
  long days = DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) -
              kEpochOffset;
  double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  // The time is added upwards even before the origin: 29 December 1899 06:00 is -1 + 0.25 = -0.75.
  return static_cast<double>(days) + ms / kMsPerDay;
}

DateTimeParts DecodeDateTime(double days) {
  // Past this the calendar arithmetic below would overflow; no date number gets there.
  if (!(std::abs(days) < kMaxDays)) {
    throw ConversionError("'" + FloatToStr(days) + "' is not a valid date and time");
  }
  DateTimeParts p;
  // Floor rather than truncation keeps the time of day non-negative: -0.75 splits into day -1 and
  // 0.25, which is 06:00.
  double whole = std::floor(days);
  auto ms = static_cast<long long>(std::llround((days - whole) * kMsPerDay));
  // Rounding can reach a full day when the fraction is just under 1; carrying it avoids an hour of
  // 24.
  if (ms >= 86400000) whole += 1, ms -= 86400000;
  CivilFromDays(static_cast<long>(whole) + kEpochOffset, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

bool TryStrToDateTime(std::string_view text, double& days) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::string_view t = text.substr(b, e - b);
  if (t.empty()) return false;
  DateTimeParts p;
  size_t space = t.find_first_of(" T");
  std::string_view datePart = space == std::string_view::npos ? t : t.substr(0, space);
  std::string_view timePart =
      space == std::string_view::npos ? std::string_view() : TrimView(t.substr(space + 1));
  if (!ParseDate(datePart, p)) {
    // Only text without a space or "T" may be a time alone. It gets the origin date, day 0, so
    // "14:30" yields just the fraction 14.5 / 24.
    if (space != std::string_view::npos || !ParseTime(t, p)) return false;
    p.year = 1899, p.month = 12, p.day = 30;
  } else if (!timePart.empty() && !ParseTime(timePart, p)) {
    return false;
  }
  days = EncodeDateTime(p);
  return true;
}

double StrToDateTime(std::string_view text) {
  double days;
  if (!TryStrToDateTime(text, days)) {
    throw ConversionError("'" + std::string(text) + "' is not a valid date and time");
  }
  return days;
}

std::string DateTimeToStr(double days) {
  DateTimeParts p = DecodeDateTime(days);
  char buf[64];
  switch (LocaleDateOrder()) {
    case DateOrder::kDayMonthYear:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", p.day, p.month, p.year);
      break;
    case DateOrder::kMonthDayYear:
      std::snprintf(buf, sizeof buf, "%d/%d/%04d", p.month, p.day, p.year);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", p.year, p.month, p.day);
      break;
  }
  std::string out = buf;
  // Milliseconds are not printed but still count as a time, so 250 ms past midnight prints "
  // 00:00:00".
  if (p.hour || p.minute || p.second || p.millisecond) {
    std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", p.hour, p.minute, p.second);
    out += buf;
  }
  return out;
}

double Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // Taken from the same clock reading as the seconds, so the two cannot straddle a second
  // boundary.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  DateTimeParts p{local.tm_year + 1900,
                  local.tm_mon + 1,
                  local.tm_mday,
                  local.tm_hour,
                  local.tm_min,
                  local.tm_sec,
                  static_cast<int>(ms.count())};
  return EncodeDateTime(p);
}

}  // namespace velmora::text
