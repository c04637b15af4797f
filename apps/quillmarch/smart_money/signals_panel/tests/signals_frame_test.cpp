// What the signals panel shows in one paint: the compact volume and money forms, the activity
// rows of every kind, and whole frames before the first load, while stopping and with a ticked
// wallet that left the address book.
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/signals_frame.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace sg = quillmarch::smart_money::signals_panel;
namespace lw = quillmarch::smart_money::local_watch;
namespace se = quillmarch::smart_money::signal_engine;
namespace sp = quillmarch::smart_money::subscription_prefs;
namespace cw = quillmarch::smart_money::current_wallet_activity_service;

namespace {

// Fills the public fields of a service and a PanelState by hand, then compares the texts, inks and
// flags made from them with literal expected values. The first two tests call the text functions
// directly with table rows. The frame tests go through FrameFixture, whose service has callbacks
// that do nothing, so its status, counts and activities stay exactly as the test set them until
// build_frame reads them. Each wallet repeats one hex digit 40 times, which makes its shortened
// form easy to spot in a longer text.
const std::string kFrameWalletA = "0x" + std::string(40, 'a');
const std::string kFrameWalletB = "0x" + std::string(40, 'b');

TEST(SignalsTexts, CompactVolumeAndMoney) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The unit follows the raw value, before rounding. 999.6 is under 1000, so it is rounded to
  // "$1000" with no unit, while 1000 itself gives "$1.0K". In the same way 999'999 stays in
  // thousands: 999.999 rounds to "$1000.0K", not "$1.0M".
  const std::pair<double, const char*> volumes[] = {
      {1000, "$1.0K"}, {999.6, "$1000"}, {0, "—"},          {-5, "—"},        {nan, "—"},
      {inf, "—"},      {12.4, "$12"},    {2.34e6, "$2.3M"}, {1.5e9, "$1.5B"}, {999'999, "$1000.0K"},
  };
  for (const auto& [v, text] : volumes) EXPECT_EQ(sg::compact_volume(v), text) << v;
  // Unlike a volume, a money amount keeps zero and negative values, with the sign ahead of the
  // dollar sign. Only the non-finite values here turn into a dash.
  EXPECT_EQ(sg::format_money(-1.5), "-$1.50");
  EXPECT_EQ(sg::format_money(0), "$0.00");
  EXPECT_EQ(sg::format_money(32500), "$32500.00");
  EXPECT_EQ(sg::format_money(nan), "—");
  EXPECT_EQ(sg::format_money(-inf), "—");
}

TEST(SignalsTexts, ActivityRowsByKind) {
  // One activity carries every field, so each kind has to pick the ones it shows. The realised
  // result is after fees: 10 - 12.5 = -2.50.
  se::ObservedActivity a;
  a.market_id = "BTC";
  a.label = "鲸鱼";
  a.oid = 42;
  a.fill_count = 3;
  a.size = 0.5;
  a.price = 65000;
  a.notional = 32500;
  a.closed_pnl = 10;
  a.fee = 12.5;
  using K = se::ObservedActivityKind;
  struct Case {
    K kind;
    bool twap;
    const char* tag;
    sg::Ink ink;
    const char* detail;
  };
  // The TWAP flag changes tag and detail for the two order kinds, where the oid becomes the TWAP
  // number. The Round case sets it too and still gets the same detail as a plain fill.
  const Case cases[] = {
      {K::Fill, false, "新成交", sg::Ink::Text, "3 笔成交 · 名义金额 $32500.00 · 费后已实现盈亏 -$2.50"},
      {K::Round, true, "回合完成", sg::Ink::Gold, "3 笔成交 · 名义金额 $32500.00 · 费后已实现盈亏 -$2.50"},
      {K::OrderOpened, false, "新增委托", sg::Ink::Up, "委托价 65000.000000 · 委托量 0.500000 · 名义金额 $32500.00"},
      {K::OrderOpened, true, "新增TWAP", sg::Ink::Up, "TWAP 42 · 计划量 0.500000"},
      {K::OrderCancelled, false, "取消委托", sg::Ink::Down,
       "原委托价 65000.000000 · 剩余量 0.500000 · 名义金额 $32500.00"},
      {K::OrderCancelled, true, "终止TWAP", sg::Ink::Down, "TWAP 42 · 已执行 0.500000 · 执行均价 65000.000000"},
  };
  for (const auto& c : cases) {
    a.kind = c.kind;
    a.is_twap = c.twap;
    const auto r = sg::activity_row(a);
    EXPECT_EQ(r.tag, c.tag);
    EXPECT_EQ(r.tag_ink, c.ink) << c.tag;
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.oid, "oid 42");
    EXPECT_EQ(r.title, "鲸鱼 · BTC");
  }
}

