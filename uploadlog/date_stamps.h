// The date stamps that tie the log's records to days: "YYYY-MM-DD", compared as whole texts.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

struct DateStamps {
  std::string today;
  std::string yesterday;
};

// "YYYY-MM-DD" with leading zeros.
std::string MakeDateStamp(int year, int month, int day);
// Today's and yesterday's stamps for a given date by the BBS's rules: a year divisible by 4 is a
// leap year, and nothing more.
DateStamps ComputeDateStamps(int year, int month, int day);
// The same for the clock's current local date.
DateStamps ComputeDateStamps();

// Whether `date` is a stamp of a real day: four digits, "-", two, "-", two, a month of the year
// and a day of that month (Gregorian).
bool IsWellFormedStamp(std::string_view date);
// The stamp of the day after a well-formed `stamp`, by the real calendar, as the clock of a node
// a day ahead gives it; the empty text for anything else.
std::string DayAfter(std::string_view stamp);

}  // namespace vexa
