/*
 * Exercises the life of a chart drawing: validity of its shape, drafting, finishing, dragging,
 * text editing, deletion, market change and hit testing. A draft lives in draft_shape while a tool
 * is active; finish_shape turns a valid one into a stored drawing, selects it and returns to the
 * cursor. The tests set the panel's edit fields directly in place of mouse input, then call the
 * method that would end the gesture. Saves are checked through the fake stores, whose log counts
 * the writes for each coin.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/kline_panel.hpp>

#include "frame_fixture.hpp"

namespace {

using namespace quillmarch::kline_panel;
namespace kd = quillmarch::kline_draw;
using kline_panel_testing::FedChart;

// Dividing and multiplying by 900,000 keeps the time on a 15-minute bar open.
constexpr std::int64_t kEditT0 = 1'700'000'100'000 / 900'000 * 900'000;

TEST(KlineDrawingEdit, ShapeValidity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double eps = std::numeric_limits<double>::epsilon();
  // Each kind has its own minimum. A trend or rect needs two points that differ in time or price,
  // and a price gap of exactly eps is enough while half of it is not. A channel needs two
  // different times, whatever its prices, and an offset that is not NaN, though 0 will do. Blank
  // text includes tabs and the ideographic space U+3000.
  const struct {
    const char* name;
    kd::Shape shape;
    bool valid;
  } cases[] = {
      {"hline", kd::HLine{5}, true},
      {"hline nan", kd::HLine{nan}, false},
      {"vline", kd::VLine{0}, true},
      {"trend one point", kd::Trend{{kEditT0, 5}, {kEditT0, 5}}, false},
      {"trend price eps", kd::Trend{{kEditT0, 0}, {kEditT0, eps}}, true},
      {"trend price below eps", kd::Trend{{kEditT0, 0}, {kEditT0, eps / 2}}, false},
      {"rect time only", kd::Rect{{kEditT0, 5}, {kEditT0 + 1, 5}}, true},
      {"channel same time", kd::Channel{{kEditT0, 1}, {kEditT0, 9}, 1}, false},
      {"channel nan offset", kd::Channel{{kEditT0, 1}, {kEditT0 + 1, 9}, nan}, false},
      {"channel", kd::Channel{{kEditT0, 1}, {kEditT0 + 1, 9}, 0}, true},
      {"text blank", kd::Text{{kEditT0, 1}, " \t\u3000"}, false},
      {"text", kd::Text{{kEditT0, 1}, "x"}, true},
      {"path one point", kd::Path{{{kEditT0, 1}}}, false},
      {"path", kd::Path{{{kEditT0, 1}, {kEditT0, 2}}}, true},
  };
  // The name is printed on a mismatch, since the loop line alone would not tell which case failed.
  for (const auto& c : cases) EXPECT_EQ(shape_valid(c.shape), c.valid) << c.name;
}

TEST(KlineDrawingEdit, FinishTakesTheNextIdSelectsAndSaves) {
  FedChart c;
  auto& p = c.panel;
  p.active_tool = kd::Tool::Trend;
  p.finish_shape(kd::HLine{10});
  p.finish_shape(kd::VLine{kEditT0});
  ASSERT_EQ(p.drawings.size(), 2u);
  EXPECT_EQ(p.drawings[0].id, 1u);
  EXPECT_EQ(p.drawings[1].id, 2u);
  EXPECT_EQ(p.selected_drawing, 2u);
  EXPECT_EQ(p.active_tool, kd::Tool::Cursor);
  // The stored list matches the panel's without any explicit save call, because finishing a shape
  // writes it.
  EXPECT_EQ(c.stores.drawings["BTC"], p.drawings);
  // Deleting the largest id frees it for the next drawing.
  p.delete_selected();
  p.finish_shape(kd::HLine{11});
  EXPECT_EQ(p.drawings.back().id, 2u);
  // An invalid shape is dropped without a save and still ends the tool.
  const auto saves = c.stores.count("save drawings BTC");
  p.active_tool = kd::Tool::HLine;
  // The draft is valid while the shape passed in is not, which shows that the draft is cleared as
  // well and not stored in its place.
  p.draft_shape = kd::HLine{1};
  p.finish_shape(kd::HLine{std::nan("")});
  EXPECT_EQ(p.drawings.size(), 2u);
  EXPECT_EQ(c.stores.count("save drawings BTC"), saves);
  EXPECT_FALSE(p.draft_shape);
  EXPECT_EQ(p.active_tool, kd::Tool::Cursor);
}

TEST(KlineDrawingEdit, CommitDrawFinishesSealsOrEndsADrag) {
  // A click without a drag: the trend has one point and is discarded.
  {
    FedChart c;
    c.panel.active_tool = kd::Tool::Trend;
    c.panel.draft_shape = kd::Trend{{kEditT0, 5}, {kEditT0, 5}};
    c.panel.commit_draw();
    EXPECT_TRUE(c.panel.drawings.empty());
    EXPECT_EQ(c.panel.active_tool, kd::Tool::Cursor);
  }
  // A channel is sealed on its first release and finished by the next click.
  {
    FedChart c;
    c.panel.active_tool = kd::Tool::Channel;
    // The offset is still 0 at the first release; the two anchors are set, and the extra click is
    // there to choose the offset.
    c.panel.draft_shape = kd::Channel{{kEditT0, 5}, {kEditT0 + 900'000, 6}, 0};
    c.panel.commit_draw();
    EXPECT_TRUE(c.panel.draft_sealed);
    EXPECT_TRUE(c.panel.draft_shape);
    EXPECT_TRUE(c.panel.drawings.empty());
    // A second release while sealed changes nothing.
    c.panel.commit_draw();
    EXPECT_TRUE(c.panel.draft_sealed);
    EXPECT_TRUE(c.panel.drawings.empty());
  }
  // A channel whose anchors share a time is discarded.
  {
    FedChart c;
    c.panel.active_tool = kd::Tool::Channel;
    // Unlike the channel above, this one is not sealed: no offset could make it valid, so the
    // release drops it at once.
    c.panel.draft_shape = kd::Channel{{kEditT0, 5}, {kEditT0, 6}, 0};
    c.panel.commit_draw();
    EXPECT_FALSE(c.panel.draft_shape);
    EXPECT_TRUE(c.panel.drawings.empty());
  }
  // The end of a drag saves the moved drawing once.
  {
    FedChart c;
    c.panel.finish_shape(kd::HLine{5});
    // Counted after finish_shape, which makes a save of its own.
    const auto saves = c.stores.count("save drawings BTC");
    c.panel.drawing_drag = DrawingDrag{1, kd::Handle::Body, {kEditT0, 5}};
    c.panel.commit_draw();
    // The first call cleared drawing_drag, so this one finds no drag to end and must not write
    // again.
    c.panel.commit_draw();
    EXPECT_FALSE(c.panel.drawing_drag);
    EXPECT_EQ(c.stores.count("save drawings BTC"), saves + 1);
  }
}

TEST(KlineDrawingEdit, TextEditorAppliesOrDropsItsValue) {
  FedChart c;
  auto& p = c.panel;
  // A new note.
  p.open_text_edit(kEditT0, std::nullopt, "", 7);
  p.commit_text_edit("hello");
  ASSERT_EQ(p.drawings.size(), 1u);
  EXPECT_EQ(p.drawings[0].shape, kd::Shape(kd::Text{{kEditT0, 7}, "hello"}));
  EXPECT_FALSE(p.text_edit);
  // Editing keeps id and colour.
  p.drawings[0].color = 3;
  p.open_text_edit(kEditT0, 1, "hello", 7);
  p.commit_text_edit("x");
  ASSERT_EQ(p.drawings.size(), 1u);
  EXPECT_EQ(p.drawings[0].id, 1u);
  EXPECT_EQ(p.drawings[0].color, 3);
  EXPECT_EQ(p.drawings[0].shape, kd::Shape(kd::Text{{kEditT0, 7}, "x"}));
  // A blank edit removes the drawing and its selection.
  p.selected_drawing = 1;
  p.open_text_edit(kEditT0, 1, "x", 7);
  p.commit_text_edit("   ");
  EXPECT_TRUE(p.drawings.empty());
  EXPECT_FALSE(p.selected_drawing);
  // Once the last drawing goes, the coin's entry is removed from the store instead of being left
  // as an empty list.
  EXPECT_FALSE(c.stores.drawings.contains("BTC"));
  // A blank new note is dropped; a second opening replaces the first without applying it.
  p.open_text_edit(kEditT0, std::nullopt, "", 7);
  const auto first = p.text_edit->serial;
  p.open_text_edit(kEditT0 + 1, std::nullopt, "", 8);
  // The serial grows with each opening, which tells the second editor from the one it replaced.
  EXPECT_GT(p.text_edit->serial, first);
  p.commit_text_edit(" ");
  EXPECT_TRUE(p.drawings.empty());
  // Cancelling applies nothing and returns to the cursor.
  p.active_tool = kd::Tool::Text;
  p.open_text_edit(kEditT0, std::nullopt, "", 7);
  p.cancel_text_edit();
  EXPECT_TRUE(p.drawings.empty());
  EXPECT_EQ(p.active_tool, kd::Tool::Cursor);
}

TEST(KlineDrawingEdit, RailToolAndClearAll) {
  FedChart c;
  auto& p = c.panel;
  p.select_tool(kd::Tool::Trend);
  EXPECT_EQ(p.active_tool, kd::Tool::Trend);
  // The draft is a rect though the tool is Trend: picking the active tool again must drop whatever
  // draft is there.
  p.draft_shape = kd::Rect{{kEditT0, 1}, {kEditT0 + 1, 2}};
  p.select_tool(kd::Tool::Trend);
  EXPECT_EQ(p.active_tool, kd::Tool::Cursor);
  EXPECT_FALSE(p.draft_shape);
  p.select_tool(kd::Tool::Text);
  p.select_tool(kd::Tool::Eraser);
  EXPECT_EQ(p.active_tool, kd::Tool::Eraser);

  p.finish_shape(kd::HLine{1});
  p.finish_shape(kd::HLine{2});
  // Tool, draft, drag and editor are set after the two finish_shape calls, because finishing a
  // shape ends the tool and drops the draft. Drawing 2 is still selected from the second call, so
  // clear_drawings has every kind of edit state to remove.
  p.active_tool = kd::Tool::Channel;
  p.draft_shape = kd::Channel{{kEditT0, 5}, {kEditT0 + 1, 6}, 0};
  p.drawing_drag = DrawingDrag{1, kd::Handle::A, {}};
  p.open_text_edit(kEditT0, 1, "a", 1);
  p.clear_drawings();
  EXPECT_TRUE(p.drawings.empty());
  EXPECT_FALSE(p.draft_shape);
  EXPECT_FALSE(p.drawing_drag);
  EXPECT_FALSE(p.text_edit);
  EXPECT_FALSE(p.selected_drawing);
  EXPECT_FALSE(c.stores.drawings.contains("BTC"));
}

TEST(KlineDrawingEdit, MarketChangeDropsTheEditStateAndLoadsTheCoinsDrawings) {
  FedChart c;
  c.stores.drawings["ETH"] = {{4, kd::HLine{3}, 0}};
  auto& p = c.panel;
  // Saves a drawing under BTC, which the last check expects to find untouched after the switch.
  p.finish_shape(kd::HLine{1});
  p.active_tool = kd::Tool::Rect;
  p.draft_shape = kd::Rect{{kEditT0, 1}, {kEditT0 + 1, 2}};
  p.draft_sealed = true;
  p.drawing_drag = DrawingDrag{1, kd::Handle::Body, {}};
  p.open_text_edit(kEditT0, std::nullopt, "", 1);
  // Everything set above belongs to BTC's drawings. Drawing id 1, for example, does not exist in
  // ETH's list, so a drag kept across the switch would point at nothing.
  p.set_market({"ETH", "", 4, false});
  EXPECT_EQ(p.drawings, c.stores.drawings["ETH"]);
  EXPECT_EQ(p.active_tool, kd::Tool::Cursor);
  EXPECT_FALSE(p.draft_shape);
  EXPECT_FALSE(p.draft_sealed);
  EXPECT_FALSE(p.selected_drawing);
  EXPECT_FALSE(p.drawing_drag);
  EXPECT_FALSE(p.text_edit);
  // The other coin's drawings stay in the book.
  EXPECT_EQ(c.stores.drawings["BTC"].size(), 1u);
}

TEST(KlineDrawingEdit, HitFindsTheTopmostAndNothingBeforeAPaint) {
  FedChart c;
  c.snapshot(kEditT0, 200);
  auto& p = c.panel;
  // Both lines lie at the same price, so only list order can decide between them; the later one
  // counts as on top.
  p.drawings = {{1, kd::HLine{105}, 0}, {2, kd::HLine{105}, 0}};
  const Bounds b{0, 0, 1000, 600};
  EXPECT_FALSE(p.hit_drawing(b, 500, 300));  // no price range before a paint
  p.chart_bounds = b;
  // Building the frame leaves price_range on the panel, which axes and hit_drawing need to turn a
  // price into a height.
  auto f = c.frame();
  ASSERT_TRUE(p.price_range);
  const auto a = p.axes(b);
  ASSERT_TRUE(a);
  // The inverse of reading a price off the axis: the top price maps to pane_top and lower prices
  // lie further down, in proportion to their share of price_span.
  const float y = a->pane_top + static_cast<float>((a->top_price - 105) / a->price_span) * a->pane_height;
  const auto hit = p.hit_drawing(b, 500, y);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first, 2u);
  // Forty pixels away from the lines is beyond the grab distance.
  EXPECT_FALSE(p.hit_drawing(b, 500, y + 40));
  // The frame shows the selection and the draft.
  p.selected_drawing = 2;
  p.draft_shape = kd::HLine{100};
  // Built again, because the selection and the draft were set after the first frame.
  f = c.frame();
  EXPECT_EQ(f->drawings.selected, 2u);
  EXPECT_EQ(f->drawings.draft, p.draft_shape);
}

}  // namespace
