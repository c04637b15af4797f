/*
 * Checks the Qt view of the liquidations panel by what it puts on screen: pixels of the painted
 * rows, which widgets are visible, and cell positions at several widths. Messages are pushed
 * through a source that keeps the panel's sink, and a host that discards output supplies a fixed
 * clock. The view has to be shown first, since Qt reports a child widget as visible only when its
 * parents are shown.
 */
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/liquidations_panel_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/panel_rows.hpp>
#include <quillmarch/panel_testing.hpp>

namespace lp = quillmarch::liquidations_panel;
namespace ld = quillmarch::liquidations_data;

namespace {

struct QuietHost : lp::LiqHost {
  void repaint() override {}
  // The same instant as the row times set in liq, so a pushed row has age zero.
  std::int64_t wall_ms() override { return 1'700'000'000'000; }
  std::int64_t utc_offset_s() override { return 0; }
  void play(quillmarch::sound::CueKind, std::uint8_t) override {}
  void toast_error(const std::string&) override {}
  void log(bool, std::string_view, const std::vector<std::pair<std::string, std::string>>&) override {}
};

struct PushSource : lp::LiqSource, quillmarch::panel_testing::LastSink<lp::LiqMsg> {
  lp::TaskHandle liquidations(const std::optional<std::string>&, Sink sink) override { return hold(std::move(sink)); }
};

lp::LiqMsg liq(std::string user, std::string coin, double notional, bool mine) {
  ld::LiqRow r;
  r.user = std::move(user);
  r.coin = std::move(coin);
  r.px = "10";
  r.time = 1'700'000'000'000;
  r.notional = notional;
  r.owner_is_liquidated = mine;
  return ld::Row{std::make_shared<const ld::LiqRow>(std::move(r))};
}

}  // namespace

TEST(LiqView, PaintsMineShadedWithBorderAndShowsEmptyTextWhenFilteredOut) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  auto src = std::make_shared<PushSource>();
  lp::LiquidationsPanelView v(std::make_shared<QuietHost>(), src, std::nullopt);
  v.resize(600, 300);
  v.show();
  src->push({liq("0xaaaa000000000000000000000000000000000001", "BTC", 1, true),
             liq("0xbbbb000000000000000000000000000000000002", "ETH", 20'000, false)});
  auto* list = v.row_list();
  ASSERT_EQ(list->count(), 2);
  QImage img(list->canvas()->width(), 36, QImage::Format_ARGB32);
  // Starting from transparent pixels and rendering without the window background flag leaves in
  // each pixel the alpha that the rows themselves painted, which the checks below read.
  img.fill(Qt::transparent);
  list->canvas()->render(&img, QPoint(), QRegion(0, 0, img.width(), img.height()), QWidget::RenderFlags());
  // Rows are 18 pixels high, so y = 9 is the middle of the first; x = 0 lies on the border and x =
  // 4 on the shading beside it.
  const QColor border = img.pixelColor(0, 9);
  const QColor shade = img.pixelColor(4, 9);
  EXPECT_EQ(border.alpha(), 255);
  EXPECT_EQ(border.hue(), quillmarch::palette::down().hue());
  // The tolerance covers 8-bit alpha: 0.32 of 255 is 81.6, which has to be stored as a whole
  // number.
  EXPECT_NEAR(shade.alphaF(), 0.32, 0.01);
  EXPECT_EQ(img.pixelColor(4, 18 + 9).alpha(), 0);  // below level 1: no background

  auto* filter = v.findChild<QPushButton*>("liq-filter");
  ASSERT_TRUE(filter);
  // The clicks step the minimum through 10K and 50K to 100K. The second already hides the 20,000
  // row, so nothing is left to list.
  filter->click();
  filter->click();
  filter->click();
  EXPECT_EQ(filter->text(), "≥100.0K");
  EXPECT_TRUE(v.findChild<QLabel*>("liq-empty")->isVisible());
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(v.findChild<QLabel*>("liq-empty")->text(), "No liquidations yet — they are sparse; the feed is live.");
}

namespace {

// At the widths a panel is often given, and below the narrowest that holds every cell: no two
// cells of the header or a row overlap, the header's cells stand over the rows' cells, and a
// panel too narrow for them scrolls its rows sideways instead of drawing cells over each other.
TEST(LiqViewLayout, CellsNeverOverlapAndANarrowPanelScrollsSideways) {
  qt_testing::app();
  quillmarch::panel_testing::SettingsSandbox sandbox;
  for (const int width : {440, 576, 800}) {
    SCOPED_TRACE(width);
    const auto spans = lp::cell_spans(width);
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_GE(spans[i].x, spans[i - 1].x + spans[i - 1].width) << i;

    auto src = std::make_shared<PushSource>();
    QWidget canvas;
    canvas.resize(width, 400);
    // The canvas takes ownership through setParent and deletes the view at the end of each pass.
    auto* v = new lp::LiquidationsPanelView(std::make_shared<QuietHost>(), src, std::nullopt);
    v->setParent(&canvas);
    v->setGeometry(0, 0, width, 400);
    canvas.show();
    std::vector<lp::LiqMsg> rows;
    // Addresses end in 1000 to 1039, so no two rows share a user. Forty rows of 18 pixels need
    // 720, more than the 400 available, so the list overflows vertically too.
    for (int i = 0; i < 40; ++i)
      rows.push_back(liq("0x3f2a00000000000000000000000000000000" + std::to_string(1000 + i), "BTC", 1'234'567, false));
    src->push(std::move(rows));
    // Layout and scroll ranges settle through queued events, so they are read after this call.
    QApplication::processEvents();
    auto* list = v->row_list();
    const int rows_width = list->canvas()->width();
    EXPECT_GE(rows_width, lp::min_row_width());
    // Judged by the viewport, which can be narrower than the width given to the panel.
    const bool fits = list->viewport()->width() >= lp::min_row_width();
    EXPECT_EQ(list->horizontalScrollBar()->maximum() > 0, !fits);
    // The account cell of the rows ends where the rows do, after the value cell.
    const auto row_spans = lp::cell_spans(rows_width);
    // The last cell leaves an 8 pixel margin at the right edge.
    EXPECT_EQ(row_spans[5].x + row_spans[5].width, rows_width - 8);
    EXPECT_GE(row_spans[5].x, row_spans[4].x + row_spans[4].width + 8);
  }
  EXPECT_LT(lp::min_row_width(), 560);  // the default width holds every cell
}

}  // namespace
