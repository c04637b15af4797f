/*
 * Tests the trades panel's logic without widgets or a network. The TapeTest fixture creates a
 * panel on a FakeHost, which records repaints and cues, and a FakeSource, which records the feeds
 * the panel starts. Tests push message batches into the newest feed and then read the panel's
 * rows, status, labels and the host's records. Tier levels are shared by all tapes rather than
 * held per panel, so the fixture keeps a settings sandbox around each test.
 */
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include <quillmarch/i18n.hpp>
#include <quillmarch/panel_testing.hpp>
#include <quillmarch/trade_tape.hpp>
#include <quillmarch/trades_panel.hpp>

namespace tp = quillmarch::trades_panel;
namespace tt = quillmarch::trade_tape;
using hl_wss_trades::Trade;
using quillmarch::sound::CueKind;

namespace {

// Stands in for the panel's surroundings: repaint() only counts, so a test can compare the number
// before and after a push, and play() keeps the cues in order.
struct FakeHost : tp::TapeHost {
  int repaints = 0;
  std::vector<std::pair<CueKind, std::uint8_t>> cues;
  void repaint() override { ++repaints; }
  void play(CueKind kind, std::uint8_t tier) override { cues.emplace_back(kind, tier); }
};

// Records every feed started; a test pushes wake-ups into the newest live one.
struct FakeSource : tp::TradesSource {
  struct Feed {
    std::string coin;
    Sink sink;
  };
  // Weak only: the panel owns its feed.
  std::vector<std::string> coins;
  // One entry per started feed, never removed, so the size counts starts while live() counts the
  // feeds still held.
  std::vector<std::weak_ptr<Feed>> handles;
  tp::TaskHandle trades(const std::string& coin, Sink sink) override {
    auto f = std::make_shared<Feed>(Feed{coin, std::move(sink)});
    coins.push_back(coin);
    handles.push_back(f);
    return f;
  }
  std::size_t live() const {
    std::size_t n = 0;
    // An expired handle means that the panel has let go of that feed; a forgotten old feed would
    // show up here as 2.
    for (const auto& h : handles) n += !h.expired();
    return n;
  }
  // Delivers one wake-up through the newest feed, if its handle is still held by the panel.
  void push(std::vector<tp::TradesMsg> msgs) {
    // The lock keeps the feed alive while its sink runs, even if the panel drops it during the
    // call. With an expired handle the messages are discarded. At least one feed must have been
    // started, since back() needs an element.
    if (auto f = handles.back().lock()) f->sink(std::move(msgs));
  }
};

// The coin is BTC in every trade made here; tests that need another coin set it on the message
// through batch() or failure().
Trade trade(std::uint64_t tid, std::uint64_t time, std::string px, std::string sz, std::string side = "B") {
  Trade t;
  t.coin = "BTC";
  t.side = std::move(side);
  t.px = std::move(px);
  t.sz = std::move(sz);
  t.time = time;
  t.tid = tid;
  return t;
}

tp::TradesMsg batch(std::string coin, std::vector<Trade> trades) {
  return tp::TradesMsg{std::move(coin), std::move(trades)};
}
// The same message type carries either trades or an error text, so one push can mix both.
tp::TradesMsg failure(std::string coin, std::string e) {
  return tp::TradesMsg{std::move(coin), std::unexpected(std::move(e))};
}

class TapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<FakeHost>();
    source_ = std::make_shared<FakeSource>();
    panel_ = tp::TradesPanel::create(host_, source_);
  }
  // Declared first, so it is set up before the panel and torn down after it.
  quillmarch::panel_testing::SettingsSandbox sandbox_;
  std::shared_ptr<FakeHost> host_;
  std::shared_ptr<FakeSource> source_;
  std::shared_ptr<tp::TradesPanel> panel_;
};

}  // namespace

