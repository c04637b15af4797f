/*
 * Checks the model without Qt widgets: a fake source pushes message batches straight into the
 * panel, and a counting host records the repaints. The tests cover the status text through a scan,
 * the value floor, the coin filter, the order and cut of the list, and the formatting of a row.
 * Messages are built by position, so Scan{800, 3} means 800 addresses in pass 3, and the last two
 * values of Address are done and total.
 */
#include <gtest/gtest.h>

#include <quillmarch/panel_testing.hpp>
#include <quillmarch/position_panel.hpp>

namespace pp = quillmarch::position_panel;
namespace pi = quillmarch::position_index;

namespace {

struct PositionHost : pp::PosHost {
  int repaints = 0;
  void repaint() override { ++repaints; }
};

// hold() keeps the sink that create() hands over, and push() later feeds a batch through it.
struct PositionFakeSource : pp::PosSource, quillmarch::panel_testing::LastSink<pp::IndexMsg> {
  pp::TaskHandle index(Sink sink) override { return hold(std::move(sink)); }
};

// The default size of 1 makes a long position; a negative size makes a short one.
pi::ObservedPosition pos(std::string addr, std::string coin, double value, double size = 1) {
  pi::ObservedPosition p;
  p.address = std::move(addr);
  p.coin = std::move(coin);
  p.position_value = value;
  p.size = size;
  p.leverage = 10;
  return p;
}

const std::string kTail = " 个持仓地址 · 来自公开成交流的对手方，非全市场（BTC 约 3% 未平仓量）";

// Members are initialised in the order they are declared, so panel must stay after the host and
// source it is built from.
struct PosTest : ::testing::Test {
  std::shared_ptr<PositionHost> host = std::make_shared<PositionHost>();
  std::shared_ptr<PositionFakeSource> source = std::make_shared<PositionFakeSource>();
  std::shared_ptr<pp::PositionPanel> panel = pp::PositionPanel::create(host, source);
};

}  // namespace

TEST_F(PosTest, NewPanelStatusAndEmptyText) {
  EXPECT_EQ(panel->status_text(), "第 0 轮 · 0 个地址有仓 · 0" + kTail);
  EXPECT_FALSE(panel->has_data());
  EXPECT_EQ(panel->empty_text(), "还没观察到持仓");
}

TEST_F(PosTest, ScanProgressYieldingAndPassDone) {
  std::vector<pp::IndexMsg> msgs{pi::Scan{800, 3}};
  for (std::size_t i = 1; i <= 120; ++i) {
    std::vector<pi::ObservedPosition> ps;
    // Only the first 35 of the 120 addresses hold anything; the other 84 and more report an empty
    // list and so never enter the address count.
    if (i <= 35) ps.push_back(pos("0xaddr" + std::to_string(i), "BTC", 1000));
    msgs.push_back(pi::Address{"0xaddr" + std::to_string(i), ps, i, 800});
  }
  source->push(std::move(msgs));
  EXPECT_EQ(host->repaints, 1);  // one wake-up, one repaint
  EXPECT_EQ(panel->status_text(), "扫描中 120/800 · 35" + kTail);
  EXPECT_TRUE(panel->has_data());
  panel->floor_click();
  // Two clicks set the floor to 100,000, above the 1,000 of each position. The scan is at 120 of
  // 800, so the empty text is the one for a running pass.
  panel->floor_click();  // a floor that hides everything
  EXPECT_EQ(panel->empty_text(), "正在查观察到的地址…");
  source->push({pi::Paused{905}});
  EXPECT_EQ(panel->status_text(), "让路中（前台取数占了 905/900 权重，稍后自动继续） · 35" + kTail);
  source->push({pi::PassDone{35}});  // ends the yielding text
  EXPECT_EQ(panel->status_text(), "扫描中 120/800 · 35" + kTail);
  // The pass done; an address reported empty leaves the list and the count.
  source->push({pi::Address{"0xaddr1", {}, 800, 800}});
  EXPECT_EQ(panel->status_text(), "第 3 轮 · 35 个地址有仓 · 34" + kTail);
  EXPECT_EQ(panel->address_count(), 34u);
}

