/*
 * Checks the building blocks of the positions tables, then the picker as PositionsModel drives it.
 * The first tests call free functions on plain values: cells and their widths, row backgrounds,
 * notes, toolbars and the history summary line. The last one goes through a model on a fake host,
 * which supplies the clock and counts repaints, so it can tell a click that changed something from
 * one that didn't.
 */
#include <gtest/gtest.h>

#include <quillmarch/smart_money/positions/cells.hpp>
#include <quillmarch/smart_money/positions/model.hpp>

#include "positions_fake_host.hpp"

namespace {

namespace pos = quillmarch::smart_money::positions;
namespace data = quillmarch::smart_money::data;
using pos::Tone;

TEST(PositionsCells, CellKindsAndFlexibleLayout) {
  EXPECT_EQ(pos::header_cell("币种", 82), (pos::Cell{"币种", Tone::Muted, 82, false, pos::CellFont::Default}));
  EXPECT_EQ(pos::flexible_header_cell("手续费", 82), (pos::Cell{"手续费", Tone::Muted, 82, true}));
  EXPECT_EQ(pos::text_cell("1.5", Tone::Up, 70), (pos::Cell{"1.5", Tone::Up, 70, false, pos::CellFont::Plex}));
  EXPECT_EQ(pos::flexible_text_cell("-", Tone::Text, 40).font, pos::CellFont::Plex);

  struct Case {
    const char* name;
    std::vector<pos::Cell> cells;
    float width;
    // Each span is an offset from the row's left edge and a width.
    std::vector<pos::CellSpan> want;
  };
  // Fixed cells take their width first and flexible ones share the rest, each holding at least its
  // minimum. At 400, 64 + 82 leaves 254 for the last. At 100 only 36 is left, so the cell stays at
  // 82 and the row runs over. In the final case half of 200 is below 150, so that cell is held at
  // 150 and the other gets 50.
  const Case cases[] = {
      {"the last column absorbs the spare width",
       {pos::header_cell("a", 64), pos::header_cell("b", 82), pos::flexible_header_cell("c", 82)},
       400,
       {{0, 64}, {64, 82}, {146, 254}}},
      {"a narrow row keeps the minimum and never shrinks the fixed cells",
       {pos::header_cell("a", 64), pos::flexible_header_cell("c", 82)},
       100,
       {{0, 64}, {64, 82}}},
      {"two flexible cells share equally",
       {pos::flexible_header_cell("a", 10), pos::header_cell("b", 100), pos::flexible_header_cell("c", 10)},
       300,
       {{0, 100}, {100, 100}, {200, 100}}},
      {"a share below one minimum holds that cell and the other takes the rest",
       {pos::flexible_header_cell("a", 150), pos::flexible_header_cell("c", 10)},
       200,
       {{0, 150}, {150, 50}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pos::layout_cells(c.cells, c.width), c.want) << c.name;
}

TEST(PositionsCells, RowFrameNotesAndToolbars) {
  pos::RowLook row{"sm-fill-order-row", {}, true, false};
  EXPECT_EQ(pos::row_background(row, false), pos::Ink{});
  EXPECT_EQ(pos::row_background(row, true), (pos::Ink{Tone::Overlay, 0.08F}));
  row.selected = true;
  // Selection shows without the pointer and is stronger than hover, 0.12 against 0.08.
  EXPECT_EQ(pos::row_background(row, false), (pos::Ink{Tone::Overlay, 0.12F}));
  row.clickable = false;  // funding, spot and account rows never light up
  // The row is still selected here, so being unclickable outranks both selection and hover.
  EXPECT_EQ(pos::row_background(row, true), pos::Ink{});
  EXPECT_EQ(pos::kRowBorder, (pos::Ink{Tone::Line, 0.45F}));

  const pos::NoteLook empty = pos::empty_note("全部时间 暂无成交记录");
  EXPECT_TRUE(empty.fill);
  EXPECT_EQ(empty.size_px, 14.0F);
  EXPECT_EQ(empty.font, pos::CellFont::Default);
  const pos::NoteLook summary = pos::summary_note("x");
  EXPECT_FALSE(summary.fill);
  EXPECT_EQ(summary.size_px, 12.0F);
  EXPECT_EQ(summary.font, pos::CellFont::Plex);
  EXPECT_EQ(summary.tone, Tone::Muted);
  EXPECT_EQ(pos::summary_toolbar(3, "t").id, "sm-summary-toolbar-3");

  // The picker box shows only on Custom, and only once the picker exists.
  const pos::DateRange range{100, 106};
  EXPECT_FALSE(pos::history_toolbar(pos::PositionsTimeRange::Week, range, false, {}, 110, "s").picker);
  EXPECT_FALSE(pos::history_toolbar(pos::PositionsTimeRange::Custom, std::nullopt, false, {}, 110, "s").picker);
  const auto t = pos::history_toolbar(pos::PositionsTimeRange::Custom, range, true, {}, 110, "s");
  ASSERT_TRUE(t.picker);
  EXPECT_TRUE(t.picker->months.has_value());
  // The presets are indexed by the enum's value, and Custom is 5.
  EXPECT_EQ(t.presets[5].border, pos::Ink{Tone::Gold});
  EXPECT_EQ(t.presets[0].border, pos::Ink{Tone::Line});
  EXPECT_EQ(t.summary.text, "s");

  EXPECT_EQ(pos::qty_with_coin(1.5, "BTC"), "1.5 BTC");
}

TEST(PositionsCells, HistorySummaryText) {
  constexpr std::uint64_t kMar7 = 1'741'305'600'000;  // 2025-03-07 08:00 UTC+8
  constexpr std::uint64_t kMar9 = kMar7 + 2 * 86'400'000;
  data::SmartMoneySnapshot s;
  s.history_state = data::kHistoryComplete;
  EXPECT_EQ(pos::history_summary_text("全部", s, std::nullopt),
            "全部 · 本地 尚无成交数据 / 0笔原始成交 · 持续缓存 · 历史已同步，实时更新中");
  // Without a covered start the incomplete-range note never shows.
  EXPECT_EQ(pos::history_summary_text("p", s, 1),
            "p · 本地 尚无成交数据 / 0笔原始成交 · 持续缓存 · 历史已同步，实时更新中");

  s.account.first_order_ms = kMar7;
  s.account.last_order_ms = kMar9;
  // The three sources of the fill count differ on purpose: 3 raw, 1 stored fill and 5 ids. The
  // texts below show 5, the largest.
  s.raw_fill_count = 3;
  s.fills.insert_or_assign(1, {});
  s.fill_ids = {1, 2, 3, 4, 5};
  struct Case {
    std::uint8_t state;
    std::optional<std::uint64_t> start;
    const char* want;
  };
  // The second row starts exactly on the first covered millisecond and shows the paused text. The
  // third starts one millisecond earlier and gets the incomplete-range text.
  const Case cases[] = {
      {data::kHistoryLoading, std::nullopt,
       "p · 本地 2025-03-07 ~ 2025-03-09 / 5笔原始成交 · 持续缓存 · 更早数据持续加载中"},
      {data::kHistoryPaused, kMar7,
       "p · 本地 2025-03-07 ~ 2025-03-09 / 5笔原始成交 · 持续缓存 · 历史续载暂停，刷新后重试"},
      {7, kMar7 - 1,
       "p · 本地 2025-03-07 ~ 2025-03-09 / 5笔原始成交 · 持续缓存 · 所选范围早于当前本地覆盖，结果暂不完整"},
  };
  for (const auto& c : cases) {
    s.history_state = c.state;
    // The cast prints the state as a number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(pos::history_summary_text("p", s, c.start), c.want) << int(c.state);
  }

  // The fill-id set counts only without a pinned run's facts.
  s.analysis.emplace();
  // With an analysis present the 5 ids drop out, leaving the larger of 3 raw and 1 stored.
  EXPECT_EQ(pos::local_fill_count(s), 3u);
  s.fills.insert_or_assign(2, {});
  s.fills.insert_or_assign(3, {});
  s.fills.insert_or_assign(4, {});
  // Four stored fills now exceed the raw count of 3.
  EXPECT_EQ(pos::local_fill_count(s), 4u);
}

TEST(PositionsCells, PickerClicksRepaintAndUseTheHostDay) {
  using namespace positions_testing;
  auto host = std::make_shared<FakePositionsHost>();
  host->write_book({SmartAddress::make(kW1, "one")}, kW1);
  auto model = pos::PositionsModel::create(host);
  // A reference to the model's live state, so the checks below see each change without asking for
  // it again.
  const auto& st = model->state();
  // Derived from the host's clock, so the test doesn't depend on the day it is run.
  const pos::DayNumber today = pos::day_of_ms(host->wall_ms());
  EXPECT_EQ(model->today(), today);

  model->set_time_range(pos::PositionsTimeRange::Custom);
  model->set_list_offset(pos::SmartMoneyTab::Fills, 480);
  EXPECT_EQ(st.scroll_handles[4].offset_px, 480);

  int repaints = host->repaints;
  model->toggle_date_calendar();
  EXPECT_TRUE(st.calendar_open);
  // The increment keeps the expected count in step, proving exactly one repaint per click.
  EXPECT_EQ(host->repaints, ++repaints);
  model->move_date_calendar(-1);
  EXPECT_EQ(host->repaints, ++repaints);
  // A month outside the dates the picker can write changes nothing and repaints nothing.
  model->move_date_calendar(std::int64_t{1} << 40);
  // 2^40 months lies far beyond the last accepted year, so the move is refused and the count
  // stays.
  EXPECT_EQ(host->repaints, repaints);
  model->jump_date_calendar_to_today();
  EXPECT_EQ(st.calendar_month, pos::first_of_month(today));
  // Two picks make a range: the first sets the start and returns the Fills list to the top, the
  // second sets the end and closes the popup.
  model->select_calendar_day(today - 3);
  EXPECT_EQ(st.date_calendar, (pos::DateRange{today - 3, std::nullopt}));
  EXPECT_EQ(st.scroll_handles[4].offset_px, 0);
  model->select_calendar_day(today);
  EXPECT_EQ(st.date_calendar, (pos::DateRange{today - 3, today}));
  EXPECT_FALSE(st.calendar_open);

  // Read afresh, because the jump and the two picks above also went through the model without
  // their repaints being counted.
  repaints = host->repaints;
  model->close_calendar_on_outside_release();  // already closed: nothing
  EXPECT_EQ(host->repaints, repaints);
  model->toggle_date_calendar();
  model->close_calendar_on_outside_release();
  EXPECT_FALSE(st.calendar_open);
  // One repaint for opening and one for the close that took effect.
  EXPECT_EQ(host->repaints, repaints + 2);

  // Both ends count, so today - 6 to today is seven days.
  model->select_calendar_preset(today - 6, today);
  EXPECT_EQ(st.date_calendar, (pos::DateRange{today - 6, today}));
  model->clear_calendar_range();
  EXPECT_EQ(st.date_calendar, pos::DateRange{});
}

}  // namespace
