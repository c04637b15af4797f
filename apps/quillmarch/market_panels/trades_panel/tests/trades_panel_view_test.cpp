/*
 * Tests the trades panel's widget: its header buttons, painted rows, level editor, symbol drops
 * and cell layout. Each test builds a shown view through TapeViewTest::make, pushes trades through
 * PushSource, and then finds child widgets by object name or renders the row canvas into an image.
 * Cues land in the fixture's list. Pushed messages take effect in the view at once, so most checks
 * need no event loop turn; resizing is followed by one.
 */
#include <cstdlib>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/drawn_cells.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/levels_bar.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_testing.hpp>
#include <quillmarch/trade_tape.hpp>
#include <quillmarch/trades_panel_view.hpp>

namespace tp = quillmarch::trades_panel;
namespace tt = quillmarch::trade_tape;

namespace {

struct PushSource : tp::TradesSource {
  struct Feed {
    std::string coin;
    Sink sink;
  };
  // Weak, so an expired entry proves that the view released its feed. push() reaches only the
  // newest one and does nothing once that is gone.
  std::vector<std::weak_ptr<Feed>> feeds;
  tp::TaskHandle trades(const std::string& coin, Sink sink) override {
    auto f = std::make_shared<Feed>(Feed{coin, std::move(sink)});
    feeds.push_back(f);
    return f;
  }
  void push(std::vector<tp::TradesMsg> m) {
    if (auto f = feeds.back().lock()) f->sink(std::move(m));
  }
};

hl_wss_trades::Trade tr(std::uint64_t tid, std::string px, std::string sz, std::string side) {
  hl_wss_trades::Trade t;
  t.coin = "BTC";
  t.px = std::move(px);
  t.sz = std::move(sz);
  t.side = std::move(side);
  // Time rises with the tid, so the trade with the largest tid is the newest and takes the first
  // row.
  t.time = 1'700'000'000'000 + tid;
  t.tid = tid;
  return t;
}

class TapeViewTest : public ::testing::Test {
 protected:
  void SetUp() override { qt_testing::app(); }
  std::unique_ptr<tp::TradesPanelView> make(std::shared_ptr<PushSource> src) {
    // The callback captures the fixture, so a view must not outlive the test that made it; the
    // unique_ptr in each test sees to that.
    auto v = std::make_unique<tp::TradesPanelView>(
        src, [this](quillmarch::sound::CueKind, std::uint8_t tier) { cues_.push_back(tier); });
    v->resize(420, 400);
    v->show();
    return v;
  }
  template <class W>
  static W* find(QWidget* root, const char* name) {
    // Gives null when no child of that type and name exists, so a renamed widget fails an
    // assertion where the result is checked first.
    return root->findChild<W*>(QString::fromLatin1(name));
  }
  quillmarch::panel_testing::SettingsSandbox sandbox_;
  std::vector<std::uint8_t> cues_;
};

}  // namespace

TEST_F(TapeViewTest, HeaderButtonsFollowTheModel) {
  auto src = std::make_shared<PushSource>();
  auto v = make(src);
  // Notionals of 100 000 and 100: the first reaches tier 1 and gives the single cue expected
  // below, the second stays silent.
  src->push({tp::TradesMsg{"BTC", std::vector{tr(1, "100000", "1", "B"), tr(2, "100", "1", "A")}}});
  auto* filter = find<QPushButton>(v.get(), "tr-filter");
  auto* unit = find<QPushButton>(v.get(), "tr-quote");
  auto* count = find<QLabel>(v.get(), "tr-count");
  ASSERT_TRUE(filter && unit && count);
  EXPECT_EQ(filter->text(), "All sizes");
  EXPECT_EQ(count->text(), "2");
  filter->click();
  EXPECT_EQ(filter->text(), "≥10.00K");
  // The label counts the rows that pass the filter; the trade worth 100 is hidden but not deleted.
  EXPECT_EQ(count->text(), "1");
  EXPECT_EQ(unit->text(), "COIN");
  unit->click();
  EXPECT_EQ(unit->text(), "USD");
  EXPECT_EQ(v->status_text(), "BTC · live");
  EXPECT_EQ(cues_, (std::vector<std::uint8_t>{1}));
  // A new language: the status strip and the buttons' catalogue texts follow.
  quillmarch::set_locale("zh-CN");
  // The test asks for the new texts explicitly after switching the locale.
  v->redraw_texts();
  EXPECT_EQ(v->status_text(), "BTC · 实时");
  EXPECT_EQ(filter->text(), "≥10.00K");
  // The locale is not part of the view, so it is put back for the tests that follow.
  quillmarch::set_locale("en");
}

