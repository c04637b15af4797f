#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quillmarch/kline_render.hpp>

namespace quillmarch::kline_render {
namespace {

using Kind = RecordingSink::Kind;
using kline_data::KlineBar;

constexpr Colour kSmUp{0.4f, 0.6f, 0.5f, 1};
constexpr Colour kSmDown{0.0f, 0.7f, 0.5f, 1};
constexpr Colour kSmGold{0.12f, 0.9f, 0.5f, 1};
constexpr Colour kSmartMoneyOrange{0.119444f, 0.92f, 0.58f, 1};
constexpr std::int64_t kT0 = 6'000'000;  // first visible bar; 1m bars

PaintEnv sm_env() {
  PaintEnv e;
  e.colours.up = kSmUp;
  e.colours.down = kSmDown;
  e.colours.gold = kSmGold;
  e.text = [](std::string_view key) {
    return key == "kline_round_before_range_short" ? std::string("↤ opened earlier") : std::string(key);
  };
  return e;
}

struct Fixture {
  std::vector<KlineBar> bars;
  ChartPaintInput in;
  Fixture() {
    for (int i = 0; i < 10; ++i) bars.push_back({kT0 + 60'000 * i, 100, 104, 96, 101, 1});
    in.bounds = {0, 0, 926, 400};
    in.bars = in.drawn_bars = bars;
    in.visible_bars = 10;
    in.price_lo = 90;
    in.price_hi = 110;
    in.show_grid = false;
  }
  RecordingSink paint() {
    RecordingSink s;
    paint_chart(in, s, sm_env());
    return s;
  }
};

std::vector<const RecordingSink::Op*> strokes(const RecordingSink& s, float width) {
  std::vector<const RecordingSink::Op*> out;
  for (const auto& op : s.ops)
    if (op.kind == Kind::Stroke && op.width == width) out.push_back(&op);
  return out;
}

TEST(KlineRenderRounds, CullingEdgesAndColours) {
  const std::uint64_t t0 = kT0, t_last = kT0 + 9 * 60'000;
  struct Case {
    const char* name;
    RoundSpan r;
    bool drawn;
  };
  const Case cases[] = {
      {"closed before the view", {.entry_time = t0 - 600'000, .exit_time = t0 - 60'000}, false},
      {"opens after the view", {.entry_time = t_last + 60'000, .exit_time = t_last + 120'000}, false},
      {"inside", {.entry_time = t0 + 60'000, .entry_price = 100, .exit_time = t0 + 180'000, .exit_price = 100}, true},
  };
  for (const auto& c : cases) {
    Fixture fx;
    std::vector<RoundSpan> rounds{c.r};
    fx.in.rounds = rounds;
    const auto s = fx.paint();
    EXPECT_EQ(!strokes(s, 1.1f).empty(), c.drawn) << c.name;
  }
  // A losing long inside the view: up fill at 0.09, a 2 px box for equal prices, a closed
  // orange outline at 0.72.
  Fixture fx;
  std::vector<RoundSpan> rounds{
      {.entry_time = t0 + 60'000, .entry_price = 100, .exit_time = t0 + 180'000, .exit_price = 100, .long_side = true}};
  fx.in.rounds = rounds;
  auto s = fx.paint();
  bool fill = false;
  for (const auto& op : s.ops)
    if (op.kind == Kind::Rect && op.colour == at(kSmUp, 0.09f)) {
      fill = true;
      EXPECT_FLOAT_EQ(op.rect.h, 2);
    }
  EXPECT_TRUE(fill);
  auto outline = strokes(s, 1.1f);
  ASSERT_EQ(outline.size(), 1u);
  EXPECT_EQ(outline[0]->colour, at(kSmartMoneyOrange, 0.72f));
  EXPECT_EQ(outline[0]->pts.size(), 5u);
}

TEST(KlineRenderRounds, BeganEarlierAndStillOpen) {
  Fixture fx;
  std::vector<RoundSpan> rounds{{.entry_time = 0,
                                 .entry_price = 95,
                                 .exit_time = kT0 + 3'600'000,
                                 .exit_price = 105,
                                 .long_side = false,
                                 .win = true,
                                 .open = true,
                                 .approximate = true,
                                 .focused = true}};
  fx.in.rounds = rounds;
  const auto s = fx.paint();
  // Focused and approximate: gold dashed outline 1.8 px at full opacity, without left and
  // right edges: two pieces, top and bottom.
  const auto outline = strokes(s, 1.8f);
  ASSERT_EQ(outline.size(), 2u);
  for (const auto* o : outline) {
    EXPECT_EQ(o->colour, kSmGold);
    EXPECT_EQ(o->dash, (std::vector<float>{4, 3}));
    EXPECT_EQ(o->pts.size(), 2u);
  }
  bool fill18 = false;
  for (const auto& op : s.ops)
    if (op.kind == Kind::Rect && op.colour == at(kSmDown, 0.18f)) fill18 = true;
  EXPECT_TRUE(fill18);
  const auto side = strokes(s, 1.2f);  // dashed gold line on the left side
  ASSERT_FALSE(side.empty());
  EXPECT_EQ(side[0]->dash, (std::vector<float>{3, 3}));
  EXPECT_NE(s.find_text("↤ opened earlier"), nullptr);
  const auto trade = strokes(s, 2.0f);
  ASSERT_EQ(trade.size(), 1u);
  EXPECT_EQ(trade[0]->dash, (std::vector<float>{4, 3}));  // open: dashed
}

// The outline's pieces for each way a round can reach past the view: the left edge only where
// it opened in view, the right edge only where it closed in view (else the top is a piece of
// its own), the corners clockwise from the top left.
TEST(KlineRenderRounds, OutlinePiecesFollowTheEdgesInView) {
  const std::uint64_t t0 = kT0, t_last = kT0 + 9 * 60'000;
  struct Case {
    const char* name;
    std::uint64_t entry, exit;
    const char* pieces;  // corners of each piece, pieces split by '|'
  };
  const Case cases[] = {
      {"both edges", t0 + 60'000, t0 + 300'000, "TL TR BR BL TL"},
      {"opened earlier", t0 - 600'000, t0 + 300'000, "TL TR BR BL"},
      {"still running", t0 + 60'000, t_last + 600'000, "TL TR|BR BL TL"},
      {"spans the view", t0 - 600'000, t_last + 600'000, "TL TR|BR BL"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    std::vector<RoundSpan> rounds{{.entry_time = c.entry, .entry_price = 98, .exit_time = c.exit, .exit_price = 103}};
    fx.in.rounds = rounds;
    const auto s = fx.paint();
    const RecordingSink::Op* fill = nullptr;
    for (const auto& op : s.ops)
      if (op.kind == Kind::Rect && op.colour == at(kSmDown, 0.09f)) fill = &op;
    ASSERT_NE(fill, nullptr) << c.name;
    const float L = fill->rect.x, T = fill->rect.y, R = L + fill->rect.w, B = T + fill->rect.h;
    const auto name = [&](PointF p) -> std::string {
      return std::string(p.y == T ? "T" : p.y == B ? "B" : "?") + (p.x == L ? "L" : p.x == R ? "R" : "?");
    };
    std::string got;
    for (const auto* o : strokes(s, 1.1f)) {
      if (!got.empty()) got += '|';
      for (std::size_t i = 0; i < o->pts.size(); ++i) got += (i ? " " : "") + name(o->pts[i]);
    }
    EXPECT_EQ(got, c.pieces) << c.name;
  }
}

TEST(KlineRenderMarkers, RangeSearchAndStyles) {
  Fixture fx;
  std::vector<OrderMarker> markers{
      {.label = "", .time = static_cast<std::uint64_t>(kT0 - 90'000), .price = 100, .buy = true},  // 1.5 iv before
      {.label = "", .time = static_cast<std::uint64_t>(kT0 - 30'000), .price = 100, .buy = true},  // 0.5 iv before
      {.label = "B 0.5",
       .time = static_cast<std::uint64_t>(kT0 + 120'000),
       .price = 100,
       .buy = false,
       .below = true,
       .focused = true,
       .dimmed = true},
      {.label = "", .time = static_cast<std::uint64_t>(kT0 + 60'000 * 30), .price = 100, .selected = true},
  };
  fx.in.markers = markers;
  const auto s = fx.paint();
  std::vector<const RecordingSink::Op*> tris;
  for (const auto& op : s.ops)
    if (op.kind == Kind::Fill && op.pts.size() == 3) tris.push_back(&op);
  ASSERT_EQ(tris.size(), 2u);  // the half-interval one and the focused one
  const auto g = chart_geometry(fx.in);
  EXPECT_LE(tris[0]->pts[0].x, g.plot_left);  // its slot centre lies on the plot's left edge
  EXPECT_GE(tris[0]->pts[0].x, g.plot_left - g.spacing);
  // Dimmed and focused: large but at 0.42; pointing down from above the price.
  EXPECT_EQ(tris[1]->colour, at(kSmDown, 0.42f));
  EXPECT_FLOAT_EQ(tris[1]->pts[1].x, tris[1]->pts[0].x - 4.4f);
  EXPECT_LT(tris[1]->pts[1].y, tris[1]->pts[0].y);
  const auto* label = s.find_text("B 0.5");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(strokes(s, 1.1f).size(), 1u);  // the focused pill's outline
  EXPECT_EQ(strokes(s, 1.5f).size(), 0u);  // the selected marker is out of view: no box
}

TEST(KlineRenderMarkers, MillionMarkersAndASelectedBar) {
  Fixture fx;
  std::vector<OrderMarker> markers;
  markers.reserve(1'000'000);
  for (std::uint64_t i = 0; i < 1'000'000; ++i) markers.push_back({.time = i, .price = 100, .buy = true});
  markers.push_back({.time = static_cast<std::uint64_t>(kT0 + 180'000), .price = 100, .selected = true});
  fx.in.markers = markers;
  const auto s = fx.paint();
  int tris = 0;
  for (const auto& op : s.ops)
    if (op.kind == Kind::Fill && op.pts.size() == 3) ++tris;
  EXPECT_EQ(tris, 1);
  const auto box = strokes(s, 1.5f);
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0]->pts.size(), 9u);  // a closed octagon
}

}  // namespace
}  // namespace quillmarch::kline_render
