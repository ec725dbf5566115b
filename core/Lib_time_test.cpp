/*
 * Tests the time conversions against timegm and fixed expected values. The cases cover UTC, a
 * central European zone and a US eastern zone, all given as POSIX TZ rules. ScopedTimeZone sets TZ
 * and calls tzset for one block, then restores the previous value on exit. ScopedClock installs a
 * Tvirtual_clock as the program clock so "now" is fixed. The scoped objects are created inside
 * each loop body, so a zone or clock never carries over into the next case.
 */
#include "core/Lib_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/Clock.h"

namespace {

// One hour east of UTC in standard time. Summer time runs from the last Sunday of March to the
// last Sunday of October, ending at 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// Five hours west of UTC. Daylight time runs from the second Sunday of March to the first Sunday
// of November.
constexpr const char* kUsEastern = "EST5EDT,M3.2.0,M11.1.0";

// 2019-03-05 14:07:09 UTC, a Tuesday (winter in Europe).
constexpr uint32_t kWinter = 1551794829;
// 2019-07-05 14:07:09 UTC, a Friday (summer time in Europe).
constexpr uint32_t kSummer = 1562335629;

// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied into previous_ before setenv, which may invalidate the pointer getenv returned.
    const char* previous = std::getenv("TZ");
    if (previous != nullptr) previous_ = previous;
    setenv("TZ", zone, 1);
    // Without tzset the C library may keep the old zone.
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;  // TZ before, if it was set
};

// Installs a virtual program clock for the lifetime of the object.
class ScopedClock {
 public:
  // clock_ is constructed before its address is installed. The destructor uninstalls it before
  // clock_ is destroyed.
  explicit ScopedClock(int64_t wallMs) : clock_(wallMs) { setProgramClock(&clock_); }
  ~ScopedClock() { setProgramClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Tvirtual_clock clock_;  // the installed clock
};

// The reference result; timegm reads the fields as UTC.
int64_t referenceTimegm(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

Tsystem_time systemTime(int year, int month, int day, int hour, int minute, int second) {
  Tsystem_time st{};
  st.year = static_cast<uint16_t>(year);
  st.month = static_cast<uint16_t>(month);
  st.day = static_cast<uint16_t>(day);
  st.hour = static_cast<uint16_t>(hour);
  st.minute = static_cast<uint16_t>(minute);
  st.second = static_cast<uint16_t>(second);
  return st;
}

Tcalendar calendar(int year, int month, int day, int hour, int minute, int second) {
  // weekday is an output field, so 0 here is ignored by the conversions.
  return Tcalendar{year, month, day, hour, minute, second, 0};
}

TEST(LibTime, SystemTimeToUnixMatchesTimegmOverTheWholeRange) {
  // First and last day of every month, at a time with all fields non-zero,
  // from 1970 to the end of the 32-bit range.
  for (int year = 1970; year <= 2105; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // Each month's last day is included, so February 29 of leap years is checked too.
      for (int day : {1, daysInMonth(year, month)}) {
        const uint32_t t = systemTimeToUnix(systemTime(year, month, day, 13, 45, 59));
        ASSERT_EQ(referenceTimegm(year, month, day, 13, 45, 59), static_cast<int64_t>(t))
            << year << '-' << month << '-' << day;
      }
    }
  }
}

TEST(LibTime, SystemTimeToUnixEdges) {
  struct Case {
    Tsystem_time st;
    uint32_t expected;
  };
  // 2106-02-07 06:28:15 is the last second that fits in 32 bits.
  const Case cases[] = {
      {systemTime(2000, 3, 1, 0, 0, 0), 951868800},   // leap day of 2000 counted
      {systemTime(1970, 1, 1, 0, 0, 0), 0},
      {systemTime(2106, 2, 7, 6, 28, 15), 0xFFFFFFFFu},
      {systemTime(1969, 12, 31, 23, 59, 59), 0},      // before 1970
      {systemTime(2019, 0, 1, 0, 0, 0), 0},           // month out of range
      {systemTime(2019, 13, 1, 0, 0, 0), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, systemTimeToUnix(c.st)) << c.st.year << '-' << c.st.month;
  }
}

TEST(LibTime, NowComesFromTheProgramClock) {
  struct Case {
    int64_t wallMs;
    uint32_t unix;
    const char* text;
  };
  const Case cases[] = {
      {1551794829042LL, kWinter, "1551794829.042"},
      {5007LL, 5, "         5.007"},
      {-2000LL, 0, "         0.000"},  // a clock before 1970 reads as 1970
  };
  for (const Case& c : cases) {
    ScopedClock clock(c.wallMs);
    EXPECT_EQ(c.unix, nowUnix());
    EXPECT_EQ(c.text, nowText());
  }
  // 2019-03-05 was a Tuesday, hence dayOfWeek 2.
  ScopedClock clock(1551794829042LL);
  const Tsystem_time st = systemTimeNow();
  EXPECT_EQ(2019, st.year);
  EXPECT_EQ(3, st.month);
  EXPECT_EQ(5, st.day);
  EXPECT_EQ(2, st.dayOfWeek);
  EXPECT_EQ(14, st.hour);
  EXPECT_EQ(7, st.minute);
  EXPECT_EQ(9, st.second);
  EXPECT_EQ(42, st.milliseconds);
}

TEST(LibTime, LocalOffsetIsTheStandardOffset) {
  struct Case {
    const char* zone;
    int32_t offset;
  };
  // "IST-5:30" is 5.5 hours east, which is 19800 s. The European and US offsets are the standard
  // ones even though both zones have summer rules.
  const Case cases[] = {{"UTC0", 0}, {kCentralEurope, 3600}, {kUsEastern, -18000}, {"IST-5:30", 19800}};
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(c.offset, localOffset()) << c.zone;
  }
}

