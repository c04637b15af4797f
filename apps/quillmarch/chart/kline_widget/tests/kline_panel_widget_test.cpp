// The chart panel as a Qt widget over the fake feeds: regions, event translation, the menu,
// the price-axis pill, the text editor and drops.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_canvas.hpp>
#include <quillmarch/kline_input.hpp>
#include <quillmarch/kline_widget.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/market_drag.hpp>
#include <testkit/temp_dir.hpp>

#include "frame_fixture.hpp"

namespace {

namespace kp = quillmarch::kline_panel;
namespace kw = quillmarch::kline_widget;
namespace kd = quillmarch::kline_draw;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FakeStores;

void pump(int ms = 0) {
  QElapsedTimer t;
  t.start();
  do QApplication::processEvents(QEventLoop::AllEvents, 5);
  while (t.elapsed() < ms);
}

struct WidgetFakeAlerts final : kw::ChartAlerts {
  std::vector<double> prices;
  std::expected<void, std::string> add_full(std::string, kw::AlertOp, double price, std::optional<std::string>,
                                            std::optional<std::uint64_t>, std::optional<std::string>,
                                            std::optional<std::string>) override {
    prices.push_back(price);
    return {};
  }
};

class KlinePanelWidgetTest : public ::testing::Test {
 protected:
  testkit::TempDir tmp_;
  FakeFeeds* feeds_ = nullptr;
  FakeStores* stores_ = nullptr;
  std::unique_ptr<kw::KlineChartPanel> panel_;

  void SetUp() override {
    qt_testing::app();
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    quillmarch::config::detail::reset_store_for_tests();
    quillmarch::set_locale("en");
    auto feeds = std::make_unique<FakeFeeds>();
    auto stores = std::make_unique<FakeStores>();
    feeds_ = feeds.get();
    stores_ = stores.get();
    panel_ = std::make_unique<kw::KlineChartPanel>(std::move(feeds), std::move(stores));
    panel_->resize(1100, 800);
    panel_->show();
    pump();
  }
  void TearDown() override {
    panel_.reset();
    quillmarch::config::detail::reset_store_for_tests();
  }

  kp::KlinePanel& model() { return panel_->model(); }
  using kline_canvas_type = quillmarch::kline_canvas::KlineCanvas;
  kline_canvas_type* canvas() {
    return panel_->findChild<kline_canvas_type*>(QStringLiteral("kline-chart-interaction"));
  }

  template <class T = QWidget>
  T* child(const char* name) {
    return panel_->findChild<T*>(QString::fromLatin1(name));
  }