struct FrameFixture : ::testing::Test {
  // Members are built in declaration order, so LOCALAPPDATA already points at the temporary folder
  // when the service is created.
  testkit::TempDir home{"qm-signals-frame"};
  testkit::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};
  std::shared_ptr<lw::LocalWatchService> service = lw::LocalWatchService::create(
      {[](std::function<void()>) {}, [](std::chrono::milliseconds, std::function<void()>) {}},
      std::make_shared<cw::CurrentWalletActivityService>(), [](lw::MonitorInputs) {});
  // Writes the preferences straight into the service, past its own edit path, so nothing is
  // started or checked against a book. It returns void because ASSERT_TRUE leaves a function
  // without a value.
  void watch(std::vector<std::string> wallets, std::string market = "xyz:SKHY") {
    sp::SubscriptionPrefs p;
    ASSERT_TRUE(sp::select(p, market));
    for (auto& w : wallets) ASSERT_TRUE(sp::toggle_for_market(p, market, w).value());
    service->prefs = p;
  }
};

TEST_F(FrameFixture, BeforeTheFirstLoadOnlyPinnedMarketsAndTickedWalletsShow) {
  watch({kFrameWalletA});
  // sources stays unset, so the market and the wallet found below can only come from the
  // preferences.
  sg::PanelState panel;
  panel.loading = true;
  const auto f = sg::build_frame(panel, "", *service);
  EXPECT_TRUE(f.summary.ends_with("正在读取概览地址簿与全市场…"));
  EXPECT_EQ(f.summary, "选择 1 个币种 + 最多 5 个钱包 · 正在读取概览地址簿与全市场…");
  ASSERT_EQ(f.markets.size(), 1u);
  EXPECT_EQ(f.markets[0].first_line, "xyz:SKHY · 已移出成交额 Top 20");
  // A pinned market with no loaded row has no volume to show, hence the dash.
  EXPECT_EQ(f.markets[0].second_line, "合约 · —");
  EXPECT_TRUE(f.markets[0].selected);
  ASSERT_EQ(f.candidates.size(), 1u);
  EXPECT_EQ(f.candidates[0].candidate.source, "已从聪明钱概览移除；选择已保留，点击取消");
  EXPECT_TRUE(f.candidates[0].selected);
  EXPECT_TRUE(f.candidates[0].reacts) << "a ticked wallet can always be unticked";
  EXPECT_FALSE(f.refresh_active) << "no refresh while loading";
  EXPECT_TRUE(f.toggle_active);
  // cards is zero-based, so index 1 is the wallet step. With no label known, the wallet appears as
  // its first six and last four characters.
  EXPECT_EQ(f.cards[1].detail, "1/5 · 0xaaaa…aaaa");
  EXPECT_EQ(f.connection_badge, "未连接");
  EXPECT_EQ(f.current_badge, "当前：xyz:SKHY");

  // Nothing chosen at all: the hints of step 1.
  service->prefs = {};
  // Loading is over but sources is still unset, which gives the "not ready" summary instead of the
  // "reading" one.
  panel.loading = false;
  const auto empty = sg::build_frame(panel, "", *service);
  EXPECT_TRUE(empty.markets.empty());
  EXPECT_EQ(empty.candidate_hint, "先在上方搜索并点击一个币种，例如 BTC 或 xyz:SKHY。");
  EXPECT_EQ(empty.wallet_subtitle, "请先完成第 1 步");
  EXPECT_FALSE(empty.current_wallets);
  EXPECT_EQ(empty.summary, "选择 1 个币种 + 最多 5 个钱包 · 地址簿或市场尚未就绪");
  EXPECT_EQ(empty.cards[0].detail, "尚未选择");
  EXPECT_TRUE(empty.cards[0].highlighted);
  EXPECT_EQ(empty.toggle_label, "第 3 步：启用提醒");
  EXPECT_EQ(empty.activity_subtitle, "选择币种和钱包后，点击右上角“启用提醒”");
}

