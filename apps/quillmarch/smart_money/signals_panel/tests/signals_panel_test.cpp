// The signals panel's lists: the top markets and their order (NaN volumes included), pinned and
// searched markets, the candidate wallets with ticked ones that left the book, and the status
// label of each watch state.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/signals_panel.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace sg = quillmarch::smart_money::signals_panel;
namespace ap = quillmarch::smart_money::address_prefs;
namespace sp = quillmarch::smart_money::subscription_prefs;
using quillmarch::market_data::MarketKind;
using quillmarch::market_data::MarketRow;

namespace {

// Checks the free functions beneath the panel, without a model or an event queue. build_sources
// turns an address book and market rows into the loaded lists, and visible_markets and
// candidate_list merge those with the preferences. The sources are optional there: with none
// loaded, the preferences alone still give rows. The last test sends edits from a PanelState
// through a real service and reads back the preferences, the saved file and the runtime record.
// Rows share one provider and three size decimals, so tests vary only name, volume and kind.
MarketRow signal_row(std::string name, double volume, MarketKind kind = MarketKind::Perp) {
  MarketRow r;
  r.name = std::move(name);
  r.provider = "vorn";
  r.day_volume = volume;
  r.sz_decimals = 3;
  r.kind = kind;
  return r;
}

// Pads the decimal digits of n to 40 places; they are valid hex digits too, so addr(110) is a
// well-formed address ending in 110. n must not be negative, as a minus sign is not a hex digit.
std::string addr(int n) {
  std::string hex = std::to_string(n);
  return "0x" + std::string(40 - hex.size(), '0') + hex;
}

// Keeps the list's order, so a comparison checks order as well as content.
std::vector<std::string> ids(const std::vector<sg::ListedMarket>& list) {
  std::vector<std::string> out;
  for (const auto& l : list) out.push_back(l.market.id);
  return out;
}

TEST(SignalsSources, TopTwentyByVolumeWithStrictTieAndNanOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Input order disagrees with the expected order on purpose: SOL with 9 is near the end, NAN2
  // comes before NAN1, and BTC appears with both 5 and 1, of which the larger must survive.
  std::vector<MarketRow> rows = {
      signal_row("ETH", 5),    signal_row("BTC", 5),    signal_row("PURR/USDC", 5, MarketKind::Spot),
      signal_row("NAN2", nan), signal_row("NAN1", nan), signal_row("SOL", 9),
      signal_row("BTC", 1)};
  auto s = sg::build_sources(ap::AddressBook{}, rows);
  std::vector<std::string> order;
  for (const auto& m : s.markets) order.push_back(m.id);
  // Equal volumes by uid ("BTC" < "ETH" < "spot:PURR/USDC"); the second BTC is a repeat; NaN last.
  EXPECT_EQ(order, (std::vector<std::string>{"SOL", "BTC", "ETH", "PURR/USDC", "NAN1", "NAN2"}));
  // Kind 1 marks the spot market; perpetual rows have 0.
  EXPECT_EQ(s.markets[3].kind, 1);
  EXPECT_EQ(s.markets[3].label, "PURR/USDC");
  EXPECT_EQ(s.markets[1].size_decimals, 3);
  // NaN against a number, both ways: a strict weak order.
  EXPECT_TRUE(sg::volume_order(signal_row("A", 1), signal_row("B", nan)));
  EXPECT_FALSE(sg::volume_order(signal_row("B", nan), signal_row("A", 1)));
  // No row may sort before itself. Nor may NaN tie with numbers: if it tied with both 1 and 5,
  // ties would not be transitive and std::sort would have undefined behaviour.
  EXPECT_FALSE(sg::volume_order(signal_row("A", nan), signal_row("A", nan)));

  std::vector<MarketRow> many;
  for (int i = 0; i < 30; ++i) many.push_back(signal_row("C" + std::to_string(i), i));
  // All 30 names differ, so it is the limit and not the removal of repeats that leaves 20.
  EXPECT_EQ(sg::build_sources(ap::AddressBook{}, many).markets.size(), 20u);
}

TEST(SignalsSources, PinnedSearchedAndSyntheticMarkets) {
  std::vector<MarketRow> rows;
  // Volumes run from 100 down to 71. With BTC at 1000 added, the top 20 are BTC and C0 to C18,
  // which leaves C29 outside.
  for (int i = 0; i < 30; ++i) rows.push_back(signal_row("C" + std::to_string(i), 100 - i));
  rows.push_back(signal_row("BTC", 1000));
  auto sources = std::optional(sg::build_sources(ap::AddressBook{}, rows));
  sp::SubscriptionPrefs p;
  ASSERT_TRUE(sp::toggle_for_market(p, "C29", addr(1)));       // fell out of the top 20
  ASSERT_TRUE(sp::toggle_for_market(p, "xyz:SKHY", addr(2)));  // not a loaded market at all
  ASSERT_TRUE(sp::select(p, "ETH"));                           // active, no wallets, not loaded

  auto all = sg::visible_markets(p, sources, "");
  // The 20 top markets plus three pinned ones outside them. The active market leads, pinned ones
  // follow in the order they were added, and then come the top markets by volume.
  ASSERT_GE(all.size(), 23u);
  EXPECT_EQ(ids(all).at(0), "ETH") << "the active market first";
  EXPECT_EQ(ids(all).at(1), "C29");
  EXPECT_EQ(ids(all).at(2), "xyz:SKHY");
  EXPECT_EQ(ids(all).at(3), "BTC");
  EXPECT_TRUE(all[0].selected);
  EXPECT_FALSE(all[2].in_top_list);
  // A market that was not loaded is made up from its id, with this provider, no volume, five size
  // decimals and kind 0 as defaults.
  EXPECT_EQ(all[2].market.provider, "Hyperliquid");
  EXPECT_EQ(all[2].market.volume_24h, 0);
  EXPECT_EQ(all[2].market.size_decimals, 5);
  EXPECT_EQ(all[2].market.kind, 0);
  EXPECT_TRUE(all[3].in_top_list);

  // "btc" finds BTC; the active market stays whatever the query.
  EXPECT_EQ(ids(sg::visible_markets(p, sources, "btc")), (std::vector<std::string>{"ETH", "BTC"}));
  // Pinned markets are filtered by the query like the others, so C29 is absent here. Only the
  // active market is exempt.
  EXPECT_EQ(ids(sg::visible_markets(p, sources, "skhy")), (std::vector<std::string>{"ETH", "xyz:SKHY"}));
  EXPECT_EQ(ids(sg::visible_markets(p, std::nullopt, "zzz")), (std::vector<std::string>{"ETH"}));
}

TEST(SignalsSources, CandidatesAreTheBookPlusTickedWalletsThatLeftIt) {
  ap::AddressBook book;
  // The first label is padded and must come out trimmed. The others are empty and fall back to the
  // shortened address.
  for (int i = 0; i < 120; ++i) book.addresses.push_back(ap::SmartAddress::make(addr(i), i == 0 ? "  鲸鱼 " : ""));
  book.selected = addr(0);
  auto sources = std::optional(sg::build_sources(book, {}));
  EXPECT_EQ(sources->candidates[0].label, "鲸鱼");
  EXPECT_EQ(sources->candidates[0].source, "来自聪明钱概览");
  EXPECT_EQ(sources->candidates[1].label, "0x0000…0001");

  sp::SubscriptionPrefs p;
  ASSERT_TRUE(sp::toggle_for_market(p, "BTC", addr(110)));
  ASSERT_TRUE(sp::toggle_for_market(p, "BTC", addr(999)));  // since removed from the book
  auto list = sg::candidate_list(p, sources);
  // The first 100 entries of the book, then two ticked wallets from beyond them: addr(110), which
  // the limit cut off, and addr(999), which is not in the book.
  ASSERT_EQ(list.size(), 102u);
  EXPECT_EQ(list[100].candidate.address, addr(110));
  EXPECT_TRUE(list[100].selected);
  // Being past the limit is not the same as having left the book, so this wallet keeps its
  // membership flag.
  EXPECT_TRUE(list[100].candidate.in_address_book);
  EXPECT_EQ(list[101].candidate.source, "已从聪明钱概览移除；选择已保留，点击取消");
  EXPECT_FALSE(list[101].candidate.in_address_book);
  EXPECT_TRUE(list[101].selected);
  EXPECT_FALSE(list[5].selected);
  // Without loaded sources just the two ticked wallets remain.
  EXPECT_EQ(sg::candidate_list(p, std::nullopt).size(), 2u);
}

TEST(SignalsSources, StatusLabelsAndStripKinds) {
  // Only the status and the counts are read below, so the host, the activity service and the
  // starter can stay empty.
  auto s = quillmarch::smart_money::local_watch::LocalWatchService::create({}, nullptr, {});
  using St = quillmarch::smart_money::local_watch::LocalWatchStatus;
  s->connected_wallets = 2;
  s->total_wallets = 2;
  struct Case {
    St status;
    std::string label;
    int kind;
  };
  // Only Connecting and Live show the counts. The status decides the label: 2/2 while Connecting
  // does not turn into Live by itself. The strip kinds group the states as idle 0, changing 1,
  // live 2 and failed 3.
  for (const Case& c : std::vector<Case>{{St::Off, "未启用", 0},
                                         {St::Waiting, "等待完整选择", 0},
                                         {St::Connecting, "连接中 2/2", 1},
                                         {St::Live, "实时 2/2", 2},
                                         {St::Stopping, "正在切换连接", 1},
                                         {St::Failed, "配置或连接错误", 3}}) {
    s->status = c.status;
    const auto line = sg::status_line(*s);
    EXPECT_EQ(line.label, c.label);
    EXPECT_EQ(line.strip_kind, c.kind) << c.label;
  }
}

// The panel's edits through a real service (its preferences file in a temporary folder; no
// monitor is started: the starter records nothing).
TEST(SignalsActions, EditsGoThroughTheServiceAndFailuresShowOnce) {
  testkit::TempDir home{"qm-signals"};
  testkit::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};
  const std::vector<ap::SmartAddress> entries = {ap::SmartAddress::make(addr(1), "鲸鱼"),
                                                 ap::SmartAddress::make(addr(2), "")};
  // Saved before the service is created, because the service checks watched wallets against the
  // book it read.
  ASSERT_TRUE(ap::save_to(ap::AddressPaths::current(), entries, addr(1)));
  int started = 0;
  auto svc = quillmarch::smart_money::local_watch::LocalWatchService::create(
      {}, std::make_shared<quillmarch::smart_money::current_wallet_activity_service::CurrentWalletActivityService>(),
      [&](quillmarch::smart_money::local_watch::MonitorInputs) { ++started; });
  // The model attaches itself, but this test has none. The monitor starts only for a service that
  // is both attached and enabled.
  svc->attach_panel();
  sg::PanelState panel;
  std::vector<std::string> toasts;
  const sg::Warn warn = [&](const std::string& t) { toasts.push_back(t); };