  // A snapshot of n bars through the live candle feed, then a paint.
  void feed(std::size_t n) {
    const auto& sub = FakeFeeds::live(feeds_->candle_subs);
    sub.sink(sub.coin, sub.interval,
             kp::CandleSnapshot{kline_panel_testing::flat_bars(1'700'000'000'000 / 900'000 * 900'000, 900'000, n), 1});
    paint();
  }
  void paint() {
    pump();
    canvas()->flush();
    panel_->sync_now();
  }

  QPointF canvas_point(double canvas_y, double x = 400) { return {x, canvas_y}; }

  void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
             Qt::MouseButtons buttons = Qt::LeftButton) {
    auto* c = canvas();
    QMouseEvent ev(type, pos, c->mapToGlobal(pos), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : buttons,
                   Qt::NoModifier);
    QApplication::sendEvent(c, &ev);
  }

  quillmarch::kline_layout::PaneLayout layout() {
    return quillmarch::kline_layout::compute(model().panes, canvas()->height());
  }
  double main_mid() {
    const auto l = layout();
    return l.price_top + l.price_height / 2;
  }
};

TEST_F(KlinePanelWidgetTest, RegionsFollowTheModel) {
  feed(300);
  for (const char* id : {"kline-readout", "kline-legend", "kline-toolbar", "kline-draw-rail", "kline-chart-interaction",
                         "kline-funding-mode", "kline-ma-legend-0", "kline-interval-3", "kline-style",
                         "kline-tool-draw_tool_trend", "kline-draw-delete"}) {
    auto* w = child(id);
    ASSERT_TRUE(w) << id;
    EXPECT_TRUE(w->isVisible()) << id;
  }
  EXPECT_FALSE(child("kline-replay-bar")->isVisible());
  // The readout names the market and shows the newest bar's close; the strip shows the status.
  EXPECT_EQ(child<QLabel>("kline-readout-name")->text(), "BTC");
  EXPECT_FALSE(panel_->status_text().isEmpty());

  // Switches hide their regions; a replay shows its bar.
  model().show_legend = false;
  model().show_draw_rail = false;
  model().enter_replay(250);
  paint();
  EXPECT_FALSE(child("kline-legend")->isVisible());
  EXPECT_FALSE(child("kline-draw-rail")->isVisible());
  EXPECT_TRUE(child("kline-replay-bar")->isVisible());
  EXPECT_EQ(panel_->status_text(), "Bar Replay — not live");
  child<QToolButton>("replay-fwd")->click();
  EXPECT_EQ(model().replay->cursor, 251u);
  child<QToolButton>("replay-exit")->click();
  paint();
  EXPECT_FALSE(model().replay);
  EXPECT_FALSE(child("kline-replay-bar")->isVisible());
}

TEST_F(KlinePanelWidgetTest, RailToolsDeleteAndWrap) {
  feed(300);
  auto* trend = child<QToolButton>("kline-tool-draw_tool_trend");
  trend->click();
  EXPECT_EQ(model().active_tool, kd::Tool::Trend);
  trend->click();
  EXPECT_EQ(model().active_tool, kd::Tool::Cursor);
  // The delete box: empty without a selection, a red cross that deletes with one.
  auto* del = child<QToolButton>("kline-draw-delete");
  EXPECT_TRUE(del->text().isEmpty());
  del->click();
  model().finish_shape(kd::HLine{100});
  paint();
  EXPECT_EQ(del->text(), QStringLiteral("✕"));
  EXPECT_EQ(del->toolTip(), "Delete selected");
  del->click();
  paint();
  EXPECT_TRUE(model().drawings.empty());
  EXPECT_TRUE(del->text().isEmpty());
  // A short panel continues the rail in a second column.
  auto* rail = child("kline-draw-rail");
  const int one = rail->width();
  panel_->resize(1100, 330);
  pump(50);
  EXPECT_GT(rail->width(), one);
  const auto* first = child("kline-tool-draw_tool_cursor");
  const auto* last = child("kline-tool-draw_tool_eraser");
  EXPECT_GT(last->x(), first->x());
  panel_->resize(1100, 800);
  pump(50);
  EXPECT_EQ(rail->width(), one);
}

TEST_F(KlinePanelWidgetTest, ToolbarWrapsOnANarrowPanelAndKeepsThePrivacyPlace) {
  feed(50);
  panel_->resize(2400, 800);
  pump(50);
  auto* bar = child("kline-toolbar");
  EXPECT_EQ(bar->height(), 30);  // one line
  const auto* first = child("kline-interval-0");
  const auto* privacy = child("kline-privacy-toggle");
  EXPECT_FALSE(privacy->isVisible());  // no rays: not drawn
  const QRect place = privacy->geometry();
  model().ray_position = quillmarch::kline_rays::RayPosition{"1", "100", std::nullopt, true};
  model().rebuild_rays();
  paint();
  EXPECT_TRUE(privacy->isVisible());
  EXPECT_EQ(privacy->geometry(), place);  // its neighbours do not move
  panel_->resize(360, 800);
  pump(50);
  EXPECT_GT(bar->height(), 40);
  EXPECT_GT(privacy->y(), first->y());
}

TEST_F(KlinePanelWidgetTest, FundingPillSwitchesTheDisplayMode) {
  feed(10);
  model().funding_rate = 0.0000125;
  paint();
  auto* pill = child<QLabel>("kline-funding-mode");
  const QString periodic = pill->text();
  EXPECT_TRUE(periodic.startsWith("F "));
  const auto mode = quillmarch::config::funding_rate_display();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(pill, &press);
  paint();
  EXPECT_NE(quillmarch::config::funding_rate_display(), mode);
  EXPECT_NE(pill->text(), periodic);
}

TEST_F(KlinePanelWidgetTest, OutsideTextStaysPlainText) {
  feed(10);
  model().display_name = "<b>evil</b>";
  model().status = "<img src=x>";
  paint();
  auto* name = child<QLabel>("kline-readout-name");
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  EXPECT_EQ(name->text(), "<b>evil</b>");
  for (auto* l : panel_->findChildren<QLabel*>()) {
    if (l->objectName().startsWith("kline") || l->objectName().startsWith("replay")) {
      EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    }
  }
}

TEST_F(KlinePanelWidgetTest, UserChangesReachTheLayoutOnce) {
  feed(50);
  int events = 0;
  auto sub = panel_->settings_changed.subscribe([&](bool) { ++events; });
  child<QToolButton>("kline-stats-toggle")->click();
  child<QToolButton>("kline-td-toggle")->click();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(child("kline-ma-legend-1"), &press);
  EXPECT_FALSE(model().ma_slots[1].visible);
  pump(150);
  EXPECT_EQ(events, 0);
  pump(450);
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(model().show_stats);
  EXPECT_FALSE(panel_->settings_snapshot().ma[1].visible);
  // Privacy is not a setting: no event.
  model().privacy = !model().privacy;
  panel_->sync_now();
  pump(500);
  EXPECT_EQ(events, 1);
}

TEST_F(KlinePanelWidgetTest, MenuFromARightPress) {
  feed(300);
  mouse(QEvent::MouseButtonPress, canvas_point(main_mid()), Qt::RightButton, Qt::RightButton);
  QMenu* menu = panel_->open_menu();
  ASSERT_TRUE(menu);
  QStringList texts;
  for (auto* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  ASSERT_EQ(texts.size(), 9);  // no alerts kept: copy only
  EXPECT_EQ(texts[0], "Bar Replay from here");
  EXPECT_EQ(texts[2], "Reset view");
  EXPECT_TRUE(texts[6].startsWith("Copy price "));
  EXPECT_EQ(texts[8], "Settings");
  ASSERT_TRUE(menu->actions()[8]->menu());
  EXPECT_EQ(menu->actions()[8]->menu()->actions().size(), 7);
  const QString price = texts[6].mid(QStringLiteral("Copy price ").size());
  menu->actions()[6]->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), price);
  paint();
  EXPECT_EQ(panel_->status_text(), "Copied " + price);
  menu->close();
  pump();

  // A sub-pane right click has neither alert nor copy, even with alerts kept.
  WidgetFakeAlerts alerts;
  panel_->set_alerts(&alerts);
  const auto l = layout();
  mouse(QEvent::MouseButtonPress, canvas_point(l.panes[0].plot_top + 5), Qt::RightButton, Qt::RightButton);
  menu = panel_->open_menu();
  ASSERT_TRUE(menu);
  for (auto* a : menu->actions()) {
    EXPECT_FALSE(a->text().startsWith("Copy"));
    EXPECT_FALSE(a->text().startsWith("Alert"));
  }
  menu->close();
  pump();
  panel_->set_alerts(nullptr);
}

// The open menu holds the pointer, so the chart hears no leave. Closed with the pointer off the
// chart, the crosshair and the readout stop following the bar under the press; closed over the
// chart, they stay until the next move.
TEST_F(KlinePanelWidgetTest, MenuClosedOffTheChartDropsTheHover) {
  feed(300);
  const QPointF at = canvas_point(main_mid());
  for (const bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "closed over the chart" : "closed off the chart");
    // The pointer's place as the platform knows it, away from where the menu opens.
    const QPoint off = canvas()->mapToGlobal(QPoint(-400, -400));
    QCursor::setPos(off);
    pump();
    mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
    QMenu* menu = panel_->open_menu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(model().hover_point);
    ASSERT_TRUE(model().hovered_bar);
    // Over the chart, beside the menu; or well off the chart.
    QCursor::setPos(inside ? canvas()->mapToGlobal(at.toPoint() - QPoint(100, 0)) : off);
    menu->close();
    pump(20);
    EXPECT_EQ(model().hover_point.has_value(), inside);
    EXPECT_EQ(model().hovered_bar.has_value(), inside);
  }
}

TEST_F(KlinePanelWidgetTest, PressesAndWheelAreTranslated) {
  feed(2000);
  // A double click in a pane header does nothing (the press before it toggles once).
  const auto l = layout();
  model().visible_bars = 60;
  model().sync_discrete_view();
  const bool expanded = model().panes[0].expanded;
  mouse(QEvent::MouseButtonDblClick, canvas_point(l.panes[0].top + 5));
  EXPECT_EQ(model().panes[0].expanded, expanded);
  EXPECT_EQ(model().visible_bars, 60);
  // A double click on the plot resets the view.
  mouse(QEvent::MouseButtonDblClick, canvas_point(main_mid()));
  EXPECT_EQ(model().visible_bars, 180);
  // One wheel notch is one line of 48 px.
  const float before = model().visible_bars;
  const QPointF at(500, main_mid());
  QWheelEvent wheel(at, canvas()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas(), &wheel);
  pump();
  EXPECT_NEAR(model().visible_bars, before * std::pow(0.9f, 48.0f / 50.0f), 0.01);
  // A pan drag ends when the button is released outside.
  mouse(QEvent::MouseButtonPress, canvas_point(main_mid(), 600));
  mouse(QEvent::MouseMove, canvas_point(main_mid(), 700));
  EXPECT_FALSE(model().follow_latest);
  mouse(QEvent::MouseButtonRelease, canvas_point(main_mid(), 5000));
  const float x = model().scroll_x;
  mouse(QEvent::MouseMove, canvas_point(main_mid(), 200), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(model().scroll_x, x);
}

TEST_F(KlinePanelWidgetTest, TrackpadAndPinchAreTranslated) {
  feed(2000);
  const QPointF at(500, main_mid());
  const auto scroll = [&](QPoint pixels, Qt::ScrollPhase phase) {
    QWheelEvent ev(at, canvas()->mapToGlobal(at), pixels, pixels, Qt::NoButton, Qt::NoModifier, phase, false);
    QApplication::sendEvent(canvas(), &ev);
    pump();
  };
  // A gesture that starts vertical stays a zoom, however sideways it turns.
  const float bars = model().visible_bars;
  scroll({0, 30}, Qt::ScrollBegin);
  EXPECT_EQ(model().scroll_axis_lock, true);
  scroll({-80, 1}, Qt::ScrollUpdate);
  EXPECT_NE(model().visible_bars, bars);
  EXPECT_EQ(model().scroll_axis_lock, true);
  scroll({0, 0}, Qt::ScrollEnd);
  EXPECT_FALSE(model().scroll_axis_lock);
  // A native pinch spreading the fingers shows fewer bars.
  const float before = model().visible_bars;
  QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                            canvas()->mapToGlobal(at), 0.5, QPointF());
  QApplication::sendEvent(canvas(), &pinch);
  EXPECT_LT(model().visible_bars, before);
}

// Charts made once the program named where alerts are kept offer them without being told.
TEST_F(KlinePanelWidgetTest, ChartsMadeAfterTheDefaultAlertsWereSetOfferAlerts) {
  WidgetFakeAlerts alerts;
  kw::set_default_alerts(&alerts);
  auto feeds = std::make_unique<FakeFeeds>();
  auto stores = std::make_unique<FakeStores>();
  feeds_ = feeds.get();
  stores_ = stores.get();
  panel_ = std::make_unique<kw::KlineChartPanel>(std::move(feeds), std::move(stores));
  kw::set_default_alerts(nullptr);
  panel_->resize(1100, 800);
  panel_->show();
  pump();
  feed(300);
  mouse(QEvent::MouseMove, QPointF(canvas()->width() - 30, main_mid()), Qt::NoButton, Qt::NoButton);
  paint();
  auto* pill = child<QLabel>("kline-axis-alert");
  ASSERT_TRUE(pill);
  EXPECT_TRUE(pill->isVisible());
  panel_->set_alerts(nullptr);
}

TEST_F(KlinePanelWidgetTest, AxisPillCreatesAnAlertWithoutPanningOrDrawing) {
  feed(300);
  auto* pill = child<QLabel>("kline-axis-alert");
  ASSERT_TRUE(pill);
  const QPointF over_axis(canvas()->width() - 30, main_mid());
  mouse(QEvent::MouseMove, over_axis, Qt::NoButton, Qt::NoButton);
  paint();
  EXPECT_FALSE(pill->isVisible());  // nothing keeps alerts: no pill
  WidgetFakeAlerts alerts;
  panel_->set_alerts(&alerts);
  paint();
  ASSERT_TRUE(pill->isVisible());
  EXPECT_TRUE(pill->text().startsWith(QStringLiteral("＋")));
  model().active_tool = kd::Tool::HLine;
  const float scroll = model().scroll_x;
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), pill->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(pill, &press);
  ASSERT_EQ(alerts.prices.size(), 1u);
  EXPECT_EQ(QString::number(alerts.prices[0], 'f', 1), pill->text().mid(1));
  EXPECT_TRUE(model().drawings.empty());
  EXPECT_EQ(model().scroll_x, scroll);
  EXPECT_TRUE(model().status.starts_with("Alert set: BTC"));
  panel_->set_alerts(nullptr);
}

