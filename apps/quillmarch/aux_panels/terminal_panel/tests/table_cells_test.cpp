// Every table-like panel's cells, as its header and rows draw them, at widths from a wide tile
// down to the panel's minimum and below: no two cells of a row ever overlap, and once a panel is
// at least its minimum wide every cell lies inside it. (Here, with the terminal, because this
// family sits above every other table panel's.)
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <QRect>

#include <gtest/gtest.h>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/audit_panel.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/dom_ladder_panel.hpp>
#include <quillmarch/funding_panel_view.hpp>
#include <quillmarch/liquidations_panel_view.hpp>
#include <quillmarch/market_table_view.hpp>
#include <quillmarch/orderbook_live.hpp>
#include <quillmarch/terminal_panel.hpp>
#include <quillmarch/trades_panel_view.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_table/table_view.hpp>

namespace {

namespace ol = quillmarch::orderbook_live;
namespace mt = quillmarch::market_table;

std::vector<QRect> rects_of(const quillmarch::panel_rows::CellSpans& spans) {
  std::vector<QRect> out;
  for (std::size_t i = 0; i < spans.size(); ++i) out.emplace_back(spans[i].x, 0, spans[i].width, 18);
  return out;
}

template <class Spans>
std::vector<QRect> rects_of_array(const Spans& spans) {
  std::vector<QRect> out;
  for (const auto& s : spans) out.emplace_back(s.x, 0, s.width, 18);
  return out;
}

std::vector<QRect> book_rects(const ol::Columns& columns, int width) {
  const ol::LevelCells c = ol::level_cells(columns, static_cast<float>(width) - 2 * ol::kBookPad);
  std::vector<QRect> out;
  for (const ol::LevelCell& cell : {c.price, c.delta, c.size, c.sum})
    if (cell.w > 0)
      out.emplace_back(static_cast<int>(ol::kBookPad + cell.x), 0, static_cast<int>(cell.w),
                       static_cast<int>(ol::kRowHeight));
  return out;
}

// A market list that never loads: the table shows its columns with no rows.
struct NoMarkets : mt::MarketTableSources {
  mt::TaskHandle fetch_perps(std::function<void(RowsAnswer)>) override { return std::make_shared<int>(0); }
  mt::TaskHandle market_updates(std::function<void(quillmarch::market_data::MarketWsUpdate)>,
                                std::function<void()>) override {
    return std::make_shared<int>(0);
  }
  void invalidate_universe() override {}
  mt::TaskHandle request_icons(const std::vector<std::string>&, int, std::function<void()>) override {
    return std::make_shared<int>(0);
  }
  bool logo_loaded(std::string_view) override { return true; }
};

struct Kind {
  const char* name;
  int min_width;
  // The cells of one row laid out `width` wide.
  std::function<std::vector<QRect>(int width)> cells;
  // The table scrolls its own columns at any width (no minimum to hold them inside).
  bool scrolls_itself = false;
};

TEST(TableCells, NoTwoCellsOverlapAtAnyWidth) {
  qt_testing::app();
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  quillmarch::config::detail::reset_store_for_tests();

  mt::MarketTableView market(std::make_unique<NoMarkets>());
  market.resize(960, 400);
  market.show();
  market.render();
  auto* table = market.findChild<ui_table::TableView*>("market-table");
  ASSERT_NE(table, nullptr);

  ol::Columns all_book;
  ol::Columns no_delta;
  no_delta.delta = false;
  ol::Columns no_sum;
  no_sum.sum = false;
  const Kind kinds[] = {
      {"trades", quillmarch::trades_panel::min_row_width(),
       [](int w) { return rects_of(quillmarch::trades_panel::cell_spans(w)); }},
      {"funding", quillmarch::funding_panel::min_row_width(),
       [](int w) { return rects_of(quillmarch::funding_panel::cell_spans(w)); }},
      {"liquidations", quillmarch::liquidations_panel::min_row_width(),
       [](int w) { return rects_of(quillmarch::liquidations_panel::cell_spans(w)); }},
      {"order book", static_cast<int>(ol::min_book_width(all_book)), [&](int w) { return book_rects(all_book, w); }},
      {"order book without delta", static_cast<int>(ol::min_book_width(no_delta)),
       [&](int w) { return book_rects(no_delta, w); }},
      {"order book without sum", static_cast<int>(ol::min_book_width(no_sum)),
       [&](int w) { return book_rects(no_sum, w); }},
      {"depth ladder", quillmarch::dom_ladder_panel::min_row_width(),
       [](int) { return rects_of(quillmarch::dom_ladder_panel::cell_spans()); }},
      {"audit log", quillmarch::audit_panel::min_row_width(),
       [](int w) {
         auto r = rects_of_array(quillmarch::audit_panel::cell_spans(w));
         std::erase_if(r, [](const QRect& c) { return c.width() == 0; });  // an error cell with no room
         return r;
       }},
      {"terminal", quillmarch::terminal_panel::min_line_width(),
       [](int w) { return rects_of_array(quillmarch::terminal_panel::cell_spans(w)); }},
      {"market table", 0,
       [&](int w) {
         table->resize(w, 300);
         std::vector<QRect> out;
         for (std::size_t i = 0;; ++i) {
           const auto [x, cw] = table->column_span(i);
           if (cw <= 0) break;
           out.emplace_back(x, 0, cw, 28);
         }
         return out;
       },
       true},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::vector<int> widths = {960, 640, 560, 480, 420, 360, 320, 300, 262, 243, 200, 160, 120, 80};
    widths.push_back(kind.min_width);
    widths.push_back(kind.min_width - 1);
    widths.push_back(kind.min_width + 1);
    for (const int panel_width : widths) {
      if (panel_width <= 0) continue;
      SCOPED_TRACE(panel_width);
      // A panel narrower than its minimum lays its rows out at the minimum and scrolls them.
      const int laid = kind.scrolls_itself ? panel_width : std::max(panel_width, kind.min_width);
      for (const int width : {laid, panel_width}) {
        const std::vector<QRect> cells = kind.cells(width);
        ASSERT_GE(cells.size(), 3u);
        for (std::size_t i = 0; i < cells.size(); ++i) {
          EXPECT_GT(cells[i].width(), 0) << "cell " << i << " at " << width;
          for (std::size_t j = i + 1; j < cells.size(); ++j)
            EXPECT_FALSE(cells[i].intersects(cells[j])) << "cells " << i << " and " << j << " at " << width;
        }
      }
      if (kind.scrolls_itself) continue;
      for (const QRect& c : kind.cells(laid)) {
        EXPECT_GE(c.left(), 0);
        EXPECT_LE(c.right(), laid - 1);
      }
    }
  }
}

}  // namespace