TEST(LibTime, UnixToCalendarInEveryMode) {
  struct Case {
    const char* zone;
    uint32_t t;
    Tcalendar_mode mode;
    Tcalendar expected;
  };
  // In March, CET local time equals standard time, 15:07. In July, local is 16:07 and standard
  // stays 15:07. In US eastern, standard is 09:07 and daylight time 10:07.
  const Case cases[] = {
      {"UTC0", kWinter, Tcalendar_mode::kUtc, {2019, 3, 5, 14, 7, 9, 2}},
      {"UTC0", kWinter, Tcalendar_mode::kLocal, {2019, 3, 5, 14, 7, 9, 2}},
      {kCentralEurope, kWinter, Tcalendar_mode::kUtc, {2019, 3, 5, 14, 7, 9, 2}},
      {kCentralEurope, kWinter, Tcalendar_mode::kLocalStandard, {2019, 3, 5, 15, 7, 9, 2}},
      {kCentralEurope, kWinter, Tcalendar_mode::kLocal, {2019, 3, 5, 15, 7, 9, 2}},
      {kCentralEurope, kSummer, Tcalendar_mode::kLocalStandard, {2019, 7, 5, 15, 7, 9, 5}},
      {kCentralEurope, kSummer, Tcalendar_mode::kLocal, {2019, 7, 5, 16, 7, 9, 5}},
      {kUsEastern, kSummer, Tcalendar_mode::kLocalStandard, {2019, 7, 5, 9, 7, 9, 5}},
      {kUsEastern, kSummer, Tcalendar_mode::kLocal, {2019, 7, 5, 10, 7, 9, 5}},
      // Shifted before 1970: time 0 is split instead.
      {kUsEastern, 100, Tcalendar_mode::kLocalStandard, {1970, 1, 1, 0, 0, 0, 4}},
      // Shifted after 2106: time 0 as well.
      {kCentralEurope, 0xFFFFFFFFu, Tcalendar_mode::kLocalStandard, {1970, 1, 1, 0, 0, 0, 4}},
      {"UTC0", 0xFFFFFFFFu, Tcalendar_mode::kUtc, {2106, 2, 7, 6, 28, 15, 0}},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    const Tcalendar got = unixToCalendar(c.t, c.mode);
    const Tcalendar& e = c.expected;
    EXPECT_TRUE(got.year == e.year && got.month == e.month && got.day == e.day &&
                got.hour == e.hour && got.minute == e.minute && got.second == e.second &&
                got.weekday == e.weekday)
        << c.zone << " t=" << c.t << " mode=" << static_cast<int>(c.mode) << " got " << got.year
        << '-' << got.month << '-' << got.day << ' ' << got.hour << ':' << got.minute << ':'
        << got.second << " wd " << got.weekday;
  }
}