  // Before the lists are loaded a wallet cannot be ticked; switching on needs a selection.
  sg::toggle_candidate(panel, *svc, "BTC", addr(1), warn);
  EXPECT_EQ(panel.error, "该地址不在“聪明钱概览”地址簿中，不能加入提醒");
  sg::toggle_enabled(panel, *svc, warn);
  EXPECT_EQ(panel.error, "请先选择一个市场并勾选至少一个地址");
  EXPECT_EQ(sg::status_strip(panel, *svc).strip_kind, 3);
  // Two failed edits give two toasts, one for each.
  EXPECT_EQ(toasts.size(), 2u);

  panel.sources = sg::build_sources(ap::AddressBook{entries, addr(1)}, {signal_row("BTC", 10)});
  // Succeeds and clears the error left by the failed switch-on.
  ASSERT_TRUE(sg::select_market(panel, *svc, panel.sources->markets[0], warn));
  EXPECT_FALSE(panel.error);
  sg::toggle_candidate(panel, *svc, "BTC", addr(1), warn);
  sg::toggle_candidate(panel, *svc, "BTC", addr(2), warn);
  EXPECT_EQ(svc->prefs.markets.at(0).addresses.size(), 2u);
  sg::toggle_enabled(panel, *svc, warn);
  EXPECT_TRUE(svc->prefs.enabled);
  EXPECT_EQ(started, 1);
  // The starter only counts its calls, so no wallet ever connects: 0 of the 2 ticked ones.
  EXPECT_EQ(sg::status_line(*svc).label, "连接中 0/2");
  // Read back from the file rather than from memory, so switching on must have saved the
  // preferences.
  EXPECT_TRUE(sp::load_from(sp::path())->enabled) << "the choice survives a restart";

