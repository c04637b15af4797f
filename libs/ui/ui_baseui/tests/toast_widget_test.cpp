#include <memory>
#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_baseui/toast.hpp>

#include "toast_test_list.hpp"

namespace ui_baseui {
namespace {

using namespace std::chrono_literals;

using qt_testing::app;

struct ToastWidgets : ::testing::Test {
  // One clock for the whole program: the manager outlives every test.
  static inline Instant clock = Instant{} + 100s;
  void SetUp() override {
    app();
    toast_test::empty_list(clock);
    ASSERT_TRUE(ToastManager::global().state().toasts.empty());
  }
  static std::vector<QWidget*> cards(QWidget& vp) { return toast_test::cards(vp); }
  static void hover(QWidget& w, bool on) {
    if (on) {
      QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
      QApplication::sendEvent(&w, &e);
    } else {
      QEvent e(QEvent::Leave);
      QApplication::sendEvent(&w, &e);
    }
  }
};

TEST_F(ToastWidgets, EveryWindowShowsTheListAndUpdatesInPlace) {
  QWidget w1, w2;
  w1.resize(800, 600);
  w2.resize(500, 400);
  auto* v1 = new ToastViewport({}, &w1);
  auto* v2 = new ToastViewport(
      [] {
        ToastPalette p;
        p.text = Qt::red;
        return p;
      },
      &w2);
  w1.show();
  w2.show();
  auto& m = ToastManager::global();
  ToastSpec s;
  s.title = "Saved";
  s.message = "layout.json";
  const std::string id = m.add(s);
  EXPECT_TRUE(id.starts_with("__toast-"));
  EXPECT_TRUE(m.ticking());
  ASSERT_EQ(cards(*v1).size(), 1u);
  ASSERT_EQ(cards(*v2).size(), 1u);
  EXPECT_EQ(v1->geometry().right(), 800 - 16 - 1);
  EXPECT_EQ(v1->geometry().bottom(), 600 - 16 - 1);
  EXPECT_EQ(v1->width(), 360);
  const QString before = cards(*v1)[0]->objectName();
  const qint64 close_icon = cards(*v1)[0]->findChild<QToolButton*>()->icon().cacheKey();
  s.id = id;
  s.title = "Saved again";
  m.add(s);
  ASSERT_EQ(cards(*v1).size(), 1u);
  EXPECT_NE(cards(*v1)[0]->objectName(), before) << "a new version replays the fade";
  // Each card's close button shows the one icon of its colour: Qt caches what it draws of an
  // icon under that icon's key, so a new icon per card would add a key each time.
  EXPECT_EQ(cards(*v1)[0]->findChild<QToolButton*>()->icon().cacheKey(), close_icon);
  auto labels = cards(*v1)[0]->findChildren<QLabel*>("toast-title");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]->text(), "Saved again");

  // The close button closes; the card is removed 200 ms later and the ticker stops.
  auto* close = cards(*v1)[0]->findChild<QToolButton*>();
  ASSERT_NE(close, nullptr);
  close->click();
  EXPECT_TRUE(m.state().toasts[0].closing);
  clock += 200ms;
  m.tick_now();
  EXPECT_TRUE(m.state().toasts.empty());
  EXPECT_FALSE(m.ticking());
  EXPECT_FALSE(v1->isVisible()) << "an empty list leaves no hover area";
}

TEST_F(ToastWidgets, HoverPausesAndAClosedWindowReleasesIt) {
  auto& m = ToastManager::global();
  ToastSpec s;
  s.title = "Order placed";
  m.add(s);
  auto w1 = std::make_unique<QWidget>();
  auto w2 = std::make_unique<QWidget>();
  auto* v1 = new ToastViewport({}, w1.get());
  auto* v2 = new ToastViewport({}, w2.get());
  w1->show();
  w2->show();
  hover(*v1, true);
  EXPECT_TRUE(m.state().paused());
  clock += 60s;
  m.tick_now();
  EXPECT_FALSE(m.state().toasts[0].closing) << "paused toasts do not expire";

  // The window goes away while the pointer is over its toasts: no leave event ever comes.
  w1.reset();
  EXPECT_FALSE(m.state().paused());
  clock += 5s;
  m.tick_now();
  EXPECT_TRUE(m.state().toasts[0].closing);

  // Hiding (closing) a hovered window also releases its hold.
  s.title = "again";
  m.add(s);
  hover(*v2, true);
  EXPECT_TRUE(m.state().paused());
  w2->close();
  EXPECT_FALSE(m.state().paused());
}

TEST_F(ToastWidgets, ASkinChangeRecoloursAtOnce) {
  QWidget w;
  auto background = std::make_shared<QColor>(Qt::black);
  auto* v = new ToastViewport(
      [background] {
        ToastPalette p;
        p.background = *background;
        return p;
      },
      &w);
  w.show();
  ToastSpec s;
  s.title = "Skin";
  ToastManager::global().add(s);
  QWidget* before = cards(*v).at(0);
  *background = Qt::white;
  emit ToastManager::global().changed();  // the next render asks the provider again
  QApplication::processEvents();
  auto now = cards(*v);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0]->objectName(), before->objectName());
  auto* effect = static_cast<QGraphicsOpacityEffect*>(now[0]->graphicsEffect());
  EXPECT_DOUBLE_EQ(effect->opacity(), 1.0) << "no fade replay";
}

TEST_F(ToastWidgets, CollapsedStackShowsThreeNewest) {
  QWidget w;
  w.resize(800, 600);
  auto* v = new ToastViewport({}, &w);
  w.show();
  auto& m = ToastManager::global();
  for (int i = 0; i < 5; ++i) {
    ToastSpec s;
    s.title = "n" + std::to_string(i);
    m.add(s);
  }
  auto cs = cards(*v);
  ASSERT_EQ(cs.size(), 3u);
  // The newest (depth 2) is inset 12 px each side; the oldest visible sits at full width.
  std::vector<int> insets;
  for (QWidget* c : cs) insets.push_back(c->x());
  std::sort(insets.begin(), insets.end());
  EXPECT_EQ(insets, (std::vector<int>{0, 6, 12}));
  for (QWidget* c : cs) EXPECT_EQ(c->width(), 360 - 2 * c->x());
  hover(*v, true);
  cs = cards(*v);
  std::sort(cs.begin(), cs.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  EXPECT_EQ(cs[0]->x(), 0);
  EXPECT_EQ(cs[1]->y(), cs[0]->geometry().bottom() + 1 + 8) << "8 px apart while paused";
  hover(*v, false);
}

}  // namespace
}  // namespace ui_baseui