TEST(LibTime, CalendarToUnix) {
  struct Case {
    const char* zone;
    Tcalendar record;
    bool standard;
    uint32_t expected;
  };
  // 2019-02-33 normalises to 2019-03-05. 2200 lies past 2106, so it gives 0.
  const Case cases[] = {
      {"UTC0", calendar(2019, 3, 5, 14, 7, 9), false, kWinter},
      {"UTC0", calendar(2019, 3, 5, 14, 7, 9), true, kWinter},
      {kCentralEurope, calendar(2019, 3, 5, 15, 7, 9), false, kWinter},
      {kCentralEurope, calendar(2019, 3, 5, 15, 7, 9), true, kWinter},
      {kCentralEurope, calendar(2019, 7, 5, 16, 7, 9), false, kSummer},  // summer time applied
      {kCentralEurope, calendar(2019, 7, 5, 15, 7, 9), true, kSummer},   // forced off
      {kCentralEurope, calendar(2019, 2, 33, 15, 7, 9), true, kWinter},  // fields normalised
      {"UTC0", calendar(1969, 12, 31, 23, 0, 0), false, 0},              // not representable
      {"UTC0", calendar(2200, 1, 1, 0, 0, 0), false, 0},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(c.expected, calendarToUnix(c.record, c.standard))
        << c.zone << ' ' << c.record.year << '-' << c.record.month << '-' << c.record.day << ' '
        << c.record.hour << " standard=" << c.standard;
  }
}

TEST(LibTime, CalendarAsUtcToUnixIgnoresTheZone) {
  struct Case {
    Tcalendar record;
    int32_t offset;
    uint32_t expected;
  };
  // 1970-01-01 00:30 at offset 3600 is -1800 s, before 1970, so the result is 0.
  const Case cases[] = {
      {calendar(2019, 3, 5, 14, 7, 9), 0, kWinter},
      {calendar(2019, 3, 5, 15, 7, 9), 3600, kWinter},
      {calendar(2019, 3, 5, 9, 7, 9), -18000, kWinter},
      {calendar(1970, 1, 1, 0, 30, 0), 3600, 0},  // before 1970
  };
  // The same expectations hold under all three zones, showing TZ is ignored.
  for (const char* name : {"UTC0", kCentralEurope, kUsEastern}) {
    ScopedTimeZone zone(name);
    for (const Case& c : cases) {
      EXPECT_EQ(c.expected, calendarAsUtcToUnix(c.record, c.offset)) << name << " offset " << c.offset;
    }
  }
}

TEST(LibTime, LeapYearsAndMonthLengths) {
  struct Case {
    int32_t year;
    bool leap;
  };
  const Case years[] = {{1900, false}, {2000, true}, {2023, false}, {2024, true}, {2100, false}, {2400, true}};
  for (const Case& c : years) {
    EXPECT_EQ(c.leap, isLeapYear(c.year)) << c.year;
    EXPECT_EQ(c.leap ? 29 : 28, daysInMonth(c.year, 2)) << c.year;
  }
  // Index 0 is unused so that the month number indexes the table directly.
  const int32_t lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int32_t month = 1; month <= 12; ++month) {
    if (month != 2) {
      EXPECT_EQ(lengths[month], daysInMonth(2023, month)) << month;
    }
  }
  for (int32_t month : {0, 13, -1, 100}) EXPECT_EQ(0, daysInMonth(2024, month)) << month;
}