TEST_F(TapeTest, StartsConnectingOnBtc) {
  EXPECT_EQ(panel_->coin(), "BTC");
  EXPECT_EQ(panel_->status(), "connecting…");
  EXPECT_EQ(panel_->status_kind(), tp::StatusKind::Connecting);
  ASSERT_EQ(source_->handles.size(), 1u);
  EXPECT_EQ(source_->live(), 1u);
}

TEST_F(TapeTest, DeduplicatesByTidInsideTheBatchToo) {
  // Three trades with two distinct tids: the second copy of tid 1 must be caught within the batch,
  // before any row exists to compare it with.
  source_->push({batch("BTC", {trade(1, 1000, "100", "1"), trade(1, 1000, "100", "1"), trade(2, 1000, "100", "1")})});
  ASSERT_EQ(panel_->rows().size(), 2u);
  // Repeating trades already listed adds none and plays nothing.
  source_->push({batch("BTC", {trade(1, 1000, "100", "5000"), trade(2, 1000, "100", "5000")})});
  EXPECT_EQ(panel_->rows().size(), 2u);
  // At 100 × 5000 = 500 000 each repeat would reach tier 2, so a silent host shows that duplicates
  // are dropped before the tier is worked out.
  EXPECT_TRUE(host_->cues.empty());
}

TEST_F(TapeTest, NewestFirstByTimeThenTidAndCutTo80) {
  std::vector<Trade> many;
  // i / 2 gives each pair of tids the same time: 98 and 99 both get 1049, which makes the tid
  // decide their order.
  for (std::uint64_t i = 0; i < 100; ++i) many.push_back(trade(i, 1000 + i / 2, "1", "1"));
  source_->push({batch("BTC", many)});
  const auto& rows = panel_->rows();
  ASSERT_EQ(rows.size(), tp::kMaxRows);
  EXPECT_EQ(rows.front().trade.tid, 99u);
  EXPECT_EQ(rows[1].trade.tid, 98u);  // same time as 99: the larger tid first
  // Eighty rows from 99 downwards end at 20; tids 0 to 19, the oldest, are cut.
  EXPECT_EQ(rows.back().trade.tid, 20u);
}

TEST_F(TapeTest, OneCueOfTheBatchsHighestTier) {
  // 300 000 is tier 2 and 100 × 120000 = 12 000 000 is tier 4; the batch plays once, with the 4.
  source_->push({batch("BTC", {trade(1, 1, "300000", "1"), trade(2, 2, "100", "120000")})});
  ASSERT_EQ(host_->cues.size(), 1u);
  EXPECT_EQ(host_->cues[0], std::make_pair(CueKind::Trade, std::uint8_t{4}));
  source_->push({batch("BTC", {trade(3, 3, "50000", "1"), trade(4, 3, "25000", "2")})});
  // Two trades of 50 000 sum to 100 000, the first level, yet no cue follows: the tier is taken
  // per trade and not from the batch total.
  EXPECT_EQ(host_->cues.size(), 1u);
  // The tiers in force at the batch count: an applied set shared by every tape.
  panel_->apply_levels({"10k", "20k", "30k", "40k"});
  source_->push({batch("BTC", {trade(5, 4, "50000", "1")})});
  ASSERT_EQ(host_->cues.size(), 2u);
  // The same 50 000 that was silent before now passes the top level of 40 000.
  EXPECT_EQ(host_->cues[1].second, 4);
}

