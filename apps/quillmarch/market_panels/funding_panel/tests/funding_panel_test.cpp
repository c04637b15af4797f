/*
 * Drives the panel model with a fake host and a fake source, so each test decides when and in what
 * order answers arrive. The fake stores the callbacks the panel passes in; answer_markets(),
 * push_ctx() and answer_history() call them in place, and the test then reads the panel's state.
 * The last test covers the text and bar functions without a panel.
 */
#include <gtest/gtest.h>

#include <quillmarch/funding_panel.hpp>
#include <quillmarch/i18n.hpp>

namespace fp = quillmarch::funding_panel;
namespace md = quillmarch::market_data;
using hl_common::types::FundingHistoryEntry;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

struct FakeHost : fp::FundingHost {
  int repaints = 0;
  // Tests may change this before make() to move the start of the history window.
  std::int64_t now = kNow;
  void repaint() override { ++repaints; }
  std::int64_t wall_ms() override { return now; }
};

// Keeps the callbacks of every request; a test answers them. The panel owns the handles.
struct FakeSource : fp::FundingSource {
  struct Markets {
    std::function<void(md::RowsResult)> done;
  };
  struct Ctx {
    std::function<void(std::vector<md::AllDexsResult>)> sink;
  };
  struct History {
    std::string coin;
    std::uint64_t start = 0;
    std::function<void(std::string, fp::HistoryReply)> done;
  };
  // Weak on purpose of ownership: the panel's handle is the only owner, so an expired entry shows
  // that the panel let the request go.
  std::vector<std::weak_ptr<Markets>> markets_calls;
  std::vector<std::weak_ptr<Ctx>> ctx_calls;
  std::vector<std::shared_ptr<History>> history_calls;  // kept: late answers are delivered anyway
  int invalidations = 0;

  fp::TaskHandle markets(std::function<void(md::RowsResult)> done) override {
    auto m = std::make_shared<Markets>(Markets{std::move(done)});
    markets_calls.push_back(m);
    return m;
  }
  fp::TaskHandle contexts(std::function<void(std::vector<md::AllDexsResult>)> sink) override {
    auto c = std::make_shared<Ctx>(Ctx{std::move(sink)});
    ctx_calls.push_back(c);
    return c;
  }
  fp::TaskHandle history(const std::string& coin, std::uint64_t start,
                         std::function<void(std::string, fp::HistoryReply)> done) override {
    auto h = std::make_shared<History>(History{coin, start, std::move(done)});
    history_calls.push_back(h);
    return h;
  }
  void invalidate_universe() override { ++invalidations; }
  std::string display_name(const std::string& coin) override { return coin + "-USD"; }

  // Answers the newest market request, and does nothing when the panel has already released it.
  void answer_markets(md::RowsResult r) {
    if (auto m = markets_calls.back().lock()) m->done(std::move(r));
  }
  void push_ctx(std::vector<md::AllDexsResult> b) {
    if (auto c = ctx_calls.back().lock()) c->sink(std::move(b));
  }
  void answer_history(std::size_t i, fp::HistoryReply r) {
    auto& h = history_calls.at(i);
    // Passes the coin stored with the request, not the panel's present one, so an old request
    // answers under its old name.
    h->done(h->coin, std::move(r));
  }
};

md::MarketRow perp(std::string name, double funding, double oi, double mark = 10) {
  md::MarketRow r;
  r.name = std::move(name);
  r.funding = funding;
  r.open_interest = oi;
  r.mark = mark;
  r.kind = md::MarketKind::Perp;
  return r;
}

// Makes n hourly entries, oldest first, the last one an hour before kNow: n = 3 gives kNow minus
// 3, 2 and 1 hours. The rate is text, as in the exchange's entries, and the coin is BTC
// throughout.
std::vector<FundingHistoryEntry> entries(int n, const char* rate) {
  std::vector<FundingHistoryEntry> out;
  for (int i = 0; i < n; ++i) out.push_back({"BTC", rate, "0", static_cast<std::uint64_t>(kNow - (n - i) * 3'600'000)});
  return out;
}