TEST_F(PosTest, FloorCycleAndBoundary) {
  // The floor is inclusive: at 10,000 the first position stays and 9,999.99 drops out. The fifth
  // label and count check the wrap back to level 0.
  source->push({pi::Address{"0xa", {pos("0xa", "BTC", 10'000), pos("0xa", "ETH", 9'999.99)}, 1, 1}});
  const char* labels[] = {"≥ 全部", "≥ 1.00万", "≥ 10.00万", "≥ 100.00万", "≥ 全部"};
  const std::size_t counts[] = {2, 1, 0, 0, 2};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(panel->floor_label(), labels[i]);
    EXPECT_EQ(panel->list().size(), counts[i]);
    panel->floor_click();
  }
}

TEST_F(PosTest, CoinFilterFollowsTheLink) {
  source->push({pi::Address{"0xa", {pos("0xa", "ETH", 5), pos("0xa", "SOL", 6), pos("0xa", "eth", 7)}, 1, 1}});
  // No market has been delivered yet, so this click has no coin to filter by and the filter stays
  // off.
  panel->coin_click();
  EXPECT_EQ(panel->coin_label(), "全部币");
  panel->deliver({"ETH", "vorn", 4, false});
  EXPECT_EQ(panel->coin_label(), "全部币");
  panel->coin_click();
  EXPECT_EQ(panel->coin_label(), "只看 ETH");
  EXPECT_TRUE(panel->coin_filter_on());
  // The lower-case eth position is a different coin to the filter, which leaves one match.
  ASSERT_EQ(panel->list().size(), 1u);  // exact coin match
  panel->deliver({"SOL", "vorn", 2, false});
  EXPECT_EQ(panel->coin_label(), "只看 SOL");
  EXPECT_EQ(panel->list().front()->coin, "SOL");
  panel->coin_click();
  EXPECT_EQ(panel->list().size(), 3u);
}

TEST_F(PosTest, LargestFirstCutTo300) {
  std::vector<pp::IndexMsg> msgs;
  for (int a = 0; a < 31; ++a) {
    std::vector<pi::ObservedPosition> ps;
    // Thirty addresses with ten positions and one with a single position make 301, valued 1000 to
    // 1300, one more than the list may hold.
    for (int k = 0; k < 10 && a * 10 + k < 301; ++k)
      ps.push_back(pos("0x" + std::to_string(a), "BTC", 1000 + a * 10 + k));
    msgs.push_back(pi::Address{"0x" + std::to_string(a), ps, 1, 1});
  }
  source->push(std::move(msgs));
  const auto list = panel->list();
  ASSERT_EQ(list.size(), pp::kMaxRows);
  EXPECT_EQ(list.front()->position_value, 1300);
  EXPECT_EQ(list.back()->position_value, 1001);  // the smallest (1000) is left out
}

TEST(PosRowView, Values) {
  EXPECT_EQ(pp::value_text(123'456'789), "1.23亿");
  EXPECT_EQ(pp::value_text(56'789), "5.68万");
  EXPECT_EQ(pp::value_text(1'234.5), "1234.50");
  EXPECT_EQ(pp::liq_px_text(64'321.5), "64321.5");
  EXPECT_EQ(pp::liq_px_text(150.256), "150.26");
  EXPECT_EQ(pp::liq_px_text(2.5), "2.500");
  EXPECT_EQ(pp::liq_px_text(0.004321), "0.004321");
  EXPECT_EQ(pp::liq_px_text(0.05), "0.05000");
  auto p = pos("0x1234567890abcdef1234567890abcdef12345678", "BTC", 1, -2);
  p.leverage = 20;
  auto v = pp::build_row(p);
  EXPECT_EQ(v.side, "空");
  EXPECT_FALSE(v.is_long);
  EXPECT_EQ(v.leverage, "20x");
  EXPECT_EQ(v.liq_px, std::nullopt);
  EXPECT_EQ(v.address, pi::short_addr(p.address));
  // The same position with a positive size and a liquidation price takes the other branch of both
  // choices in build_row().
  p.size = 3;
  p.liquidation_px = 2.5;
  v = pp::build_row(p);
  EXPECT_EQ(v.side, "多");
  EXPECT_EQ(v.liq_px, "2.500");
}