TEST_F(TapeTest, StatusLiveFailedAndStaleCoin) {
  // Taken as a starting point, because creating the panel may already have asked for repaints.
  const int before = host_->repaints;
  // One wake-up with several messages: all applied, one repaint.
  source_->push({batch("BTC", {trade(1, 1, "1", "1")}), failure("BTC", "WebSocket closed")});
  EXPECT_EQ(host_->repaints, before + 1);
  EXPECT_EQ(panel_->status(), "fetch failed: WebSocket closed");
  EXPECT_EQ(panel_->status_kind(), tp::StatusKind::Failed);
  EXPECT_EQ(panel_->rows().size(), 1u);  // rows stay
  source_->push({batch("BTC", {})});     // an empty batch makes it live too
  EXPECT_EQ(panel_->status(), "BTC · live");
  EXPECT_EQ(panel_->status_kind(), tp::StatusKind::Live);
  // The message's coin decides, not the trade's own, which is still BTC here. Neither the late
  // trades nor the late error of another market may touch the tape.
  source_->push({batch("ETH", {trade(9, 9, "1", "1")}), failure("ETH", "x")});
  EXPECT_EQ(panel_->rows().size(), 1u);
  EXPECT_EQ(panel_->status(), "BTC · live");
}

TEST_F(TapeTest, SameCoinKeepsRowsAndFeedOtherCoinRestarts) {
  source_->push({batch("BTC", {trade(1, 1, "1", "1")})});
  // Only the size decimals differ, so the tape and its feed carry on and just the decimals change.
  panel_->set_market({"BTC", "vorn", 3, false});
  EXPECT_EQ(panel_->rows().size(), 1u);
  EXPECT_EQ(source_->handles.size(), 1u);
  EXPECT_EQ(panel_->size_decimals(), 3u);
  panel_->set_market({"ETH", "vorn", 4, false});
  EXPECT_TRUE(panel_->rows().empty());
  EXPECT_EQ(panel_->status(), "connecting…");
  ASSERT_EQ(source_->handles.size(), 2u);
  EXPECT_EQ(source_->coins.back(), "ETH");
  EXPECT_EQ(source_->live(), 1u);  // the BTC feed was dropped
  panel_->refresh();
  // Whatever refresh() starts, the panel may hold only one feed afterwards.
  EXPECT_EQ(source_->live(), 1u);
  EXPECT_EQ(panel_->coin(), "ETH");
}

TEST_F(TapeTest, FilterStepsAndCounts) {
  // Notionals of 50 000, 100 000 and, for the unreadable price, 0. The unreadable row shows only
  // under "All sizes".
  source_->push({batch("BTC", {trade(1, 1, "50000", "1"), trade(2, 2, "100000", "1"), trade(3, 3, "bad", "1")})});
  const char* labels[] = {"All sizes", "≥10.00K", "≥50.00K", "≥100.00K", "≥500.00K", "All sizes"};
  // Thresholds are inclusive: 50 000 still passes ≥50.00K and 100 000 passes ≥100.00K. The sixth
  // step is back at the first filter.
  const std::size_t counts[] = {3, 2, 2, 1, 0, 3};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(panel_->filter_label(), labels[i]);
    EXPECT_EQ(panel_->shown_count(), counts[i]);
    panel_->step_filter();
  }
  // After six steps the filter stands at ≥10.00K and hides one row, yet the tape still has three.
  EXPECT_EQ(panel_->rows().size(), 3u);  // hidden rows stay in the tape
}

TEST_F(TapeTest, DecimalsCycleAndRow) {
  panel_->set_market({"BTC", "vorn", 5, false});
  std::vector<std::uint32_t> seen;
  for (int i = 0; i < 7; ++i) {
    seen.push_back(panel_->effective_decimals());
    panel_->step_decimals();
  }
  // Starts at the market's own 5 decimals, wraps to 0 and climbs back to 5; the market's value is
  // the upper end.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{5, 0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(panel_->decimals_row_shown());
  panel_->toggle_usd();
  EXPECT_FALSE(panel_->decimals_row_shown());
  EXPECT_EQ(panel_->unit_label(), "USD");
  panel_->toggle_usd();
  panel_->set_market({"BTC", "vorn", 0, false});
  // The unit is back to coin here, so it is the market's 0 decimals that hides the row: there is
  // nothing to choose from.
  EXPECT_FALSE(panel_->decimals_row_shown());
}

