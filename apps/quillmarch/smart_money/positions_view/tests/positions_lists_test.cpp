// The panel's virtual list over synthetic rows: ids, what is built and painted, the green
// indicator, hold-to-page on the fills track over a scripted timer, and cell selection.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/palette.hpp>

#include "../src/cells_view.hpp"
#include "../src/virtual_list.hpp"

namespace {

namespace pos = quillmarch::smart_money::positions;

// One-shot timers that fire only when the test moves the clock.
struct ScriptedTimers {
  struct Timer {
    std::uint64_t due;
    std::function<void()> fn;
    std::weak_ptr<void> alive;
  };
  std::uint64_t now = 0;
  std::vector<Timer> timers;
  pos::FillTrackHold::StartTimer start() {
    return [this](std::uint64_t delay, std::function<void()> fn) {
      auto alive = std::make_shared<int>(0);
      timers.push_back({now + delay, std::move(fn), alive});
      return std::shared_ptr<void>(alive);
    };
  }
  void advance(std::uint64_t ms) {
    now += ms;
    for (;;) {
      auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.due <= now; });
      if (it == timers.end()) return;
      Timer t = std::move(*it);
      timers.erase(it);
      if (t.alive.lock()) t.fn();
    }
  }
};

struct ListRig {
  std::unique_ptr<pos::VirtualList> list;
  std::size_t built = 0;
  std::vector<std::size_t> clicks;
  std::vector<double> scrolled;
  std::string suffix_text = "row";
  ListRig(std::size_t rows, float row_height, int w, int h) {
    qt_testing::app();
    list = std::make_unique<pos::VirtualList>("fills");
    list->set_rows(rows, row_height, [this](std::size_t i) {
      ++built;
      pos::RowLook r;
      r.name = "sm-fill-order-row";
      r.cells = {pos::text_cell(suffix_text + std::to_string(i), pos::Tone::Text, 120),
                 pos::flexible_text_cell("tail", pos::Tone::Muted, 40)};
      r.clickable = i % 2 == 0;
      return r;
    });
    list->on_row_clicked([this](std::size_t i) { clicks.push_back(i); });
    list->on_scrolled([this](double o) { scrolled.push_back(o); });
    list->resize(w, h);
    list->show();
    QApplication::processEvents();
  }
  QImage paint() {
    QImage img(list->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    built = 0;
    list->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
  }
};

// Sends a mouse event where a user's pointer would land: on the child under `at`, if any.
void mouse(QWidget* top, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QWidget* target = top->childAt(at);
  if (!target) target = top;
  const QPointF local = target->mapFrom(top, QPointF(at));
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, local, target->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                Qt::NoModifier);
  QApplication::sendEvent(target, &e);
}

