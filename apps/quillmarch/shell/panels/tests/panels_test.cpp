/*
 * Checks that each kind's title key leads back to that kind, and that older titles, sidebar ids
 * and near misses resolve as expected.
 */
#include <gtest/gtest.h>

#include <quillmarch/panels.hpp>

namespace {

using quillmarch::panels::PanelKind;

TEST(PanelKind, CanonicalKeysRoundTripInOrder) {
  // Stops before None, whose empty key has no kind to lead back to.
  for (std::size_t i = 0; i < PanelKind::kCount; ++i) {
    const PanelKind k = static_cast<PanelKind::Value>(i);
    EXPECT_EQ(PanelKind::from_title(k.title_key()).value, k.value) << k.title_key();
  }
  // The round trip alone would still pass if two keys were swapped, so the first and last are
  // pinned by name.
  EXPECT_EQ(PanelKind(PanelKind::Kline).title_key(), "panel_kline");
  EXPECT_EQ(PanelKind(PanelKind::News).title_key(), "panel_news");
  // Ties None to the number of real kinds; a kind added without raising kCount fails here.
  EXPECT_EQ(static_cast<int>(PanelKind::None), 27);
  EXPECT_EQ(PanelKind(PanelKind::None).title_key(), "");
}

TEST(PanelKind, OlderTitlesAndSidebarIds) {
  // The sidebar flag picks the lookup. The last rows cover wrong case, a trailing space, empty
  // text, and a name valid in one set but given to the other.
  struct {
    const char* text;
    bool sidebar;
    PanelKind::Value want;
  } cases[] = {
      {"panel_watchlist", false, PanelKind::MarketTable},
      {"panel_orderbook", false, PanelKind::OrderbookLive},
      {"panel_positions", false, PanelKind::SmartPositions},
      {"panel_fills", false, PanelKind::SmartPositions},
      {"panel_account", false, PanelKind::SmartPositions},
      {"panel_smart_positions", false, PanelKind::SmartPositions},
      {"positions", true, PanelKind::SmartPositions},
      {"fills", true, PanelKind::SmartPositions},
      {"funding", true, PanelKind::SmartPositions},
      {"smart_positions", true, PanelKind::SmartPositions},
      {"fundrate", true, PanelKind::FundingRadar},
      {"notes", true, PanelKind::Markdown},
      {"depth", true, PanelKind::OrderbookLive},
      {"Panel_kline", false, PanelKind::None},
      {"panel_kline ", false, PanelKind::None},
      {"", false, PanelKind::None},
      {"", true, PanelKind::None},
      {"chart", false, PanelKind::None},
      {"panel_kline", true, PanelKind::None},
  };
  for (const auto& c : cases) {
    const PanelKind got = c.sidebar ? PanelKind::from_sidebar(c.text) : PanelKind::from_title(c.text);
    EXPECT_EQ(got.value, c.want) << c.text << (c.sidebar ? " (sidebar)" : "");
  }
}

}  // namespace
