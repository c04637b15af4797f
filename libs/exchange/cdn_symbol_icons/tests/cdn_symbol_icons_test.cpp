/*
 * Pins the pure, network-free rules for icons: how a symbol becomes an icon name, file stem and
 * URL, which content types count as SVG, which names get a white backdrop, and which letter and
 * colours a fallback badge shows. The tests share no state, and each runs a table or a few literal
 * calls against its functions.
 */
#include <gtest/gtest.h>

#include <cdn_symbol_icons/badge.hpp>
#include <cdn_symbol_icons/naming.hpp>

namespace {

namespace ci = cdn_symbol_icons;

TEST(CoinIconNaming, NamesStemsAndAddresses) {
  // The leading "k" goes from "kPEPE", and a lone "k" leaves an empty name, but "km:TSLA" stays
  // whole.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"kPEPE", "PEPE"}, {"km:TSLA", "km:TSLA"}, {"k", ""}, {"BTC", "BTC"}, {"xyz:TSLA", "xyz:TSLA"}, {"", ""}};
  for (const auto& [in, out] : names) EXPECT_EQ(ci::naming::perp_icon_name(in), out) << in;
  EXPECT_EQ(ci::naming::icon_file_stem("xyz:TSLA"), "xyz_TSLA");
  EXPECT_EQ(ci::naming::icon_file_stem("a/b\\c"), "a_b_c");
  // No slash, one or two at the end of the base must give the same URL.
  for (auto base : {"https://app.example/", "https://app.example//", "https://app.example"})
    EXPECT_EQ(ci::naming::icon_url_with_base(base, "BTC"), "https://app.example/coins/BTC.svg") << base;
  // The URL keeps the colon that the file stem replaces with an underscore.
  EXPECT_EQ(ci::naming::icon_url_with_base("https://a.b", "xyz:TSLA"), "https://a.b/coins/xyz:TSLA.svg");
}

TEST(CoinIconNaming, SvgContentTypes) {
  // Parameters after the semicolon do not affect the match.
  EXPECT_TRUE(ci::source::content_type_is_svg("image/svg+xml; charset=utf-8"));
  EXPECT_TRUE(ci::source::content_type_is_svg("image/svg+xml;\tq=1"));
  // An absent header and an empty one are both refused, as is a type with a stray control byte at
  // its end.
  for (std::optional<std::string_view> bad :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
        std::optional<std::string_view>{"text/plain"}, std::optional<std::string_view>{"image/SVG"},
        std::optional<std::string_view>{"image/svg\x01"}})
    EXPECT_FALSE(ci::source::content_type_is_svg(bad));
}

TEST(CoinIconNaming, WhiteBackdropNames) {
  // Every listed name, exactly or through its file stem; case and near misses do not match.
  const struct {
    std::string_view name;
    bool white;
  } cases[] = {
      {"2Z", true},        {"2Z_spot", true},   {"ETC", true},         {"ETH", true},        {"ETH_spot", true},
      {"UNIBOT", true},    {"BIGTIME", true},   {"NEAR", true},        {"ADA", true},        {"ONDO", true},
      {"DYM", true},       {"AR", true},        {"ATEHUN_spot", true}, {"DEPIN_spot", true}, {"XRP", true},
      {"WLD", true},       {"CFX", true},       {"GALA", true},        {"XLM", true},        {"HWTR_spot", true},
      {"FUND_spot", true}, {"MEGA", true},      {"xyz:AMZN", true},    {"hyna:XRP", true},   {"hyna:ETH", true},
      {"xyz_AMZN", true},  {"xyz/AMZN", true},  {"hyna\\ETH", true},   {"hyna_XRP", true},   {"eth", false},
      {"BTC", false},      {"ETH_SPOT", false}, {"XYZ:AMZN", false},   {"xyz:amzn", false},  {"AMZN", false},
      {"ETH ", false},     {"", false},         {"ARB", false},        {"cash:ETH", false},
  };
  // A venue prefix is part of the name: "cash:ETH" has the stem "cash_ETH", which equals neither
  // "ETH" nor the stem of "hyna:ETH".
  for (const auto& c : cases) EXPECT_EQ(ci::naming::needs_white_background(c.name), c.white) << c.name;
}

TEST(CoinBadge, LettersAndColours) {
  namespace b = ci::badge;
  // Cleaning drops everything up to the colon and a "_spot" suffix, then uppercases, so "abc:" and
  // "_spot" end up empty.
  EXPECT_EQ(b::clean_symbol("xyz:tsla"), "TSLA");
  EXPECT_EQ(b::clean_symbol("PURR_spot"), "PURR");
  EXPECT_EQ(b::clean_symbol("_spot"), "");
  EXPECT_EQ(b::clean_symbol("abc:"), "");
  const auto& colors = b::badge_colors();
  struct Row {
    std::string symbol;
    char letter;
    // Index into badge_colors(); -1 means the row checks only the letter and the text colour.
    int color;
  };
  // "" and "_spot" both clean to an empty symbol, so they share the letter '?' and colour 5.
  for (const Row& r : std::vector<Row>{{"BTC", 'B', 0},
                                       {"ETH", 'E', 12},
                                       {"xyz:TSLA", 'T', 15},
                                       {"", '?', 5},
                                       {"_spot", '?', 5},
                                       {"1INCH", '1', -1},
                                       {"kPEPE", 'K', -1}}) {
    const auto badge = b::fallback_badge(r.symbol);
    EXPECT_EQ(badge.letter, r.letter) << r.symbol;
    if (r.color >= 0) {
      EXPECT_EQ(badge.background_color, colors[r.color]) << r.symbol;
    }
    EXPECT_EQ(badge.text_color, (b::Rgba{255, 255, 255, 255}));
  }
  EXPECT_EQ(colors[0], (b::Rgba{0xE5, 0x48, 0x4D, 255}));
  // The "k" is uppercased here, not dropped as in perp_icon_name, so both spellings give one
  // badge.
  EXPECT_EQ(b::fallback_badge("kPEPE"), b::fallback_badge("KPEPE"));
}

}  // namespace
