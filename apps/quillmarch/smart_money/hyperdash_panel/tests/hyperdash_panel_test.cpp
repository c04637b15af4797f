// The HyperDash panel's state with fake background work and a UI queue the test runs: loads
// and refreshes with their generations, selections kept across refreshes, the position
// preview's deduplication, stale drops and logs, and the state reported to MCP clients.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include <log_sink/log_sink.hpp>
#include <quillmarch/smart_money/hyperdash_panel.hpp>

namespace hp = quillmarch::smart_money::hyperdash_panel;
using PreviewPanel = hp::HyperdashPreviewPanel;

namespace {

struct FakeHyperdash : hp::HyperdashServices {
  std::vector<channel::OneshotSender<hp::LoadResult>> loads;
  std::vector<std::pair<std::string, channel::OneshotSender<hp::PositionMessage>>> positions;
  std::vector<std::vector<std::string>> logo_requests;
  bool serve_logos = false;  // answer logo requests with a broadcast the test drives
  std::vector<std::optional<channel::WatchSender<std::uint64_t>>> logo_senders;  // reset: closed

  channel::Receiver<hp::LoadResult> load() override { return make(); }
  channel::Receiver<hp::LoadResult> refresh() override { return make(); }
  channel::Receiver<hp::PositionMessage> load_positions(std::string wallet) override {
    auto [tx, rx] = channel::oneshot<hp::PositionMessage>();
    positions.emplace_back(std::move(wallet), std::move(tx));
    return std::move(rx);
  }
  std::optional<channel::WatchReceiver<std::uint64_t>> request_logos(const std::vector<std::string>& coins) override {
    logo_requests.push_back(coins);
    if (!serve_logos) return std::nullopt;
    auto [tx, rx] = channel::watch<std::uint64_t>(0);
    logo_senders.push_back(std::move(tx));
    return std::move(rx);
  }
  channel::Receiver<hp::LoadResult> make() {
    auto [tx, rx] = channel::oneshot<hp::LoadResult>();
    loads.push_back(std::move(tx));
    return std::move(rx);
  }
};

hp::HyperdashTrader trader(std::string w) {
  hp::HyperdashTrader t;
  t.wallet = std::move(w);
  return t;
}

hp::HyperdashPreview preview(std::vector<std::string> groups, std::vector<std::string> wallets,
                             std::vector<std::string> coins) {
  hp::HyperdashPreview p;
  for (auto& g : groups) p.groups.push_back({g, g, {}});
  for (auto& w : wallets) p.traders.push_back(trader(w));
  for (auto& c : coins) p.assets.push_back({std::nullopt, std::nullopt, c, c, 1});
  p.record_count = 42;
  return p;
}

class HyperdashPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    log_sink::set_sink([this](log_sink::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mu_);
      if (target == hp::kHoverTarget) logs_.emplace_back(message);
    });
    hp::HyperdashHost host;
    host.post = [this](std::function<void()> fn) { queue_.push_back(std::move(fn)); };
    host.repaint = [this] { ++repaints_; };
    host.market_selected = [this](const quillmarch::orderbook_data::MarketSel& m) { markets_.push_back(m.coin); };
    host.market_for_coin = [](std::string_view coin) {
      quillmarch::orderbook_data::MarketSel m;
      m.coin = std::string(coin);
      return m;
    };
    panel_ = PreviewPanel::create(fake_, std::move(host));
  }
  void TearDown() override { log_sink::set_sink({}); }
  void run_ui() {
    while (!queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      fn();
    }
  }
  void answer(std::size_t i, hp::LoadResult r) {
    std::move(fake_->loads.at(i)).send(std::move(r));
    run_ui();
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return std::exchange(logs_, {});
  }

  std::shared_ptr<FakeHyperdash> fake_ = std::make_shared<FakeHyperdash>();
  std::shared_ptr<PreviewPanel> panel_;
  std::deque<std::function<void()>> queue_;
  int repaints_ = 0;
  std::vector<std::string> markets_;
  std::mutex mu_;
  std::vector<std::string> logs_;
};

}  // namespace