// The locale is fixed because the tests compare whole English status lines. make() is separate
// from SetUp() so a test can alter the host first or build a second panel.
struct FundingTest : ::testing::Test {
  void SetUp() override { quillmarch::set_locale("en"); }
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<fp::FundingPanel> panel;
  void make() { panel = fp::FundingPanel::create(host, source); }
};

}  // namespace

TEST_F(FundingTest, StartsLoadingAndAsksFor72Hours) {
  make();
  EXPECT_EQ(panel->status(), "connecting…");
  EXPECT_EQ(panel->load(), fp::FundingLoad::Loading);
  EXPECT_TRUE(panel->rows().empty());
  ASSERT_EQ(source->history_calls.size(), 1u);
  EXPECT_EQ(source->history_calls[0]->coin, "BTC");
  // 72 hours are 72 * 3,600,000 = 259,200,000 ms.
  EXPECT_EQ(source->history_calls[0]->start, static_cast<std::uint64_t>(kNow - 259'200'000));
  host->now = 1000;  // a clock short of 72 hours asks from 0
  make();
  EXPECT_EQ(source->history_calls.back()->start, 0u);
}

TEST_F(FundingTest, StatusSumsTheHistory) {
  make();
  source->answer_markets(md::MarketRows{perp("BTC", 0.0001, 5)});
  // The market list alone ends the loading text, even though no history has come yet.
  EXPECT_EQ(panel->status(), "BTC · 0h +0.000% · Rate ↓");
  source->answer_history(0, entries(72, "0.0000125"));
  // 72 * 0.0000125 = 0.0009, which is 0.090 percent.
  EXPECT_EQ(panel->status(), "BTC · 72h +0.090% · Rate ↓");
  EXPECT_EQ(panel->load(), fp::FundingLoad::Loaded);
}

TEST_F(FundingTest, MarketListErrorStaysUntilContexts) {
  make();
  source->answer_markets(std::unexpected(std::string("timeout")));
  EXPECT_EQ(panel->status(), "fetch failed: timeout");
  EXPECT_EQ(panel->load(), fp::FundingLoad::Failed);
  // The points are stored although the error text hides them; they show up in the last line of
  // this test.
  source->answer_history(0, entries(3, "0.0001"));
  EXPECT_EQ(panel->status(), "fetch failed: timeout");
  // A batch that holds only an error applies nothing, so the state does not move.
  source->push_ctx({std::unexpected(std::string("ignored"))});
  EXPECT_EQ(panel->load(), fp::FundingLoad::Failed);
  // An empty list of contexts still counts as a successful batch and is enough to leave Failed.
  auto dexs = std::make_shared<const std::vector<md::DexAssetCtxs>>();
  source->push_ctx({md::AllDexsResult(dexs)});
  EXPECT_EQ(panel->load(), fp::FundingLoad::Loaded);
  // The three points kept during the failure give 3 * 0.0001, or 0.030 percent.
  EXPECT_EQ(panel->status(), "BTC · 3h +0.030% · Rate ↓");
}

TEST_F(FundingTest, RowsEligibleSortedAndCut) {
  make();
  md::MarketRows rows;
  rows.push_back(perp("ZERO", 0, 0));  // neither open interest nor funding
  auto spot = perp("SPOT", 0.01, 100);
  spot.kind = md::MarketKind::Spot;
  rows.push_back(spot);
  // C0 to C60 have rates from -30e-6 to 30e-6 and open interest from 1 to 61. C30 has a zero rate
  // but stays eligible through its open interest.
  for (int i = 0; i < 61; ++i) rows.push_back(perp("C" + std::to_string(i), (i - 30) * 1e-6, i + 1, 2));
  source->answer_markets(rows);
  ASSERT_EQ(panel->rows().size(), fp::kMaxRows);
  EXPECT_EQ(panel->rows().front().coin, "C60");
  EXPECT_EQ(panel->rows().front().display, "C60-USD");
  EXPECT_EQ(panel->rows().back().coin, "C1");  // C0, the last in this order, is cut
  // Open interest 61 times the mark of 2.
  EXPECT_DOUBLE_EQ(panel->rows().front().oi_value, 61 * 2);

  const char* labels[] = {"Rate ↑", "|Rate|", "OI ↓", "Rate ↓"};
  // C0 was cut under the first order and leads the next, which works because every step rebuilds
  // from the full market list. C0 and C60 tie at 30e-6 under |Rate|, and C0 is expected first.
  const char* first[] = {"C0", "C0", "C60", "C60"};
  for (int i = 0; i < 4; ++i) {
    panel->sort_step();
    EXPECT_NE(panel->status().find(labels[i]), std::string::npos) << i;
    EXPECT_EQ(panel->rows().front().coin, first[i]) << i;
  }
}

