/*
 * Exercises the description lookup against the embedded tables, and the white-disc rule for icon
 * names.
 */
#include <gtest/gtest.h>

#include <cdn_coin_descriptions/descriptions.hpp>
#include <cdn_symbol_icons/naming.hpp>

namespace {

TEST(CdnCoinDescriptions, ChineseFirstThenEnglishExactKeys) {
  const auto en = cdn_coin_descriptions::description("BTC", false);
  const auto zh = cdn_coin_descriptions::description("BTC", true);
  ASSERT_TRUE(en && zh);
  EXPECT_NE(*en, *zh);
  EXPECT_EQ(cdn_coin_descriptions::description("btc", false), std::nullopt);
  // The Chinese lookup falls through to English, so this miss covers both tables.
  EXPECT_EQ(cdn_coin_descriptions::description("NOPE", true), std::nullopt);
}

TEST(CdnCoinDescriptions, WhiteBackdropNames) {
  using cdn_symbol_icons::naming::needs_white_background;
  EXPECT_TRUE(needs_white_background("ETH"));
  // This is the file stem that icon_file_stem makes of "xyz:AMZN".
  EXPECT_TRUE(needs_white_background("xyz_AMZN"));
  EXPECT_FALSE(needs_white_background("eth"));
  EXPECT_FALSE(needs_white_background("BTC"));
}

}  // namespace
