/*
 * Checks the widget side of the floating canvas through its public calls, hand-made mouse and key
 * events, and rendered pixels. The canvas tests change the model behind `canvas()` and then read
 * the child widgets, found by object names that end in the panel id, such as "close-0". The shadow
 * tests skip the fade-in and compare images channel by channel, while the status strip and
 * selectable text tests use widgets of their own. Tests that build widgets call `app()` first,
 * directly or in the fixture's set-up. Deferred deletions, fades and scheduled paints need the
 * event loop, so the tests pump it, under a deadline where the wait has no fixed length.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include <gtest/gtest.h>

#include <qt_testing/paint_count.hpp>
#include <qt_testing/qt_testing.hpp>
#include <ui_baseui/colour.hpp>
#include <ui_floating/widgets.hpp>

namespace ui_floating {
namespace {

using qt_testing::app;

// A fresh, shown canvas for each test. Its first panel gets id 0, which is why the tests look up
// names ending in "-0" after one `add`.
struct CanvasWidgets : ::testing::Test {
  std::unique_ptr<CanvasWidget> w;
  std::vector<CanvasEvent> events;
  void SetUp() override {
    app();
    // Qt aborts when a widget is built without an application object, so this must stay after
    // `app()`.
    w = std::make_unique<CanvasWidget>();
    w->resize(1000, 600);
    w->show();
    // The subscription comes before any panel exists, so `events` also holds what adding panels
    // emits; tests therefore look at its end, not its start.
    w->canvas().subscribe([this](const CanvasEvent& e) { events.push_back(e); });
  }
  PanelId add(Bounds b, std::string title = "panel_quote", bool settings = true) {
    PanelSpec s;
    s.bounds = b;
    s.min_size = {200, 120};
    s.title = std::move(title);
    s.closable = true;
    s.has_settings = settings;
    s.view = wrap_view(new QLabel("content"));
    return w->canvas().add(std::move(s));
  }
  // Searches the whole subtree, so a nested widget is found without knowing the layout. It gives
  // null when the name or the type does not match.
  template <class T = QWidget>
  T* child(const QString& name) {
    return w->findChild<T*>(name);
  }
};

TEST_F(CanvasWidgets, FramesFollowTheSlotsAndLabelsResolve) {
  PanelId a = add({10, 20, 300, 200});
  EXPECT_EQ(w->label_of("panel_quote"), "panel_quote") << "no resolver: titles as they are";
  // Set after the panel was added, so the check below covers a frame that already exists. Other
  // titles pass through unchanged.
  w->set_label_resolver([](std::string_view t) { return t == "panel_quote" ? std::string("Quote") : std::string(t); });
  PanelFrame* f = w->frame(a);
  ASSERT_NE(f, nullptr);
  // The cast adjusts no pointer, so it relies on the QWidget base lying at the very start of
  // PanelFrame.
  EXPECT_EQ(reinterpret_cast<QWidget*>(f)->geometry(), QRect(10, 20, 300, 200));
  EXPECT_NE(child("drag-bar-0"), nullptr);
  EXPECT_NE(child("edge-TopLeft-0"), nullptr);
  // The view sits two levels down: its parent is a holder, whose parent is the frame.
  EXPECT_EQ(w->panel_view(a)->parentWidget()->parentWidget(), reinterpret_cast<QWidget*>(f));
  auto labels = reinterpret_cast<QWidget*>(f)->findChildren<QLabel*>();
  // One match is enough, because the frame also contains the "content" label and perhaps others.
  bool shown = false;
  for (auto* l : labels) shown |= l->text() == "Quote";
  EXPECT_TRUE(shown) << "setting a resolver relabels the frames already shown";
}

// The frames in the canvas's stacking order (bottom first), as panel ids.
std::vector<PanelId> stacked(const CanvasWidget& w) {
  std::vector<PanelId> out;
  // Qt keeps sibling widgets in `children()` in stacking order, the topmost last, so no sorting is
  // needed. Hidden frames are skipped, and `mid(6)` cuts "panel-", so "panel-12" gives 12.
  for (QObject* o : w.children())
    if (auto* q = qobject_cast<QWidget*>(o); q && q->objectName().startsWith("panel-") && q->isVisible())
      out.push_back(q->objectName().mid(6).toULongLong());
  return out;
}

// The model's own order, to be compared with what `stacked` reads from the widgets.
std::vector<PanelId> slot_order(const CanvasWidget& w) {
  std::vector<PanelId> out;
  for (const auto& s : w.canvas().panel_slots()) out.push_back(s.id);
  return out;
}

TEST_F(CanvasWidgets, FramesStackInSlotOrderAndAHeldBatchSyncsOnceAtTheEnd) {
  const PanelId a = add({10, 10, 300, 200}), b = add({100, 50, 300, 200}), c = add({200, 90, 300, 200});
  EXPECT_EQ(stacked(*w), slot_order(*w));
  // The order starts as a, b, c. Raising a gives b, c, a, and raising b then gives c, a, b: a
  // raise moves one panel to the end and keeps the others in order.
  w->canvas().bring_to_front(a);
  EXPECT_EQ(stacked(*w), (std::vector<PanelId>{b, c, a}));
  w->canvas().bring_to_front(b);
  EXPECT_EQ(stacked(*w), (std::vector<PanelId>{c, a, b}));
  // The panel on top at a point where all three overlap takes the pointer.
  EXPECT_EQ(w->childAt(250, 150)->window(), w->window());
  // The three panels share x 200 to 310 and y 90 to 210, so (250, 150) lies in all of them.
  // `childAt` returns the deepest widget there, hence the ancestor test instead of equality with
  // the frame.
  EXPECT_TRUE(reinterpret_cast<QWidget*>(w->frame(b))->isAncestorOf(w->childAt(250, 150)));

  // Held: changes reach the canvas model but not the frames, and the canvas does not repaint.
  w->hold_sync();
  // Holds nest: this second one means that two releases are needed before the frames catch up.
  w->hold_sync();
  EXPECT_FALSE(w->updatesEnabled());
  // The model goes from c, a, b to a, b, then a, b, d, then b, d, a. The frames must reach that
  // last order in one step when the outer hold ends.
  w->canvas().remove(c);
  const PanelId d = add({50, 30, 240, 160});
  w->canvas().bring_to_front(a);
  // Until then the frames show the old state: the new panel has none yet and the removed one still
  // has its own.
  EXPECT_EQ(w->frame(d), nullptr);
  EXPECT_NE(w->frame(c), nullptr);
  w->release_sync();
  EXPECT_EQ(w->frame(d), nullptr) << "an inner hold's end changes nothing";
  w->release_sync();
  EXPECT_TRUE(w->updatesEnabled());
  ASSERT_NE(w->frame(d), nullptr);
  EXPECT_EQ(w->frame(c), nullptr);
  EXPECT_EQ(reinterpret_cast<QWidget*>(w->frame(d))->geometry(), QRect(50, 30, 240, 160));
  EXPECT_TRUE(reinterpret_cast<QWidget*>(w->frame(d))->isVisible());
  EXPECT_EQ(stacked(*w), (std::vector<PanelId>{b, d, a}));
  EXPECT_EQ(stacked(*w), slot_order(*w));
  w->release_sync();  // unbalanced: ignored
  EXPECT_TRUE(w->updatesEnabled());
}

// A canvas of two overlapping panels whose views fill their content with one colour.
struct ShadowedCanvas {
  explicit ShadowedCanvas(bool shadow) {
    CanvasTheme theme;
    theme.shadow = shadow;
    w = std::make_unique<CanvasWidget>(theme);
    // Must be set before the panels are added below, or they would start out fading and a shot
    // would catch them half drawn.
    w->canvas().cache_views = true;  // no fade-in
    w->resize(900, 600);
    w->show();
    // The first panel covers x 120 to 540 and y 90 to 370, the second x 330 to 710 and y 250 to
    // 490. They overlap in x 330 to 540 and y 250 to 370, and the second, added later, starts on
    // top.
    for (const Bounds& b : {Bounds{120, 90, 420, 280}, Bounds{330, 250, 380, 240}}) {
      PanelSpec s;
      s.bounds = b;
      s.min_size = {200, 120};
      s.title = "panel_quote";
      auto* view = new QWidget;
      view->setAutoFillBackground(true);
      QPalette p = view->palette();
      p.setColor(QPalette::Window, QColor(40, 90, 160));
      view->setPalette(p);
      s.view = wrap_view(view);
      ids.push_back(w->canvas().add(std::move(s)));
    }
  }
  // Grabbing draws the widget afresh with its children. The fixed 32-bit format lets pixels from
  // different canvases be compared directly.
  QImage shot() const { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  std::unique_ptr<CanvasWidget> w;
  std::vector<PanelId> ids;
};

// Every pixel of two images within `levels` per channel; the worst difference.
int shadow_worst_difference(const QImage& a, const QImage& b) {
  // Walks the size of `a`, so `b` must be at least as large. The result is a maximum and not a
  // sum: one pixel whose red is 40 against 43 gives 3, however many others agree.
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max(
          {worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    }
  return worst;
}

// The panels' shadow is the picture Qt's drop-shadow effect drew on them (24 px blur radius,
// 8 px down, black at 90 of 255), an upper panel's shadow falling on the one below it, in
// either stacking order.
TEST(PanelShadow, DrawsWhatTheDropShadowEffectDrew) {
  app();
  ShadowedCanvas cached(true);
  // The theme's own shadow is off here, so that the effect attached below is the only one drawn.
  ShadowedCanvas effect(false);
  const auto put_effects = [&] {
    for (PanelId id : effect.ids) {
      auto* frame = reinterpret_cast<QWidget*>(effect.w->frame(id));
      auto* e = new QGraphicsDropShadowEffect(frame);
      e->setBlurRadius(24);
      e->setOffset(0, 8);
      e->setColor(QColor(0, 0, 0, 90));
      // The frame takes ownership of the effect, so nothing has to delete it here.
      frame->setGraphicsEffect(e);
    }
  };
  put_effects();
  // A third canvas with no shadow of either kind. Without it the comparison could pass with both
  // pictures lacking a shadow.
  const QImage plain = [] {
    ShadowedCanvas none(false);
    return none.shot();
  }();
  // Round 0 has the second panel on top. The raises at its end put the first on top for round 1,
  // so both stacking orders are compared.
  for (int round = 0; round < 2; ++round) {
    const QImage a = cached.shot(), b = effect.shot();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_LE(shadow_worst_difference(a, b), 5) << "round " << round;
    if (round == 0) {
      // The shadow is there: on the lower panel, just left of the upper one.
      EXPECT_GT(qBlue(plain.pixel(326, 320)) - qBlue(a.pixel(326, 320)), 6);
    }
    cached.w->canvas().bring_to_front(cached.ids[0]);
    effect.w->canvas().bring_to_front(effect.ids[0]);
  }
  // The same pixel with the first panel raised: its own content now covers the shadow that fell
  // there.
  EXPECT_LT(qBlue(plain.pixel(326, 320)) - qBlue(cached.shot().pixel(326, 320)), 2)
      << "raised, the first panel is not shaded by the second";
}

// A part of the canvas repainted alone (a content update, a move uncovering the canvas) has
// the pixels of the whole canvas painted at once: inside a view, across a panel's edge and
// corner, where the panels overlap, at the shadow's outer limit.
TEST(PanelShadow, APartRepaintedAloneMatchesTheWhole) {
  app();
  ShadowedCanvas c(true);
  const QImage whole = c.shot();
  // In order: inside the first view, across the first panel's left edge at 120, its lower right
  // corner, the second's upper left corner, the second's lower right corner, the first's upper
  // left corner, and the first panel's inside. The last one, 418 by 244 from (121, 125), stops one
  // pixel short of the left, right and bottom edges.
  for (const QRect& part :
       {QRect(200, 160, 120, 90), QRect(100, 200, 40, 60), QRect(520, 350, 40, 40), QRect(300, 230, 80, 60),
        QRect(690, 470, 60, 40), QRect(110, 80, 30, 30), QRect(121, 125, 418, 244)}) {
    QImage img(part.size(), QImage::Format_RGB32);
    // A colour the panels do not use, so a pixel left unpainted shows up as a large difference.
    img.fill(Qt::magenta);
    // The region's top left corner lands on the image's origin, so the image lines up with
    // `whole.copy(part)`.
    c.w->render(&img, QPoint(), QRegion(part));
    EXPECT_EQ(shadow_worst_difference(img, whole.copy(part)), 0)
        << part.x() << "," << part.y() << " " << part.width() << "x" << part.height();
  }
}

// The frame's own drawing (its children left out), whole or in parts, is its rounded outline
// filled and stroked the plain way.
TEST(PanelShadow, FrameDrawsItsOutlineThePlainWay) {
  app();
  ShadowedCanvas c(true);
  auto* frame = reinterpret_cast<QWidget*>(c.w->frame(c.ids[0]));
  const CanvasTheme& t = c.w->canvas().theme();
  // Starts transparent so that the corners keep their partial alpha, which is compared along with
  // the colours.
  QImage plain(frame->size(), QImage::Format_ARGB32_Premultiplied);
  plain.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has finished before `plain` is read.
    QPainter p(&plain);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    // The half-pixel inset centres the 1 px pen on pixel centres. For a frame 420 wide the path
    // runs from 0.5 to 419.5, so the stroke fills columns 0 and 419 exactly instead of smearing
    // over two.
    path.addRoundedRect(QRectF(frame->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, ui_baseui::to_qcolor(t.panel_bg));
    p.setPen(QPen(ui_baseui::to_qcolor(t.border), 1));
    p.drawPath(path);
  }
  // The whole frame, a rounded corner, the inside without its borders, a strip of the right edge
  // and one of the bottom edge.
  for (const QRect& part : {frame->rect(), QRect(0, 0, 30, 30), QRect(1, 35, frame->width() - 2, frame->height() - 36),
                            QRect(frame->width() - 12, 100, 12, 50), QRect(40, frame->height() - 5, 100, 5)}) {
    QImage img(frame->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // Empty flags leave out the children, so only the frame's own painting arrives. The offset
    // puts the part at its own place in a full-size image, and both images share coordinates.
    frame->render(&img, part.topLeft(), QRegion(part), QWidget::RenderFlags());
    int worst = 0;
    // `bottom()` and `right()` name the last row and column inside the rectangle, hence `<=`.
    // Outside the part the image stays transparent and must not be compared.
    for (int y = part.top(); y <= part.bottom(); ++y)
      for (int x = part.left(); x <= part.right(); ++x) {
        const QRgb a = img.pixel(x, y), b = plain.pixel(x, y);
        worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                          std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      }
    EXPECT_EQ(worst, 0) << part.x() << "," << part.y() << " " << part.width() << "x" << part.height();
  }
}

// The shadow waits for the fade-in, which leaves no effect on the frame; a theme without
// shadows hides it and one with shadows shows it again.
TEST_F(CanvasWidgets, ShadowShowsAfterTheFadeAndFollowsTheTheme) {
  add({10, 20, 300, 200});
  QWidget* shadow = child("shadow-0");
  ASSERT_NE(shadow, nullptr);
  auto* frame = reinterpret_cast<QWidget*>(w->frame(0));
  EXPECT_FALSE(shadow->isVisible()) << "not while the panel fades in";
  // Polls instead of sleeping for a fixed time: the loop ends as soon as the shadow shows, and the
  // deadline keeps a fade that never ends from hanging the test.
  QDeadlineTimer deadline(20000);
  while (!shadow->isVisible() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(shadow->isVisible());
  EXPECT_EQ(frame->graphicsEffect(), nullptr);
  // The shadow reaches 12 px past the frame on each side and is moved 8 px down: left is 10 - 12 =
  // -2, top is 20 - 12 + 8 = 16, and the size is 324 by 224.
  EXPECT_EQ(shadow->geometry(), QRect(10 - 12, 20 - 4, 300 + 24, 200 + 24));
  // x 5 is inside the shadow, which starts at -2, but left of the frame at 10, so the shadow is
  // what a hit would find.
  EXPECT_EQ(w->childAt(5, 100), nullptr) << "the shadow takes no pointer";
  CanvasTheme t = w->canvas().theme();
  t.shadow = false;
  w->canvas().set_theme(t);
  EXPECT_FALSE(shadow->isVisible());
  t.shadow = true;
  w->canvas().set_theme(t);
  EXPECT_TRUE(shadow->isVisible());
  w->canvas().remove(0);
  // The pointer can still be read after the removal because the widget is hidden at once but
  // deleted later.
  EXPECT_FALSE(shadow->isVisible());
  QPointer<QWidget> gone = shadow;
  // Runs the pending deletions now; the QPointer turns null when its widget is destroyed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull()) << "goes with its frame";
}

// A view repainting itself repaints only its own rectangle: the panel's other widgets are not
// drawn again (a shadow effect on the frame would draw the whole panel at every update).
TEST(PanelShadow, ContentUpdateRepaintsOnlyItsRectangle) {
  app();
  // Counts its own paints. Two of them stand side by side, so that updating one shows whether the
  // other is drawn too.
  struct Counting : QWidget {
    int paints = 0;
    void paintEvent(QPaintEvent*) override {
      ++paints;
      QPainter(this).fillRect(rect(), Qt::darkGreen);
    }
  };
  CanvasWidget w;
  w.canvas().cache_views = true;
  w.resize(800, 500);
  w.show();
  auto* view = new QWidget;
  auto* left = new Counting;
  auto* right = new Counting;
  left->setParent(view);
  right->setParent(view);
  left->setGeometry(0, 0, 100, 100);
  // Starts at 150 while the left one ends at 100. With the gap, the left one's rectangle never
  // touches this one.
  right->setGeometry(150, 0, 100, 100);
  PanelSpec s;
  s.bounds = {50, 50, 400, 300};
  s.min_size = {200, 120};
  s.title = "panel_quote";
  s.view = wrap_view(view);
  w.canvas().add(std::move(s));
  ASSERT_TRUE(w.findChild<QWidget*>("shadow-0")->isVisible());
  // Paints are delivered only to a window that is exposed, so the counts mean nothing before this.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Everything painted once, and nothing waiting to be painted.
  w.repaint();
  QCoreApplication::sendPostedEvents();
  const int before = right->paints;
  const int left_before = left->paints;
  // Only schedules a paint, so the loop below waits for the left count to rise before the right
  // one is judged.
  left->update();
  QDeadlineTimer deadline(20000);
  while (left->paints == left_before && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_GT(left->paints, left_before);
  EXPECT_EQ(right->paints, before);
}

TEST_F(CanvasWidgets, ButtonsDoNotStartMovesAndCloseRemoves) {
  PanelId a = add({10, 20, 300, 200});
  auto* settings = child<QAbstractButton>("settings-0");
  ASSERT_NE(settings, nullptr);
  QTest::mouseClick(settings, Qt::LeftButton);
  // A press that reached the title bar would have begun a move.
  EXPECT_FALSE(w->canvas().moving());
  EXPECT_EQ(events.back(), CanvasEvent(event::SettingsRequested{a}));
  QTest::mouseClick(child<QAbstractButton>("refresh-0"), Qt::LeftButton);
  EXPECT_TRUE(w->canvas().is_refreshing(a));
  // Taken while the panel exists, since it can no longer be asked for after the close.
  QPointer<QWidget> view = w->panel_view(a);
  QTest::mouseClick(child<QAbstractButton>("close-0"), Qt::LeftButton);
  EXPECT_EQ(w->canvas().slot(a), nullptr);
  // Second from the end, because closing emits one more event after the removal.
  EXPECT_EQ(events[events.size() - 2], CanvasEvent(event::PanelRemoved{a}));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view.isNull()) << "the removed panel's view is released";
}

TEST_F(CanvasWidgets, TitleBarMovesAndDoubleClickFills) {
  PanelId a = add({100, 100, 300, 200});
  QWidget* bar = child("drag-bar-0");
  ASSERT_NE(bar, nullptr);
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(50, 10));
  // Built by hand so that it carries the held left button, as a drag does. A move has no button of
  // its own, hence NoButton before it.
  QMouseEvent move(QEvent::MouseMove, QPointF(150, 60), bar->mapToGlobal(QPointF(150, 60)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(150, 60));
  // The pointer went from (50, 10) to (150, 60) on the bar, a shift of (100, 50), which takes the
  // panel from (100, 100) to (200, 150) with its size unchanged.
  EXPECT_EQ(w->canvas().slot(a)->bounds, (Bounds{200, 150, 300, 200}));
  EXPECT_EQ(events.back(), CanvasEvent(event::LayoutChanged{}));
  QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(50, 10));
  // The fixture's canvas is 1000 by 600, and the double click gives the panel all of it.
  EXPECT_EQ(w->canvas().slot(a)->bounds, (Bounds{0, 0, 1000, 600}));
}

TEST_F(CanvasWidgets, BadgeClickTogglesTheGroupMenu) {
  PanelId a = add({100, 100, 300, 200});
  QWidget* badge = child("grp-0");
  ASSERT_NE(badge, nullptr);
  QTest::mouseClick(badge, Qt::LeftButton);
  EXPECT_TRUE(w->canvas().menu_open());
  // The name holds the panel id and then the group, so this is group 2 for panel 0.
  auto* option = child<QAbstractButton>("gm-0-2");
  ASSERT_NE(option, nullptr);
  QTest::mouseClick(option, Qt::LeftButton);
  EXPECT_FALSE(w->canvas().menu_open());
  EXPECT_EQ(w->canvas().group_of(a), std::optional<std::uint8_t>(2));
  // The first click opens the menu again and the second closes it, without a choice being made.
  QTest::mouseClick(badge, Qt::LeftButton);
  QTest::mouseClick(badge, Qt::LeftButton);
  EXPECT_FALSE(w->canvas().menu_open());
}

TEST(StatusStrip, HiddenWithoutTextAndCopiesWholeText) {
  app();
  QWidget host;
  host.resize(120, 100);
  auto* bar = new status::StatusBar(&host);
  bar->setGeometry(0, 0, 120, 30);
  host.show();
  bar->set_status(std::nullopt);
  EXPECT_FALSE(bar->isVisible());
  // Text made of blanks alone counts as no text, so the strip stays hidden.
  bar->set_status(status::PanelStatus{"   ", status::Tone::Failed});
  EXPECT_FALSE(bar->isVisible());
  // Far wider than the 120 px strip, so the copy must come from the stored text and not from what
  // fits on screen.
  const std::string long_text = "\u8bf7\u6c42\u5931\u8d25: connection refused while fetching candles for BTC";
  bar->set_status(status::PanelStatus{long_text, status::Tone::Failed});
  EXPECT_TRUE(bar->isVisible());
  auto* text = bar->findChild<SelectableTextWidget*>();
  ASSERT_NE(text, nullptr);
  text->select_all();
  text->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), long_text);
}

// The status a panel sets on every render paints nothing when it is the one shown; a new text,
// a new tone, or the strip shown again after none, paints and shows it.
TEST(StatusStrip, SameStatusAgainPaintsNothing) {
  app();
  QWidget host;
  host.resize(200, 100);
  auto* bar = new status::StatusBar(&host);
  bar->setGeometry(0, 0, 200, 30);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  qt_testing::PaintCount count;
  bar->installEventFilter(&count);
  auto* text = bar->findChild<SelectableTextWidget*>();
  ASSERT_NE(text, nullptr);
  // Drains earlier paints before resetting the counter, so that the number returned belongs to
  // this `set_status` alone.
  auto paints_after = [&](const std::optional<status::PanelStatus>& s) {
    QApplication::processEvents();
    count.paints = 0;
    bar->set_status(s);
    QApplication::processEvents();
    return count.paints;
  };
  const status::PanelStatus live{"3 contracts · just now", status::Tone::Live};
  EXPECT_GE(paints_after(live), 1);
  // The same value as the one shown must not even schedule a paint.
  EXPECT_EQ(paints_after(live), 0);
  EXPECT_GE(paints_after(status::PanelStatus{"4 contracts · just now", status::Tone::Live}), 1);
  EXPECT_EQ(text->text(), "4 contracts · just now");
  // The text is the same and only the tone differs, so a comparison by text alone would fail here.
  EXPECT_GE(paints_after(status::PanelStatus{"4 contracts · just now", status::Tone::Failed}), 1);
  EXPECT_EQ(text->palette().color(QPalette::WindowText),
            ui_baseui::to_qcolor(status::tone_colour(status::Tone::Failed)));
  paints_after(std::nullopt);
  EXPECT_FALSE(bar->isVisible());
  paints_after(live);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(text->text(), QString::fromStdString(live.text));
}

TEST(SelectableTextWidgetTest, DragSelectsAndKeysCopy) {
  app();
  SelectableTextWidget t("hello world");
  t.resize(300, 40);
  t.show();
  const QFontMetrics fm = t.fontMetrics();
  const int x_w = fm.horizontalAdvance("hello ");
  // Presses after "hello wo", at byte 8, and drags left to the start. The range still comes out
  // ordered, with start 0 and end 8.
  QTest::mousePress(&t, Qt::LeftButton, {}, QPoint(x_w + fm.horizontalAdvance("wo"), 5));
  QMouseEvent move(QEvent::MouseMove, QPointF(1, 5), t.mapToGlobal(QPointF(1, 5)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&t, &move);
  QTest::mouseRelease(&t, Qt::LeftButton, {}, QPoint(1, 5));
  EXPECT_EQ(t.state().start, 0u);
  EXPECT_EQ(t.state().end, 8u);
  // Emptied first so that text left by an earlier copy cannot make the check pass.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(&t, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello wo");
  QTest::keyClick(&t, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(t.state().end, 11u);
  t.set_text("other");
  // A new text drops the selection, whose offsets belonged to the old one.
  EXPECT_EQ(t.state().end, 0u);
}

// A right-aligned line ends at the widget's right edge; the pointer selects what is drawn
// under it, and the left-aligned default is unchanged.
TEST(SelectableTextWidgetTest, AlignedLineDrawsAndSelectsWhereItSits) {
  app();
  for (const bool right : {false, true}) {
    SCOPED_TRACE(right ? "right" : "left");
    selectable_text::Options opt;
    opt.single_line_elided = true;
    SelectableTextWidget t("hello", opt);
    if (right) t.set_alignment(Qt::AlignRight);
    t.resize(200, 20);
    QPalette pal = t.palette();
    // Black on white, so the scan below can tell glyphs from background with one grey threshold.
    pal.setColor(QPalette::WindowText, Qt::black);
    t.setPalette(pal);
    t.show();
    const QFontMetrics fm = t.fontMetrics();
    const int advance = fm.horizontalAdvance("hello");
    QImage img(t.size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    t.render(&img);
    // The first and last columns with dark pixels give the drawn extent; -1 means that nothing was
    // found.
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
      for (int y = 0; y < img.height(); ++y)
        if (qGray(img.pixel(x, y)) < 128) {
          if (first < 0) first = x;
          last = x;
        }
    ASSERT_GE(first, 0);
    // With an advance of 30 and an "o" of 7, the right-aligned text starts at 170. Its ink must
    // then begin no earlier than 169 and end between 193 and 200, inside the last letter's cell.
    const int origin = right ? t.width() - advance : 0;
    EXPECT_GE(first, origin - 1);
    EXPECT_LE(last, origin + advance);
    EXPECT_GE(last, origin + advance - fm.horizontalAdvance("o"));
    // From the text's start to just past "he": the two bytes drawn there.
    QTest::mousePress(&t, Qt::LeftButton, {}, QPoint(origin + 1, 10));
    // One pixel past the boundary after "he", so the nearest position is 2 and rounding cannot
    // pull it back to 1.
    const QPointF to(origin + fm.horizontalAdvance("he") + 1, 10);
    QMouseEvent move(QEvent::MouseMove, to, t.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&t, &move);
    QTest::mouseRelease(&t, Qt::LeftButton, {}, to.toPoint());
    EXPECT_EQ(t.state().start, 0u);
    EXPECT_EQ(t.state().end, 2u);
  }
}

// A one-line text given exactly its size hint is drawn whole: the hint covers the fractional
// advance, so no last character gives way to the ellipsis. Compared with the same text given
// room to spare.
TEST(SelectableTextWidgetTest, LineAtItsSizeHintIsNotCut) {
  app();
  auto draw = [](const QString& text, const QFont& font, int extra) {
    selectable_text::Options opt;
    opt.single_line_elided = true;
    SelectableTextWidget t(text, opt);
    t.setFont(font);
    QPalette pal = t.palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    t.setPalette(pal);
    // Asked for after the font is set, since the hint depends on it.
    const QSize hint = t.sizeHint();
    t.resize(hint.width() + extra, hint.height());
    QImage img(t.size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    t.render(&img);
    // Cropped to the hint, so both pictures have one size. The text starts at the left, so the
    // spare room falls outside the crop.
    return img.copy(0, 0, hint.width(), hint.height());
  };
  for (const double px : {10.0, 11.5, 12.0, 13.3}) {
    for (const QString& text : {QStringLiteral("2个"), QStringLiteral("Spot 余额"), QStringLiteral("1,234.5678"),
                                QStringLiteral("illicit")}) {
      SCOPED_TRACE((text + " @ " + QString::number(px)).toStdString());
      QFont font;
      font.setPixelSize(0);
      // `setPixelSize` takes whole numbers, so fractional sizes go through points: at 96 dots per
      // inch, 11.5 px is 11.5 * 0.75 = 8.625 points.
      font.setPointSizeF(px * 0.75);
      EXPECT_EQ(draw(text, font, 0), draw(text, font, 40));
    }
  }
}

// The shaped glyphs a text keeps between paints draw what a fresh widget draws: on a repaint,
// after a new text, after a new width, for a wrapped text and a one-line elided one.
TEST(SelectableTextWidgetTest, RepaintsDrawWhatAFreshWidgetDraws) {
  app();
  auto picture = [](SelectableTextWidget& t) {
    QPalette pal = t.palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    t.setPalette(pal);
    QImage img(t.size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    t.render(&img);
    return img;
  };
  for (const bool elided : {false, true}) {
    SCOPED_TRACE(elided ? "elided" : "wrapped");
    selectable_text::Options opt;
    opt.single_line_elided = elided;
    // The reference is a new widget for each call, which has no earlier text or width to keep
    // anything from.
    auto fresh = [&](const QString& text, QSize size) {
      SelectableTextWidget t(text, opt);
      t.resize(size);
      return picture(t);
    };
    const QString first = QStringLiteral("Live · 128 markets updated 3 s ago");
    const QString second = QStringLiteral("连接中断 · retrying in 5 s");
    SelectableTextWidget t(first, opt);
    t.resize(150, 40);
    const QImage drawn = picture(t);
    // The second paint of an unchanged widget, where glyphs kept from the first are used.
    EXPECT_EQ(picture(t), drawn);
    EXPECT_EQ(drawn, fresh(first, QSize(150, 40)));
    // Text and width change one at a time, so a failure tells which of them left old glyphs in
    // use.
    t.set_text(second);
    EXPECT_EQ(picture(t), fresh(second, QSize(150, 40)));
    t.resize(90, 40);
    EXPECT_EQ(picture(t), fresh(second, QSize(90, 40)));
  }
}

}  // namespace
}  // namespace ui_floating

namespace ui_floating {
namespace {
TEST(Theme, FromColoursKeepsFieldOrder) {
  using ui_baseui::to_qcolor;
  std::array<QColor, 12> c;
  // Hue runs from 0 to 220 and alpha from 255 down to 244, so no two entries are equal and a
  // swapped field shows.
  for (int i = 0; i < 12; ++i) c[static_cast<std::size_t>(i)] = QColor::fromHsl(i * 20, 100, 120, 255 - i);
  CanvasTheme t = canvas_theme_from(c, false);
  EXPECT_FALSE(t.shadow);
  // The first, last and a middle field are compared with alpha included; a field added or moved
  // between them would shift at least one.
  EXPECT_EQ(to_qcolor(t.canvas_bg).rgba(), c[0].rgba());
  EXPECT_EQ(to_qcolor(t.group_other).rgba(), c[11].rgba());
  EXPECT_EQ(to_qcolor(t.close_hover).rgba(), c[6].rgba());
}
}  // namespace
}  // namespace ui_floating