  // A wallet that left the book can be unticked, never ticked again.
  panel.sources->candidates.pop_back();
  sg::toggle_candidate(panel, *svc, "BTC", addr(2), warn);  // untick: allowed
  EXPECT_EQ(svc->prefs.markets.at(0).addresses, std::vector<std::string>{addr(1)});
  sg::toggle_candidate(panel, *svc, "BTC", addr(2), warn);
  EXPECT_EQ(panel.error, "该地址不在“聪明钱概览”地址簿中，不能加入提醒");

  // The runtime record: the error wins, then loading, then the service's state.
  auto r = sg::runtime_state(panel, *svc);
  EXPECT_EQ(r.phase, vorn_mcp::ui_control::UiRuntimePhase::Error);
  EXPECT_EQ(r.status, "该地址不在“聪明钱概览”地址簿中，不能加入提醒");
  EXPECT_EQ(r.coin, "BTC");
  EXPECT_EQ(r.item_count, 0u);
  EXPECT_FALSE(r.address);
  // With the error gone, loading is next in rank and covers the service's state until it ends too.
  panel.error.reset();
  panel.loading = true;
  EXPECT_EQ(sg::runtime_state(panel, *svc).phase, vorn_mcp::ui_control::UiRuntimePhase::Loading);
  panel.loading = false;
  EXPECT_EQ(sg::runtime_state(panel, *svc).status, svc->status_text);
}

}  // namespace
