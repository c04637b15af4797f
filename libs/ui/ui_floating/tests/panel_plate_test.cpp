// An update inside a panel stops at its frame: what lies below (its shadow, the panels beneath,
// the canvas) is not painted again, and the window's pixels stay those of a whole repaint the
// plain way, each widget painting over the ones below.
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <qt_testing/paint_count.hpp>
#include <qt_testing/qt_testing.hpp>
#include <ui_floating/widgets.hpp>

namespace ui_floating {
namespace {

using qt_testing::app;

// A see-through view that paints one square of its colour, so the frame's background shows
// around it; `set_colour` repaints the square alone.
struct PlateSwatch : QWidget {
  QColor colour{200, 60, 60};
  QRect square{30, 40, 60, 50};
  void set_colour(QColor c) {
    colour = c;
    update(square);
  }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(square, colour); }
};

// Panels that overlap, touch and lie apart, so that shadows fall on panels, on the canvas and
// into a neighbour's corners: a see-through view, an opaque one and a label over a status strip.
struct PlatedCanvas {
  PlatedCanvas() {
    w = std::make_unique<CanvasWidget>();
    w->canvas().cache_views = true;  // no fade-in
    w->resize(900, 620);
    swatch = new PlateSwatch;
    auto* opaque = new QWidget;
    opaque->setAutoFillBackground(true);
    QPalette p = opaque->palette();
    p.setColor(QPalette::Window, QColor(40, 90, 160));
    opaque->setPalette(p);
    auto* labelled = new QWidget;
    auto* col = new QVBoxLayout(labelled);
    col->setContentsMargins(0, 0, 0, 0);
    label = new QLabel("first");
    col->addWidget(label, 1);
    status = new status::StatusBar;
    col->addWidget(status);
    status->set_status(status::PanelStatus{"3 contracts", status::Tone::Live});
    const std::array<std::pair<Bounds, QWidget*>, 3> panels{{{Bounds{60, 50, 420, 300}, swatch},
                                                             {Bounds{300, 230, 380, 260}, opaque},
                                                             {Bounds{480, 30, 360, 210}, labelled}}};
    for (const auto& [b, view] : panels) {
      PanelSpec s;
      s.bounds = b;
      s.min_size = {200, 120};
      s.title = "panel_quote";
      s.closable = true;
      s.view = wrap_view(view);
      ids.push_back(w->canvas().add(std::move(s)));
    }
    w->show();
  }
  // The window's buffer as the last paints left it.
  QImage buffer() const { return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32); }
  QWidget* named(const QString& name) const { return w->findChild<QWidget*>(name); }
  std::unique_ptr<CanvasWidget> w;
  std::vector<PanelId> ids;
  PlateSwatch* swatch = nullptr;
  QLabel* label = nullptr;
  status::StatusBar* status = nullptr;
};

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

int plate_pixels_apart(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  int apart = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) apart += a.pixel(x, y) != b.pixel(x, y);
  return apart;
}

TEST(PanelPlate, ContentUpdateStopsAtTheFrame) {
  app();
  PlatedCanvas c;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c.w.get()));
  c.w->repaint();
  settle();
  qt_testing::PaintCount below;
  for (const char* name : {"shadow-0", "shadow-1", "shadow-2", "panel-1"}) {
    ASSERT_NE(c.named(name), nullptr) << name;
    c.named(name)->installEventFilter(&below);
  }
  c.w->installEventFilter(&below);
  qt_testing::PaintCount frame;
  c.named("panel-0")->installEventFilter(&frame);
  // Inside the lower-left panel, over the part the panel above overlaps and near its edge.
  c.swatch->set_colour(QColor(30, 160, 70));
  c.swatch->square = QRect(c.swatch->width() - 100, c.swatch->height() - 60, 98, 40);
  c.swatch->update(c.swatch->square);
  settle();
  EXPECT_GE(frame.paints, 1) << "the frame paints the background under the see-through view";
  EXPECT_EQ(below.paints, 0);
  // The label's new text over the status strip's new text.
  c.label->setText("second");
  c.status->set_status(status::PanelStatus{"4 contracts", status::Tone::Live});
  settle();
  EXPECT_EQ(below.paints, 0);
}

// The pixels after content updates, a status change, a move, a raise and a theme of lit
// borders are those of the window painted whole with no plates (each frame painting its
// background over what lies below, as before): nothing the plates keep from being painted
// shows through, in the views, the frames' corners or the shadows.
TEST(PanelPlate, UpdatedWindowMatchesAWholeRepaintWithoutPlates) {
  app();
  PlatedCanvas c;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c.w.get()));
  settle();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.named(QString("plate-%1").arg(i))->isVisible()) << i;
  const QImage first = c.buffer();
  c.swatch->set_colour(QColor(30, 160, 70));
  c.label->setText("second, longer");
  c.status->set_status(status::PanelStatus{"4 contracts", status::Tone::Failed});
  settle();
  Canvas& cv = c.w->canvas();
  cv.start_move(c.ids[1], {400, 240});
  cv.on_drag_move(c.ids[1], {430, 215});
  cv.release();
  settle();
  cv.bring_to_front(c.ids[0]);
  settle();
  const QImage updated = c.buffer();
  EXPECT_GT(plate_pixels_apart(first, updated), 0);
  std::vector<QWidget*> plates;
  for (QWidget* kid : c.w->findChildren<QWidget*>())
    if (kid->objectName().startsWith("plate-")) plates.push_back(kid);
  ASSERT_EQ(plates.size(), 3U);
  for (QWidget* p : plates) p->hide();
  c.w->repaint();
  settle();
  EXPECT_EQ(plate_pixels_apart(updated, c.buffer()), 0);
  for (QWidget* p : plates) p->show();
  c.w->repaint();
  settle();
  EXPECT_EQ(plate_pixels_apart(updated, c.buffer()), 0) << "painted whole with the plates";
}

// The plate waits for the fade-in (the fading frame is drawn see-through), follows its frame
// and goes with it.
TEST(PanelPlate, ShownOnlyUnderAFramePaintingItsBackground) {
  app();
  CanvasWidget w;
  w.resize(800, 500);
  w.show();
  PanelSpec s;
  s.bounds = {40, 30, 300, 200};
  s.min_size = {200, 120};
  s.title = "panel_quote";
  s.view = wrap_view(new QLabel("content"));
  const PanelId id = w.canvas().add(std::move(s));
  QWidget* plate = w.findChild<QWidget*>("plate-0");
  ASSERT_NE(plate, nullptr);
  EXPECT_FALSE(plate->isVisible()) << "not while the panel fades in";
  QDeadlineTimer deadline(20000);
  while (!plate->isVisible() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(plate->isVisible());
  EXPECT_EQ(plate->geometry(), QRect(40, 30, 300, 200));
  EXPECT_FALSE(plate->mask().contains(QPoint(0, 0))) << "the rounded corner is left to what lies below";
  EXPECT_TRUE(plate->mask().contains(QPoint(150, 2)));
  CanvasTheme t = w.canvas().theme();
  t.panel_bg.a = 0.5f;
  w.canvas().set_theme(t);
  EXPECT_FALSE(plate->isVisible()) << "a see-through background";
  t.panel_bg.a = 1;
  w.canvas().set_theme(t);
  EXPECT_TRUE(plate->isVisible());
  w.canvas().remove(id);
  EXPECT_FALSE(plate->isVisible());
  QPointer<QWidget> gone = plate;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
}

}  // namespace
}  // namespace ui_floating
