/*
 * Checks fixed UTC offsets and named zones through the public functions of ui_clock, mostly by
 * running tables of inputs against exact expected results. The offset tests go from parsing to the
 * normal form and then to formatting, while the zone tests go from table lookup to formatted time
 * and offset. Fixed millisecond instants keep daylight-saving results repeatable; results that
 * depend on the current time are checked by their shape, or with zones whose offset does not
 * change over the year.
 */
#include <regex>

#include <gtest/gtest.h>

#include <ui_clock/ui_clock.hpp>

namespace ui_clock {
namespace {

// The sign covers hours and minutes together: "utc-5:30" is -(5 * 3600 + 30 * 60) = -19800. Blank
// text counts as offset 0, whereas malformed text gives nullopt. The limit is 14 hours inclusive,
// so "UTC+14" passes and "UTC+14:30" does not.
TEST(FixedOffset, Parses) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> seconds;
  };
  const Case cases[] = {
      {"UTC+8", 28800},
      {"utc-5:30", -19800},
      {"  +05:30 \t", 19800},
      {"\u3000UTC+1\u00a0", 3600},
      {"UTC", 0},
      {"", 0},
      {"   ", 0},
      {"UTC+14", 50400},
      {"UTC-14:00", -50400},
      {"UTC+0", 0},
      {"UTC-0", 0},
      {"uTc+09:05", 32700},
      {"UTC++8", 28800},  // the hours carry a sign of their own
      {"UTC+-0", 0},
      {"UTC+14:30", std::nullopt},
      {"UTC+15", std::nullopt},
      {"UTC+8:60", std::nullopt},
      {"UTC+8:", std::nullopt},
      {"UTC+:30", std::nullopt},
      {"UTC+5:30:00", std::nullopt},
      {"8", std::nullopt},
      {"GMT+8", std::nullopt},
      {"UTC 8", std::nullopt},
      {"UTC+", std::nullopt},
      {"UTC-", std::nullopt},
      {"UTC++", std::nullopt},
      {"UTC+-5", std::nullopt},
      {"UTC+--5", std::nullopt},
      {"UTC+5:-1", std::nullopt},
      {"UTC+8.5", std::nullopt},
      {"UTC+99999999999", std::nullopt},
      {"UT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_offset_seconds(c.text), c.seconds) << '"' << c.text << '"';
}

// Zero minutes and leading hour zeros are dropped. A zero offset is written with a plus, but
// "UTC-0:30" keeps its minus because the offset as a whole is negative.
TEST(FixedOffset, NormalForm) {
  struct Case {
    const char* text;
    std::optional<std::string> normal;
  };
  const Case cases[] = {
      {"utc+08:00", "UTC+8"}, {"+5:30", "UTC+5:30"}, {"UTC-0:30", "UTC-0:30"}, {"", "UTC+0"},
      {"UTC-0", "UTC+0"},     {"-9:05", "UTC-9:05"}, {"UTC+15", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_fixed_offset(c.text), c.normal) << c.text;
}

TEST(FixedOffset, FormatsTimeAtTheOffset) {
  // 2025-03-01 00:00:00 UTC
  const std::int64_t ms = 1740787200000;
  EXPECT_EQ(format_fixed_at_ms("UTC+8", ms), "2025-03-01 08:00:00");
  EXPECT_EQ(format_fixed_at_ms("UTC-5:30", ms), "2025-02-28 18:30:00");
  EXPECT_EQ(format_fixed_at_ms("bogus", ms), std::nullopt);
  const auto now = format_fixed_now("UTC+8");
  ASSERT_TRUE(now);
  EXPECT_TRUE(std::regex_match(*now, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << *now;
}

TEST(Zones, TableAndFind) {
  EXPECT_EQ(kZones.size(), 17u);
  ASSERT_TRUE(find("Asia/Shanghai"));
  EXPECT_EQ(find("Asia/Shanghai")->label_zh, "上海");
  EXPECT_EQ(find("asia/shanghai"), std::nullopt);
  EXPECT_EQ(find("Europe/Berlin")->label_en, "Frankfurt");
  EXPECT_EQ(find(""), std::nullopt);
}

TEST(Zones, FormatAtInstants) {
  const ZoneInfo utc = *find("UTC");
  EXPECT_EQ(format_at_ms(utc, 0), "1970-01-01 00:00:00");
  // One millisecond before the epoch must round down to the previous second; truncating toward
  // zero would give 1970.
  EXPECT_EQ(format_at_ms(utc, -1), "1969-12-31 23:59:59");
  EXPECT_EQ(format_at_ms(utc, 999), "1970-01-01 00:00:00");
  // Instants at the ends of the 64-bit range are expected to give the epoch text.
  EXPECT_EQ(format_at_ms(utc, INT64_MAX), "1970-01-01 00:00:00");
  EXPECT_EQ(format_at_ms(utc, INT64_MIN), "1970-01-01 00:00:00");

  const std::int64_t winter = 1736942400000;  // 2025-01-15 12:00:00 UTC
  const std::int64_t summer = 1752580800000;  // 2025-07-15 12:00:00 UTC
  struct Case {
    const char* id;
    std::int64_t ms;
    const char* time;
    const char* offset;
  };
  const Case cases[] = {
      {"Asia/Shanghai", winter, "2025-01-15 20:00:00", "UTC+8"},
      {"Asia/Kolkata", winter, "2025-01-15 17:30:00", "UTC+5:30"},
      {"America/New_York", winter, "2025-01-15 07:00:00", "UTC-5"},
      {"America/New_York", summer, "2025-07-15 08:00:00", "UTC-4"},
      {"Europe/London", summer, "2025-07-15 13:00:00", "UTC+1"},
      {"Australia/Sydney", winter, "2025-01-15 23:00:00", "UTC+11"},
      {"Pacific/Auckland", summer, "2025-07-16 00:00:00", "UTC+12"},
      {"UTC", summer, "2025-07-15 12:00:00", "UTC+0"},
      {"Mars/Olympus_Mons", summer, "2025-07-15 12:00:00", "UTC+0"},
  };
  for (const auto& c : cases) {
    // Only the id is filled in, so these results cannot depend on labels. The unknown id in the
    // last case reads as UTC.
    const ZoneInfo zone{c.id, "", ""};
    EXPECT_EQ(format_at_ms(zone, c.ms), c.time) << c.id;
    EXPECT_EQ(utc_offset_at_ms(zone, c.ms), c.offset) << c.id;
  }
}

TEST(Zones, NowForms) {
  EXPECT_EQ(utc_offset_now(*find("Asia/Shanghai")), "UTC+8");
  EXPECT_EQ(utc_offset_now(*find("Asia/Kolkata")), "UTC+5:30");
  EXPECT_EQ(utc_offset_now(*find("UTC")), "UTC+0");
  EXPECT_TRUE(std::regex_match(format_now(kZones[0]), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST(Zones, EveryTableZoneIsInTheDatabase) {
  // A zone the database lacks would silently read as UTC; only "UTC" itself may do so.
  const std::int64_t winter = 1736942400000;
  const std::int64_t summer = 1752580800000;
  for (const auto& zone : kZones) {
    if (zone.id == "UTC") continue;
    // Two instants are needed because London, for example, is at UTC+0 in winter and shows its own
    // offset only in summer.
    const bool offset_seen = utc_offset_at_ms(zone, winter) != "UTC+0" || utc_offset_at_ms(zone, summer) != "UTC+0";
    EXPECT_TRUE(offset_seen) << zone.id;
  }
}

}  // namespace
}  // namespace ui_clock
