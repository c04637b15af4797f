/*
 * Exercises the Qt view over the panel model: buttons, settings, grouping menu, market drops, and
 * the alignment of the column titles with the book. Widgets are found by object name and clicked,
 * and the result is read from button texts or from the view's model. Books reach the view through
 * the sinks that the fake sources keep, where the last sink belongs to the current subscription.
 * The layout test also shows the window and runs the event loop, since it measures real widths and
 * scroll ranges.
 */
#include <cmath>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/drawn_cells.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/orderbook_live_view.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_testing.hpp>

namespace {

namespace ol = quillmarch::orderbook_live;
using quillmarch::panel_rows::FlatButton;

// Keeps the book sinks alone. Trades and registry callbacks are discarded, so neither heat nor
// renames can arrive during these tests.
struct QuietBookSources : ol::BookSources {
  std::vector<BookSink> sinks;
  ol::TaskHandle book(const std::string&, std::optional<ol::L2BookOptions>, BookSink sink) override {
    sinks.push_back(std::move(sink));
    return std::make_shared<int>(0);
  }
  ol::TaskHandle trades(const std::string&, TradesSink) override { return std::make_shared<int>(0); }
  ol::TaskHandle registry(std::function<void()>) override { return nullptr; }
  std::string display_name(const std::string& coin) override { return coin; }
};

// The lookup needs both the name and the FlatButton type to match; otherwise findChild gives null
// and the call to text() is invalid.
QString button_text(const QWidget& w, const char* name) { return w.findChild<FlatButton*>(name)->text(); }

TEST(LiveBookView, ButtonsMenuChipsAndDrops) {
  // Qt needs its application object before any widget is constructed, so this comes ahead of the
  // view.
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  auto sources = std::make_shared<QuietBookSources>();
  ol::OrderbookLiveView view(sources);
  view.resize(320, 480);
  EXPECT_EQ(button_text(view, "ob-pg-popover"), "PG 0.1 ▾");
  EXPECT_EQ(button_text(view, "ob-quote"), "COIN");
  EXPECT_EQ(view.status_text(), "connecting…");
  EXPECT_EQ(view.findChild<QWidget*>("ob-name")->property("text").toString(), "BTC");

  auto* settings = view.findChild<QWidget*>("ob-settings");
  // The view is never shown here, so plain isVisible() would be false throughout. isVisibleTo asks
  // whether the widget would appear if the view did.
  EXPECT_FALSE(settings->isVisibleTo(&view));
  view.toggle_settings();
  EXPECT_TRUE(settings->isVisibleTo(&view));
  EXPECT_EQ(button_text(view, "ob-set-heat"), "1m");
  EXPECT_EQ(button_text(view, "ob-set-cmap"), "Bookmap");
  EXPECT_EQ(button_text(view, "ob-set-round-dp"), "5");
  EXPECT_TRUE(view.findChild<FlatButton*>("ob-set-round-dp")->isVisibleTo(&view));
  EXPECT_EQ(button_text(view, "ob-col-delta"), "Delta");
  view.findChild<FlatButton*>("ob-col-size")->click();
  EXPECT_FALSE(view.model().columns().size);
  view.findChild<FlatButton*>("ob-set-cmap")->click();
  EXPECT_EQ(button_text(view, "ob-set-cmap"), "Viridis");

  // USD hides the decimals control.
  view.findChild<FlatButton*>("ob-quote")->click();
  EXPECT_EQ(button_text(view, "ob-quote"), "USD");
  EXPECT_FALSE(view.findChild<FlatButton*>("ob-set-round-dp")->isVisibleTo(&view));

  // The menu is only built, not opened, so its actions can be triggered without a popup waiting
  // for input.
  QMenu* menu = view.build_pg_menu();
  EXPECT_EQ(menu->objectName(), "ob-pg-menu");
  ASSERT_EQ(menu->actions().size(), 7);
  EXPECT_EQ(menu->actions()[0]->text(), "✓  0.1");
  EXPECT_EQ(menu->actions()[6]->text(), "    10.0");
  // Entry 3 is the 1.0 step; choosing it regroups the book, which opens the second subscription
  // counted below.
  menu->actions()[3]->trigger();
  EXPECT_EQ(view.model().pg_index(), 3u);
  EXPECT_EQ(sources->sinks.size(), 2u);
  EXPECT_EQ(button_text(view, "ob-pg-popover"), "PG 1.0 ▾");

  // A book paints through the Qt sink; the size of the image is all this checks.
  sources->sinks.back()({{"BTC", hl_wss_l2book::WsBook{"BTC", {{{"100.0", "1", 1}}, {{"101.0", "2", 1}}}, 9}}});
  EXPECT_EQ(view.model().bid_rows().size(), 1u);
  QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  view.render(&img);
  EXPECT_FALSE(img.isNull());

  // Text that doesn't decode as a drag payload is refused with false, while the encoded market
  // below switches both coin and size decimals.
  EXPECT_FALSE(view.drop_symbol("not a payload"));
  EXPECT_TRUE(view.drop_symbol(quillmarch::market_table::encode_drag({{"ETH", "vorn", 4, false}, "ETH"})));
  EXPECT_EQ(view.model().coin(), "ETH");
  EXPECT_EQ(view.model().sz_decimals(), 4u);
  view.deliver_market({"SOL", "vorn", 2, false});
  EXPECT_EQ(view.model().coin(), "SOL");
}

// The titles draw into the book's laid-out cells. A book narrower than its cells scrolls them
// sideways, the titles with it; an empty one keeps its text in view.
TEST(LiveBookView, NarrowBookScrollsItsCellsSidewaysUnderTheirTitles) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  auto sources = std::make_shared<QuietBookSources>();
  ol::OrderbookLiveView view(sources);
  view.resize(243, 480);
  view.show();
  // Layouts and scroll ranges settle only once the pending events have run, which is why this is
  // repeated after the book arrives.
  QApplication::processEvents();
  auto* scroll = view.findChild<QScrollArea*>("ob-book-scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);  // nothing but the empty text
  sources->sinks.back()({{"BTC", hl_wss_l2book::WsBook{"BTC", {{{"100.0", "1", 1}}, {{"101.0", "2", 1}}}, 9}}});
  QApplication::processEvents();
  // Rounded up because widget widths are whole pixels and truncating could leave the cells short
  // of their minimum.
  const int min = static_cast<int>(std::ceil(ol::min_book_width(view.model().columns())));
  EXPECT_GE(view.book_area()->width(), min);
  EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
  auto* titles = view.findChild<QWidget*>("ob-titles");
  ASSERT_NE(titles, nullptr);
  // Both ends of the scroll range are tried, so titles that stayed put while the book moved would
  // fail at the second.
  for (const int shift : {0, scroll->horizontalScrollBar()->maximum()}) {
    SCOPED_TRACE(shift);
    scroll->horizontalScrollBar()->setValue(shift);
    // Uses the width of the whole scrolled area rather than the visible part, since that is the
    // width the rows are laid out in.
    const ol::LevelCells c =
        ol::level_cells(view.model().columns(), static_cast<float>(view.book_area()->width()) - 2 * ol::kBookPad);
    // Scrolling right by the shift moves each title left by as much. The delta and size titles end
    // kCellPad short of their cells, while price and sum use the full width.
    const std::vector<std::pair<int, int>> want = {
        {static_cast<int>(ol::kBookPad + c.price.x) - shift, static_cast<int>(c.price.w)},
        {static_cast<int>(ol::kBookPad + c.delta.x) - shift, static_cast<int>(c.delta.w - ol::kCellPad)},
        {static_cast<int>(ol::kBookPad + c.size.x) - shift, static_cast<int>(c.size.w - ol::kCellPad)},
        {static_cast<int>(ol::kBookPad + c.sum.x) - shift, static_cast<int>(c.sum.w)}};
    EXPECT_EQ(quillmarch::panel_testing::spans_of(quillmarch::panel_testing::drawn_cells(titles)), want);
  }
}

}  // namespace