TEST_F(TapeViewTest, PaintsVisibleRowsShadedByTier) {
  auto src = std::make_shared<PushSource>();
  auto v = make(src);
  std::vector<hl_wss_trades::Trade> batch;
  // Tid 100 is above all the others, and 20 000 000 is beyond the 10M level.
  batch.push_back(tr(100, "20000000", "1", "B"));  // tier 4, newest: first row
  for (std::uint64_t i = 1; i < 80; ++i) batch.push_back(tr(i, "1", "1", "A"));
  src->push({tp::TradesMsg{"BTC", batch}});
  auto* list = v->row_list();
  ASSERT_EQ(list->count(), 80);
  // Rows are 18 pixels high, so the image holds exactly three of the eighty.
  QImage img(list->canvas()->width(), 18 * 3, QImage::Format_ARGB32);
  // Starting from transparent makes any alpha found later the row's own shading.
  img.fill(Qt::transparent);
  // Empty render flags leave out the window background, which would otherwise fill the pixels that
  // tier 0 rows must leave untouched.
  list->canvas()->render(&img, QPoint(), QRegion(0, 0, img.width(), img.height()), QWidget::RenderFlags());
  EXPECT_LE(list->last_painted(), 3);  // only the rows in the painted area
  // Sampled near the left edge at half height of the first and second row: 9, and 18 + 9 = 27.
  const QColor first = img.pixelColor(2, 9);
  const QColor second = img.pixelColor(2, 18 + 9);
  const QColor up = quillmarch::palette::up();
  // The tolerance covers rounding to 8 bits: 0.28 × 255 = 71.4 is stored as a whole number, about
  // 0.278.
  EXPECT_NEAR(first.alphaF(), 0.28, 0.01);
  EXPECT_EQ(first.hue(), up.hue());
  EXPECT_EQ(second.alpha(), 0);  // tier 0: no background
}

TEST_F(TapeViewTest, EditorKeepsTypedTextsAndTwoTapesShareTheSet) {
  // Two independent views, each with its own source; all they have in common is the applied tier
  // set.
  auto a = make(std::make_shared<PushSource>());
  auto b = make(std::make_shared<PushSource>());
  a->toggle_settings();
  auto* in1 = find<QLineEdit>(a.get(), "tr-level-1");
  ASSERT_TRUE(in1);
  EXPECT_EQ(in1->text(), "100K");
  EXPECT_EQ(in1->placeholderText(), "L1");
  const char* typed[] = {"50k", "100k", "1m", "5M"};
  for (int i = 0; i < 4; ++i) a->levels()->input(i)->setText(typed[i]);
  find<QPushButton>(a.get(), "tr-apply")->click();
  EXPECT_EQ(find<QLabel>(a.get(), "tr-levels-msg")->text(), "Tiers applied: 50K / 100K / 1M / 5M");
  // Applying does not rewrite the inputs: "50k" stays as typed although the message shows 50K.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a->levels()->input(i)->text(), typed[i]);
  EXPECT_EQ(tt::tape_levels(), (tt::Levels{50'000, 100'000, 1'000'000, 5'000'000}));
  EXPECT_EQ(b->levels()->input(0)->text(), "100K");  // the other tape's inputs keep their texts
  // Closed and opened again: the message of the last apply is gone and the standing hint takes its
  // place.
  a->toggle_settings();
  a->toggle_settings();
  EXPECT_EQ(find<QLabel>(a.get(), "tr-levels-msg")->text(), "Row shading and alert sounds share these tiers.");
  find<QPushButton>(a.get(), "tr-reset")->click();
  // Reset, unlike apply, does write into the inputs: the typed 5M gives way to the default 10M.
  EXPECT_EQ(a->levels()->input(3)->text(), "10M");
}

