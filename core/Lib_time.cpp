/*
 * Converts between the program clock, 32-bit Unix seconds and calendar fields, and formats the
 * time texts used elsewhere. systemTimeToUnix counts days by arithmetic; the other conversions go
 * through gmtime_r, localtime_r, mktime and timegm. Before each mktime and timegm call, tm_wday is
 * preset to -1, because those calls set it only on success. Local standard time is built by adding
 * localOffset() to a time and splitting the sum as UTC. Local time leaves daylight saving to the C
 * library. Every path that reads the zone calls tzset() first, so a changed TZ takes effect.
 */
#include "core/Lib_time.h"

#include <cstdio>
#include <ctime>

#include "core/Clock.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// The largest 32-bit unsigned value, the last second that inUnixRange accepts.
constexpr int64_t kMaxUnix = 0xFFFFFFFFll;

// Cumulative days before each month in a common year.
constexpr int32_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Indexed by month - 1, like kDaysBeforeMonth.
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool inUnixRange(int64_t t) { return t >= 0 && t <= kMaxUnix; }

// Leap days in the years 1 .. year - 1 (proleptic Gregorian).
int64_t leapDaysBefore(int64_t year) {
  // The year itself is excluded. For 2000: 499 - 19 + 4 = 484; for 1970: 492 - 19 + 4 = 477.
  const int64_t y = year - 1;
  return y / 4 - y / 100 + y / 400;
}

// tm counts years from 1900 and months from 0, so both are shifted back to calendar numbers.
Tcalendar fromTm(const std::tm& tm) {
  Tcalendar c{};
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.weekday = tm.tm_wday;
  return c;
}

// tm_isdst and tm_wday stay 0; the callers set them before mktime or timegm.
std::tm toTm(const Tcalendar& record) {
  std::tm tm{};
  tm.tm_year = record.year - 1900;
  tm.tm_mon = record.month - 1;
  tm.tm_mday = record.day;
  tm.tm_hour = record.hour;
  tm.tm_min = record.minute;
  tm.tm_sec = record.second;
  return tm;
}

// Splits a (possibly negative) UTC time; false when the C library cannot.
bool splitUtc(int64_t t, std::tm& out) {
  // A negative t stays negative, so gmtime_r can split times before 1970.
  const time_t value = static_cast<time_t>(t);
  return gmtime_r(&value, &out) != nullptr;
}

// Calendar of t in local standard time or local time.
Tcalendar localCalendar(uint32_t t, bool standard) {
  return unixToCalendar(t, standard ? Tcalendar_mode::kLocalStandard : Tcalendar_mode::kLocal);
}

// The result lies in [0, b) for a positive b, unlike %. For example, floorMod(-3600, 86400) is
// 82800.
int64_t floorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

// Trace for 2000-03-01: 30 years give 10950 days, plus 484 - 477 = 7 leap days, plus 59 days
// before March, plus 1 for February 29. That makes 11017 days, times 86400, which is 951868800.
uint32_t systemTimeToUnix(const Tsystem_time& st) {
  // Checked before kDaysBeforeMonth is indexed with month - 1.
  if (st.month < 1 || st.month > 12 || st.year < 1970) return 0;
  int64_t days = 365 * (static_cast<int64_t>(st.year) - 1970) + leapDaysBefore(st.year) -
                 leapDaysBefore(1970);
  days += kDaysBeforeMonth[st.month - 1];
  if (st.month > 2 && isLeapYear(st.year)) days += 1;
  days += static_cast<int64_t>(st.day) - 1;
  const int64_t seconds =
      days * kSecondsPerDay + static_cast<int64_t>(st.hour) * 3600 + st.minute * 60 + st.second;
  if (seconds < 0) return 0;
  return static_cast<uint32_t>(seconds);  // wraps after 2106
}

Tsystem_time systemTimeNow() {
  int64_t ms = programClock().wallMs();
  // A clock before 1970 reads as 1970 and also keeps ms % 1000 non-negative.
  if (ms < 0) ms = 0;
  // The fallback when gmtime_r fails is 1970-01-01 00:00:00.000, with dayOfWeek 4 (Thursday) in
  // the third field.
  Tsystem_time st{1970, 1, 4, 1, 0, 0, 0, 0};
  std::tm tm{};
  if (!splitUtc(ms / 1000, tm)) return st;
  st.year = static_cast<uint16_t>(tm.tm_year + 1900);
  st.month = static_cast<uint16_t>(tm.tm_mon + 1);
  st.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  st.day = static_cast<uint16_t>(tm.tm_mday);
  st.hour = static_cast<uint16_t>(tm.tm_hour);
  st.minute = static_cast<uint16_t>(tm.tm_min);
  st.second = static_cast<uint16_t>(tm.tm_sec);
  st.milliseconds = static_cast<uint16_t>(ms % 1000);
  return st;
}