TEST_F(KlinePanelWidgetTest, TextEditorWritesANote) {
  feed(300);
  model().active_tool = kd::Tool::Text;
  mouse(QEvent::MouseButtonPress, canvas_point(main_mid()));
  mouse(QEvent::MouseButtonRelease, canvas_point(main_mid()));
  paint();
  auto* edit = child<QLineEdit>("kline-text-edit");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->placeholderText(), "Note… (Enter to save, Esc to cancel)");
  EXPECT_EQ(edit->width(), 220);
  edit->setText("<b>hi</b>");
  emit edit->returnPressed();
  paint();
  pump();
  ASSERT_EQ(model().drawings.size(), 1u);
  EXPECT_EQ(std::get<kd::Text>(model().drawings[0].shape).text, "<b>hi</b>");
  EXPECT_FALSE(child<QLineEdit>("kline-text-edit"));
  EXPECT_EQ(stores_->drawings["BTC"].size(), 1u);
}

// A chart narrower than its readout and legend, as a workspace panel is placed (a child whose
// geometry the workspace sets): every value shown is whole at its own width, and what does not
// fit is out of sight as a whole, never a cut number.
TEST_F(KlinePanelWidgetTest, NarrowPanelShowsWholeValuesOnly) {
  feed(300);
  model().show_stats = true;
  model().mark_price = 30135.5;
  QWidget host;
  host.resize(1200, 800);
  panel_->setParent(&host);
  // As a window it was given its layout's minimum size; a workspace panel has none.
  panel_->setMinimumSize(0, 0);
  panel_->setGeometry(0, 0, 330, 700);
  panel_->show();  // a new parent hides it
  host.show();
  paint();
  pump();
  ASSERT_EQ(panel_->width(), 330);
  for (const char* row_id : {"kline-readout", "kline-legend"}) {
    auto* row = child(row_id);
    ASSERT_TRUE(row);
    EXPECT_LE(row->width(), 330);
    int shown = 0, out = 0;
    for (auto* item : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (item->isHidden()) continue;
      const QRect g = item->geometry();
      SCOPED_TRACE(std::string(row_id) + " " + item->objectName().toStdString());
      if (g.left() >= row->width()) {
        ++out;
        continue;
      }
      ++shown;
      EXPECT_GE(g.width(), item->sizeHint().width());
      EXPECT_LE(g.right(), row->width() - 1);
      for (auto* label : item->findChildren<QLabel*>()) EXPECT_GE(label->width(), label->sizeHint().width());
    }
    EXPECT_GT(shown, 0);
    if (std::string(row_id) == "kline-readout") {
      EXPECT_GT(out, 0);
    }
  }
  // The first values are the bar's: whole, as the price reads.
  auto* close = child("kline-readout-c");
  ASSERT_TRUE(close);
  EXPECT_LT(close->geometry().right(), child("kline-readout")->width());
  // The rows ask for no width of their own: the chart, its price axis included, stays inside.
  EXPECT_LE(canvas()->mapTo(panel_.get(), QPoint(canvas()->width(), 0)).x(), 330);
  panel_->setParent(nullptr);
}

