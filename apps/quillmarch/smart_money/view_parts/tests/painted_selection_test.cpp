// Selecting within painted texts: the pointer picks a recorded text and a character range of
// it, the highlight follows the text while it is painted at the same place, and the selected
// part is what a copy takes.
#include <gtest/gtest.h>

#include <quillmarch/smart_money/view_parts/painted_selection.hpp>
#include <unicode_text/unicode_text.hpp>

namespace vp = quillmarch::smart_money::view_parts;

namespace {

// Every character 10 px wide.
float measure(std::string_view s, float) {
  float w = 0;
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < s.size()) {
    i += unicode_text::decode_utf8(s, i, cp);
    w += 10;
  }
  return w;
}

TEST(PaintedSelection, SelectsCharactersOfOneRecordedTextAndFollowsItAcrossPaints) {
  vp::PaintedSelection sel;
  sel.begin();
  sel.record("0xabcdef", 100, 20, 12, measure("0xabcdef", 12));
  sel.record("钱包地址", 100, 60, 12, measure("钱包地址", 12));

  EXPECT_TRUE(sel.press(121, 24, measure));  // between "0x" and "a"
  EXPECT_TRUE(sel.drag(164, 90, measure));   // the drag stays in the pressed text
  EXPECT_TRUE(sel.release());
  EXPECT_EQ(sel.selected(), "abcd");
  EXPECT_EQ(sel.highlight(measure), (quillmarch::kline_render::RectF{120, 20, 40, 12 * 1.3f}));

  // Multi-byte characters are selected whole.
  EXPECT_TRUE(sel.press(112, 62, measure));
  sel.drag(122, 62, measure);
  EXPECT_EQ(sel.selected(), "包");

  // A later paint without that text at that place shows no highlight; painted again it does.
  sel.begin();
  sel.record("钱包地址", 100, 80, 12, 40);
  EXPECT_FALSE(sel.highlight(measure));
  sel.begin();
  sel.record("钱包地址", 100, 60, 12, 40);
  EXPECT_TRUE(sel.highlight(measure));

  // A press outside every text drops the selection; a second one changes nothing.
  EXPECT_TRUE(sel.press(10, 10, measure));
  EXPECT_FALSE(sel.selected());
  EXPECT_FALSE(sel.press(10, 10, measure));
  EXPECT_FALSE(sel.drag(150, 62, measure));
}

}  // namespace
