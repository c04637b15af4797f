#include <cstdlib>
#include <future>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io_testing/json_io_testing.hpp>
#include <qt_testing/paint_count.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_data_asio.hpp>
#include <quillmarch/market_favorites.hpp>
#include <quillmarch/market_table_view.hpp>
#include <quillmarch/sidebar_drag.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <ui_table/table_view.hpp>

namespace {

namespace mt = quillmarch::market_table;
namespace md = quillmarch::market_data;
namespace cfg = quillmarch::config;

// Answers the first fetch with fixed rows; no live updates, no icons.
struct FixedSources : mt::MarketTableSources {
  mt::TaskHandle fetch_perps(std::function<void(RowsAnswer)> done) override {
    md::MarketRows rows;
    for (const char* n : {"BTC", "ETH", "SOL"}) {
      md::MarketRow r;
      r.name = n;
      r.provider = "vorn";
      r.mark = 10;
      r.day_volume = n[0];
      rows.push_back(r);
    }
    done(std::move(rows));
    return nullptr;
  }
  mt::TaskHandle market_updates(std::function<void(md::MarketWsUpdate)>, std::function<void()>) override {
    return std::make_shared<int>(0);
  }
  void invalidate_universe() override {}
  mt::TaskHandle request_icons(const std::vector<std::string>&, int, std::function<void()>) override {
    return std::make_shared<int>(0);
  }
  bool logo_loaded(std::string_view) override { return true; }
};

// The settings and favourites of a test of its own, in a fresh directory, both reset again at
// its end.
struct TableHome {
  TableHome() {
    ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
    cfg::detail::reset_store_for_tests();
    quillmarch::market_favorites::detail::reset_for_tests();
  }
  ~TableHome() {
    cfg::detail::reset_store_for_tests();
    quillmarch::market_favorites::detail::reset_for_tests();
  }
  TableHome(const TableHome&) = delete;
  TableHome& operator=(const TableHome&) = delete;
  testkit::TempDir tmp;
};

// The table over FixedSources in English, 900 x 400 and shown, in its own settings home.
struct ShownTable {
  ShownTable() {
    view.resize(900, 400);
    view.show();
  }
  TableHome home;
  bool english = (quillmarch::set_locale("en"), true);
  mt::MarketTableView view{std::make_unique<FixedSources>()};
};

TEST(MarketTableView, LoadsSelectsStarsAndChoosesColumns) {
  qt_testing::app();
  ShownTable table_home;
  auto& view = table_home.view;
  view.render();
  EXPECT_EQ(view.status_text().toStdString(), "3 contracts · just now");
  auto* table = view.findChild<ui_table::TableView*>("market-table");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(view.model().table()->row_count(), 3u);
  EXPECT_EQ(view.model().table()->shown()[0].name, "SOL");  // volume descending
  QImage img(table->size(), QImage::Format_ARGB32);
  table->render(&img);

  auto drags = std::make_shared<quillmarch::sidebar_drag::DragStates>();
  view.set_drag_states(drags);
  std::vector<std::string> picked;
  auto sub = view.market_selected.subscribe([&](const md::MarketSel& s) { picked.push_back(s.coin); });
  const int row1_y = table->header_height() + table->row_height() + 5;
  QTest::mouseClick(table, Qt::LeftButton, {}, QPoint(100, row1_y));  // the symbol column
  EXPECT_EQ(picked, std::vector<std::string>{"ETH"});
  EXPECT_EQ(drags->market.phase, quillmarch::sidebar_drag::Phase::Idle);  // a click is no drag
  EXPECT_NE(drags->market.window, 0u);                                    // but the press was seen
  QTest::mouseClick(table, Qt::LeftButton, {}, QPoint(10, row1_y));       // the star
  EXPECT_EQ(cfg::favorites(), std::vector<std::string>{"ETH"});
  EXPECT_EQ(picked.size(), 1u);

  // Favourites tab, then a search that matches nothing: the empty states.
  auto* fav_tab = view.findChild<QToolButton*>("market-tab-1");
  ASSERT_NE(fav_tab, nullptr);
  QTest::mouseClick(fav_tab, Qt::LeftButton);
  view.render();
  EXPECT_EQ(view.model().table()->row_count(), 1u);
  view.model().set_filter("zz");
  view.render();
  auto* title = view.findChild<QLabel*>("market-empty-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text().toStdString(), "No coins match “zz”");

  // The column chooser: 13 rows; hiding "Mark" narrows the table and is stored.
  auto* cols = view.findChild<QToolButton*>("market-columns-button");
  ASSERT_NE(cols, nullptr);
  QTest::mouseClick(cols, Qt::LeftButton);
  auto* popover = view.findChild<QWidget*>("market-cols-popover");
  ASSERT_NE(popover, nullptr);
  EXPECT_NE(popover->findChild<QWidget*>("market-col-row-12"), nullptr);
  auto* mark_toggle = popover->findChild<QToolButton*>("market-col-visible-1");
  ASSERT_NE(mark_toggle, nullptr);
  EXPECT_EQ(mark_toggle->text().toStdString(), "✓");
  const auto before = view.model().table()->column_count();
  QTest::mouseClick(mark_toggle, Qt::LeftButton);
  EXPECT_EQ(view.model().table()->column_count(), before - 1);
  ASSERT_TRUE(cfg::market_visible_columns());
  EXPECT_EQ(cfg::market_visible_columns()->size(), 12u);
  popover->hide();
}

// A render whose picture would be the last one's paints nothing; a change to a shown price, to
// the icons, the language's titles or the selection paints again, and the paint shows it.
TEST(MarketTableView, RepaintsOnlyWhenWhatItShowsChanges) {
  qt_testing::app();
  ShownTable table_home;
  auto& view = table_home.view;
  auto* table = view.findChild<ui_table::TableView*>("market-table");
  ASSERT_NE(table, nullptr);
  qt_testing::PaintCount count;
  table->installEventFilter(&count);
  auto paints_after_render = [&] {
    count.paints = 0;
    view.render();
    QApplication::processEvents();
    return count.paints;
  };
  auto picture = [&] {
    QImage img(table->size(), QImage::Format_ARGB32);
    table->render(&img);
    return img;
  };
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  paints_after_render();
  const QImage before = picture();
  EXPECT_EQ(paints_after_render(), 0);
  EXPECT_EQ(paints_after_render(), 0);

  auto* model = view.model().table();
  for (auto& r : model->rows())
    if (r.name == "ETH") r.mark = 12.5;
  model->rebuild();
  EXPECT_GE(paints_after_render(), 1);
  EXPECT_NE(picture(), before);
  EXPECT_EQ(paints_after_render(), 0);

  quillmarch::set_locale("zh-CN");
  count.paints = 0;
  view.redraw_texts();
  QApplication::processEvents();
  EXPECT_GE(count.paints, 1);
  quillmarch::set_locale("en");
  view.redraw_texts();

  QTest::mouseClick(table, Qt::LeftButton, {}, QPoint(300, table->header_height() + 5));
  QApplication::processEvents();
  EXPECT_EQ(table->selected_row(), std::optional<std::size_t>(0));
  paints_after_render();
  EXPECT_EQ(paints_after_render(), 0);
}

// Records where each paint of the table was asked for.
struct PaintRegions : QObject {
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(e)->region());
    return false;
  }
  std::vector<QRegion> regions;
};

