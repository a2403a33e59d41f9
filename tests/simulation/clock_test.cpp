// Local times read from text, calendar arithmetic on them, and the two time
// sources: the real one and the manual one the scheduler moves.
#include "simulation/clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vak {
namespace {

// ---- reading a local time ----

struct ParseCase {
  // Becomes the last part of the test's name, where googletest accepts only letters, digits and
  // underscores and wants no name twice in a suite.
  const char* name;
  const char* text;
  // Always written with three millisecond digits, so a text without a fraction is expected back
  // with ".000" added.
  const char* formatted;  // the time read, formatted; nullptr when refused
};

// Several refused rows keep the 19 characters of a valid time without a fraction, such as
// "+026-12-15T10:00:00" and " 2026-12-15T10:00:0". A length check alone would let them through, so
// each position has to be checked for a digit or its separator.
const ParseCase kParseCases[] = {
    {"whole_seconds", "2026-12-15T10:00:00", "2026-12-15T10:00:00.000"},
    {"with_milliseconds", "2026-12-15T10:00:00.123", "2026-12-15T10:00:00.123"},
    {"milliseconds_with_leading_zeros", "2026-12-15T10:00:00.007", "2026-12-15T10:00:00.007"},
    {"last_moment_of_a_year", "2026-12-31T23:59:59.999", "2026-12-31T23:59:59.999"},
    {"leap_day", "2028-02-29T00:00:00", "2028-02-29T00:00:00.000"},
    {"space_instead_of_t", "2026-12-15 10:00:00", nullptr},
    {"lower_case_t", "2026-12-15t10:00:00", nullptr},
    {"slashes_in_the_date", "2026/12/15T10:00:00", nullptr},
    {"dots_in_the_time", "2026-12-15T10.00.00", nullptr},
    {"comma_before_the_fraction", "2026-12-15T10:00:00,123", nullptr},
    {"february_30", "2026-02-30T10:00:00", nullptr},
    {"february_29_of_a_common_year", "2026-02-29T10:00:00", nullptr},
    {"month_13", "2026-13-01T10:00:00", nullptr},
    {"month_0", "2026-00-10T10:00:00", nullptr},
    {"day_0", "2026-12-00T10:00:00", nullptr},
    {"hour_25", "2026-12-15T25:00:00", nullptr},
    {"hour_24", "2026-12-15T24:00:00", nullptr},
    {"minute_60", "2026-12-15T10:60:00", nullptr},
    {"second_60", "2026-12-15T10:00:60", nullptr},
    {"year_0", "0000-01-01T00:00:00", nullptr},
    {"zone_letter_behind", "2026-12-15T10:00:00Z", nullptr},
    {"new_line_behind", "2026-12-15T10:00:00\n", nullptr},
    {"text_behind_the_fraction", "2026-12-15T10:00:00.123x", nullptr},
    {"four_fraction_digits", "2026-12-15T10:00:00.1234", nullptr},
    {"two_fraction_digits", "2026-12-15T10:00:00.12", nullptr},
    {"dot_without_digits", "2026-12-15T10:00:00.", nullptr},
    {"letter_in_the_minutes", "2026-12-15T10:0a:00", nullptr},
    {"letter_in_the_year", "2O26-12-15T10:00:00", nullptr},
    {"negative_second", "2026-12-15T10:00:-1", nullptr},
    {"plus_sign_on_the_year", "+026-12-15T10:00:00", nullptr},
    {"leading_blank", " 2026-12-15T10:00:0", nullptr},
    {"empty", "", nullptr},
    {"fields_without_padding", "2026-1-5T1:2:3", nullptr},
    {"date_only", "2026-12-15", nullptr},
};

class ParseTime : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTime, ReadsOnlyWholeValidTimes) {
  const ParseCase& c = GetParam();
  const std::optional<LocalTime> parsed = ParseLocalTime(c.text);
  if (c.formatted == nullptr) {
    // The message is evaluated only when the expectation fails, which is when parsed holds a time,
    // so a refused text never reaches the dereference.
    EXPECT_FALSE(parsed.has_value()) << FormatLocalTime(*parsed);
  } else {
    // ASSERT rather than EXPECT, because the next line dereferences parsed and must not run when
    // it is empty.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(FormatLocalTime(*parsed), c.formatted);
  }
}

// The lambda names each test after its row instead of its index, so a failure reads
// All/ParseTime.ReadsOnlyWholeValidTimes/leap_day.
INSTANTIATE_TEST_SUITE_P(All, ParseTime, testing::ValuesIn(kParseCases),
                         [](const auto& i) { return std::string(i.param.name); });

// These texts have the 23 characters of a time with milliseconds and a dot in the right place, so
// only the check of the three fraction characters can refuse them.
TEST(ParseTimeFraction, SignsAndBlanksInTheFractionAreRefused) {
  // A number conversion would take a sign and skip blanks: ".-12" would be
  // -12 ms and ". 12" 12 ms. The fraction is three digits or nothing.
  for (const char* text : {"2026-12-15T10:00:00.-12", "2026-12-15T10:00:00.+12",
                           "2026-12-15T10:00:00. 12"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseLocalTime(text).has_value());
  }
}

