/*
 * Drives the quote card without a network, clock or window: fakes record every fetch and timer,
 * and the tests answer or fire them by hand. Both fakes return a shared handle and keep a weak
 * pointer to it, so a handle dropped by the card shows up as an expired, cancelled entry. The
 * tests therefore alternate between answering a request and firing the timer that leads to the
 * next one. The value functions are checked directly, on snapshots made by one helper. The
 * annotation cache outlives a single card, so the fixture empties it before each test.
 */
#include <map>

#include <gtest/gtest.h>

#include <quillmarch/i18n.hpp>
#include <quillmarch/market_quote.hpp>

namespace {

namespace mq = quillmarch::market_quote;
using DisplayMode = quillmarch::funding_display::FundingDisplayMode;

// Stands in for the panel: it counts repaints and holds timers until fire() is called.
struct FakeQuoteHost : mq::QuoteHost {
  struct Timer {
    std::int64_t delay;
    std::function<void()> fn;
    // Expires when the card drops the handle, which is how a cancelled timer is recognised.
    std::weak_ptr<void> alive;
  };
  void repaint() override { ++repaints; }
  mq::TaskHandle start_timer(std::int64_t delay_ms, std::function<void()> fn) override {
    auto h = std::make_shared<int>(0);
    timers.push_back({delay_ms, std::move(fn), h});
    return h;
  }
  // Fires the live timers with the given delay.
  int fire(std::int64_t delay) {
    int n = 0;
    // The list is moved out because a callback may start new timers. Those go into the emptied
    // `timers`, so they neither disturb this loop nor fire in the same pass.
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due) {
      // Cancelled timers are dropped here, while live ones with another delay are put back.
      if (t.alive.expired()) continue;
      if (t.delay != delay) {
        timers.push_back(std::move(t));
        continue;
      }
      ++n;
      t.fn();
    }
    return n;
  }
  int repaints = 0;
  std::vector<Timer> timers;
};

// One recorded request: its coin, the callback that answers it and a weak link to the card's
// handle.
template <class A>
struct Pending {
  std::string coin;
  std::function<void(std::optional<A>)> done;
  std::weak_ptr<void> alive;
};

// Records requests in lists that are never shortened, so their sizes count every fetch made so
// far.
struct Sources : mq::QuoteSources {
  template <class A>
  mq::TaskHandle add(std::vector<Pending<A>>& list, const std::string& coin, std::function<void(std::optional<A>)> d) {
    auto h = std::make_shared<int>(0);
    list.push_back({coin, std::move(d), h});
    return h;
  }
  mq::TaskHandle fetch_quote(const std::string& c, std::function<void(std::optional<mq::QuoteAnswer>)> d) override {
    return add(quotes, c, std::move(d));
  }
  mq::TaskHandle fetch_high_low(const std::string& c,
                                std::function<void(std::optional<mq::HighLowAnswer>)> d) override {
    return add(candles, c, std::move(d));
  }
  mq::TaskHandle fetch_annotation(const std::string& c,
                                  std::function<void(std::optional<mq::AnnotationAnswer>)> d) override {
    return add(annotations, c, std::move(d));
  }
  // The change callback is discarded, so no test sees a logo arrive; only the coins asked for are
  // kept.
  mq::TaskHandle watch_logo(const std::string& c, std::function<void()>) override {
    logos.push_back(c);
    return std::make_shared<int>(0);
  }
  // Answers the last live request of a list.
  template <class A>
  static bool answer(std::vector<Pending<A>>& list, std::optional<A> a) {
    // Searches from the newest request back and skips cancelled ones.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (!it->alive.expired()) {
        // The callback is moved out first, so that it stays valid even if running it adds to the
        // list and moves the entries.
        auto fn = std::move(it->done);
        // Marks the request as answered, so a second call cannot answer it again.
        it->alive.reset();
        fn(std::move(a));
        return true;
      }
    return false;
  }
  std::vector<Pending<mq::QuoteAnswer>> quotes;
  std::vector<Pending<mq::HighLowAnswer>> candles;
  std::vector<Pending<mq::AnnotationAnswer>> annotations;
  std::vector<std::string> logos;
};

// Round figures that are easy to check: turnover 250000000 over volume 2500000 averages 100,
// against a previous price of 100. Mid price, premium, high and low are left unset.
mq::QuoteSnapshot snap(std::string coin, std::string mark = "101", double change = 1) {
  mq::QuoteSnapshot s;
  s.coin = std::move(coin);
  s.venue = "VORN";
  s.mark_px = mark;
  s.oracle_px = "100.5";
  s.prev_day_px = "100";
  s.prev_day = 100;
  s.open_interest = "15000";
  s.funding = "0.0001";
  s.funding_rate = 0.0001;
  s.day_ntl_vlm = "250000000";
  s.day_base_vlm = "2500000";
  s.change = change;
  s.change_pct = change;
  s.max_leverage = 40;
  return s;
}

class MarketQuoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale comes before create(), because the constructor already takes a translated status
    // text.
    quillmarch::set_locale("en");
    // Without this, annotations remembered by an earlier test would suppress the fetches that a
    // later one counts.
    mq::detail::clear_annotation_cache_for_tests();
    card = mq::QuotePanel::create(host, sources);
  }
  FakeQuoteHost host;
  Sources sources;
  // Declared last so that it is destroyed first: the card holds references to `host` and
  // `sources`.
  std::shared_ptr<mq::QuotePanel> card;
};

TEST_F(MarketQuoteTest, PollsAtOnceThenAfterEachApply) {
  EXPECT_EQ(card->status(), "loading…");
  ASSERT_EQ(sources.quotes.size(), 1u);
  ASSERT_EQ(sources.candles.size(), 1u);
  EXPECT_EQ(sources.quotes[0].coin, "BTC");
  EXPECT_TRUE(sources.annotations.empty());   // a main-venue coin has no annotation
  EXPECT_EQ(host.fire(mq::kQuotePollMs), 0);  // nothing waits before the first answer
  ASSERT_TRUE(Sources::answer(sources.quotes, std::optional<mq::QuoteAnswer>({"BTC", snap("BTC")})));
  EXPECT_EQ(card->status(), "live");
  EXPECT_EQ(card->load_state(), 1);
  // The next request exists only after this timer has fired, one poll interval after the answer
  // was applied.
  EXPECT_EQ(host.fire(mq::kQuotePollMs), 1);
  EXPECT_EQ(sources.quotes.size(), 2u);
  ASSERT_TRUE(Sources::answer(sources.candles, std::optional<mq::HighLowAnswer>({"BTC", {{"110", "90"}}})));
  EXPECT_EQ(host.fire(mq::kCandlePollMs), 1);
  EXPECT_EQ(sources.candles.size(), 2u);
  EXPECT_EQ(card->snapshot()->high_24h, "110");

  // An error keeps the figures; "not_found" has its own text; a closed channel is a failure.
  ASSERT_TRUE(Sources::answer(sources.quotes, std::optional<mq::QuoteAnswer>({"BTC", std::string("not_found")})));
  EXPECT_EQ(card->status(), "symbol not found");
  EXPECT_TRUE(card->snapshot());
  // Each failure must still leave a timer behind. Without firing it there would be no live request
  // for the next answer.
  host.fire(mq::kQuotePollMs);
  ASSERT_TRUE(Sources::answer(sources.quotes, std::optional<mq::QuoteAnswer>({"BTC", std::string("http 500")})));
  EXPECT_EQ(card->status(), "fetch failed");
  host.fire(mq::kQuotePollMs);
  // An empty optional stands for a request that ended without any result.
  ASSERT_TRUE(Sources::answer(sources.quotes, std::optional<mq::QuoteAnswer>()));
  EXPECT_EQ(card->load_state(), 2);
  host.fire(mq::kQuotePollMs);
  ASSERT_TRUE(Sources::answer(sources.quotes, std::optional<mq::QuoteAnswer>({"BTC", snap("BTC", "102")})));
  EXPECT_EQ(card->snapshot()->high_24h, "110");  // kept from the previous snapshot of the coin
}

TEST_F(MarketQuoteTest, MarketChangeDropsStaleAnswersAndKeepsPendingHighLow) {
  card->set_market({"BTC", "vorn", 5, false});
  EXPECT_EQ(sources.quotes.size(), 1u);  // the same coin starts nothing
  card->set_market({"ETH", "vorn", 4, false});
  EXPECT_EQ(card->status(), "loading…");
  ASSERT_EQ(sources.quotes.size(), 2u);
  EXPECT_TRUE(sources.quotes[0].alive.expired());  // the BTC loop was cancelled
  // Calls apply_ctx directly, past the cancelled handle, to check that the coin comparison alone
  // rejects a BTC answer while ETH is selected.
  card->apply_ctx(mq::QuoteAnswer{"BTC", snap("BTC")});
  EXPECT_FALSE(card->snapshot());
  // The candle answer comes before any ETH quote, so the pair has to wait and is then merged by
  // the quote below.
  ASSERT_TRUE(Sources::answer(sources.candles, std::optional<mq::HighLowAnswer>({"ETH", {{"5", "4"}}})));
  EXPECT_TRUE(card->pending_high_low());
  ASSERT_TRUE(Sources::answer(sources.quotes, std::optional<mq::QuoteAnswer>({"ETH", snap("ETH")})));
  EXPECT_EQ(card->snapshot()->high_24h, "5");
  EXPECT_EQ(card->snapshot()->venue, "vorn");  // the selection's provider
  EXPECT_FALSE(card->pending_high_low());
}