// A live price change repaints the changed cells and their margins only, and the window then
// shows what a paint of the whole table shows.
TEST(MarketTableView, ALivePriceRepaintsItsCellsOnly) {
  qt_testing::app();
  ShownTable table_home;
  auto& view = table_home.view;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.render();
  QApplication::processEvents();
  auto* table = view.findChild<ui_table::TableView*>("market-table");
  ASSERT_NE(table, nullptr);
  PaintRegions seen;
  table->installEventFilter(&seen);

  auto* model = view.model().table();
  ASSERT_EQ(model->shown()[2].name, "BTC");  // volume descending: SOL, ETH, BTC
  for (auto& r : model->rows())
    if (r.name == "BTC") r.mark = 12.5;
  model->rebuild();
  view.render();
  QApplication::processEvents();
  ASSERT_FALSE(seen.regions.empty());
  QRegion painted;
  for (const auto& r : seen.regions) painted += r;
  const int sol_row_bottom = table->header_height() + table->row_height() - 1;
  EXPECT_FALSE(painted.intersects(QRect(0, 0, table->width(), sol_row_bottom - 16)));  // header, SOL
  EXPECT_LT(painted.boundingRect().width(), table->width() / 2);

  const QImage shown =
      view.screen()->grabWindow(view.winId()).toImage().copy(QRect(table->mapTo(&view, QPoint(0, 0)), table->size()));
  QImage whole(table->size(), QImage::Format_ARGB32);
  table->render(&whole);
  EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), whole.convertToFormat(QImage::Format_RGB32));
}