// Only texts with all three fraction digits can come back unchanged, since formatting always
// writes them. The first and last rows are the ends of the four-digit year range.
TEST(FormatTime, RoundTripsThroughParse) {
  for (const char* text : {"2026-12-15T10:00:00.123", "0001-01-01T00:00:00.000",
                           "9999-12-31T23:59:59.999", "2028-02-29T07:08:09.010"}) {
    SCOPED_TRACE(text);
    const std::optional<LocalTime> parsed = ParseLocalTime(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(FormatLocalTime(*parsed), text);
  }
  // Built without the parser, so an error that parsing and formatting share cannot cancel out.
  // Each field after the year has its own one-digit value, which shows both a swapped field and
  // missing padding.
  const LocalTime fields{2026, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(FormatLocalTime(fields), "2026-03-04T05:06:07.008");
}

// ---- calendar arithmetic ----

struct AddCase {
  const char* name;
  const char* start;
  // Signed: a negative value moves back in time.
  int64_t ms;
  const char* expected;
};

// 24 * 60 * 60 * 1000.
constexpr int64_t kDayMs = 86'400'000;

// Each row crosses a different boundary. Going back from 2028-03-01T00:00:00.500 by a day and 1 ms
// borrows through the leap day to 2028-02-29T00:00:00.499. 2100 has no February 29, because a
// century year is a leap year only when 400 divides it.
const AddCase kAddCases[] = {
    {"nothing", "2026-12-15T10:00:00.123", 0, "2026-12-15T10:00:00.123"},
    {"within_a_second", "2026-12-15T10:00:00.123", 876, "2026-12-15T10:00:00.999"},
    {"carry_into_minutes_and_hours", "2026-12-15T10:59:59.500", 600, "2026-12-15T11:00:00.100"},
    {"across_midnight", "2026-12-15T23:59:59.900", 200, "2026-12-16T00:00:00.100"},
    {"end_of_a_30_day_month", "2026-04-30T23:59:59.999", 1, "2026-05-01T00:00:00.000"},
    {"end_of_a_31_day_month", "2026-01-31T12:00:00.000", kDayMs, "2026-02-01T12:00:00.000"},
    {"into_a_leap_day", "2028-02-28T23:00:00.000", 3'600'000, "2028-02-29T00:00:00.000"},
    {"out_of_a_leap_day", "2028-02-29T12:00:00.000", kDayMs, "2028-03-01T12:00:00.000"},
    {"february_of_a_common_year", "2026-02-28T12:00:00.000", kDayMs, "2026-03-01T12:00:00.000"},
    {"century_without_leap_day", "2100-02-28T12:00:00.000", kDayMs, "2100-03-01T12:00:00.000"},
    {"year_end", "2026-12-31T23:59:59.999", 1, "2027-01-01T00:00:00.000"},
    {"a_whole_leap_year", "2028-01-01T00:00:00.000", 366 * kDayMs, "2029-01-01T00:00:00.000"},
    {"back_across_year_end", "2027-01-01T00:00:00.000", -1, "2026-12-31T23:59:59.999"},
    {"back_into_a_leap_day", "2028-03-01T00:00:00.500", -kDayMs - 1, "2028-02-29T00:00:00.499"},
    {"back_within_a_day", "2026-12-15T10:00:00.000", -3'600'001, "2026-12-15T08:59:59.999"},
};

class AddTime : public testing::TestWithParam<AddCase> {};

TEST_P(AddTime, CalendarArithmetic) {
  const AddCase& c = GetParam();
  const std::optional<LocalTime> start = ParseLocalTime(c.start);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(FormatLocalTime(AddMilliseconds(*start, c.ms)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, AddTime, testing::ValuesIn(kAddCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- time sources ----

TEST(ManualTimeSource, LocalTimeFollowsTheMillisecondsFromTheStart) {
  const LocalTime start{2026, 12, 31, 23, 59, 59, 500};
  TimeSource time{start};
  // Taken before the time is moved and called again after SetMs and SetLocal, so it has to follow
  // the source and not hold the time of its creation.
  const Clock clock = time.LocalClock();
  EXPECT_TRUE(time.IsManual());
  EXPECT_EQ(time.NowMs(), 0);
  EXPECT_EQ(FormatLocalTime(time.LocalNow()), "2026-12-31T23:59:59.500");

  // 23:59:59.500 plus 1,500 ms is 00:00:01.000 in the next year.
  time.SetMs(1'500);
  EXPECT_EQ(time.NowMs(), 1'500);
  EXPECT_EQ(FormatLocalTime(time.LocalNow()), "2027-01-01T00:00:01.000");
  EXPECT_EQ(FormatLocalTime(clock()), "2027-01-01T00:00:01.000");

  // A jump of the wall time keeps the schedule's milliseconds, and the wall
  // time moves on from the jump as the milliseconds move.
  time.SetLocal(LocalTime{2026, 6, 1, 8, 0, 0, 0});
  EXPECT_EQ(time.NowMs(), 1'500);
  EXPECT_EQ(FormatLocalTime(time.LocalNow()), "2026-06-01T08:00:00.000");
  // SetMs takes a position, not a step: the jump was made at 1,500, so 2,750 is 1,250 ms after
  // 08:00:00.000.
  time.SetMs(2'750);
  EXPECT_EQ(FormatLocalTime(clock()), "2026-06-01T08:00:01.250");
}

TEST(RealTimeSource, IgnoresTheManualSetters) {
  TimeSource time;
  EXPECT_FALSE(time.IsManual());
  const int64_t before = time.NowMs();
  // 10^12 ms is more than 31 years, so the clock cannot get there by itself during the test, and a
  // reading below it shows that SetMs had no effect.
  const int64_t farAhead = before + 1'000'000'000'000;
  time.SetMs(farAhead);
  EXPECT_LT(time.NowMs(), farAhead);
  EXPECT_GE(time.NowMs(), before);

  // Read before the later calls, so the year check also holds if a new year begins while the test
  // runs.
  const LocalTime system = SystemLocalTime();
  time.SetLocal(LocalTime{1999, 1, 1, 0, 0, 0, 0});
  EXPECT_NE(time.LocalNow().Year, 1999);
  EXPECT_GE(time.LocalNow().Year, system.Year);
}

}  // namespace
}  // namespace vak
