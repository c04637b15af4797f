/*
 * Drives the liquidations panel through a fake host, which records cues, toasts and logs, and a
 * fake source, which keeps the sink the panel hands over. A fixture test pushes messages into the
 * newest feed and then reads the panel's status, counts and labels, or the host's records. Row
 * ages come from the host's settable clock set against the row times, so no test waits for real
 * time. The last test needs no panel and calls the row formatting functions directly.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include <quillmarch/i18n.hpp>
#include <quillmarch/liquidations_panel.hpp>
#include <quillmarch/panel_testing.hpp>
#include <quillmarch/trade_tape.hpp>

namespace lp = quillmarch::liquidations_panel;
namespace ld = quillmarch::liquidations_data;
namespace tt = quillmarch::trade_tape;
using quillmarch::sound::CueKind;

namespace {

constexpr std::int64_t kLiqNow = 1'700'000'000'000;

// Entry i of logs and entry i of log_fields come from the same call, since log appends to both.
struct LiqHost : lp::LiqHost {
  int repaints = 0;
  std::int64_t now = kLiqNow;
  std::vector<std::pair<CueKind, std::uint8_t>> cues;
  std::vector<std::string> toasts;
  std::vector<std::pair<bool, std::string>> logs;
  std::vector<std::vector<std::pair<std::string, std::string>>> log_fields;
  void repaint() override { ++repaints; }
  std::int64_t wall_ms() override { return now; }
  std::int64_t utc_offset_s() override { return 8 * 3600; }
  void play(CueKind kind, std::uint8_t tier) override { cues.emplace_back(kind, tier); }
  void toast_error(const std::string& text) override { toasts.push_back(text); }
  void log(bool error, std::string_view message,
           const std::vector<std::pair<std::string, std::string>>& fields) override {
    logs.emplace_back(error, std::string(message));
    log_fields.push_back(fields);
  }
};

// Holds feeds weakly, so the handle returned to the panel decides how long a feed lives. When the
// panel drops it, the entry expires and live() counts one fewer, which is how a test sees a
// cancelled feed.
struct LiqSource : lp::LiqSource {
  struct Feed {
    Sink sink;
  };
  std::vector<std::optional<std::string>> accounts;
  std::vector<std::weak_ptr<Feed>> feeds;
  lp::TaskHandle liquidations(const std::optional<std::string>& account, Sink sink) override {
    auto f = std::make_shared<Feed>(Feed{std::move(sink)});
    accounts.push_back(account);
    feeds.push_back(f);
    return f;
  }
  std::size_t live() const {
    std::size_t n = 0;
    for (const auto& f : feeds) n += !f.expired();
    return n;
  }
  // Needs at least one started feed, as back() on an empty vector is undefined. The locked pointer
  // keeps the feed alive while its sink runs, even if the panel drops its handle during the call;
  // messages for a feed already dropped are discarded.
  void push(std::vector<lp::LiqMsg> msgs) {
    if (auto f = feeds.back().lock()) f->sink(std::move(msgs));
  }
};

// The price is fixed at 100.5, which the own-liquidation test expects back in its toast and log.
ld::LiqRow row(std::string user, std::string coin, double notional, std::int64_t time, bool is_short = false) {
  ld::LiqRow r;
  r.user = std::move(user);
  r.coin = std::move(coin);
  r.px = "100.5";
  r.time = static_cast<std::uint64_t>(time);
  r.notional = notional;
  r.is_short = is_short;
  r.method = ld::LiquidationMethod::Market;
  return r;
}
lp::LiqMsg msg(ld::LiqRow r) { return ld::Row{std::make_shared<const ld::LiqRow>(std::move(r))}; }

const std::string kA = "0x3f2a000000000000000000000000000000009c1d";
const std::string kB = "0x1111000000000000000000000000000000002222";

class LiqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<LiqHost>();
    source_ = std::make_shared<LiqSource>();
    panel_ = lp::LiquidationsPanel::create(host_, source_, kB);
  }
  // Declared first, so it is built before SetUp creates the panel and destroyed after the panel,
  // source and host members.
  quillmarch::panel_testing::SettingsSandbox sandbox_;
  std::shared_ptr<LiqHost> host_;
  std::shared_ptr<LiqSource> source_;
  std::shared_ptr<lp::LiquidationsPanel> panel_;
};

}  // namespace

TEST_F(LiqTest, StartsConnectingWithTheOwnAccount) {
  EXPECT_EQ(panel_->status(), "connecting…");
  EXPECT_EQ(panel_->feed_state(), lp::FeedState::Connecting);
  ASSERT_EQ(source_->accounts.size(), 1u);
  EXPECT_EQ(source_->accounts[0], kB);
}

TEST_F(LiqTest, CoverageGoesLiveAndLogs) {
  source_->push({ld::Coverage{30, 8}});
  EXPECT_EQ(panel_->feed_state(), lp::FeedState::Live);
  // The observer figure is the sum of the two coverage counts, 30 + 8 = 38, while the log keeps
  // them apart.
  EXPECT_EQ(panel_->status(), "All markets · 0 · 38 maker observers · partial");
  ASSERT_EQ(host_->logs.size(), 1u);
  EXPECT_FALSE(host_->logs[0].first);
  EXPECT_EQ(host_->log_fields[0], (std::vector<std::pair<std::string, std::string>>{{"makers", "30"}, {"hlp", "8"}}));
}

TEST_F(LiqTest, CuesOnlyForFreshAddedRows) {
  const double l1 = tt::kLiqDefaults[0];
  source_->push({msg(row(kA, "BTC", l1, kLiqNow - 1000))});        // exactly level 1
  source_->push({msg(row(kA, "BTC", 1e9, kLiqNow - 500))});        // merged within 5 s: nothing
  source_->push({msg(row("0xc", "ETH", 1e7, kLiqNow - 60'001))});  // back-fill: nothing
  source_->push({msg(row("0xd", "ETH", 1e7, kLiqNow + 5'000))});   // in the future: age 0
  source_->push({msg(row("0xe", "ETH", 10, kLiqNow))});            // below level 1
  // The first push reaches level 1 exactly, and the fourth, at 1e7, is past the top default of
  // 2.5M, which gives tiers 1 and 4.
  ASSERT_EQ(host_->cues.size(), 2u);
  EXPECT_EQ(host_->cues[0], std::make_pair(CueKind::Liquidation, std::uint8_t{1}));
  EXPECT_EQ(host_->cues[1], std::make_pair(CueKind::Liquidation, std::uint8_t{4}));
  // Five pushes leave four rows because the second BTC row was merged into the first; rows without
  // a cue are still stored.
  EXPECT_EQ(panel_->store().rows().size(), 4u);
  host_->now = -5;  // a clock before the epoch counts every added row as fresh
  // Ten minutes before kLiqNow, far older than the 60,001 ms row that got no cue above, so this
  // cue can come only from the clock rule.
  source_->push({msg(row("0xf", "SOL", 1e7, kLiqNow - 600'000))});
  EXPECT_EQ(host_->cues.size(), 3u);
}

TEST_F(LiqTest, OwnLiquidationAlarmsToastsAndLogsWithoutTierCue) {
  // At 1e7 the row would also earn a tier 4 cue, so the single cue below shows that the alarm
  // takes its place. The angle brackets in the coin must reach the toast and the log unchanged.
  auto r = row(kB, "<ETH>", 1e7, kLiqNow, true);
  r.owner_is_liquidated = true;
  source_->push({msg(r)});
  ASSERT_EQ(host_->cues.size(), 1u);
  EXPECT_EQ(host_->cues[0].first, CueKind::OwnLiquidation);
  ASSERT_EQ(host_->toasts.size(), 1u);
  EXPECT_EQ(host_->toasts[0], "YOUR POSITION WAS LIQUIDATED · <ETH> Short @ 100.5");
  ASSERT_EQ(host_->logs.size(), 1u);
  EXPECT_TRUE(host_->logs[0].first);
  EXPECT_EQ(host_->logs[0].second, "★ 本账户被强平");
  EXPECT_EQ(host_->log_fields[0],
            (std::vector<std::pair<std::string, std::string>>{{"coin", "<ETH>"}, {"side", "short"}, {"px", "100.5"}}));
}

TEST_F(LiqTest, ErrorKeepsItsTextThroughClicksUntilRowsReturn) {
  source_->push(
      {ld::Coverage{2, 1}, msg(row(kA, "BTC", 20'000, kLiqNow)), msg(row("0xc", "ETH", 80'000, kLiqNow - 10))});
  panel_->set_market({"ETH", "vorn", 4, false});
  source_->push({ld::Error{"boom"}});
  EXPECT_EQ(panel_->feed_state(), lp::FeedState::Failed);
  EXPECT_EQ(panel_->status(), "fetch failed: boom");
  panel_->scope_click();
  panel_->filter_click();
  EXPECT_EQ(panel_->status(), "fetch failed: boom");
  // With the scope on ETH and the minimum at 10K, the 80,000 row is the one left of the two.
  EXPECT_EQ(panel_->shown_count(), 1u);  // the rows shown did change
  source_->push({msg(row("0xd", "eth", 60'000, kLiqNow - 20'000))});
  EXPECT_EQ(panel_->feed_state(), lp::FeedState::Live);
  EXPECT_EQ(panel_->status(), "ETH · 2 · 3 maker observers · partial");  // any letter case
  quillmarch::set_locale("zh-CN");
  panel_->retranslate();
  EXPECT_EQ(panel_->status(), "ETH · 2 · 3 个做市观察者 · 部分口径");
  source_->push({ld::Error{"boom"}});
  // Retranslating a failed panel changes the prefix; the error's own text, boom, stays as it came.
  panel_->retranslate();
  EXPECT_EQ(panel_->status(), "拉取失败：boom");
  // set_locale acts outside the panel and other tests compare English text, so the locale is put
  // back here.
  quillmarch::set_locale("en");
}

TEST_F(LiqTest, ScopeFollowsTheLinkOnlyOnceChosen) {
  // No market is linked yet, so this click has nothing to narrow to and the scope stays on all
  // markets.
  panel_->scope_click();
  EXPECT_EQ(panel_->scope_label(), "All markets");
  panel_->set_market({"BTC", "vorn", 5, false});
  EXPECT_EQ(panel_->scope_label(), "All markets");
  panel_->scope_click();
  EXPECT_EQ(panel_->scope_label(), "BTC");
  // Once a market scope is chosen, a new link replaces the market, so SOL needs no further click.
  panel_->set_market({"SOL", "vorn", 2, false});
  EXPECT_EQ(panel_->scope_label(), "SOL");
  EXPECT_EQ(panel_->status(), "SOL · 0 · 0 maker observers · partial");  // replaces the connecting text
  EXPECT_EQ(panel_->feed_state(), lp::FeedState::Connecting);
  panel_->scope_click();
  EXPECT_EQ(panel_->scope(), std::nullopt);
  EXPECT_EQ(source_->feeds.size(), 1u);  // the feed covers all markets: never restarted
}

TEST_F(LiqTest, FilterStepsAndCount) {
  source_->push({msg(row("0x1", "BTC", 5'000, kLiqNow)), msg(row("0x2", "BTC", 60'000, kLiqNow)),
                 msg(row("0x3", "BTC", 600'000, kLiqNow))});
  // Entry i is the state after i clicks, since the loop checks before it clicks. Of the values
  // 5,000, 60,000 and 600,000, a 50K minimum passes two and a 100K minimum one; the sixth entry
  // shows the steps wrapping round.
  const char* labels[] = {"All sizes", "≥10.0K", "≥50.0K", "≥100.0K", "≥500.0K", "All sizes"};
  const std::size_t counts[] = {3, 2, 2, 1, 1, 3};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(panel_->filter_label(), labels[i]);
    EXPECT_EQ(panel_->shown_count(), counts[i]);
    panel_->filter_click();
  }
}

TEST_F(LiqTest, RefreshEmptiesAndRestarts) {
  source_->push({ld::Coverage{2, 1}, msg(row(kA, "BTC", 20'000, kLiqNow))});
  panel_->refresh();
  EXPECT_TRUE(panel_->store().rows().empty());
  EXPECT_EQ(panel_->observers(), 0u);
  EXPECT_EQ(panel_->status(), "connecting…");
  // Two feeds were started but one is live, so refresh dropped the old handle as well as asking
  // for a new one.
  EXPECT_EQ(source_->feeds.size(), 2u);
  EXPECT_EQ(source_->live(), 1u);
}

TEST_F(LiqTest, EditorUsesTheLiquidationSet) {
  panel_->apply_levels({"1k", "2k", "3k", "4k"});
  EXPECT_EQ(panel_->levels_note(), "Tiers applied: 1K / 2K / 3K / 4K");
  EXPECT_EQ(tt::liq_levels(), (tt::Levels{1'000, 2'000, 3'000, 4'000}));
  // The tape's levels are a separate set and must not move when liquidation levels are applied.
  EXPECT_EQ(tt::tape_levels(), tt::kTapeDefaults);
  EXPECT_EQ(panel_->reset_levels(), (std::array<std::string, 4>{"50K", "100K", "500K", "2.5M"}));
  EXPECT_EQ(panel_->levels_note(), "Reset to defaults: 50K / 100K / 500K / 2.5M");
  panel_->toggle_settings();
  EXPECT_TRUE(panel_->levels_note().empty());
}

TEST(LiqRowView, ValuesAccountsAndShading) {
  // This test runs without the fixture and compares English words such as Short, so it sets the
  // locale itself.
  quillmarch::set_locale("en");
  struct V {
    double v;
    bool enriched;
    const char* want;
  };
  // The suffix goes by the value before rounding: 999.6 is under 1,000 and prints as 1000, while
  // 1,000 itself prints as 1.0K. A row that is not enriched gets the ≈ sign.
  const V values[] = {
      {1'234'567, true, "1.23M"}, {2'500, false, "≈2.5K"}, {999.6, true, "1000"}, {1'000, true, "1.0K"}};
  for (const V& c : values) EXPECT_EQ(lp::value_text(c.v, c.enriched), c.want);
  // Shortening keeps six leading and four trailing characters and starts at a length of ten; nine
  // characters stay whole.
  EXPECT_EQ(lp::account_text(kA), "0x3f2a…9c1d");
  EXPECT_EQ(lp::account_text("0x1234567"), "0x1234567");
  EXPECT_EQ(lp::account_text("0x12345678"), "0x1234…5678");

  auto r = row(kA, "BTC", 3e6, kLiqNow, true);
  // The count includes the coin shown, so 3 gives +2, and 1, further down, gives no text.
  r.coins = 3;
  r.enriched = true;
  r.method = ld::LiquidationMethod::Backstop;
  auto v = lp::build_row(r, kLiqNow, 0, tt::kLiqDefaults);
  EXPECT_EQ(v.more_coins, "+2");
  EXPECT_EQ(v.side, "Short");
  EXPECT_TRUE(v.backstop);
  EXPECT_EQ(v.tier, 4);
  EXPECT_DOUBLE_EQ(v.shade, 0.28);
  r.owner_is_liquidated = true;
  // A value of 1 is below level 1, so the 0.32 shade can't come from a tier.
  r.notional = 1;
  v = lp::build_row(r, kLiqNow, 0, tt::kLiqDefaults);
  EXPECT_TRUE(v.mine);
  EXPECT_DOUBLE_EQ(v.shade, 0.32);  // whatever the value
  r.method = ld::LiquidationMethod::Market;
  r.coins = 1;
  EXPECT_FALSE(lp::build_row(r, kLiqNow, 0, tt::kLiqDefaults).backstop);
  EXPECT_TRUE(lp::build_row(r, kLiqNow, 0, tt::kLiqDefaults).more_coins.empty());
}