TEST_F(HyperdashPanel, LoadsRefreshesAndKeepsWhatStillExists) {
  EXPECT_TRUE(panel_->loading);
  EXPECT_EQ(panel_->mcp_runtime_state().status, "Hyperdash snapshot loading");
  answer(0, std::unexpected(std::string("尚未发布")));
  EXPECT_EQ(panel_->error, "尚未发布");
  EXPECT_EQ(panel_->mcp_runtime_state().phase, vorn_mcp::ui_control::UiRuntimePhase::Error);

  panel_->refresh();
  answer(1, preview({"a", "b"}, {"0xaa", "0xbb"}, {"BTC", "ETH"}));
  EXPECT_EQ(panel_->selected_group, "a");
  EXPECT_FALSE(panel_->error);
  EXPECT_EQ(fake_->logo_requests.back(), (std::vector<std::string>{"BTC", "ETH"}));
  auto ready = panel_->mcp_runtime_state();
  EXPECT_EQ(ready.status, "Hyperdash snapshot ready · 42 records");
  EXPECT_EQ(ready.item_count, 42u);

  panel_->select_group("b");
  panel_->toggle_asset("ETH");
  panel_->toggle_trader("0xBB");
  const int before = repaints_;
  panel_->select_group("b");  // already shown: no redraw
  EXPECT_EQ(repaints_, before);

  // Keeps the group and the trader (case aside), drops the coin that went away.
  panel_->refresh();
  answer(2, preview({"a", "b"}, {"0xbb"}, {"BTC"}));
  EXPECT_EQ(panel_->selected_group, "b");
  EXPECT_EQ(panel_->selected_trader, "0xBB");
  EXPECT_FALSE(panel_->selected_asset);
  EXPECT_EQ(panel_->position_wallet, "0xBB");

  // The group went away: the first is shown, trader and coin selections and the preview go.
  panel_->refresh();
  answer(3, preview({"c"}, {"0xcc"}, {}));
  EXPECT_EQ(panel_->selected_group, "c");
  EXPECT_FALSE(panel_->selected_trader);
  EXPECT_FALSE(panel_->position_wallet);

  // A refresh answered after a later load is dropped.
  panel_->refresh();
  panel_->start_load();
  answer(4, preview({"late"}, {}, {}));
  EXPECT_EQ(panel_->preview->groups[0].id, "c");
  EXPECT_TRUE(panel_->loading);
  fake_->loads.at(5) = {};  // the load's worker vanishes
  run_ui();
  EXPECT_EQ(panel_->error, "Hyperdash 快照读取任务意外结束");
  EXPECT_EQ(panel_->preview->groups[0].id, "c");  // the last good data stays
}

TEST_F(HyperdashPanel, CoinSelectionEmitsOnce) {
  panel_->toggle_asset("BTC");
  panel_->toggle_asset("BTC");
  EXPECT_EQ(markets_, std::vector<std::string>{"BTC"});
  EXPECT_FALSE(panel_->selected_asset);
}