TEST_F(FundingTest, MarketSwitchDropsLateAnswers) {
  make();
  source->answer_history(0, entries(5, "0.0001"));
  ASSERT_EQ(panel->history().size(), 5u);
  panel->set_market({"BTC", "vorn", 5, false});
  EXPECT_EQ(source->history_calls.size(), 1u);  // the current coin: nothing sent
  panel->set_market({"ETH", "vorn", 4, false});
  // The five BTC points disappear at the switch, before ETH has answered.
  EXPECT_TRUE(panel->history().empty());
  ASSERT_EQ(source->history_calls.size(), 2u);
  // Request 0 still answers as BTC while the panel shows ETH, so its nine entries must not be
  // taken over.
  source->answer_history(0, entries(9, "0.0002"));  // late, for BTC
  EXPECT_TRUE(panel->history().empty());
  source->answer_history(1, std::unexpected(std::string("down")));  // a failure keeps the history
  EXPECT_TRUE(panel->history().empty());
  EXPECT_EQ(panel->status(), "ETH · 0h +0.000% · Rate ↓");
}

TEST_F(FundingTest, RefreshDropsTheCacheAndReloads) {
  make();
  source->answer_history(0, entries(2, "0.0001"));
  panel->refresh();
  EXPECT_EQ(source->invalidations, 1);
  EXPECT_EQ(panel->status(), "connecting…");
  EXPECT_EQ(source->markets_calls.size(), 2u);
  // The second request replaced the stored handle, which released the first one.
  EXPECT_TRUE(source->markets_calls[0].expired());
  EXPECT_EQ(panel->history().size(), 2u);  // kept until the new answer
}

TEST(FundingView, TextsAndBars) {
  EXPECT_EQ(fp::rate_text(0.0001), "+0.0100%");
  EXPECT_EQ(fp::apr_text(0.0001), "+87.6%");
  EXPECT_EQ(fp::rate_text(-0.0001), "-0.0100%");
  EXPECT_EQ(fp::apr_text(-0.0001), "-87.6%");
  EXPECT_EQ(fp::rate_text(0), "+0.0000%");
  EXPECT_EQ(fp::apr_text(0), "+0.0%");
  std::vector<std::pair<std::uint64_t, double>> h(72, {0, 0.0000125});
  // 0.0000125 is 0.00125 percent, shown with four decimals.
  EXPECT_EQ(fp::caption_max(h), "±0.0013%");
  EXPECT_EQ(fp::caption_max({}), "");
  // The largest rate, 0.0001, sets the scale: half of it gives 12.5 px, and 1e-12 falls far below
  // a pixel and is raised to 1.
  const auto bars = fp::history_bars({{1, 0.0001}, {2, -0.00005}, {3, 0}, {4, 1e-12}});
  EXPECT_DOUBLE_EQ(bars[0].height, 25);
  EXPECT_FALSE(bars[0].upper);
  EXPECT_DOUBLE_EQ(bars[1].height, 12.5);
  EXPECT_TRUE(bars[1].upper);
  EXPECT_EQ(bars[2].height, 0);
  EXPECT_EQ(bars[3].height, 1);  // at least one pixel
}