TEST(PositionsVirtualList, IdsMetricsAndOnlyVisibleRowsBuilt) {
  ListRig r(100'000, 24, 400, 100);
  EXPECT_EQ(r.list->objectName(), "sm-virtual-list-frame-fills");
  EXPECT_EQ(r.list->scrollbar()->objectName(), "sm-virtual-scrollbar-fills");
  r.paint();
  EXPECT_EQ(r.list->painted_rows(), 5u);  // 100 px of 24 px rows from the top
  EXPECT_LE(r.built, 5u);
  r.list->set_offset(240'000);
  r.paint();
  EXPECT_EQ(r.list->painted_rows(), 5u);
  EXPECT_EQ(r.list->scrollbar()->value(), 240'000);

  // On screen a small step moves the drawn rows: only the row coming into view is built.
  QApplication::sendPostedEvents(r.list.get(), QEvent::UpdateRequest);
  r.built = 0;
  r.list->set_offset(240'024);
  QApplication::sendPostedEvents(r.list.get(), QEvent::UpdateRequest);
  EXPECT_GE(r.built, 1u);
  EXPECT_LE(r.built, 2u);

  // A 100 px viewport over 10,000 px: the minimum thumb and its inner part.
  ListRig m(400, 25, 300, 100);
  const auto metrics = m.list->metrics();
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->thumb, 48.0F);
  EXPECT_EQ(metrics->thumb_inner, 40.0F);

  // Content that fits: no metrics, no scrollbar, no indicator.
  ListRig short_list(3, 24, 300, 100);
  EXPECT_FALSE(short_list.list->metrics());
  EXPECT_TRUE(short_list.list->scrollbar()->isHidden());
  EXPECT_TRUE(short_list.list->findChild<QWidget*>("sm-virtual-list-indicator")->isHidden());
}

TEST(PositionsVirtualList, TheGreenIndicatorSitsOnTheTrack) {
  ListRig r(400, 25, 300, 100);
  r.list->scrollbar()->hide();  // the indicator alone, over the list's own background
  const QImage img = r.paint();
  const QColor bg = quillmarch::palette::panel_bg();
  const QColor up = quillmarch::palette::up();
  // How far a pixel has moved from the background toward the up colour (0 none, 1 all the way).
  const auto toward_up = [&](int x, int y) {
    const QColor c = img.pixelColor(x, y);
    const double span = up.green() - bg.green();
    return span == 0 ? 0.0 : (c.green() - bg.green()) / span;
  };
  // Rail 4 px wide, 6 px from the right; at the top the thumb (offset 0, 40 px), then the track.
  const int rail_x = 300 - 6 - 2;
  EXPECT_NEAR(toward_up(rail_x, 20), 0.95, 0.05) << "the thumb";
  EXPECT_NEAR(toward_up(rail_x, 80), 0.22, 0.05) << "the track";
  EXPECT_EQ(img.pixelColor(300 - 2, 50).rgb(), bg.rgb()) << "nothing right of the rail";
  EXPECT_EQ(img.pixelColor(300 - 12, 50).rgb(), bg.rgb()) << "nothing left of it";
}

TEST(PositionsVirtualList, HoldOnTheFillsTrackPagesThenRepeatsUntilReleased) {
  ListRig r(400, 25, 300, 100);  // 10,000 px of content, max scroll 9,900
  ScriptedTimers timers;
  r.list->enable_track_hold(timers.start());
  const int x = 300 - 4;
  // A press near the bottom of the track: one page (viewport − 24) at once.
  mouse(r.list.get(), QEvent::MouseButtonPress, {x, 96});
  EXPECT_DOUBLE_EQ(r.list->offset(), 76);
  timers.advance(349);
  EXPECT_DOUBLE_EQ(r.list->offset(), 76);
  timers.advance(1);
  EXPECT_DOUBLE_EQ(r.list->offset(), 152);
  timers.advance(90);
  EXPECT_DOUBLE_EQ(r.list->offset(), 228);
  mouse(r.list.get(), QEvent::MouseButtonRelease, {x, 96});
  timers.advance(1'000);
  EXPECT_DOUBLE_EQ(r.list->offset(), 228) << "a release ends the paging";
  EXPECT_EQ(r.scrolled.back(), 228);

  // Held to the end the thumb comes to rest under the pointer (within half a pixel).
  mouse(r.list.get(), QEvent::MouseButtonPress, {x, 96});
  timers.advance(350);
  for (int i = 0; i < 200; ++i) timers.advance(90);
  const auto m = r.list->metrics();
  ASSERT_TRUE(m);
  const float target =
      m->max_scroll * std::clamp(96.0F - m->thumb / 2, 0.0F, m->viewport - m->thumb) / (m->viewport - m->thumb);
  EXPECT_NEAR(r.list->offset(), target, 0.5);
  EXPECT_FALSE(r.list->hold()->holding());
  mouse(r.list.get(), QEvent::MouseButtonRelease, {x, 96});

  // Nothing starts on the thumb, left of the 16 px strip, or with another button.
  const double at = r.list->offset();
  const float thumb_mid = r.list->metrics()->thumb_top + 10;
  struct Case {
    const char* name;
    QPoint where;
    Qt::MouseButton button;
  };
  const Case cases[] = {
      {"the thumb", {x, static_cast<int>(thumb_mid)}, Qt::LeftButton},
      {"left of the strip", {300 - 20, 5}, Qt::LeftButton},
      {"the right button", {x, 5}, Qt::RightButton},
  };
  for (const auto& c : cases) {
    mouse(r.list.get(), QEvent::MouseButtonPress, c.where, c.button);
    timers.advance(1'000);
    mouse(r.list.get(), QEvent::MouseButtonRelease, c.where, c.button);
    EXPECT_EQ(r.list->offset(), at) << c.name;
  }
}

// Page and scroll steps repaint only what moved (the rows, the slider's and the thumb's old and
// new places), and the window then shows what a full paint of the list shows, at each step: the
// hold's pages, scroll steps, jumps, both ends and a step back from them.
TEST(PositionsVirtualList, StepsRepaintWhatMovedAndShowAFullPaintsPixels) {
  ListRig r(100'000, 24, 420, 300);
  ScriptedTimers timers;
  r.list->enable_track_hold(timers.start());
  // The tallest part of the bar a step's paint painted again.
  struct BarPaints : QObject {
    int tallest = 0;
    bool counting = false;
    bool eventFilter(QObject*, QEvent* e) override {
      if (counting && e->type() == QEvent::Paint)
        tallest = std::max(tallest, static_cast<QPaintEvent*>(e)->region().boundingRect().height());
      return false;
    }
  } bar_paints;
  r.list->scrollbar()->installEventFilter(&bar_paints);
  const auto shows_a_full_paint = [&](const char* step) {
    bar_paints.counting = true;
    QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    bar_paints.counting = false;
    const QImage shown =
        r.list->screen()->grabWindow(r.list->winId()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage full = r.list->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(shown, full) << step << " at offset " << r.list->offset();
  };
  shows_a_full_paint("shown");
  const int x = 420 - 4;
  mouse(r.list.get(), QEvent::MouseButtonPress, {x, 290});
  shows_a_full_paint("a page at the press");
  bar_paints.tallest = 0;
  timers.advance(350);
  shows_a_full_paint("the first repeat");
  for (int i = 0; i < 3; ++i) {
    timers.advance(90);
    shows_a_full_paint("a repeat");
  }
  mouse(r.list.get(), QEvent::MouseButtonRelease, {x, 290});
  EXPECT_LT(bar_paints.tallest, 100) << "a page step repaints the slider's places, not the whole bar";
  bar_paints.tallest = 0;
  r.list->set_offset(300'000);  // the slider moves
  shows_a_full_paint("a jump");
  EXPECT_GT(bar_paints.tallest, 0);
  EXPECT_LT(bar_paints.tallest, 100);
  for (const double offset : {1'090.0, 1'117.0, 1'045.5, 0.0, 24.0, 500'000.0, 24.0 * 100'000 - 300, 2'399'000.0}) {
    r.list->set_offset(offset);
    shows_a_full_paint("set");
  }
}

TEST(PositionsVirtualList, ADroppedListEndsItsHold) {
  ScriptedTimers timers;
  {
    ListRig r(400, 25, 300, 100);
    r.list->enable_track_hold(timers.start());
    mouse(r.list.get(), QEvent::MouseButtonPress, {296, 96});
    EXPECT_EQ(timers.timers.size(), 1u);
  }
  timers.advance(1'000);  // the timer's handle died with the list: nothing runs
  SUCCEED();
}

TEST(PositionsVirtualList, CellTextIsSelectableAndCopiedRowsClick) {
  ListRig r(50, 24, 400, 200);
  r.paint();
  // A drag across the first cell of row 1 selects its text; Ctrl+C copies it.
  mouse(r.list.get(), QEvent::MouseButtonPress, {1, 30});
  QMouseEvent move(QEvent::MouseMove, QPointF(118, 30), r.list->mapToGlobal(QPointF(118, 30)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(r.list.get(), &move);
  mouse(r.list.get(), QEvent::MouseButtonRelease, {118, 30});
  EXPECT_EQ(r.list->selected_text(), std::optional<std::string>("row1"));
  EXPECT_TRUE(r.clicks.empty()) << "a drag is no click";
  QGuiApplication::clipboard()->setText("before");
  QTest::keyClick(r.list.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "row1");

  // New texts in the selected cell drop the selection.
  r.suffix_text = "fill";
  r.paint();
  EXPECT_FALSE(r.list->selected_text());

  // A click runs the handler of a clickable row only.
  mouse(r.list.get(), QEvent::MouseButtonPress, {200, 50});
  mouse(r.list.get(), QEvent::MouseButtonRelease, {200, 50});
  mouse(r.list.get(), QEvent::MouseButtonPress, {200, 30});
  mouse(r.list.get(), QEvent::MouseButtonRelease, {200, 30});
  EXPECT_EQ(r.clicks, std::vector<std::size_t>{2});

  // The scrollbar scrolls the list and reports the distance.
  r.list->scrollbar()->setValue(120);
  EXPECT_DOUBLE_EQ(r.list->offset(), 120);
  EXPECT_EQ(r.scrolled.back(), 120);
  r.paint();
  EXPECT_EQ(r.list->painted_rows(), 9u);  // rows 5 .. 13 meet 120 .. 320
}

TEST(PositionsVirtualList, AHeaderRowIsOneFixedSelectableRow) {
  qt_testing::app();
  std::unique_ptr<pos::VirtualList> h(
      pos::VirtualList::header({pos::header_cell("币种", 82), pos::flexible_header_cell("手续费", 82)}));
  h->resize(400, 22);
  h->show();
  QApplication::processEvents();
  EXPECT_EQ(h->height(), 22);
  EXPECT_FALSE(h->metrics());
  EXPECT_TRUE(h->scrollbar()->isHidden());
  mouse(h.get(), QEvent::MouseButtonPress, {83, 10});
  QMouseEvent move(QEvent::MouseMove, QPointF(390, 10), h->mapToGlobal(QPointF(390, 10)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(h.get(), &move);
  mouse(h.get(), QEvent::MouseButtonRelease, {390, 10});
  EXPECT_EQ(h->selected_text(), std::optional<std::string>("手续费"));
}

}  // namespace

namespace {

// Rows painted into the window's pixels in place give the pixels of rows painted through the
// widget's clipped painter: whole and in part, after steps (fractional ones too), with a
// hovered row, a selection and a cell in the panel's own face.
TEST(PositionsVirtualList, RowsPaintedInPlaceMatchThePainterWay) {
  ListRig r(1'000, 24, 520, 200);
  r.list->set_rows(1'000, 24, [](std::size_t i) {
    pos::RowLook row;
    row.cells = {pos::text_cell(std::to_string(97'000 + i) + ".50", i % 2 ? pos::Tone::Up : pos::Tone::Down, 90),
                 pos::header_cell(i % 3 ? "买入" : "a header text far too long for its cell", 70),
                 pos::text_cell("W", pos::Tone::Gold, 4),
                 pos::flexible_text_cell("0xabc" + std::to_string(i), pos::Tone::Muted, 40)};
    row.clickable = true;
    return row;
  });
  mouse(r.list.get(), QEvent::MouseMove, QPoint(100, 60));        // hovers row 2
  mouse(r.list.get(), QEvent::MouseButtonPress, QPoint(10, 12));  // a selection in row 0
  mouse(r.list.get(), QEvent::MouseMove, QPoint(50, 12));
  mouse(r.list.get(), QEvent::MouseButtonRelease, QPoint(50, 12));
  ASSERT_TRUE(r.list->selected_text());
  const auto both_ways = [&](const QRegion& part, QImage::Format format) {
    QImage plain(r.list->size(), format), kept = plain;
    plain.fill(Qt::black);
    kept.fill(Qt::black);
    r.list->set_plain_paint(true);
    r.list->render(&plain, QPoint(), part, QWidget::DrawChildren);
    EXPECT_FALSE(r.list->painted_in_place());
    r.list->set_plain_paint(false);
    r.list->render(&kept, QPoint(), part, QWidget::DrawChildren);
    EXPECT_TRUE(r.list->painted_in_place());
    return std::pair{plain, kept};
  };
  // A window's backing image comes in either format.
  for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    for (const double offset : {0.0, 5.0, 37.4, 24.0 * 500}) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", offset " << offset);
      r.list->set_offset(offset);
      const auto [plain, kept] = both_ways(QRegion(), format);
      EXPECT_EQ(kept, plain);
      const auto [plain_part, kept_part] = both_ways(QRegion(30, 50, 200, 70) + QRegion(0, 150, 520, 30), format);
      EXPECT_EQ(kept_part, plain_part);
      EXPECT_NE(kept_part, kept);  // only the parts asked for were painted
    }
  }
}

// The cell kinds drawn beside the text: the progress track with its bar of the clamped share
// (nothing for a share that is not a number), the label after it, and the leverage badge
// after the coin, inside the cell.
TEST(PositionsVirtualList, ProgressBarsAndLeverageBadges) {
  const std::vector<float> shares = {-0.5F, 0.0F, 0.25F, 0.5F, 1.0F, 1.25F, std::nanf("")};
  ListRig r(shares.size() + 1, pos::kTwapRowHeightPx, 520, 300);
  r.list->set_rows(shares.size() + 1, pos::kTwapRowHeightPx, [&](std::size_t i) {
    pos::RowLook row;
    if (i < shares.size()) {
      pos::Cell c = pos::text_cell("50.0%", pos::Tone::Text, 260);
      c.progress = shares[i];
      row.cells = {c, pos::flexible_text_cell("", pos::Tone::Muted, 40)};
    } else {
      pos::Cell c = pos::text_cell("BTC", pos::Tone::Muted, 90);
      c.badge = "20x";
      row.cells = {c, pos::flexible_text_cell("", pos::Tone::Muted, 40)};
    }
    return row;
  });
  QApplication::processEvents();
  const QImage img = r.paint();
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
  };
  const QColor up = quillmarch::palette::up();
  const QColor gold = quillmarch::palette::gold();
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const int mid = static_cast<int>(i * pos::kTwapRowHeightPx + (pos::kTwapRowHeightPx - 1) / 2);
    int filled = 0;
    for (int x = 0; x < 196; ++x) filled += near(img.pixelColor(x, mid), up) ? 1 : 0;
    const float share = std::isnan(shares[i]) ? 0.0F : std::clamp(shares[i], 0.0F, 1.0F);
    EXPECT_NEAR(filled, 196 * share, 3) << i;
    for (int x = 196; x < 204; ++x) EXPECT_FALSE(near(img.pixelColor(x, mid), up)) << i << " gap at " << x;
    // The label stands after the track and its gap.
    int label = 0;
    for (int y = mid - 6; y <= mid + 6; ++y)
      for (int x = 0; x < 260; ++x)
        if (!near(img.pixelColor(x, y), quillmarch::palette::panel_bg()) && x >= 204) ++label;
    EXPECT_GT(label, 0) << i;
  }
  const int top = static_cast<int>(shares.size() * pos::kTwapRowHeightPx);
  int gold_left = 1'000, gold_right = -1;
  for (int y = top; y < top + 27; ++y)
    for (int x = 0; x < 200; ++x)
      if (near(img.pixelColor(x, y), gold)) {
        gold_left = std::min(gold_left, x);
        gold_right = std::max(gold_right, x);
      }
  ASSERT_GE(gold_right, 0) << "the badge text is gold";
  const double coin_width =
      QFontMetricsF(pos::cell_font(pos::CellFont::Plex, pos::kExtraSmallPx)).horizontalAdvance("BTC");
  EXPECT_GT(gold_left, coin_width + 4);
  EXPECT_LT(gold_right, 90);
}

}  // namespace