TEST_F(MarketQuoteTest, AnnotationLookedUpOncePerProcess) {
  card->set_market({"xyz:TSLA", "xyz", 2, false});
  ASSERT_EQ(sources.annotations.size(), 1u);
  // The answer is present but holds no text, which is a result worth caching, unlike a missing
  // answer.
  ASSERT_TRUE(Sources::answer(sources.annotations, std::optional<mq::AnnotationAnswer>({"xyz:TSLA", std::nullopt})));
  card->set_market({"BTC", "vorn", 5, false});
  card->set_market({"xyz:TSLA", "xyz", 2, false});
  card->refresh();
  EXPECT_EQ(sources.annotations.size(), 1u);  // an empty answer is remembered too
  // A second card shares the cache. It starts on a coin without a colon, so creating it adds no
  // annotation request.
  auto other = mq::QuotePanel::create(host, sources);
  other->set_market({"xyz:TSLA", "xyz", 2, false});
  EXPECT_EQ(sources.annotations.size(), 1u);
  other->set_market({"abc:NVDA", "abc", 2, false});
  ASSERT_EQ(sources.annotations.size(), 2u);
  ASSERT_TRUE(Sources::answer(sources.annotations, std::optional<mq::AnnotationAnswer>({"abc:NVDA", "Chips"})));
  EXPECT_EQ(other->annotation(), "Chips");
  EXPECT_EQ(mq::cached_annotation("abc:NVDA"), std::optional<std::optional<std::string>>("Chips"));
  // Leaving a coin cancels its lookup: a late answer is never applied.
  other->set_market({"def:AMD", "def", 2, false});
  other->set_market({"BTC", "vorn", 5, false});
  EXPECT_TRUE(sources.annotations.back().alive.expired());
  EXPECT_FALSE(other->annotation());
}

TEST(MarketQuoteView, NumbersAndChanges) {
  struct C {
    double v;
    const char* text;
  };
  // One case per branch: from 1e8, from 1e4 and below, and a negative number that is never
  // shortened.
  for (auto c : {C{250000000, "2.50亿"}, C{15000, "1.50万"}, C{999, "999.00"}, C{-20000, "-20000.00"}}) {
    EXPECT_EQ(mq::compact_number(c.v), c.text);
  }
  // Zero carries a plus sign and falls in the five-decimal band; the next cases cover that band
  // with a minus, then three decimals and two.
  EXPECT_EQ(mq::change_line(0, 0), "+0.00000  +0.00%");
  EXPECT_EQ(mq::change_line(-0.5, -1), "-0.50000  -1.00%");
  EXPECT_EQ(mq::change_line(-50, 2), "-50.000  +2.00%");
  EXPECT_EQ(mq::change_line(150, 2), "+150.00  +2.00%");
}

TEST_F(MarketQuoteTest, CardViewValues) {
  auto empty = mq::card_view(*card, DisplayMode::Periodic, std::nullopt);
  EXPECT_EQ(empty.mark, "—");
  EXPECT_TRUE(empty.change.empty());
  EXPECT_FALSE(empty.chip);
  EXPECT_EQ(empty.funding_value, "—");
  for (const auto& c : empty.grid) EXPECT_EQ(c.value, "—");
  EXPECT_EQ(empty.funding_label, "Funding · 1h");

  card->set_market({"xyz:TSLA", "xyz", 2, false});
  // A change of 0 must be muted, neither up nor down.
  auto s = snap("xyz:TSLA", "101", 0);
  s.day_base_vlm = "0";
  s.high_24h = "110";
  // Counts as 0, so the range is (110 - 0) / 100 * 100 = 110 percent.
  s.low_24h = "bad";
  card->apply_ctx(mq::QuoteAnswer{"xyz:TSLA", s});
  auto v = mq::card_view(*card, DisplayMode::Annualized, std::nullopt);
  EXPECT_EQ(v.name, "TSLA");
  EXPECT_EQ(v.chip, "xyz");
  EXPECT_EQ(v.change_tone, mq::Tone::Muted);
  EXPECT_EQ(v.funding_label, "Funding · APR·1h");
  // The hourly rate over a year: 0.0001 * 24 * 365 = 0.876, shown as 87.60 percent.
  EXPECT_EQ(v.funding_value, "+87.60%");
  EXPECT_EQ(v.funding_tone, mq::Tone::Up);
  EXPECT_EQ(v.reference, "Oracle 100.5 · Mid —");
  EXPECT_EQ(v.grid[3].value, "0.00");      // volume given as 0
  EXPECT_EQ(v.grid[5].value, "—");         // no average without volume
  EXPECT_EQ(v.grid[6].value, "+110.00%");  // an unparsable low counts as 0
  EXPECT_EQ(v.grid[9], (mq::GridCell{"Max Lev.", "40x", mq::Tone::Gold}));
  // 250000000 over 500000000 is 0.5, and an average below 1 gets six decimals.
  s.day_base_vlm = "500000000";
  card->apply_ctx(mq::QuoteAnswer{"xyz:TSLA", s});
  EXPECT_EQ(mq::card_view(*card, DisplayMode::Periodic, std::nullopt).grid[5].value, "0.500000");
  EXPECT_EQ(mq::card_view(*card, DisplayMode::Periodic, "About it").description, "About it");
}

}  // namespace
