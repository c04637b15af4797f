/*
 * Compares toast cards drawn through the kept picture with the same cards drawn by Qt's plain
 * opacity effect, pixel for pixel, and counts how often the picture is rendered. The fixture swaps
 * effects on real viewport cards and grabs the window after each change. The plain images serve as
 * the reference, so both ways must see the same cards, backdrop and hover state.
 */
#include <vector>

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_baseui/toast.hpp>

#include "../src/toast_fade.hpp"
#include "toast_test_list.hpp"

namespace ui_baseui {
namespace {

using namespace std::chrono_literals;
using toast_fade::KeptFade;

// Something busy beneath the toasts, so that a wrong blend or offset shows.
class FadeBackdrop : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(200, 30, 60));
    g.setColorAt(1, QColor(20, 160, 220));
    p.fillRect(rect(), g);
    for (int x = 0; x < width(); x += 7) p.fillRect(x, 0, 2, height(), QColor(255, 255, 255, 90));
  }
};

struct ToastFadeRig : ::testing::Test {
  static inline Instant clock = Instant{} + 1000s;
  void SetUp() override {
    qt_testing::app();
    // The manager is shared by the whole process, so toasts left by another test would add cards
    // to this one; the list is emptied before and after each test.
    toast_test::empty_list(clock);
    ASSERT_TRUE(ToastManager::global().state().toasts.empty());
  }
  void TearDown() override { toast_test::empty_list(clock); }
  // Each card gets a fresh effect of the given way at `opacity`.
  static std::vector<KeptFade*> install(const std::vector<QWidget*>& cards, bool kept, double opacity) {
    std::vector<KeptFade*> out;
    for (QWidget* c : cards) {
      QGraphicsOpacityEffect* e = kept ? new KeptFade(c, true) : new QGraphicsOpacityEffect(c);
      e->setOpacity(opacity);
      // The widget deletes its previous effect here, so pointers returned by an earlier install()
      // must not be used afterwards.
      c->setGraphicsEffect(e);
      if (kept) out.push_back(static_cast<KeptFade*>(e));
    }
    return out;
  }
  static void set_opacity(const std::vector<QWidget*>& cards, double opacity) {
    for (QWidget* c : cards) static_cast<QGraphicsOpacityEffect*>(c->graphicsEffect())->setOpacity(opacity);
  }
  // Both sides are converted to one format, so that comparing images compares their pixels.
  static QImage shot(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

TEST_F(ToastFadeRig, TheKeptPictureDrawsWhatThePlainEffectDrawsThroughTheFade) {
  QWidget w;
  w.resize(640, 480);
  auto* backdrop = new FadeBackdrop(&w);
  backdrop->setGeometry(w.rect());
  ToastPalette pal;
  // A partly transparent card background lets the backdrop through, so a blending error shows
  // inside the card too.
  pal.background = QColor(30, 30, 34, 235);
  auto* vp = new ToastViewport([pal] { return pal; }, &w);
  w.show();
  auto& m = ToastManager::global();
  for (int i = 0; i < 3; ++i) {
    ToastSpec s;
    s.title = "Fill " + std::to_string(i);
    s.message = "BTC bought 0.5 at 65,000";
    // A zero duration makes the toasts sticky, so none expires during the comparison.
    s.duration = 0s;
    ToastExtras extras;
    if (i == 1) extras.action = ToastAction{"Open", {}};
    m.add_with(s, std::move(extras));
  }
  // No event loop runs after this point, so the cards' own entry fades cannot overwrite the
  // opacities set below.
  QApplication::processEvents();
  const auto cards = toast_test::cards(*vp);
  ASSERT_EQ(cards.size(), 3u);

  // The ends, 0 and 1, take the plain effect's path even in KeptFade; the six values between them
  // share one picture, hence the expected count of 1.
  const std::vector<double> fade = {0.0, 0.04, 0.25, 0.5, 0.61, 0.75, 0.999, 1.0};
  std::vector<QImage> plain, kept;
  install(cards, false, 1);
  for (double o : fade) {
    set_opacity(cards, o);
    plain.push_back(shot(w));
  }
  const auto effects = install(cards, true, 1);
  for (double o : fade) {
    set_opacity(cards, o);
    kept.push_back(shot(w));
  }
  for (std::size_t i = 0; i < fade.size(); ++i) EXPECT_TRUE(kept[i] == plain[i]) << "opacity " << fade[i];
  // Entries 3 and 4 are opacities 0.5 and 0.61. If they looked alike, the equality checks above
  // would prove nothing about opacity.
  EXPECT_FALSE(plain[3] == plain[4]) << "the fixture shows the opacity";
  // One picture of each card served every step of the fade.
  for (const KeptFade* e : effects) EXPECT_EQ(e->renders(), 1);

  // A card moved keeps its picture, drawn where the card now is.
  set_opacity(cards, 0.5);
  for (QWidget* c : cards) c->move(c->pos() + QPoint(3, 5));
  const QImage moved_kept = shot(w);
  // The counts are read before the next install(), which deletes these effects.
  for (const KeptFade* e : effects) EXPECT_EQ(e->renders(), 1);
  install(cards, false, 0.5);
  EXPECT_TRUE(moved_kept == shot(w));

  // The pointer over a card's close button changes its look: the picture is made again.
  auto* close = cards.front()->findChild<QToolButton*>();
  ASSERT_NE(close, nullptr);
  // The events are sent straight to the button, so the hover state changes without a real pointer.
  QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
  QApplication::sendEvent(close, &enter);
  ASSERT_TRUE(close->underMouse());
  // This reference is taken with the plain effect still installed and the button hovered.
  const QImage hovered_plain = shot(w);
  const auto again = install(cards, true, 0.5);
  shot(w);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(close, &leave);
  shot(w);
  QApplication::sendEvent(close, &enter);
  EXPECT_TRUE(shot(w) == hovered_plain);
  // The front card is rendered for the first hovered shot, after the leave and after the second
  // enter. The last card's state never changes, so its first picture serves all three shots.
  EXPECT_EQ(again.front()->renders(), 3);
  EXPECT_EQ(again.back()->renders(), 1);
}

}  // namespace
}  // namespace ui_baseui