TEST_F(HyperdashPanel, PositionPreviewDeduplicatesRetriesAndDropsStale) {
  logs();
  panel_->hover_entered("0xaa");
  panel_->tooltip_opened("0xaa");  // running: reused
  ASSERT_EQ(fake_->positions.size(), 1u);
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "HyperDash 交易员行收到悬停进入事件 event=trader_row_hover_enter wallet=<invalid-wallet>",
                        "HyperDash 悬停请求读取持仓 event=position_load_requested wallet=<invalid-wallet> "
                        "retry_after_error=false",
                        "HyperDash 悬停持仓读取开始 event=position_load_started wallet=<invalid-wallet> load_seq=1 "
                        "timeout_ms=15000",
                        "HyperDash tooltip 兜底触发持仓读取 event=tooltip_fallback_invoked wallet=<invalid-wallet>",
                        "HyperDash 悬停持仓读取复用现有状态 event=position_load_deduplicated wallet=<invalid-wallet> "
                        "load_seq=1 loading=true cached=false"}));

  // B before A's answer: A's answer is dropped.
  panel_->preview_trader_positions("0xbb");
  std::move(fake_->positions[0].second).send({std::unexpected(std::string("late")), false, 5});
  run_ui();
  EXPECT_TRUE(panel_->position_loading);
  EXPECT_FALSE(panel_->position_error);
  logs();
  // An answer that still reaches the panel after a newer load started is dropped and logged.
  panel_->apply_position_message(1, "0xaa", {std::unexpected(std::string("late")), false, 5});
  EXPECT_FALSE(panel_->position_error);
  EXPECT_EQ(logs(), std::vector<std::string>{"HyperDash 悬停持仓旧结果已丢弃 event=position_load_stale_dropped "
                                             "wallet=<invalid-wallet> load_seq=1 current_load_seq=2 elapsed_ms=5"});

  hp::CurrentPositionsLoad load;
  load.positions = {{std::nullopt, "BTC", 1, 1, 1, 1}};
  load.warning = hp::partial_warning(1);
  std::move(fake_->positions[1].second).send({load, false, 7});
  run_ui();
  EXPECT_FALSE(panel_->position_loading);
  EXPECT_EQ(panel_->position_previews.size(), 1u);
  EXPECT_EQ(panel_->position_warning, "部分持仓源读取失败（1 项），当前仅显示成功返回的数据");
  panel_->preview_trader_positions("0xbb");  // loaded: reused
  EXPECT_EQ(fake_->positions.size(), 2u);

  // A failure, then a retry of the same wallet.
  panel_->preview_trader_positions("0xcc");
  std::move(fake_->positions[2].second)
      .send({std::unexpected(std::string("当前仓位读取超过 15 秒，请重新悬停该地址重试")), true, 15000});
  run_ui();
  EXPECT_EQ(panel_->position_error, "当前仓位读取超过 15 秒，请重新悬停该地址重试");
  EXPECT_TRUE(panel_->position_previews.empty());
  logs();
  panel_->preview_trader_positions("0xcc");
  EXPECT_EQ(fake_->positions.size(), 4u);
  EXPECT_NE(logs()[0].find("retry_after_error=true"), std::string::npos);

  // Switching group clears a running preview; its late answer changes nothing.
  panel_->select_group("other");
  EXPECT_FALSE(panel_->position_wallet);
  std::move(fake_->positions[3].second).send({hp::CurrentPositionsLoad{}, false, 1});
  run_ui();
  EXPECT_FALSE(panel_->position_wallet);
  EXPECT_FALSE(panel_->position_loading);
}

namespace {

TEST_F(HyperdashPanel, LogoListenerRepaintsOnUpdatesAndEndsWhenTheBroadcastCloses) {
  fake_->serve_logos = true;
  panel_->ensure_logo_coins({"BTC", "ETH"});
  ASSERT_TRUE(panel_->has_logo_task());
  panel_->ensure_logo_coins({"SOL"});  // a second subscription is dropped at once
  ASSERT_EQ(fake_->logo_senders.size(), 2u);
  run_ui();
  const int base = repaints_;
  fake_->logo_senders[1]->send(9);
  run_ui();
  EXPECT_EQ(repaints_, base);

  fake_->logo_senders[0]->send(1);
  run_ui();
  EXPECT_EQ(repaints_, base + 1);
  fake_->logo_senders[0]->send(2);
  fake_->logo_senders[0].reset();  // the broadcast closes after one more icon
  run_ui();
  EXPECT_EQ(repaints_, base + 2);
  EXPECT_FALSE(panel_->has_logo_task());

  // The next request listens again.
  panel_->ensure_logo_coins({"DOGE"});
  EXPECT_TRUE(panel_->has_logo_task());
  fake_->logo_senders.back()->send(1);
  run_ui();
  EXPECT_EQ(repaints_, base + 3);
  // A broadcast that closes with no further icon ends the listener too.
  fake_->logo_senders.back().reset();
  run_ui();
  EXPECT_EQ(repaints_, base + 3);
  EXPECT_FALSE(panel_->has_logo_task());
}

}  // namespace