// Keys go where the window system sends them: to the focused widget. Once a note is saved (or
// its editor dropped with escape) the chart has the keys again, so delete removes the new note.
TEST_F(KlinePanelWidgetTest, KeysReachTheChartAfterTheEditorCloses) {
  feed(300);
  panel_->activateWindow();
  QApplication::setActiveWindow(panel_.get());
  const auto key = [](int k) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) return false;
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(focused, &press);
    return true;
  };
  const auto open_editor = [&](double x) {
    model().active_tool = kd::Tool::Text;
    mouse(QEvent::MouseButtonPress, canvas_point(main_mid(), x));
    mouse(QEvent::MouseButtonRelease, canvas_point(main_mid(), x));
    paint();
    pump();
    return child<QLineEdit>("kline-text-edit");
  };

  auto* edit = open_editor(400);
  ASSERT_TRUE(edit);
  ASSERT_TRUE(edit->hasFocus());
  edit->setText("note");
  emit edit->returnPressed();
  paint();
  pump();
  ASSERT_EQ(model().drawings.size(), 1u);
  ASSERT_TRUE(model().selected_drawing);
  ASSERT_TRUE(key(Qt::Key_Delete));
  EXPECT_TRUE(model().drawings.empty());

  // Escape in the editor closes it; the next escape reaches the chart and drops the tool.
  edit = open_editor(500);
  ASSERT_TRUE(edit);
  ASSERT_TRUE(edit->hasFocus());
  ASSERT_TRUE(key(Qt::Key_Escape));
  paint();
  pump();
  EXPECT_FALSE(model().text_edit);
  model().active_tool = kd::Tool::Trend;
  ASSERT_TRUE(key(Qt::Key_Escape));
  EXPECT_EQ(model().active_tool, kd::Tool::Cursor);
}

