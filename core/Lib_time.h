// Date and time conversions between the program clock, Unix time and
// calendar fields, and the time texts used in logs, reports and files.
//
// Unix time is seconds since 1970-01-01 00:00:00 UTC as a 32-bit unsigned
// number (the devices' own representation; it runs until 2106).
// "Now" always comes from programClock() (core/Clock.h), never from the
// system clock directly, so tests with a virtual clock control it.
// Local conversions follow the TZ setting of the process (tzset() is called
// by every function that depends on it). Two local views exist:
//   - local time: the C library's local time, with daylight saving;
//   - local standard time: UTC shifted by the zone's standard offset
//     (localOffset()), never with daylight saving. The daily log uses it.
// All functions are thread-safe (gmtime_r/localtime_r) as long as no thread
// changes TZ meanwhile, and never throw.
#pragma once

#include <cstdint>
#include <string>

// A UTC point in time split into fields (the operating system's clock
// representation).
struct Tsystem_time {
  uint16_t year;          // four digits, e.g. 2019
  uint16_t month;         // 1 = January .. 12 = December
  uint16_t dayOfWeek;     // 0 = Sunday .. 6 = Saturday
  uint16_t day;           // day of the month, 1..31
  uint16_t hour;          // 0..23
  uint16_t minute;        // 0..59
  uint16_t second;        // 0..59
  uint16_t milliseconds;  // 0..999
};

// Calendar fields of a point in time in some view (UTC, local, local
// standard).
struct Tcalendar {
  int32_t year;     // four digits, e.g. 2019
  int32_t month;    // 1 = January .. 12 = December
  int32_t day;      // day of the month, 1..31
  int32_t hour;     // 0..23
  int32_t minute;   // 0..59
  int32_t second;   // 0..60 (60 only for a leap second from the C library)
  int32_t weekday;  // 0 = Sunday .. 6 = Saturday; filled by unixToCalendar
};

// The view in which unixToCalendar splits a time.
enum class Tcalendar_mode {
  kUtc,            // UTC
  kLocalStandard,  // UTC + localOffset(), no daylight saving
  kLocal,          // the C library's local time, with daylight saving
};

// Seconds since 1970 of a UTC system time: whole years since 1970 (366 days
// for leap years) + day of the year + hours, minutes and seconds.
// Milliseconds and dayOfWeek are ignored. Returns 0 for a month outside
// 1..12, a year before 1970 or any time before 1970; times after 2106 wrap
// modulo 2^32.
uint32_t systemTimeToUnix(const Tsystem_time& st);

// The program clock's current UTC time (clock readings before 1970 give
// 1970-01-01 00:00:00.000).
Tsystem_time systemTimeNow();

// The program clock's current Unix time in seconds.
uint32_t nowUnix();

// "%10u.%03d": the program clock's Unix seconds and milliseconds, e.g.
// "1551794829.042" (seconds right-aligned in 10 columns).
std::string nowText();

// Seconds east of UTC of the zone's standard time (the negated C library
// `timezone` variable after tzset()); daylight saving is not included.
int32_t localOffset();

// Splits t in the given view and fills all seven fields.
// kLocalStandard uses t + localOffset(); when that falls outside the Unix
// time range (before 1970 or after 2106), time 0 is split instead.
// A time the C library cannot split gives all fields 0.
Tcalendar unixToCalendar(uint32_t t, Tcalendar_mode mode);

// The Unix time of record read as local time (weekday ignored, out-of-range
// fields normalised as mktime does). With standard the record is local
// standard time (daylight saving forced off); otherwise the C library
// decides whether daylight saving applies. Returns 0 when the time cannot
// be represented (before 1970, after 2106, or rejected by the C library).
uint32_t calendarToUnix(const Tcalendar& record, bool standard);

// The Unix time of record read as UTC, minus offset seconds (so a record
// holding local time at UTC offset `offset` gives the right instant).
// Out-of-range fields are normalised. Returns 0 when the result is not
// representable.
uint32_t calendarAsUtcToUnix(const Tcalendar& record, int32_t offset);

// Gregorian leap year rule.
bool isLeapYear(int32_t year);

// Days in month 1..12 of year (February 29 in leap years); 0 for any other
// month number.
int32_t daysInMonth(int32_t year, int32_t month);

// "%05dd %02dh %02dm %02ds": days, hours, minutes, seconds of a duration,
// e.g. 90061 gives "00001d 01h 01m 01s".
std::string durationText(uint32_t seconds);

// "%04d-%02d-%02d" of t in local standard time (standard) or local time.
std::string dateText(uint32_t t, bool standard);

// The daily log time stamp "Www YYYY-Mmm-DD HH:MM:SS" (24 characters, e.g.
// "Tue 2019-Mar-05 14:07:09") of t in local standard time (standard) or
// local time.
std::string logStamp(uint32_t t, bool standard);

// "Jan" .. "Dec" for month 1..12; any other number gives "Dec".
const char* monthAbbrev(int32_t month);

// "Sun" .. "Sat" for weekday 0..6; any other number gives "Sat".
const char* weekdayAbbrev(int32_t weekday);

// The Unix time (which may be negative near 1970) at which the local
// standard (standard) or local day containing t begins.
int64_t localMidnight(uint32_t t, bool standard);

// True when t lies in today (per the program clock) in local standard time
// (standard: [midnight, midnight + 86400)) or in local time (from this
// midnight up to the next one, so days of 23 or 25 hours at daylight saving
// changes are covered exactly).
bool isToday(uint32_t t, bool standard);

// The time t shown at a UTC offset of `offset` seconds (east positive).
// Without weekday: ISO 8601 "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", e.g.
// "2019-03-01T12:00:00+01:00"; with weekday:
// "%s %04d-%02d-%02d %02d:%02d:%02d GMT%c%02d:%02d", e.g.
// "Fri 2019-03-01 12:00:00 GMT+01:00". The sign is '-' for negative offsets
// and '+' otherwise. A negative offset that moves t before 1970 shows the
// correct date and time on 1969-12-31 (or earlier).
std::string isoText(uint32_t t, int32_t offset, bool withWeekday);