// The header titles of every column after a language switch, both ways: a table made in
// Chinese shows the English titles after "EN", one made in English the Chinese after "中".
TEST(MarketTableView, HeaderTitlesFollowTheLanguage) {
  qt_testing::app();
  TableHome home;
  const auto titles = [](mt::MarketTableView& view) {
    std::vector<std::string> out;
    const auto* table = view.model().table();
    for (std::size_t i = 0; i < table->column_count(); ++i) out.push_back(table->header_cell(i).text);
    return out;
  };
  const auto expected = [](mt::MarketTableView& view) {
    std::vector<std::string> out;
    for (const auto& c : view.model().table()->columns())
      out.push_back(c.key == "fav" ? "" : quillmarch::t(c.key == "name" ? "m_name" : "m_" + c.key));
    return out;
  };
  for (const auto& [made_in, switched_to] : {std::pair{"zh-CN", "en"}, std::pair{"en", "zh-CN"}}) {
    SCOPED_TRACE(made_in);
    quillmarch::set_locale(made_in);
    mt::MarketTableView view(std::make_unique<FixedSources>());
    view.resize(900, 400);
    view.show();
    view.render();
    ASSERT_EQ(view.model().table()->column(1).key, "idx");
    EXPECT_EQ(view.model().table()->header_cell(1).text, std::string(made_in) == "en" ? "#" : "序");
    quillmarch::set_locale(switched_to);
    view.redraw_texts();
    EXPECT_EQ(view.model().table()->header_cell(1).text, std::string(switched_to) == "en" ? "#" : "序");
    EXPECT_EQ(titles(view), expected(view));
  }
  quillmarch::set_locale("en");
}

}  // namespace

namespace {

// The live market list against a loopback information endpoint; live updates and icon
// downloads stay fake so nothing leaves the machine.
struct LiveListSources : mt::MarketTableSources {
  std::unique_ptr<mt::MarketTableSources> live = mt::live_sources();
  mt::TaskHandle fetch_perps(std::function<void(RowsAnswer)> done) override {
    return live->fetch_perps(std::move(done));
  }
  mt::TaskHandle market_updates(std::function<void(md::MarketWsUpdate)>, std::function<void()>) override {
    return std::make_shared<int>(0);
  }
  void invalidate_universe() override { live->invalidate_universe(); }
  mt::TaskHandle request_icons(const std::vector<std::string>&, int, std::function<void()>) override {
    return std::make_shared<int>(0);
  }
  bool logo_loaded(std::string_view) override { return true; }
};

TEST(MarketTableView, LiveListAgainstLoopbackExchange) {
  qt_testing::app();
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  cfg::detail::reset_store_for_tests();
  quillmarch::set_locale("en");
  testkit::HttpServer http;
  const std::string meta = boost::json::serialize(*json_io_testing::fixture_response("meta_and_asset_ctxs.json"));
  const std::string spot = boost::json::serialize(*json_io_testing::fixture_response("spot_meta_and_asset_ctxs.json"));
  http.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.body == R"({"type":"perpDexs"})") return testkit::HttpReply::json("[null]");
    if (r.body == R"({"type":"metaAndAssetCtxs"})") return testkit::HttpReply::json(meta);
    if (r.body == R"({"type":"perpConciseAnnotations"})") return testkit::HttpReply::json("[]");
    if (r.body == R"({"type":"spotMetaAndAssetCtxs"})") return testkit::HttpReply::json(spot);
    return testkit::HttpReply::text("no", 500);
  });
  ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
  // Each load also refreshes the spot pairs, detached, unless they loaded within the last
  // minutes. Loading them here first keeps the view's loads from leaving a detached refresh
  // behind that would reach for the default endpoint once the loopback one is gone.
  std::promise<void> spot_loaded;
  quillmarch::feed_runtime::spawn([&]() -> boost::asio::awaitable<void> {
    co_await md::ensure_spot_market_registry(hl_common::Network::Mainnet);
    spot_loaded.set_value();
  });
  ASSERT_EQ(spot_loaded.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  {
    mt::MarketTableView view(std::make_unique<LiveListSources>());
    view.model().refresh();  // not the cached universe of an earlier test
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().status_state() != 0; }, 10000));
    EXPECT_EQ(view.model().status_state(), 1) << view.model().status_text();
    ASSERT_GT(view.model().table()->row_count(), 0u);
    EXPECT_EQ(view.model().table()->shown()[0].name, "APT");  // the largest day volume of the recording
  }
  ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
  cfg::detail::reset_store_for_tests();
}

}  // namespace