TEST_F(TapeTest, RowValues) {
  EXPECT_EQ(tp::utc8_clock(1'700'000'000'000), "06:13:20");
  // The clock is fixed at UTC+8, so the epoch itself reads eight o'clock, whatever the machine's
  // time zone.
  EXPECT_EQ(tp::utc8_clock(0), "08:00:00");
  // Spaces around a number are tolerated: 2.5 × 4 = 10. If either text cannot be read the notional
  // is 0.
  EXPECT_DOUBLE_EQ(tp::notional(trade(1, 1, " 2.5 ", "4")), 10);
  EXPECT_EQ(tp::notional(trade(1, 1, "x", "4")), 0);
  EXPECT_EQ(tp::notional(trade(1, 1, "1", "")), 0);

  // Times 3, 2, 1 fix the row order to match the order written here.
  source_->push({batch("BTC", {trade(1, 3, "64000.5", "4", "B"), trade(2, 2, "<b>1</b>", "oops", "A"),
                               trade(3, 1, "100", "1000", "S")})});
  const auto v = panel_->view_rows(tt::kTapeDefaults);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_TRUE(v[0].buy);
  EXPECT_EQ(v[0].side, "Buy");
  EXPECT_EQ(v[0].tier, 2);  // 256 002
  EXPECT_DOUBLE_EQ(v[0].shade, 0.14);
  // Texts that do not parse show as received and count 0.
  EXPECT_EQ(v[1].price, "<b>1</b>");
  EXPECT_EQ(v[1].size, "oops");
  EXPECT_FALSE(v[1].buy);
  EXPECT_EQ(v[1].side, "Sell");
  EXPECT_EQ(v[1].tier, 0);
  EXPECT_DOUBLE_EQ(v[1].shade, 0);
  // 100 × 1000 = 100 000 sits exactly on the first level and counts as tier 1, so levels are
  // inclusive.
  EXPECT_EQ(v[2].tier, 1);
  EXPECT_DOUBLE_EQ(v[2].shade, 0.08);
  panel_->toggle_usd();
  // In USD the size column shows the notional, 100 × 1000, instead of the coin amount.
  EXPECT_EQ(panel_->view_rows(tt::kTapeDefaults)[2].size, "100.00K");
}

TEST_F(TapeTest, EditorMessagesAndToggle) {
  panel_->apply_levels({"50k", "100k", "1m", "5M"});
  EXPECT_EQ(panel_->levels_message(), "Tiers applied: 50K / 100K / 1M / 5M");
  EXPECT_EQ(tt::tape_levels(), (tt::Levels{50'000, 100'000, 1'000'000, 5'000'000}));
  panel_->apply_levels({"100k", "50k", "1M", "10M"});
  EXPECT_EQ(panel_->levels_message(), quillmarch::t("snd_err_ascending"));
  // Levels out of ascending order are refused as a whole; the set applied before stays in force.
  EXPECT_EQ(tt::tape_levels(), (tt::Levels{50'000, 100'000, 1'000'000, 5'000'000}));
  panel_->toggle_settings();
  EXPECT_TRUE(panel_->settings_open());
  // Toggling the settings clears the old message, so the editor does not open with a stale error.
  EXPECT_TRUE(panel_->levels_message().empty());
  EXPECT_EQ(panel_->reset_levels(), (std::array<std::string, 4>{"100K", "250K", "1M", "10M"}));
  EXPECT_EQ(panel_->levels_message(), "Reset to defaults: 100K / 250K / 1M / 10M");
  EXPECT_EQ(tt::tape_levels(), tt::kTapeDefaults);
}

TEST_F(TapeTest, FeedOfADroppedPanelDeliversNothing) {
  // A copy of the weak handle, so checking it after the reset cannot itself keep the feed alive.
  auto feed = source_->handles.back();
  panel_.reset();
  EXPECT_TRUE(feed.expired());
}
