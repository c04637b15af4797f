/*
 * Checks the audit panel at three levels: pure functions that turn a timestamp, an audit row or a
 * width into cells, the model that reads rows and keeps a status, and the Qt widget that polls and
 * paints. The model and widget tests pass in a lambda as the row source, so a test decides what
 * each read returns and can count the reads. The pure tests need no Qt application, while the
 * widget tests call qt_testing::app() first and set the locale to English.
 */
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/audit_panel.hpp>
#include <quillmarch/audit_panel_view.hpp>
#include <quillmarch/i18n.hpp>

namespace {

namespace ap = quillmarch::audit_panel;
using quillmarch::audit::AuditRow;
using namespace std::chrono_literals;

// The offset is in seconds and is added to the time before the day is cut off: 1'700'000'000 s is
// 22:13:20 UTC, and minus 18'000 s gives 17:13:20. Milliseconds are dropped, and a negative time
// wraps into the previous day, so -1'000 reads 23:59:59. Offsets of a full day or more, and times
// at the limits of the type, give a dash.
TEST(AuditPanelTime, ClockTimeAtAnOffsetOrADash) {
  const struct {
    std::int64_t ts_ms, offset;
    const char* text;
  } cases[] = {
      {0, 0, "00:00:00"},
      {3'661'999, 0, "01:01:01"},
      {0, 28'800, "08:00:00"},
      {-1'000, 0, "23:59:59"},
      {1'700'000'000'000, -18'000, "17:13:20"},
      {0, 86'399, "23:59:59"},
      {0, 86'400, "—"},
      {0, -86'400, "—"},
      {std::numeric_limits<std::int64_t>::max(), 0, "—"},
      {std::numeric_limits<std::int64_t>::min(), 0, "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(ap::fmt_ts_with(c.ts_ms, c.offset), c.text) << c.ts_ms << " " << c.offset;
}

// An empty side makes the row a cancel and anything else a place. The zero timestamp lets the
// tests expect "00:00:00" at offset 0.
AuditRow row(std::string side, std::optional<bool> ok, std::optional<std::string> error = std::nullopt) {
  AuditRow r;
  r.ts_ms = 0;
  r.kind = side.empty() ? "cancel" : "place";
  r.coin = "BTC";
  r.side = std::move(side);
  r.price = "100";
  r.size = "0.5";
  r.ok = ok;
  r.error = std::move(error);
  return r;
}

TEST(AuditPanelRows, CellsAndColours) {
  // Forty characters is the longest error text shown whole; one more cuts it to the first forty
  // plus an ellipsis.
  const std::string forty(40, 'e');
  const struct {
    const char* what;
    AuditRow r;
    const char* side;
    ap::Tone side_tone;
    const char* result;
    ap::Tone result_tone;
    std::string error;
  } cases[] = {
      {"buy accepted", row("B", true), "B", ap::Tone::Up, "✓", ap::Tone::Up, ""},
      {"sell refused", row("A", false, "margin"), "A", ap::Tone::Down, "✗", ap::Tone::Down, "margin"},
      {"cancel pending", row("", std::nullopt, "ignored"), "", ap::Tone::Muted, "…", ap::Tone::Gold, ""},
      {"refused without text", row("B", false), "B", ap::Tone::Up, "✗", ap::Tone::Down, ""},
      {"40 characters", row("B", false, forty), "B", ap::Tone::Up, "✗", ap::Tone::Down, forty},
      {"41 characters", row("B", false, forty + "x"), "B", ap::Tone::Up, "✗", ap::Tone::Down, forty + "…"},
      {"41 Chinese characters", row("B", false, std::string(40 * 1, 'a') + "错"), "B", ap::Tone::Up, "✗",
       ap::Tone::Down, forty.substr(0, 0) + std::string(40, 'a') + "…"},
  };
  for (const auto& c : cases) {
    const auto v = ap::row_view(c.r, 0);
    EXPECT_EQ(v[ap::Side].text, c.side) << c.what;
    EXPECT_EQ(v[ap::Side].tone, c.side_tone) << c.what;
    EXPECT_EQ(v[ap::Result].text, c.result) << c.what;
    EXPECT_EQ(v[ap::Result].tone, c.result_tone) << c.what;
    EXPECT_EQ(v[ap::Error].text, c.error) << c.what;
    // The error cell keeps the Down tone even when its text is empty, as for an accepted or
    // pending row.
    EXPECT_EQ(v[ap::Error].tone, ap::Tone::Down) << c.what;
  }
  const auto v = ap::row_view(row("B", true), 0);
  EXPECT_EQ(v[ap::Time].text, "00:00:00");
  EXPECT_TRUE(v[ap::Time].mono);
  EXPECT_EQ(v[ap::Time].tone, ap::Tone::Muted);
  EXPECT_TRUE(v[ap::Price].mono);
  EXPECT_EQ(v[ap::Size].tone, ap::Tone::Muted);
  EXPECT_EQ(v[ap::Action].text, "place");
  // The column widths must add up to 358, so a changed width has to be entered here too.
  int fixed = 0;
  for (const auto& c : ap::kColumns) fixed += c.width;
  EXPECT_EQ(fixed, 58 + 44 + 64 + 16 + 84 + 76 + 16);
}

TEST(AuditPanelModel, NewestRowsStatusAndAFailedReadKeepsTheRows) {
  std::vector<AuditRow> table;
  for (int i = 0; i < 200; ++i) table.push_back(row("B", true));
  std::optional<std::string> failure;
  std::int64_t asked = 0;
  // The source captures `failure`, `table` and `asked` by reference, so the test changes the next
  // reload by assigning to them. The second lambda stands in for the translated status text and
  // makes key and count visible, as in "au_status_ok=80".
  ap::AuditPanelModel model(
      [&](std::int64_t limit) -> std::expected<std::vector<AuditRow>, std::string> {
        asked = limit;
        if (failure) return std::unexpected(*failure);
        const auto n = std::min<std::size_t>(table.size(), static_cast<std::size_t>(limit));
        return std::vector<AuditRow>(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(n));
      },
      [](std::string_view key, std::string_view n) { return std::string(key) + "=" + std::string(n); });
  EXPECT_EQ(model.level(), 0);
  EXPECT_EQ(model.status(), "");
  model.reload();
  EXPECT_EQ(asked, 80);
  EXPECT_EQ(model.rows().size(), 80u);
  EXPECT_EQ(model.status(), "au_status_ok=80");
  EXPECT_EQ(model.level(), 1);
  // A failed read replaces the status and raises the level to 2 but leaves the 80 earlier rows in
  // place.
  failure = std::string(quillmarch::audit::kUnavailableText);
  model.reload();
  EXPECT_EQ(model.rows().size(), 80u);
  EXPECT_EQ(model.status(), quillmarch::audit::kUnavailableText);
  EXPECT_EQ(model.level(), 2);
  // A successful read of nothing differs from a failure: it does clear the rows and reports a
  // count of 0.
  failure.reset();
  table.clear();
  model.reload();
  EXPECT_TRUE(model.rows().empty());
  EXPECT_EQ(model.status(), "au_status_ok=0");
}

TEST(AuditPanelView, ShowsItsStatusAndStopsPollingWhenClosed) {
  (void)qt_testing::app();
  quillmarch::set_locale("en");
  std::atomic<int> reads{0};
  auto* panel = ap::make_panel(
      [&](std::int64_t) -> std::expected<std::vector<AuditRow>, std::string> {
        ++reads;
        return std::vector<AuditRow>{row("A", false, "<b>no</b>")};
      },
      20ms);
  panel->resize(500, 300);
  panel->show();
  // No event loop has run yet, so this read can't come from the poll timer.
  EXPECT_EQ(reads.load(), 1);  // the first read at creation
  EXPECT_EQ(panel->status_text().toStdString(), "1 records");
  // Five intervals of 20 ms pass, but only one further read is required, so a slow machine doesn't
  // fail the test.
  QTest::qWait(100);
  EXPECT_GE(reads.load(), 2);
  delete panel;
  // The count is taken after the delete, so a read that still happens later shows up as a
  // difference.
  const int at_close = reads.load();
  QTest::qWait(100);
  EXPECT_EQ(reads.load(), at_close);
}

}  // namespace

namespace {

TEST(AuditPanelLayout, CellsStartAfterThePaddingAndNeverOverlap) {
  // The narrow widths and 0 matter most: the error column takes what the others leave, and its
  // width must stop at 0 instead of going negative.
  for (const int width : {500, 440, 330, 200, 0}) {
    const auto spans = ap::cell_spans(width);
    EXPECT_EQ(spans[0].x, ap::kSidePadding) << width;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_GE(spans[i].width, 0) << width << " " << i;
      if (i > 0) {
        EXPECT_EQ(spans[i].x, spans[i - 1].x + spans[i - 1].width) << width << " " << i;
      }
    }
    const auto& error = spans[ap::Error];
    EXPECT_EQ(error.width, std::max(0, width - ap::kSidePadding - error.x)) << width;
  }
}

// Nothing is drawn in the padding: the header's first text starts at the padding, not at the
// frame.
TEST(AuditPanelLayout, HeaderAndRowsLeaveThePaddingEmpty) {
  (void)qt_testing::app();
  quillmarch::set_locale("en");
  // With an interval of one hour no second read can repaint the panel while the image is examined.
  auto* panel = ap::make_panel(
      [](std::int64_t) -> std::expected<std::vector<AuditRow>, std::string> {
        return std::vector<AuditRow>{row("B", true)};
      },
      1h);
  panel->resize(440, 200);
  panel->show();
  auto* body = panel->findChild<QWidget*>("audit-panel-body");
  ASSERT_NE(body, nullptr);
  const QImage img = body->grab().toImage();
  // The background colour is sampled at the right edge, 10 pixels below the only row, where no
  // text is drawn.
  const QColor bg = img.pixelColor(img.width() - 1, ap::kHeaderHeight + ap::kRowHeight + 10);
  // Starting at the image width means that a blank picture fails the upper bound below instead of
  // passing unnoticed.
  int first_ink = img.width();
  for (int y = 0; y < ap::kHeaderHeight + ap::kRowHeight; ++y) {
    if (y == ap::kHeaderHeight - 1) continue;  // the header's bottom line runs full width
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y) != bg) {
        // The first differing pixel of a scan line is its leftmost ink, so the rest of the line
        // needn't be read.
        first_ink = std::min(first_ink, x);
        break;
      }
  }
  EXPECT_GE(first_ink, ap::kSidePadding);
  // The text must also begin within 4 pixels of the padding, which catches content shifted too far
  // right.
  EXPECT_LT(first_ink, ap::kSidePadding + 4);
  delete panel;
}

}  // namespace