// The milliseconds are dropped.
uint32_t nowUnix() { return systemTimeToUnix(systemTimeNow()); }

std::string nowText() {
  const Tsystem_time st = systemTimeNow();
  char text[32];
  // For example, 5007 ms gives "         5.007".
  std::snprintf(text, sizeof text, "%10u.%03d", static_cast<unsigned>(systemTimeToUnix(st)),
                static_cast<int>(st.milliseconds));
  return text;
}

int32_t localOffset() {
  tzset();
  // After tzset, timezone holds seconds west of UTC for standard time. For CET it is -3600, so
  // this returns 3600.
  return static_cast<int32_t>(-timezone);
}

Tcalendar unixToCalendar(uint32_t t, Tcalendar_mode mode) {
  std::tm tm{};
  switch (mode) {
    case Tcalendar_mode::kUtc:
      if (!splitUtc(t, tm)) return Tcalendar{};
      break;
    case Tcalendar_mode::kLocalStandard: {
      // The sum is taken in int64_t so that t near 2^32 or a negative offset cannot wrap.
      int64_t shifted = static_cast<int64_t>(t) + localOffset();
      if (!inUnixRange(shifted)) shifted = 0;
      if (!splitUtc(shifted, tm)) return Tcalendar{};
      break;
    }
    case Tcalendar_mode::kLocal: {
      // localtime_r need not call tzset itself, so a changed TZ would otherwise be missed.
      tzset();
      const time_t value = static_cast<time_t>(t);
      if (localtime_r(&value, &tm) == nullptr) return Tcalendar{};
      break;
    }
  }
  // Every failure path above returns a zero-filled Tcalendar instead.
  return fromTm(tm);
}

uint32_t calendarToUnix(const Tcalendar& record, bool standard) {
  tzset();
  std::tm tm = toTm(record);
  // 0 forces standard time; -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = standard ? 0 : -1;
  tm.tm_wday = -1;  // mktime sets it on success; stays -1 on failure
  const time_t t = mktime(&tm);
  // A successful mktime can still yield a time outside 32 bits. For example, 1969-12-31 23:00 in
  // UTC gives -3600, which returns 0.
  if (tm.tm_wday < 0 || !inUnixRange(static_cast<int64_t>(t))) return 0;
  return static_cast<uint32_t>(t);
}

uint32_t calendarAsUtcToUnix(const Tcalendar& record, int32_t offset) {
  std::tm tm = toTm(record);
  tm.tm_wday = -1;
  // timegm reads the fields as UTC whatever TZ is. For example, 15:07:09 with offset 3600 gives
  // the 14:07:09 UTC instant.
  const time_t t = timegm(&tm);
  if (tm.tm_wday < 0) return 0;
  const int64_t result = static_cast<int64_t>(t) - offset;
  return inUnixRange(result) ? static_cast<uint32_t>(result) : 0;
}

bool isLeapYear(int32_t year) {
  // 1900 and 2100 are not leap years; 2000 and 2400 are.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t daysInMonth(int32_t year, int32_t month) {
  if (month < 1 || month > 12) return 0;
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return kDays[month - 1];
}

std::string durationText(uint32_t seconds) {
  char text[48];
  // 90061 s is 1 day of 86400 s plus 3661 s, which is 1 h, 1 min and 1 s.
  std::snprintf(text, sizeof text, "%05dd %02dh %02dm %02ds", static_cast<int>(seconds / 86400),
                static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
  return text;
}

std::string dateText(uint32_t t, bool standard) {
  const Tcalendar c = localCalendar(t, standard);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day);
  return text;
}

std::string logStamp(uint32_t t, bool standard) {
  const Tcalendar c = localCalendar(t, standard);
  char text[64];
  // 24 characters while the year has four digits.
  std::snprintf(text, sizeof text, "%s %04d-%s-%02d %02d:%02d:%02d", weekdayAbbrev(c.weekday), c.year,
                monthAbbrev(c.month), c.day, c.hour, c.minute, c.second);
  return text;
}

const char* monthAbbrev(int32_t month) {
  // An out-of-range number gets the last name rather than indexing past the table.
  if (month < 1 || month > 12) return kMonthNames[11];
  return kMonthNames[month - 1];
}

