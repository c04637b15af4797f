/*
 * Builds the real view on a fake source and checks its label, status, painted bars and symbol drop
 * in one run. The steps build on each other: the history request made by the constructor is
 * answered before painting, and the drop then replaces that coin.
 */
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/funding_panel_view.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/market_drag.hpp>
#include <quillmarch/palette.hpp>

namespace fp = quillmarch::funding_panel;
namespace md = quillmarch::market_data;

namespace {

struct Host : fp::FundingHost {
  void repaint() override {}
  std::int64_t wall_ms() override { return 1'700'000'000'000; }
};

// Keeps the history callbacks only. Market and context callbacks are discarded, so the model never
// leaves its loading state here.
struct Source : fp::FundingSource {
  std::vector<std::pair<std::string, std::function<void(std::string, fp::HistoryReply)>>> asked;
  fp::TaskHandle markets(std::function<void(md::RowsResult)>) override { return std::make_shared<int>(); }
  fp::TaskHandle contexts(std::function<void(std::vector<md::AllDexsResult>)>) override {
    return std::make_shared<int>();
  }
  fp::TaskHandle history(const std::string& coin, std::uint64_t,
                         std::function<void(std::string, fp::HistoryReply)> done) override {
    asked.emplace_back(coin, std::move(done));
    return std::make_shared<int>();
  }
  void invalidate_universe() override {}
  std::string display_name(const std::string& coin) override { return coin; }
};

}  // namespace

TEST(FundingPanelView, EmptyStateSortLabelBarsAndDrop) {
  qt_testing::app();
  quillmarch::set_locale("zh-CN");
  auto src = std::make_shared<Source>();
  fp::FundingPanelView v(std::make_shared<Host>(), src);
  v.resize(420, 400);
  v.show();
  auto* sort = v.findChild<QPushButton*>("fd-sort");
  ASSERT_TRUE(sort);
  EXPECT_EQ(sort->text(), "费率↓");
  quillmarch::set_locale("en");
  // Changing the locale does not touch the existing widgets; redraw_texts() brings the new
  // language in.
  v.redraw_texts();
  EXPECT_EQ(sort->text(), "Rate ↓");
  EXPECT_EQ(v.status_text(), "connecting…");

  std::vector<hl_common::types::FundingHistoryEntry> h;
  for (int i = 0; i < 72; ++i) h.push_back({"BTC", "0.0000125", "0", static_cast<std::uint64_t>(i) * 3'600'000});
  // Entry 0 is the BTC request sent while the view was constructed.
  src->asked[0].second("BTC", h);
  QWidget* strip = v.history_strip();
  QImage img(strip->size(), QImage::Format_ARGB32);
  // With a transparent image and no render flags, the window background is left out, so alpha 0
  // means that nothing was painted there.
  img.fill(Qt::transparent);
  strip->render(&img, QPoint(), QRegion(strip->rect()), QWidget::RenderFlags());
  // Bars hang 25 px below the centre line (strip top 17, centre row 17 + 27) in the falling colour.
  const int x = 8 + 2;
  // Equal rates all get the full 25 px, covering rows 45 to 69. Row 57 is inside the bar, row 32
  // lies on the empty upper side, and row 71 is past the end.
  const QColor below = img.pixelColor(x, 17 + 27 + 1 + 12);
  const QColor above = img.pixelColor(x, 17 + 27 - 12);
  // The bars are painted at 0.85 opacity, about 217 of 255.
  EXPECT_GT(below.alpha(), 200);
  EXPECT_EQ(below.hue(), quillmarch::palette::down().hue());
  EXPECT_EQ(above.alpha(), 0);
  EXPECT_EQ(img.pixelColor(x, 17 + 27 + 1 + 26).alpha(), 0);  // 25 px, not more

  const std::string bytes = quillmarch::market_table::encode_drag({{"ETH", "vorn", 4, false}, "ETH"});
  EXPECT_TRUE(v.drop_symbol(bytes));
  EXPECT_EQ(v.model().coin(), "ETH");
  EXPECT_TRUE(v.model().history().empty());
  // The switch to ETH sent the second history request.
  EXPECT_EQ(src->asked.size(), 2u);
  EXPECT_TRUE(v.drop_symbol(bytes));  // the current coin: nothing asked
  EXPECT_EQ(src->asked.size(), 2u);
}
