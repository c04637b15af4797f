/*
 * Pins the pane layout to exact pixels worked out by hand, including the floors that apply on tiny
 * canvases and the clamps on a resize drag. Names are checked in both directions, from text to
 * kind and back.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_layout.hpp>

namespace {

using namespace quillmarch::kline_layout;

TEST(KlineLayout, ParseStrIsExactAndCaseSensitive) {
  const std::vector<std::pair<std::string, std::optional<SubPaneKind>>> rows = {
      {"volume", SubPaneKind::Volume}, {"macd", SubPaneKind::Macd}, {"rsi", SubPaneKind::Rsi},
      {"cvd", SubPaneKind::Cvd},       {"oi", SubPaneKind::Oi},     {"pulse", SubPaneKind::Pulse},
      {"depth", SubPaneKind::Depth},   {"Oi", std::nullopt},        {"OI", std::nullopt},
      {" oi", std::nullopt},           {"oi ", std::nullopt},       {"", std::nullopt},
      {"vol", std::nullopt},
  };
  for (const auto& [text, kind] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_str(text), kind);
    // Rejected texts have no kind to turn back into a name, so the round trip runs for accepted
    // ones alone.
    if (kind) {
      EXPECT_EQ(name(*kind), text);
    }
  }
}

TEST(KlineLayout, MixedCollapsedAndExpandedPanesGetExactRectangles) {
  // Height 624: usable 600; one collapsed pane: budget 600 - 15 - 3 = 582.
  const std::vector<PaneCfg> cfg = {
      {SubPaneKind::Volume, 0.25, true},
      {SubPaneKind::Rsi, 0.9, false},  // collapsed: its ratio counts for nothing
      {SubPaneKind::Macd, 0.25, true},
  };
  const PaneLayout l = compute(cfg, 624);
  EXPECT_EQ(l.usable_height, 600);
  EXPECT_EQ(l.pane_budget, 582);
  EXPECT_EQ(l.main_height, 291);
  EXPECT_EQ(l.price_top, 6);
  EXPECT_EQ(l.price_height, 279);
  ASSERT_EQ(l.panes.size(), 3u);
  // The main pane takes 582 * (1 - 0.5) = 291, so the first pane starts at 292 with height 582 *
  // 0.25 = 145.5, and the next at 292 + 145.5 + 1 = 438.5. The collapsed pane's plot_bottom lies
  // above its plot_top, so it has no plot area. These fractions are exact in binary, which allows
  // plain equality.
  const std::vector<PaneRect> want = {
      {292, 145.5, 308, 435.5, SubPaneKind::Volume, true},
      {438.5, 14, 454.5, 450.5, SubPaneKind::Rsi, false},
      {453.5, 145.5, 469.5, 597, SubPaneKind::Macd, true},
  };
  EXPECT_EQ(l.panes, want);
  // The outer parentheses stop the macro from splitting the braced list at its commas.
  EXPECT_EQ(l.separators, (std::vector<double>{291, 437.5, 452.5}));
  // Every separator sits one pixel above its pane; the stack ends on the axis line.
  for (std::size_t i = 0; i < l.panes.size(); ++i) EXPECT_EQ(l.separators[i], l.panes[i].top - 1);
  EXPECT_EQ(l.panes.back().top + l.panes.back().height + 1, 600);
}

TEST(KlineLayout, MainPaneNeverDropsBelowFortyPixels) {
  struct Row {
    double height;
    std::vector<PaneCfg> cfg;
    double usable, budget, main;
  };
  // Heights 10 and 24 leave nothing after the 24-pixel axis strip, so usable height and budget
  // both stop at 1 while the main pane still gets 40.
  const std::vector<Row> rows = {
      {10, {}, 1, 1, 40},
      {24, {{SubPaneKind::Volume, 0.2, true}}, 1, 1, 40},
      {500, {}, 476, 476, 476},
      // Two halves: the budget is gone, the main pane keeps its floor and the stack overflows.
      {424, {{SubPaneKind::Volume, 0.5, true}, {SubPaneKind::Oi, 0.5, true}}, 400, 398, 40},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.height);
    const auto l = compute(r.cfg, r.height);
    EXPECT_EQ(l.usable_height, r.usable);
    EXPECT_EQ(l.pane_budget, r.budget);
    EXPECT_EQ(l.main_height, r.main);
    EXPECT_EQ(l.price_height, std::max(r.main - 12, 1.0));
    if (!r.cfg.empty()) {
      EXPECT_EQ(l.separators.front(), l.main_height);
    }
  }
  // Each half of 398 is 199 pixels, so the second pane ends at 241 + 199 = 440, past the usable
  // 400.
  const auto l = compute(rows[3].cfg, 424);
  EXPECT_EQ(l.panes[0].height, 199);
  EXPECT_EQ(l.panes[1].top, 41 + 199 + 1);
  EXPECT_GT(l.panes[1].top + l.panes[1].height, l.usable_height);
}

TEST(KlineLayout, ResizeAndFitRatios) {
  EXPECT_DOUBLE_EQ(resize_ratio(500, 400, 1000), 0.1);
  EXPECT_DOUBLE_EQ(resize_ratio(500, 600, 1000), 0.05);  // below the next separator: 20 px, then 0.05
  EXPECT_DOUBLE_EQ(resize_ratio(500, 600, 200), 0.1);    // 20 px of a small budget
  // 900 / 1000 would be 0.9, so the upper clamp applies.
  EXPECT_DOUBLE_EQ(resize_ratio(900, 0, 1000), 0.5);
  EXPECT_EQ(default_ratio(SubPaneKind::Volume), 0.22);
  EXPECT_EQ(default_ratio(SubPaneKind::Rsi), 0.12);
  for (auto k : {SubPaneKind::Macd, SubPaneKind::Cvd, SubPaneKind::Oi, SubPaneKind::Pulse, SubPaneKind::Depth})
    EXPECT_EQ(default_ratio(k), 0.15);
}

}  // namespace
