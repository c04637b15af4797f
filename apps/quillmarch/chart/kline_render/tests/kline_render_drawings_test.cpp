/*
 * Paints a ten-bar chart with drawings into a RecordingSink and checks the recorded shapes, texts
 * and colours instead of pixels. Each test builds a DrawingsFixture, adds items to its set and
 * only then calls paint(), which hands paint_chart the input pointing at that set. Shapes are
 * recognised by size and colour, so a change to a line's thickness, a handle's size or a palette
 * value shows up here.
 */
#include <gtest/gtest.h>

#include <vector>

#include <quillmarch/kline_render.hpp>

namespace quillmarch::kline_render {
namespace {

using Kind = RecordingSink::Kind;
using kline_data::KlineBar;
namespace kd = kline_draw;

constexpr Colour kBlue{0.541667f, 0.72f, 0.58f, 1};
constexpr Colour kOrange{0.083333f, 0.85f, 0.60f, 1};
constexpr Colour kDown{0.0f, 0.7f, 0.5f, 1};

PaintEnv env() {
  PaintEnv e;
  e.colours.up = {0.4f, 0.6f, 0.5f, 1};
  e.colours.down = kDown;
  return e;
}

// The input holds spans over this object's bars and a pointer to its set, so a copied fixture
// would still paint the original's data.
struct DrawingsFixture {
  std::vector<KlineBar> bars;
  DrawingSet set;
  ChartPaintInput in;
  explicit DrawingsFixture(double lo = 0, double hi = 100000, float main_h = 300) {
    for (int i = 0; i < 10; ++i) bars.push_back({i * 60'000LL, 50, 51, 49, 50, 1});
    in.bounds = {10, 20, 926, main_h + 36};
    // Taken after the last push_back, since a growing vector may move its bars and leave the spans
    // dangling.
    in.bars = in.drawn_bars = bars;
    in.visible_bars = 10;
    in.price_lo = lo;
    in.price_hi = hi;
    in.show_grid = false;
    in.drawings = &set;
  }
  RecordingSink paint() {
    RecordingSink s;
    paint_chart(in, s, env());
    return s;
  }
};

TEST(KlineRenderDrawings, HLinePillsAndColours) {
  struct Case {
    double lo, hi, price;
    const char* text;
  };
  for (const auto& c : {Case{60000, 70000, 65432.1, "65432.1"}, Case{0.004, 0.0046, 0.004321, "0.004321"}}) {
    DrawingsFixture fx(c.lo, c.hi);
    // Put the price on a whole pixel so the pill's price reads back exactly.
    fx.set.items.push_back({.id = 7, .shape = kd::HLine{c.price}, .color = 6});
    fx.set.selected = 7;
    const auto s = fx.paint();
    bool found = false;
    for (const auto* t : s.texts())
      if (t->text == c.text) found = true;
    EXPECT_TRUE(found) << c.text;
    bool line = false;
    for (const auto& op : s.ops)
      if (op.kind == Kind::Rect && op.rect.h == 1 && op.colour == kOrange) line = true;  // index 6 -> orange
    EXPECT_TRUE(line);
  }
}

TEST(KlineRenderDrawings, DraftOnTopRectOutsideAndPath) {
  DrawingsFixture fx;
  fx.set.items.push_back({.id = 1, .shape = kd::Rect{{0, 200000}, {60'000, 150000}}, .color = 0});  // above the view
  fx.set.items.push_back({.id = 2, .shape = kd::Path{{{0, 50000}}}, .color = 1});                   // one point
  fx.set.selected = 1;
  fx.set.draft = kd::Shape{kd::Trend{{0, 20000}, {300'000, 80000}}};
  const auto s = fx.paint();
  int fills = 0, handles = 0;
  // Overwritten at each stroke, so after the loop it is the last one painted, which must be the
  // draft's.
  const RecordingSink::Op* last_stroke = nullptr;
  for (const auto& op : s.ops) {
    if (op.kind == Kind::Rect && op.colour == at(kBlue, 0.08f)) ++fills;
    if (op.kind == Kind::Rect && op.rect.w == 7 && op.rect.h == 7) ++handles;
    if (op.kind == Kind::Stroke) last_stroke = &op;
  }
  EXPECT_EQ(fills, 0);
  EXPECT_EQ(handles, 2);  // the selected rectangle's handles still show
  ASSERT_NE(last_stroke, nullptr);
  EXPECT_EQ(last_stroke->colour, at(kBlue, 0.55f));
  EXPECT_FLOAT_EQ(last_stroke->width, 1.4f);
}

TEST(KlineRenderDrawings, MeasureLabelAndFibLevels) {
  DrawingsFixture fx(0, 100);
  // From 60 to 47.5 is a fall of 12.5, so the label starts with -12.500 and takes the down colour.
  fx.set.items.push_back({.id = 1, .shape = kd::Measure{{60'000, 60}, {240'000, 47.5}}, .color = 0});
  // The level at ratio r sits at 40 + 80r: 0.5 gives 80, inside the view, and 1 gives 120, past
  // its top of 100.
  fx.set.items.push_back({.id = 2, .shape = kd::Fib{{0, 120}, {120'000, 40}}, .color = 0});
  auto s = fx.paint();
  bool label = false;
  for (const auto* t : s.texts())
    if (t->text.rfind("-12.500", 0) == 0) {
      label = true;
      EXPECT_EQ(t->colour, kDown);
    }
  EXPECT_TRUE(label);
  // Fib: a (ratio 1) at 120 is above the view: skipped; 0 (at 40) solid; 0.5 (at 80) dashed.
  EXPECT_NE(s.find_text("0.000  40.000"), nullptr);
  EXPECT_EQ(s.find_text("1.000  120.000"), nullptr);
  int dashes = 0;
  for (const auto& op : s.ops)
    if (op.kind == Kind::Rect && op.rect.w == 4 && op.colour == at(kBlue, 0.8f)) ++dashes;
  EXPECT_GT(dashes, 10);

  // The same measure in a main pane a tenth as high, where its label must be left out.
  DrawingsFixture small(0, 100, 30);
  small.set.items.push_back({.id = 1, .shape = kd::Measure{{60'000, 60}, {240'000, 47.5}}, .color = 0});
  s = small.paint();
  // A search limited to position 0 matches only a prefix, so any other result means this text is
  // not the label.
  for (const auto* t : s.texts()) EXPECT_NE(t->text.rfind("-12.500", 0), 0u);
}

}  // namespace
}  // namespace quillmarch::kline_render
