// What the painted HyperDash rows let the user select, and where loaded coin icons replace the letter
// badges, on the recording sink.
#include <gtest/gtest.h>

#include <algorithm>

#include <quillmarch/smart_money/hyperdash_paint.hpp>

namespace hp = quillmarch::smart_money::hyperdash_panel;
namespace kr = quillmarch::kline_render;
using quillmarch::smart_money::view_parts::PaintedSelection;

namespace {

std::vector<std::string> selectable_runs(const PaintedSelection& sel) {
  std::vector<std::string> out;
  for (const auto& r : sel.runs()) out.push_back(r.text);
  return out;
}
bool has(const std::vector<std::string>& v, std::string_view s) { return std::ranges::find(v, s) != v.end(); }

const hp::Colours kColours = hp::colours_of(kr::skin_colours(0), true);

TEST(HyperdashPaint, TraderRowSelectsNameWalletAndValuesAndDrawsLoadedIcons) {
  hp::HyperdashTrader t;
  t.wallet = "0x1111222233334444555566667777888899990000";
  t.display_name = "Alice";
  t.verified = true;
  t.reported_pnl = 1234.5;
  t.total_trades = 17;
  t.assets = {{1.0, 2.0, "BTC", "BTC"}, {1.0, 1.0, "ETH", "ETH"}};
  kr::RecordingSink sink;
  PaintedSelection sel;
  std::vector<std::string> asked;
  const hp::LogoPainter logos = [&](std::string_view coin, kr::RectF r) {
    asked.emplace_back(coin);
    EXPECT_EQ(r.w, r.h);
    return coin == "BTC";  // only BTC's icon is loaded
  };
  hp::paint_trader_row(sink, 0, t, std::nullopt, false, false, 0, 1000, kColours, logos, &sel);
  const auto cells = hp::trader_cells(0, t, std::nullopt);
  const auto runs = selectable_runs(sel);
  for (const auto& s : {std::string("Alice"), t.wallet, cells.rank, cells.pnl, cells.trades})
    EXPECT_TRUE(has(runs, s)) << s;
  EXPECT_FALSE(has(runs, "✓"));
  EXPECT_EQ(asked, (std::vector<std::string>{"BTC", "ETH"}));
  EXPECT_FALSE(sink.find_text("B"));  // BTC's icon, not its badge
  EXPECT_TRUE(sink.find_text("E"));   // ETH's badge

  // Coin rows: the value cells only; without a logo painter every coin has its badge.
  hp::HyperdashAssetAggregate a{5.0, 7.0, "SOL", "Solana", 3};
  PaintedSelection coin_sel;
  kr::RecordingSink coin_sink;
  hp::paint_asset_row(coin_sink, a, false, false, 0, 400, kColours, {}, &coin_sel);
  const auto coin_runs = selectable_runs(coin_sel);
  EXPECT_TRUE(has(coin_runs, "3"));
  EXPECT_TRUE(has(coin_runs, hp::format_money(5.0)));
  EXPECT_FALSE(has(coin_runs, "Solana"));
  EXPECT_FALSE(has(coin_runs, "SOL"));
  EXPECT_TRUE(coin_sink.find_text("S"));
}

// However narrow the list, a row keeps room for the trader's name and wallet (and a coin row for
// its label) clear of the value cells: the cells are laid out at the row's minimum width and the
// list scrolls sideways to them.
TEST(HyperdashPaint, NarrowRowsKeepNamesClearOfTheValues) {
  hp::HyperdashTrader t;
  t.wallet = "0x1111222233334444555566667777888899990000";
  t.display_name = "Alice";
  t.reported_pnl = 1234.5;
  t.total_trades = 17;
  const auto cells = hp::trader_cells(0, t, std::nullopt);
  hp::HyperdashAssetAggregate a{5.0, 7.0, "SOL", "Solana", 3};
  for (const float width : {1000.f, 700.f, 644.f, 460.f, 300.f}) {
    SCOPED_TRACE(width);
    kr::RecordingSink sink;
    hp::paint_trader_row(sink, 0, t, std::nullopt, false, false, 0, width, kColours);
    const auto* pnl = sink.find_text(cells.pnl);
    ASSERT_NE(pnl, nullptr);
    // The name and the wallet show (whole or cut with "…"), each ending before the values start.
    int names = 0;
    for (const auto* op : sink.texts()) {
      if (!op->text.starts_with("Al") && !op->text.starts_with("0x11")) continue;
      ++names;
      EXPECT_GE(op->text.size(), 3u) << op->text;
      EXPECT_LE(op->rect.x + op->rect.w, pnl->rect.x) << op->text;
    }
    EXPECT_EQ(names, 2);

    kr::RecordingSink coin_sink;
    hp::paint_asset_row(coin_sink, a, false, false, 0, width * 0.4f, kColours);
    bool label = false;
    for (const auto* op : coin_sink.texts()) label = label || op->text.starts_with("So");
    EXPECT_TRUE(label);
  }
}

}  // namespace