const char* weekdayAbbrev(int32_t weekday) {
  if (weekday < 0 || weekday > 6) return kWeekdayNames[6];
  return kWeekdayNames[weekday];
}

int64_t localMidnight(uint32_t t, bool standard) {
  if (standard) {
    const int64_t local = static_cast<int64_t>(t) + localOffset();
    // Subtracting the seconds elapsed since local midnight. For kWinter in CET: 1551798429 mod
    // 86400 = 54429, giving 1551740400. For t = 0, the result is -3600.
    return static_cast<int64_t>(t) - floorMod(local, kSecondsPerDay);
  }
  tzset();
  const time_t value = static_cast<time_t>(t);
  std::tm tm{};
  // If the split fails, t itself is returned.
  if (localtime_r(&value, &tm) == nullptr) return t;
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // -1 lets mktime use the offset in force at midnight, which can differ from the one at t.
  tm.tm_isdst = -1;
  tm.tm_wday = -1;
  const time_t midnight = mktime(&tm);
  if (tm.tm_wday < 0) return t;
  return static_cast<int64_t>(midnight);
}

bool isToday(uint32_t t, bool standard) {
  // "Today" is the day containing the program clock's now, not t's own day.
  const uint32_t now = nowUnix();
  const int64_t start = localMidnight(now, standard);
  int64_t end = start + kSecondsPerDay;
  if (!standard) {
    // The next local midnight: a day is 23 or 25 hours long when daylight
    // saving starts or ends.
    const time_t value = static_cast<time_t>(now);
    std::tm tm{};
    if (localtime_r(&value, &tm) != nullptr) {
      // A tm_mday past the month's end is normalised by mktime into the next month.
      tm.tm_mday += 1;
      tm.tm_hour = 0;
      tm.tm_min = 0;
      tm.tm_sec = 0;
      tm.tm_isdst = -1;
      tm.tm_wday = -1;
      const time_t next = mktime(&tm);
      // The next midnight is used only if mktime succeeded and it lies after start; otherwise end
      // stays start + 86400.
      if (tm.tm_wday >= 0 && next > start) end = static_cast<int64_t>(next);
    }
  }
  const int64_t value = t;
  return value >= start && value < end;
}

std::string isoText(uint32_t t, int32_t offset, bool withWeekday) {
  std::tm tm{};
  // The shifted time is split as UTC, so TZ plays no part. A negative sum still gives a 1969 date.
  if (!splitUtc(static_cast<int64_t>(t) + offset, tm)) tm = std::tm{};
  const Tcalendar c = fromTm(tm);
  const char sign = offset < 0 ? '-' : '+';
  // Widened to int64_t because negating INT32_MIN in 32 bits overflows.
  const int64_t magnitude = offset < 0 ? -static_cast<int64_t>(offset) : offset;
  const int offsetHours = static_cast<int>(magnitude / 3600);
  const int offsetMinutes = static_cast<int>(magnitude % 3600 / 60);
  char text[96];
  if (withWeekday) {
    std::snprintf(text, sizeof text, "%s %04d-%02d-%02d %02d:%02d:%02d GMT%c%02d:%02d",
                  weekdayAbbrev(c.weekday), c.year, c.month, c.day, c.hour, c.minute, c.second, sign,
                  offsetHours, offsetMinutes);
  } else if (c.year >= 0 && c.year <= 9999 && offsetHours <= 99) {
    // The form of every time line of a measures file, written digit by
    // digit: the same text as the printf form below.
    auto two = [](char* p, int v) {
      p[0] = static_cast<char>('0' + v / 10);
      p[1] = static_cast<char>('0' + v % 10);
    };
    // The year is written as two two-digit halves; 2019 gives "20" and "19".
    two(text, c.year / 100);
    two(text + 2, c.year % 100);
    text[4] = '-';
    two(text + 5, c.month);
    text[7] = '-';
    two(text + 8, c.day);
    text[10] = 'T';
    two(text + 11, c.hour);
    text[13] = ':';
    two(text + 14, c.minute);
    text[16] = ':';
    two(text + 17, c.second);
    text[19] = sign;
    two(text + 20, offsetHours);
    text[22] = ':';
    two(text + 23, offsetMinutes);
    // 25 characters: 10 for the date, 'T', 8 for the time, the sign and 5 for the offset.
    return std::string(text, 25);
  } else {
    // Used for years outside 0..9999 or offsets of 100 hours or more, where printf widens the
    // fields.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", c.year, c.month,
                  c.day, c.hour, c.minute, c.second, sign, offsetHours, offsetMinutes);
  }
  return text;
}