TEST_F(KlinePanelWidgetTest, DropsSwitchThatChartOnly) {
  auto guard = quillmarch::logging::init_at(tmp_ / "logs", tmp_ / "crash.log", std::nullopt);
  feed(10);
  auto other = std::make_unique<kw::KlineChartPanel>(std::make_unique<FakeFeeds>(), std::make_unique<FakeStores>());
  const auto drop = [&](const QByteArray& bytes) {
    QMimeData mime;
    mime.setData(QString::fromUtf8(quillmarch::market_table::kDragMarketSymbolMime.data()), bytes);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel_.get(), &enter);
    QDropEvent ev(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel_.get(), &ev);
    return std::pair{enter.isAccepted(), ev.isAccepted()};
  };
  // Bytes that are not a market selection are refused.
  const auto refused = drop("not a payload");
  EXPECT_FALSE(refused.first);
  EXPECT_FALSE(refused.second);
  EXPECT_EQ(panel_->coin(), "BTC");
  quillmarch::market_table::DragMarketSymbol eth{{"ETH", "", 4, false}, "ETH"};
  const auto taken = drop(QByteArray::fromStdString(quillmarch::market_table::encode_drag(eth)));
  EXPECT_TRUE(taken.second);
  EXPECT_EQ(panel_->coin(), "ETH");
  EXPECT_EQ(panel_->market_sz_decimals(), 4u);
  EXPECT_EQ(other->coin(), "BTC");
  guard = {};
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(tmp_ / "logs")) {
    std::ifstream in(e.path());
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(all.find("quillmarch::kline_panel: 行情币种已拖放到 K 线模块 coin=ETH"), std::string::npos) << all;
}

TEST_F(KlinePanelWidgetTest, ClosingEndsFeedsAndLateMessagesReachNothing) {
  feed(10);
  const auto& sub = FakeFeeds::live(feeds_->candle_subs);
  auto sink = sub.sink;  // a message still in flight when the chart closes
  const std::string coin = sub.coin, interval = sub.interval;
  panel_.reset();
  sink(coin, interval, kp::CandleSnapshot{kline_panel_testing::flat_bars(0, 900'000, 5), 1});
  pump(50);
  SUCCEED();
}

}  // namespace