TEST(LibTime, DurationText) {
  struct Case {
    uint32_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "00000d 00h 00m 00s"},
      {59, "00000d 00h 00m 59s"},
      {90061, "00001d 01h 01m 01s"},
      {86399, "00000d 23h 59m 59s"},
      {0xFFFFFFFFu, "49710d 06h 28m 15s"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, durationText(c.seconds)) << c.seconds;
}

TEST(LibTime, DateTextAndLogStamp) {
  struct Case {
    const char* zone;
    uint32_t t;
    bool standard;
    const char* date;
    const char* stamp;
  };
  const Case cases[] = {
      {"UTC0", kWinter, true, "2019-03-05", "Tue 2019-Mar-05 14:07:09"},
      {kCentralEurope, kWinter, true, "2019-03-05", "Tue 2019-Mar-05 15:07:09"},
      {kCentralEurope, kSummer, true, "2019-07-05", "Fri 2019-Jul-05 15:07:09"},
      {kCentralEurope, kSummer, false, "2019-07-05", "Fri 2019-Jul-05 16:07:09"},
      // 2019-07-05 22:30:00 UTC: the next day in summer time only.
      {kCentralEurope, 1562365800, true, "2019-07-05", "Fri 2019-Jul-05 23:30:00"},
      {kCentralEurope, 1562365800, false, "2019-07-06", "Sat 2019-Jul-06 00:30:00"},
      {kUsEastern, 0, false, "1969-12-31", "Wed 1969-Dec-31 19:00:00"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(c.date, dateText(c.t, c.standard)) << c.zone << ' ' << c.t;
    const std::string stamp = logStamp(c.t, c.standard);
    EXPECT_EQ(c.stamp, stamp) << c.zone << ' ' << c.t;
    EXPECT_EQ(24u, stamp.size());
  }
}

TEST(LibTime, Abbreviations) {
  struct Case {
    int32_t number;
    const char* month;
    const char* weekday;
  };
  // For month 0 and weekday 7, the fallbacks "Dec" and "Sat" apply. 0 and 6 are in range for
  // weekdays.
  const Case cases[] = {
      {-1, "Dec", "Sat"}, {0, "Dec", "Sun"}, {1, "Jan", "Mon"}, {6, "Jun", "Sat"},
      {7, "Jul", "Sat"},  {12, "Dec", "Sat"}, {13, "Dec", "Sat"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.month, monthAbbrev(c.number)) << c.number;
    EXPECT_STREQ(c.weekday, weekdayAbbrev(c.number)) << c.number;
  }
}

TEST(LibTime, LocalMidnight) {
  struct Case {
    const char* zone;
    uint32_t t;
    bool standard;
    int64_t midnight;
  };
  // 1551740400 is 23:00 UTC on the day before, midnight in CET. In summer, the local day begins an
  // hour earlier than the standard day.
  const Case cases[] = {
      {"UTC0", kWinter, true, 1551744000},
      {"UTC0", kWinter, false, 1551744000},
      {kCentralEurope, kWinter, true, 1551740400},
      {kCentralEurope, kWinter, false, 1551740400},
      {kCentralEurope, kSummer, true, 1562281200},   // standard day starts 23:00 UTC
      {kCentralEurope, kSummer, false, 1562277600},  // summer day starts 22:00 UTC
      {kCentralEurope, 0, true, -3600},              // day began before 1970
      {kUsEastern, 0, true, -68400},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(c.midnight, localMidnight(c.t, c.standard)) << c.zone << ' ' << c.t << ' ' << c.standard;
  }
}

TEST(LibTime, IsTodayFollowsTheProgramClock) {
  ScopedTimeZone zone(kCentralEurope);
  {
    // 2019-03-05 15:07:09 local standard time.
    ScopedClock clock(int64_t{kWinter} * 1000);
    // 2019-03-04 23:00 UTC, the start of 2019-03-05 in CET.
    const uint32_t midnight = 1551740400;
    struct Case {
      uint32_t t;
      bool today;
    };
    const Case cases[] = {
        {midnight - 1, false}, {midnight, true}, {kWinter, true},
        {midnight + 86399, true}, {midnight + 86400, false},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.today, isToday(c.t, true)) << c.t;
      // In winter, local time and local standard time agree, so both views give the same answer.
      EXPECT_EQ(c.today, isToday(c.t, false)) << c.t;
    }
  }
  {
    // 2019-03-31, the day summer time starts: 23 hours long in local time.
    // Now is 12:00 local (10:00 UTC); the day began 2019-03-30 23:00 UTC and
    // the next one begins 2019-03-31 22:00 UTC.
    ScopedClock clock(1554026400000LL);
    // 1553986800 is the day's first second. 1554069599 is the last second, 82800 s (23 hours)
    // later.
    EXPECT_TRUE(isToday(1553986800, false));
    EXPECT_TRUE(isToday(1554069599, false));
    EXPECT_FALSE(isToday(1554069600, false));  // already 2019-04-01 00:00 local
    EXPECT_FALSE(isToday(1553986799, false));
    // In local standard time every day is 86400 s long.
    EXPECT_TRUE(isToday(1554069600, true));
    EXPECT_TRUE(isToday(1553986800 + 86399, true));
    EXPECT_FALSE(isToday(1553986800 + 86400, true));
  }
}

