// What a painted discovery result row lets the user select, on the recording sink.
#include <gtest/gtest.h>

#include <algorithm>

#include <quillmarch/smart_money/discovery_paint.hpp>

namespace d = quillmarch::smart_money::discovery;
namespace kr = quillmarch::kline_render;
using quillmarch::smart_money::view_parts::PaintedSelection;

namespace {

// Compares whole runs: text that is merely part of a longer run does not count, so each expected
// string has to be recorded as a run of its own.
bool selectable(const PaintedSelection& sel, std::string_view s) {
  return std::ranges::any_of(sel.runs(), [&](const auto& r) { return r.text == s; });
}

TEST(DiscoveryPaint, RowSelectsAllButTheBadgeHelpMarksAndButton) {
  d::ResultRowView row;
  row.rank_text = "#1";
  row.name = "whale";
  row.short_address = "0x12…3456";
  row.badge = "持仓正常";
  row.tag = "精选";
  row.button = d::ImportButton::Ready;
  row.button_label = "导入观测";
  // Numbering makes each label and value unique, so a match below names one cell: "V12" can only
  // be the value at index 12.
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    row.cells[i].label = "L" + std::to_string(i);
    row.cells[i].value = "V" + std::to_string(i);
  }
  // One cell gets a help key, so that the check on "?" has a help mark to rule out.
  row.cells[3].help_key = "WILSON";
  row.reasons_label = "合格原因";
  row.reasons = "胜率达标";
  row.sample = "样本 30 天";
  kr::RecordingSink sink;
  PaintedSelection sel;
  d::paint_row(sink, row, 0, d::row_geometry(1200), d::row_colours(kr::skin_colours(0), true), false, &sel);
  for (const auto& s : {"#1", "whale", "0x12…3456", "精选", "L0", "V12", "合格原因", "胜率达标", "样本 30 天"})
    EXPECT_TRUE(selectable(sel, s)) << s;
  for (const auto& s : {"持仓正常", "导入观测", "?"}) EXPECT_FALSE(selectable(sel, s)) << s;
}

}  // namespace