TEST_F(FrameFixture, LoadedListsStoppingAndTheSixtyNewestActivities) {
  watch({kFrameWalletA, kFrameWalletB}, "BTC");
  service->prefs.enabled = true;
  // Stopping alone has to disable both buttons here, since the panel is not loading and a full
  // selection is enabled.
  service->status = lw::LocalWatchStatus::Stopping;
  service->total_wallets = 2;
  service->connected_wallets = 2;
  service->baselined_wallets = 1;
  // Activities carry oid 0 to 69 from the front of recent. The frame takes 60 from the front, 0 to
  // 59, so the front must hold the newest.
  for (std::uint64_t i = 0; i < 70; ++i) {
    se::ObservedActivity a;
    a.oid = i;
    service->recent.push_back(a);
  }
  sg::PanelState panel;
  // Wallet A is in the book with a label and B is not, so one frame shows both forms. The volumes
  // 999.6 and 1000 fall on either side of the thousands limit.
  panel.sources =
      sg::WatchSources{{{"BTC", "Bitcoin", "BTC", "vorn", 999.6, 5, 0}, {"ETH", "ETH", "ETH", "vorn", 1000, 4, 0}},
                       {{kFrameWalletA, "鲸鱼", "来自聪明钱概览", true}}};
  const auto f = sg::build_frame(panel, "", *service);
  EXPECT_FALSE(f.refresh_active);
  EXPECT_FALSE(f.toggle_active);
  EXPECT_EQ(f.cards[2].detail, "正在切换连接");
  EXPECT_TRUE(f.cards[2].done);
  // The label follows the enabled preference, not the status, so it still offers to stop while the
  // connection is being switched.
  EXPECT_EQ(f.toggle_label, "停止活动提醒");
  EXPECT_EQ(f.cards[1].detail, "2/5 · 鲸鱼（0xaaaa…aaaa）、0xbbbb…bbbb");
  EXPECT_EQ(f.summary, "选择 1 个币种 + 最多 5 个钱包 · 概览地址簿 1 个钱包 · 成交额 Top 2（现货 + 合约）");
  EXPECT_EQ(f.connection_badge, "连接 2/2 · 基线 1/2");
  ASSERT_EQ(f.markets.size(), 2u);
  // A label that differs from the id is joined with it; ETH has the same text for both and shows
  // it once.
  EXPECT_EQ(f.markets[0].first_line, "Bitcoin · BTC");
  EXPECT_EQ(f.markets[0].second_line, "合约 · $1000");
  EXPECT_EQ(f.markets[1].first_line, "ETH");
  EXPECT_EQ(f.markets[1].second_line, "合约 · $1.0K");
  EXPECT_EQ(f.wallet_subtitle, "BTC · 已选 2/5 · 概览地址簿 1 个");
  EXPECT_EQ(f.current_wallets, "当前钱包：鲸鱼（0xaaaa…aaaa）、0xbbbb…bbbb");
  ASSERT_EQ(f.candidates.size(), 2u);
  EXPECT_FALSE(f.candidates[1].candidate.in_address_book);
  ASSERT_EQ(f.activities.size(), 60u);
  EXPECT_EQ(f.activities.front().oid, "oid 0");
  EXPECT_EQ(f.activities.back().oid, "oid 59");
  EXPECT_EQ(f.activity_subtitle, "运行中 · 最近 60 条");
  EXPECT_EQ(f.strip.label, service->status_text);
}

}  // namespace