TEST(LibTime, IsoText) {
  struct Case {
    uint32_t t;
    int32_t offset;
    bool withWeekday;
    const char* text;
  };
  const Case cases[] = {
      {0, 3600, false, "1970-01-01T01:00:00+01:00"},
      {0, 0, false, "1970-01-01T00:00:00+00:00"},
      {1551438000, 3600, false, "2019-03-01T12:00:00+01:00"},
      {1551438000, 3600, true, "Fri 2019-03-01 12:00:00 GMT+01:00"},
      {1551438000, -19800, false, "2019-03-01T05:30:00-05:30"},
      // A negative offset moving t before 1970 shows the real 1969 time.
      {0, -3600, false, "1969-12-31T23:00:00-01:00"},
      {1800, -3600, true, "Wed 1969-12-31 23:30:00 GMT-01:00"},
      {0xFFFFFFFFu, 3600, false, "2106-02-07T07:28:15+01:00"},
  };
  // Each case is run under two zones to show the text depends only on the offset.
  for (const char* name : {"UTC0", kCentralEurope}) {  // independent of the zone
    ScopedTimeZone zone(name);
    for (const Case& c : cases) {
      EXPECT_EQ(c.text, isoText(c.t, c.offset, c.withWeekday)) << name << ' ' << c.t << ' ' << c.offset;
    }
  }
  // The short form is the printf text of the calendar fields, for times
  // across the whole range and offsets of every size (offset hours of three
  // digits and more included).
  const int32_t offsets[] = {0, 59, 3600, -3600, 19800, -19800, 50400, -43200, 359999, 360000, -7200000,
                             INT32_MAX, INT32_MIN};
  // The step is about 86 million seconds. It is smaller than the 90000000 left below 2^32, so t +
  // step cannot wrap and the loop ends.
  for (uint32_t t = 0; t < 0xFFFFFFFFu - 90000000u; t += 86399u * 997u + 12345u) {
    for (const int32_t offset : offsets) {
      const std::string text = isoText(t, offset, false);
      const int64_t local = static_cast<int64_t>(t) + offset;
      if (local < 0 || local > 0xFFFFFFFFLL) continue;  // before 1970 or after 2106: the cases above
      // The expected text is rebuilt from the UTC split of t + offset, using the same printf form.
      const Tcalendar c = unixToCalendar(static_cast<uint32_t>(local), Tcalendar_mode::kUtc);
      const int64_t magnitude = offset < 0 ? -static_cast<int64_t>(offset) : offset;
      char expected[96];
      std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", c.year, c.month, c.day,
                    c.hour, c.minute, c.second, offset < 0 ? '-' : '+', static_cast<int>(magnitude / 3600),
                    static_cast<int>(magnitude % 3600 / 60));
      EXPECT_EQ(text, expected) << t << ' ' << offset;
    }
  }
}

}  // namespace
