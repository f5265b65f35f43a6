/*
 * Turns dates into fixed-width text stamps and parses them back, under two leap-year rules.
 * Yesterday's stamp follows the BBS's rule, while checking a stamp and stepping to the next day
 * use the Gregorian one. Both of those parse through SplitStamp, so they accept the same texts.
 */
#include "uploadlog/date_stamps.h"

#include <cstdio>

#include "platform/clock.h"

namespace vexa {
namespace {

// `month` is the current month, so case 3 answers for February. For March 2100 this gives 29,
// where DaysInMonth gives February 28.
int DaysInPreviousMonth(int year, int month) {
  switch (month) {
    case 3:
      return year % 4 == 0 ? 29 : 28;  // divisible by 4, nothing more: the BBS's own rule
    case 5:
    case 7:
    case 10:
    case 12:
      return 30;
    default:
      return 31;
  }
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool Digits(std::string_view text, int* value) {
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool SplitStamp(std::string_view date, int* year, int* month, int* day) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  if (!Digits(date.substr(0, 4), year) || !Digits(date.substr(5, 2), month) ||
      !Digits(date.substr(8, 2), day)) {
    return false;
  }
  // The month's range is tested before DaysInMonth uses it as a table index.
  return *year >= 1 && *month >= 1 && *month <= 12 && *day >= 1 &&
         *day <= DaysInMonth(*year, *month);
}

}  // namespace

std::string MakeDateStamp(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

DateStamps ComputeDateStamps(int year, int month, int day) {
  int y = year;
  int m = month;
  int d = day - 1;
  if (day <= 1) {
    if (month == 1) {
      y = year - 1;
      m = 12;
      d = 31;
    } else {
      m = month - 1;
      d = DaysInPreviousMonth(year, month);
    }
  }
  return {MakeDateStamp(year, month, day), MakeDateStamp(y, m, d)};
}

DateStamps ComputeDateStamps() {
  LocalDateTime now = ReadClock();
  return ComputeDateStamps(now.year, now.month, now.day);
}

bool IsWellFormedStamp(std::string_view date) {
  int year, month, day;
  return SplitStamp(date, &year, &month, &day);
}

std::string DayAfter(std::string_view stamp) {
  int year, month, day;
  if (!SplitStamp(stamp, &year, &month, &day)) return {};
  // From 2026-12-31, day 32 exceeds 31, so it becomes day 1 of month 13, then month 1 of 2027. A
  // five-digit year would break the ten-character form, so 9999-12-31 yields the empty text.
  if (++day > DaysInMonth(year, month)) {
    day = 1;
    if (++month > 12) {
      month = 1;
      if (++year > 9999) return {};
    }
  }
  return MakeDateStamp(year, month, day);
}

}  // namespace vexa
