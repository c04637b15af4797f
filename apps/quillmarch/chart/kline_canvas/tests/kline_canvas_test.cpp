/*
 * Drives a canvas widget inside a real window and checks when it paints, how much of itself it
 * repaints and which cursor it shows. Each test builds its own Window, changes the panel or the
 * gesture, calls flush() or lets queued events run, and then reads the counters or a grabbed
 * image. The counters keep adding up within a test, so the expected numbers depend on the steps
 * before them. Panel positions are measured from the window's corner, while dirty regions and
 * images are measured from the canvas's corner.
 */
#include <memory>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_canvas.hpp>

#include "fake_host.hpp"
#include "frame_fixture.hpp"

namespace {

using namespace quillmarch::kline_canvas;
using kline_panel_testing::FakeFeeds;
using kline_panel_testing::FedChart;
using quillmarch::kline_panel::Point;
// The division comes first, so the result is a whole multiple of 900'000: 1'700'000'100 / 900 is
// 1'888'889, which gives 1'700'000'100'000.
constexpr std::int64_t kT0 = 1'700'000'100LL / 900 * 900'000;

// A window holding the canvas 30 pixels in from its left and 20 from its top.
struct Window {
  // Members are initialised in this order, and Qt needs the application before the widget `top` is
  // made.
  QApplication& app = qt_testing::app();
  // Declared before `top` so that it is destroyed after it: the layout makes the canvas, which was
  // given chart.panel, a child that `top` deletes.
  FedChart chart;
  QWidget top;
  KlineCanvas* canvas;
  Window() {
    auto* layout = new QVBoxLayout(&top);
    layout->setContentsMargins(30, 20, 0, 0);
    canvas = new KlineCanvas(chart.panel);
    layout->addWidget(canvas);
    top.resize(1000, 700);
    top.show();
    // QApplication::focusWidget() reports a widget only in the active window, so the focus test
    // relies on this.
    QApplication::setActiveWindow(&top);
    QApplication::processEvents();
  }
};

TEST(KlineCanvas, WithoutBarsOnlyTheStatusShowsAndAPressFocusesThePanel) {
  Window w;
  w.canvas->flush();
  auto* empty = w.canvas->findChild<QLabel*>("kline-empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text().toStdString(), quillmarch::t("kline_status_loading"));
  EXPECT_FALSE(w.chart.panel.chart_bounds);
  // Focus is dropped first, so that finding it on the canvas below must come from the press.
  w.canvas->clearFocus();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), empty->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(empty, &press);
  EXPECT_EQ(QApplication::focusWidget(), w.canvas);
  EXPECT_EQ(w.chart.host.repaints, 0);

  // Bars arrive: the canvas replaces the status.
  w.chart.snapshot(kT0, 300);
  w.canvas->flush();
  EXPECT_FALSE(empty->isVisible());
}

TEST(KlineCanvas, PaintsALiveFedPanelAndRepaintsOnlyThePointerStrips) {
  Window w;
  w.chart.snapshot(kT0, 300);
  w.canvas->flush();
  ASSERT_TRUE(w.chart.panel.chart_bounds);
  EXPECT_EQ(w.chart.panel.chart_bounds->x, 30);  // window coordinates
  EXPECT_EQ(w.chart.panel.chart_bounds->y, 20);
  EXPECT_EQ(w.chart.panel.chart_bounds->width, w.canvas->width());
  EXPECT_EQ(w.canvas->counters().full_paints, 1u);
  const QImage shot = w.canvas->grab().toImage();
  int painted = 0;
  // The background is sampled at one pixel near the top right corner; the loops then look at every
  // fourth pixel each way, so `painted` counts samples, about one pixel in sixteen.
  const QRgb bg = shot.pixel(shot.width() - 1, 1);
  for (int y = 0; y < shot.height(); y += 4)
    for (int x = 0; x < shot.width(); x += 4) painted += shot.pixel(x, y) != bg;
  EXPECT_GT(painted, 500);

  // Only the pointer moved: the kept layers are reused and only strips are repainted.
  w.chart.panel.hover_point = Point{30 + 400, 20 + 150};
  w.chart.panel.hovered_bar = 250;
  w.canvas->flush();
  EXPECT_EQ(w.canvas->counters().full_paints, 1u);
  EXPECT_EQ(w.canvas->counters().pointer_paints, 1u);
  // In canvas coordinates the hover point (430, 170) less the margins is (400, 150), so the lines
  // run along x = 400 and y = 150.
  const QRegion dirty = w.canvas->counters().last_dirty;
  EXPECT_TRUE(dirty.contains(QPoint(400, 300)));  // the vertical line
  EXPECT_TRUE(dirty.contains(QPoint(100, 150)));  // the horizontal line
  EXPECT_FALSE(dirty.contains(QPoint(200, 60)));  // the candles elsewhere
  EXPECT_FALSE(dirty.contains(QPoint(700, 100)));

  // A live close changes the kept layers.
  auto last = w.chart.panel.candles->back();
  last.close += 3;
  w.chart.update(last);
  w.canvas->flush();
  EXPECT_EQ(w.canvas->counters().full_paints, 2u);
  EXPECT_EQ(w.canvas->counters().last_dirty, QRegion(w.canvas->rect()));
  // As does a pan.
  w.chart.panel.scroll_x -= 10;
  w.canvas->flush();
  EXPECT_EQ(w.canvas->counters().full_paints, 3u);
  // And a queued refresh coalesces into one frame.
  w.canvas->refresh();
  w.canvas->refresh();
  QApplication::processEvents();
  // Three whole frames and one pointer frame came before, so 5 means the two refreshes made a
  // single frame.
  EXPECT_EQ(w.canvas->counters().full_paints + w.canvas->counters().pointer_paints, 5u);
}

TEST(KlineCanvas, APointerMoveHandsQtEveryPixelThatChangedAndLittleElse) {
  Window w;
  w.chart.snapshot(kT0, 300);
  w.canvas->flush();
  QImage shown = w.canvas->grab().toImage();
  const struct {
    float x, y;
    std::size_t bar;
  } moves[] = {{430, 170, 250}, {700, 420, 280}, {120, 600, 20}, {900, 90, 299}};
  for (const auto& m : moves) {
    w.chart.panel.hover_point = Point{30 + m.x, 20 + m.y};
    w.chart.panel.hovered_bar = m.bar;
    w.canvas->flush();
    // Copied before grab() renders the widget, so that it describes the flushed frame.
    const QRegion dirty = w.canvas->counters().last_dirty;
    const QImage now = w.canvas->grab().toImage();
    ASSERT_EQ(now.size(), shown.size());
    int missed = 0;
    for (int y = 0; y < now.height(); ++y)
      for (int x = 0; x < now.width(); ++x)
        if (now.pixel(x, y) != shown.pixel(x, y) && !dirty.contains(QPoint(x, y))) ++missed;
    EXPECT_EQ(missed, 0) << m.x << "," << m.y << ": changed pixels Qt would not copy";
    // The rectangles of a QRegion do not overlap, so their areas add up exactly. On a 970 by 680
    // canvas the limit is 219'866 pixels.
    std::int64_t area = 0;
    for (const QRect& r : dirty) area += std::int64_t{r.width()} * r.height();
    EXPECT_LT(area, std::int64_t{w.canvas->width()} * w.canvas->height() / 3) << m.x << "," << m.y;
    // The next move is compared with this frame, so its dirty region must cover the lines' old
    // place as well as the new one.
    shown = now;
  }
}

TEST(KlineCanvas, LiveClosesInTheSameViewRepaintOnlyWhatTheyChanged) {
  Window w;
  w.chart.snapshot(kT0, 300);
  w.canvas->flush();
  QApplication::processEvents();
  QImage shown = w.canvas->grab().toImage();
  // Closes moved a little, as trades move them: the first after the whole frame records its
  // shapes (painted whole), each after it repaints where its shapes changed.
  const double moves[] = {0.5, -0.25, 0.75, -1.0};
  int i = 0;
  for (const double by : moves) {
    auto last = w.chart.panel.candles->back();
    last.close += by;
    w.chart.update(last);
    w.canvas->flush();
    QApplication::processEvents();
    const auto& counters = w.canvas->counters();
    const QImage now = w.canvas->grab().toImage();
    if (i++ > 0) {
      // `i` has already been increased: the second close sees 2 and expects 1 change paint, the
      // fourth sees 4 and expects 3.
      EXPECT_EQ(counters.change_paints, static_cast<std::uint64_t>(i - 1)) << by;
      const QRegion dirty = counters.last_dirty;
      int missed = 0;
      for (int y = 0; y < now.height(); ++y)
        for (int x = 0; x < now.width(); ++x)
          if (now.pixel(x, y) != shown.pixel(x, y) && !dirty.contains(QPoint(x, y))) ++missed;
      EXPECT_EQ(missed, 0) << by << ": changed pixels Qt would not copy";
      std::int64_t area = 0;
      for (const QRect& r : dirty) area += std::int64_t{r.width()} * r.height();
      EXPECT_LT(area, std::int64_t{w.canvas->width()} * w.canvas->height() / 2) << by;
    }
    shown = now;
  }
  // The picture is the one a whole frame paints: hidden and shown again, the chart is painted
  // anew.
  w.top.hide();
  w.top.show();
  QApplication::processEvents();
  EXPECT_TRUE(w.canvas->grab().toImage() == shown);
  // A pan moves every shape: painted whole.
  const auto full = w.canvas->counters().full_paints;
  w.chart.panel.scroll_x -= 10;
  w.canvas->flush();
  EXPECT_EQ(w.canvas->counters().full_paints, full + 1);
  EXPECT_EQ(w.canvas->counters().last_dirty, QRegion(w.canvas->rect()));
}

TEST(KlineCanvas, AHiddenChartMakesNoFramesAndIsWholeAgainOnceShown) {
  Window w;
  w.chart.snapshot(kT0, 300);
  w.canvas->flush();
  // Events still queued are run now, so that no late frame slips in after `made` is read.
  QApplication::processEvents();
  const QImage before = w.canvas->grab().toImage();
  const auto frames = [&] { return w.canvas->counters().full_paints + w.canvas->counters().pointer_paints; };
  const auto made = frames();

  // Hidden (its tab left): updates and refreshes make no frame.
  w.top.hide();
  // The last bar goes back unchanged, so the picture can be compared with `before` once the chart
  // is shown.
  auto last = w.chart.panel.candles->back();
  w.chart.update(last);
  w.canvas->refresh();
  QApplication::processEvents();
  EXPECT_EQ(frames(), made);

  // Shown again: one whole frame, the same picture as before.
  w.top.show();
  QApplication::processEvents();
  EXPECT_EQ(frames(), made + 1);
  EXPECT_EQ(w.canvas->counters().last_dirty, QRegion(w.canvas->rect()));
  EXPECT_TRUE(w.canvas->grab().toImage() == before);

  // A paint asked of a hidden chart (a snapshot of it) still shows the chart.
  w.top.hide();
  EXPECT_TRUE(w.canvas->grab().toImage() == before);
}

TEST(KlineCanvas, CursorFollowsTheGesture) {
  // Rows with two flags fix the order of precedence: the divider beats a drawing tool, and a
  // drawing tool beats panning.
  const struct {
    GestureState g;
    ChartCursor want;
    Qt::CursorShape shape;
  } cases[] = {
      {{}, ChartCursor::Arrow, Qt::ArrowCursor},
      {{.panning = true}, ChartCursor::ResizeLeftRight, Qt::SizeHorCursor},
      {{.drawing_tool = true, .panning = true}, ChartCursor::Crosshair, Qt::CrossCursor},
      {{.drafting = true}, ChartCursor::Crosshair, Qt::CrossCursor},
      {{.divider_hover = true, .drawing_tool = true}, ChartCursor::ResizeUpDown, Qt::SizeVerCursor},
      {{.divider_drag = true}, ChartCursor::ResizeUpDown, Qt::SizeVerCursor},
  };
  Window w;
  for (const auto& c : cases) {
    EXPECT_EQ(chart_cursor(c.g), c.want);
    w.canvas->set_gesture(c.g);
    EXPECT_EQ(w.canvas->cursor().shape(), c.shape);
  }
  EXPECT_EQ(w.canvas->objectName(), "kline-chart-interaction");
  EXPECT_EQ(w.canvas->focusPolicy(), Qt::StrongFocus);
}

}  // namespace
