/*
 * Checks the funding rate texts in both display modes, and the short qualifier under two interface
 * languages.
 */
#include <limits>

#include <gtest/gtest.h>

#include <quillmarch/funding_display.hpp>
#include <quillmarch/i18n.hpp>

namespace {

namespace fd = quillmarch::funding_display;
using Mode = fd::FundingDisplayMode;

TEST(FundingDisplay, FormatsBothModes) {
  struct Case {
    double rate;
    const char* periodic;
    const char* annualized;
  };
  // For 0.0000125 the periodic text rounds 0.00125 to four decimals, and the annualized one is
  // 0.0000125 × 8760 × 100 = 10.95. Zero still carries a plus sign.
  const Case cases[] = {
      {0.0000125, "+0.0013%", "+10.95%"}, {-0.0001, "-0.0100%", "-87.60%"},
      {0, "+0.0000%", "+0.00%"},          {-0.00005, "-0.0050%", "-43.80%"},
      {0.0001, "+0.0100%", "+87.60%"},    {std::numeric_limits<double>::quiet_NaN(), "—", "—"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(fd::format_rate(Mode::Periodic, c.rate), c.periodic);
    EXPECT_EQ(fd::format_rate(Mode::Annualized, c.rate), c.annualized);
  }
  EXPECT_EQ(fd::format_rate_with_context(Mode::Periodic, 0.0000125), "+0.0013% / 1h");
  EXPECT_EQ(fd::format_rate_with_context(Mode::Annualized, 0.0000125), "+10.95% APR · 1h");
}

TEST(FundingDisplay, QualifierFollowsTheLanguage) {
  // set_locale outlasts the call, so the order matters: each expectation reads the language set
  // last before it.
  quillmarch::set_locale("zh-CN");
  EXPECT_EQ(fd::compact_qualifier(Mode::Annualized), "年化·1h");
  EXPECT_EQ(fd::compact_qualifier(Mode::Periodic), "1h");
  quillmarch::set_locale("en");
  EXPECT_EQ(fd::compact_qualifier(Mode::Annualized), "APR·1h");
}

}  // namespace