TEST_F(TapeViewTest, DroppedSymbolSwitchesTheMarket) {
  auto src = std::make_shared<PushSource>();
  auto v = make(src);
  quillmarch::market_table::DragMarketSymbol payload{{"ETH", "vorn", 4, false}, "ETH"};
  const std::string bytes = quillmarch::market_table::encode_drag(payload);
  EXPECT_TRUE(v->acceptDrops());
  EXPECT_FALSE(v->drop_symbol("not a payload"));
  // A payload that cannot be decoded changes nothing, so the feed for the old market is not
  // restarted.
  EXPECT_EQ(src->feeds.size(), 1u);
  EXPECT_TRUE(v->drop_symbol(bytes));
  EXPECT_EQ(v->model().coin(), "ETH");
  ASSERT_EQ(src->feeds.size(), 2u);
  // The BTC feed must be released with the switch, or its trades would still have a way in.
  EXPECT_TRUE(src->feeds[0].expired());
  EXPECT_EQ(v->status_text(), "connecting…");
}

// The header and the rows draw their texts into the tape's laid-out cells, which never overlap:
// in English at the default width the side stays clear of the time ("Sell01:04:03" was drawn),
// and below the rows' minimum width the rows keep it and scroll sideways, the titles with them.
TEST_F(TapeViewTest, HeaderAndRowsDrawIntoCellsThatNeverOverlap) {
  auto src = std::make_shared<PushSource>();
  auto v = make(src);
  src->push({tp::TradesMsg{"BTC", std::vector{tr(1, "104123.5", "0.01234", "A"), tr(2, "104123", "12.5", "B")}}});
  auto* list = v->row_list();
  auto* titles = find<QWidget>(v.get(), "tr-columns");
  ASSERT_TRUE(titles);
  // From the default 420 down to 200, to cover widths with and without sideways scrolling.
  for (const int width : {420, 320, 262, 200}) {
    SCOPED_TRACE(width);
    v->resize(width, 400);
    // Lets pending layout and resize events run, so that the widths read next belong to the new
    // size.
    QApplication::processEvents();
    const int rows_width = list->canvas()->width();
    // The canvas never gets narrower than the cells need; a smaller viewport shows a part of it.
    EXPECT_GE(rows_width, tp::min_row_width());
    const bool scrolls = list->viewport()->width() < tp::min_row_width();
    EXPECT_EQ(list->horizontalScrollBar()->maximum() > 0, scrolls);
    const auto spans = tp::cell_spans(rows_width);
    // A cell may begin exactly where the one before ends, but no earlier.
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_GE(spans[i].x, spans[i - 1].x + spans[i - 1].width);

    const auto header = quillmarch::panel_testing::drawn_cells(titles);
    // Header and rows are compared with the same computed spans, which also proves that titles
    // stand over their columns.
    EXPECT_EQ(quillmarch::panel_testing::spans_of(header), quillmarch::panel_testing::spans_at(spans));
    const auto row = quillmarch::panel_testing::drawn_cells(list->canvas(), QRect(0, 0, rows_width, 18));
    EXPECT_EQ(quillmarch::panel_testing::spans_of(row), quillmarch::panel_testing::spans_at(spans));
    if (scrolls) {
      // Scrolled to the end, the titles move with the rows.
      list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
      // The titles sit outside the scrolled canvas, so their cells are expected at the same spans
      // moved by the scroll value.
      const int shift = list->horizontalScrollBar()->value();
      EXPECT_EQ(quillmarch::panel_testing::spans_of(quillmarch::panel_testing::drawn_cells(titles)),
                quillmarch::panel_testing::spans_at(spans, shift));
      // Back to the start, so the next width is measured without a shift.
      list->horizontalScrollBar()->setValue(0);
    }
  }
  // The default width holds every cell without scrolling.
  EXPECT_LE(tp::min_row_width(), 320);
}
