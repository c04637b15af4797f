/*
 * Exercises decimal formatting, the per-principal workspace context store and the read service,
 * with every data source replaced by an in-process lambda. The fixture runs an io_context on its
 * own thread. A test changes the fixture's sources or the data they answer with, then calls a
 * helper that builds a new service, starts one read and blocks until its callback delivers a value
 * or an error. Most checks pin the exact error kind and text, so that a failed fetch, a stopped
 * worker, a timeout and a cancellation stay distinguishable.
 */
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/clearinghouse.hpp>
#include <json_io/read.hpp>
#include <quillmarch/mcp_host.hpp>

namespace {

namespace mh = quillmarch::mcp_host;
namespace q = vorn_mcp::modules::quillmarch;
namespace md = quillmarch::market_data;
using Kind = q::QuillmarchProviderErrorKind;
using namespace std::chrono_literals;

// Values are rounded to eight decimals, then trailing zeros and a bare point are dropped:
// 100.00000000 becomes "100". Rounding keeps the sign, so -1e-9 gives "-0", while NaN and both
// infinities give a plain "0".
TEST(FmtDecimal, EightDigitsTrimmed) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},     {100.0, "100"},      {0.0, "0"},
      {1e-9, "0"},      {-1e-9, "-0"},       {123.456789123, "123.45678912"},
      {-2.25, "-2.25"}, {std::nan(""), "0"}, {INFINITY, "0"},
      {-INFINITY, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(mh::fmt_decimal(c.x), c.text) << c.x;
}

TEST(WorkspaceContexts, PublishReplacesRemoveIsIdempotentAndBadIdsAreInternal) {
  mh::PrincipalWorkspaceContextStore store;
  // A principal that has published nothing gets a default context, not an error.
  auto empty = store.get("p1");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->schema_version, 1);
  EXPECT_FALSE(empty->active_tab);
  EXPECT_TRUE(empty->tabs.empty());

  q::WorkspaceContext a;
  // The publisher's version is not kept: 9 goes in and 1 is read back.
  a.schema_version = 9;
  a.active_tab = "first";
  q::WorkspaceContext b;
  b.active_tab = "second";
  ASSERT_TRUE(store.publish("p1", a));
  EXPECT_EQ(store.get("p1")->schema_version, 1);
  ASSERT_TRUE(store.publish("p1", b));
  EXPECT_EQ(store.get("p1")->active_tab, "second");
  EXPECT_TRUE(store.remove("p1"));
  EXPECT_TRUE(store.remove("p1"));
  EXPECT_FALSE(store.get("p1")->active_tab);

  // The refused ids are an empty one, one of 257 bytes, one with an ASCII control character, and
  // one ending in the two-byte UTF-8 form of U+009F. That last is a control character too, though
  // neither of its bytes is in the ASCII control range. All three store operations must refuse
  // them alike.
  for (std::string bad : {std::string(), std::string(257, 'x'), std::string("a\x01"), std::string("a\xC2\x9F")}) {
    EXPECT_EQ(store.publish(bad, a).error(), q::QuillmarchProviderError::internal());
    EXPECT_EQ(store.get(bad).error(), q::QuillmarchProviderError::internal());
    EXPECT_EQ(store.remove(bad).error(), q::QuillmarchProviderError::internal());
  }
}

// The provider is the part of the name before the colon, so "xyz:SKHY" gives "xyz"; a name without
// a colon gets the default provider.
md::MarketRow market_row(std::string name, double mark = 1) {
  md::MarketRow r;
  r.name = std::move(name);
  r.provider = r.name.find(':') == std::string::npos ? "vorn" : r.name.substr(0, r.name.find(':'));
  r.mark = mark;
  return r;
}

// Sources answered in-process; the host's context runs on a thread of its own.
class Reads : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // Starts as soon as this member is initialized, before the members below exist. Until a service
  // posts work it touches only io and the guard, which are declared above it.
  std::thread runner{[this] { io.run(); }};
  mh::ReadSources sources;
  // Has two levels of failure: an empty optional means the worker goes away without answering,
  // while an error inside the result means the fetch itself failed. The two SKHY rows differ only
  // by prefix, which makes the bare name ambiguous.
  std::optional<md::RowsResult> universe =
      md::RowsResult(md::MarketRows{market_row("BTC", 100.5), market_row("xyz:SKHY"), market_row("abc:SKHY")});
  // Atomic, so the counts hold whichever thread calls the sources.
  std::atomic<int> universe_fetches{0};
  std::atomic<int> clearinghouse_requests{0};
  // Empty means the registry does not know the coin; otherwise it holds either the canonical key
  // or an error text.
  md::AliasResult registry;
  std::vector<quillmarch::orderbook_data::BookMsg> book_items;
  // When false, a copy of the sender is kept after the queued items, so the stream stays open and
  // silent. When true, the last sender dies with the lambda and the receiver sees the end.
  bool book_ends = false;

  Reads() {
    sources.fetch_perps = [this](hl_common::Network n) {
      EXPECT_EQ(n, hl_common::Network::Mainnet);
      ++universe_fetches;
      auto [tx, rx] = channel::oneshot<md::RowsResult>();
      // With no universe, tx is destroyed unsent, which the receiver sees as a closed channel.
      if (universe) (void)std::move(tx).send(*universe);
      return std::move(rx);
    };
    sources.resolve_alias = [this](std::string_view) { return registry; };
    sources.fetch_history = [](hl_common::Network, std::string coin, std::string, std::int64_t end_ms) {
      EXPECT_EQ(coin, "BTC");
      // Equals the value of the now_ms source below, so the history request must take its end time
      // from the injected clock.
      EXPECT_EQ(end_ms, 1'700'000'000'000);
      auto [tx, rx] = channel::oneshot<quillmarch::kline_data::BarsResult>();
      std::vector<quillmarch::kline_data::KlineBar> bars;
      // Three bars in ascending time: 0, 60'000 and 120'000 ms.
      for (int i = 0; i < 3; ++i) bars.push_back({i * 60'000, 1.5, 2, 1, 1.25, 10});
      (void)std::move(tx).send(bars);
      return std::move(rx);
    };
    sources.stream_book = [this](hl_common::Network, std::string) {
      auto [tx, rx] = channel::unbounded<quillmarch::orderbook_data::BookMsg>();
      for (auto& item : book_items) tx.send(item);
      // Replaces the sender of any earlier stream, so only the latest one is kept open.
      if (!book_ends) held_book = tx;
      return std::move(rx);
    };
    sources.account_address = [] { return std::optional<std::string>(); };
    // Answers synchronously, calling done before it returns; nothing stays in flight, hence the
    // null keep handle. A test that gets this far must first set clearinghouse_text to a valid
    // state.
    sources.clearinghouse = [this](hl_common::Network, std::string, mh::ClearinghouseDone done) -> mh::Keep {
      ++clearinghouse_requests;
      auto state = json_io::from_text<hl_common::types::ClearinghouseState>(clearinghouse_text);
      EXPECT_TRUE(state) << state.error().message;
      done(*state);
      return nullptr;
    };
    sources.now_ms = [] { return std::uint64_t{1'700'000'000'000}; };
  }
  // The thread is joined in the destructor body, before any member is destroyed, because handlers
  // may still be using the sources, the store or the counters.
  ~Reads() override {
    work.reset();
    io.stop();
    runner.join();
  }

  // `f` picks the service method and receives the service, the token and a reply callback that
  // fulfils the promise. The service is built anew on each call, so changes a test makes to
  // `sources` between calls take effect. T is named by the caller because it cannot be deduced
  // from the lambda.
  template <class T, class F>
  std::expected<T, q::QuillmarchProviderError> ask(F f, mcp::CancellationToken token = {}) {
    mh::QuillmarchReadService reads(io, store, hl_common::Network::Mainnet, sources);
    std::promise<std::expected<T, q::QuillmarchProviderError>> p;
    auto fut = p.get_future();
    f(reads, token, [&](std::expected<T, q::QuillmarchProviderError> r) { p.set_value(std::move(r)); });
    EXPECT_EQ(fut.wait_for(10s), std::future_status::ready);
    return fut.get();
  }

  std::expected<q::MarketSnapshot, q::QuillmarchProviderError> snapshot(std::string coin) {
    return ask<q::MarketSnapshot>(
        [&](auto& r, auto t, auto reply) { r.get_market_snapshot(coin, t, std::move(reply)); });
  }
  std::expected<std::string, q::QuillmarchProviderError> resolve(std::string coin) {
    return ask<std::string>([&](auto& r, auto t, auto reply) { r.resolve_coin(coin, t, std::move(reply)); });
  }

  mh::PrincipalWorkspaceContextStore store;
  channel::Sender<quillmarch::orderbook_data::BookMsg> held_book;
  std::string clearinghouse_text;
};

TEST_F(Reads, MarketSnapshotResolvesWithinTheFetchedUniverse) {
  // Lower case finds the "BTC" row, and the snapshot reports the row's own spelling.
  auto s = snapshot("btc");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->name, "BTC");
  EXPECT_EQ(s->mark, "100.5");
  EXPECT_EQ(s->kind, q::MarketKind::Perp);

  auto ambiguous = snapshot("skhy");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().kind, Kind::InvalidArgument);
  EXPECT_NE(ambiguous.error().message.find("is ambiguous"), std::string::npos);
  // The full raw key picks one of the two rows that the bare name could not.
  EXPECT_EQ(snapshot("xyz:SKHY")->name, "xyz:SKHY");

  auto missing = snapshot("DOGE");
  EXPECT_EQ(missing.error().message,
            "market DOGE is not in Quillmarch's current perpetual universe; for HIP-3 markets use the exact raw key, "
            "for example xyz:SKHY");
  universe = md::RowsResult(std::unexpected(std::string("HTTP 502")));
  EXPECT_EQ(snapshot("BTC").error(),
            q::QuillmarchProviderError::make(Kind::Unavailable, "market snapshot failed: HTTP 502"));
  // No answer at all must read differently from a fetch that failed with a text.
  universe.reset();
  EXPECT_EQ(snapshot("BTC").error(),
            q::QuillmarchProviderError::make(Kind::Unavailable, "market snapshot worker stopped"));
}

// The checks follow the lookup order: a blank coin is refused first, then the registry is asked,
// and the universe is fetched only if the registry has no answer.
TEST_F(Reads, ResolveCoinAsksTheUniverseOnlyWhenTheRegistryDoesNotKnow) {
  EXPECT_EQ(resolve("  ").error(),
            q::QuillmarchProviderError::make(Kind::InvalidArgument, "market coin must not be empty"));
  registry = md::AliasResult(std::expected<std::string, std::string>("ETH"));
  EXPECT_EQ(*resolve(" eth "), "ETH");
  EXPECT_EQ(universe_fetches.load(), 0);
  // An error from the registry is final and passed through unchanged; it does not fall back to the
  // universe.
  registry = md::AliasResult(std::expected<std::string, std::string>(std::unexpected(std::string("ambiguous!"))));
  EXPECT_EQ(resolve("x").error().message, "ambiguous!");

  registry.reset();
  EXPECT_EQ(*resolve("btc"), "BTC");  // found in the fetched rows
  // The first fetch so far, which also proves that the blank coin and the registry error above
  // made none.
  EXPECT_EQ(universe_fetches.load(), 1);
  auto unknown = resolve("DOGE");
  EXPECT_EQ(
      unknown.error().message,
      "market DOGE could not be resolved to a canonical perpetual key, so no market-data request was sent. For "
      "HIP-3 use the exact case-sensitive raw key (for example xyz:SKHY); changing 1h/1d intervals will not help");
  // When the universe cannot be fetched, the coin is not called unknown; the fetch failure is
  // reported instead.
  universe = md::RowsResult(std::unexpected(std::string("down")));
  EXPECT_EQ(resolve("DOGE").error(),
            q::QuillmarchProviderError::make(Kind::Unavailable, "market universe failed: down"));
}

TEST_F(Reads, KlinesKeepTheNewestWithinTheLimit) {
  // With three bars on offer, limit 2 must drop the oldest and keep those at 60'000 and 120'000,
  // while limit 500 returns just the three. The last bar is therefore at 120'000 in both cases.
  for (const auto& [limit, count] : {std::pair<std::uint64_t, std::size_t>{2, 2}, {500, 3}}) {
    auto k = ask<q::KlinesSnapshot>([&](auto& r, auto t, auto reply) {
      r.get_klines(q::GetKlinesInput{"BTC", "1h", limit}, t, std::move(reply));
    });
    ASSERT_TRUE(k) << k.error().message;
    EXPECT_EQ(k->count, count);
    ASSERT_EQ(k->bars.size(), count);
    EXPECT_EQ(k->bars.back().time_ms, 120'000u);
    EXPECT_EQ(k->bars.back().open, "1.5");
    EXPECT_EQ(k->interval, "1h");
  }
}

TEST_F(Reads, FailedReadsSayWhatFailed) {
  sources.fetch_history = [](hl_common::Network, std::string, std::string, std::int64_t) {
    auto [tx, rx] = channel::oneshot<quillmarch::kline_data::BarsResult>();
    (void)std::move(tx).send(std::unexpected(std::string("HTTP 500")));
    return std::move(rx);
  };
  auto k = ask<q::KlinesSnapshot>([&](auto& r, auto t, auto reply) {
    r.get_klines(q::GetKlinesInput{"BTC", "4h", 10}, t, std::move(reply));
  });
  EXPECT_EQ(k.error(),
            q::QuillmarchProviderError::make(
                Kind::Unavailable,
                "kline snapshot failed for canonical market BTC at interval 4h: HTTP 500. Changing interval does not "
                "fix a market-key or upstream HTTP failure; do not retry this market with 1h/1d variants"));
  sources.fetch_history = [](hl_common::Network, std::string, std::string, std::int64_t) {
    // Keeps only the receiver; the sender is a temporary that dies at the end of this statement,
    // so the channel closes without a value.
    return channel::oneshot<quillmarch::kline_data::BarsResult>().second;  // the worker stopped
  };
  auto stopped = ask<q::KlinesSnapshot>([&](auto& r, auto t, auto reply) {
    r.get_klines(q::GetKlinesInput{"BTC", "4h", 10}, t, std::move(reply));
  });
  EXPECT_EQ(stopped.error(), q::QuillmarchProviderError::make(Kind::Unavailable, "kline snapshot worker stopped"));

  // A well-formed address is needed here: without one the service answers "not configured" and
  // never reaches the clearinghouse source.
  sources.account_address = [] { return std::optional<std::string>("0x1234567890abcdef1234567890abcdef12345678"); };
  sources.clearinghouse = [](hl_common::Network, std::string, mh::ClearinghouseDone done) -> mh::Keep {
    done(std::unexpected(std::string("HTTP 429")));
    return nullptr;
  };
  auto p = ask<q::PositionsSnapshot>([](auto& r, auto t, auto reply) { r.get_positions(t, std::move(reply)); });
  EXPECT_EQ(p.error(), q::QuillmarchProviderError::make(Kind::Unavailable, "positions snapshot failed: HTTP 429"));
}

TEST_F(Reads, OrderBookSkipsErrorItemsTimesOutAndReportsTheEnd) {
  hl_wss_l2book::WsBook book;
  book.coin = "BTC";
  // The first list holds the bids and the second the asks. Two bids with a requested depth of 1
  // show that each side is cut to the depth.
  book.levels = {{{"100", "1", 1}, {"99", "2", 1}}, {{"101", "3", 1}}};
  // The error item comes first, so the read must pass over it and wait for the book behind it.
  book_items = {{"BTC", std::string("WebSocket closed")}, {"BTC", book}};
  auto got = ask<q::OrderbookSnapshot>([&](auto& r, auto t, auto reply) {
    r.get_orderbook(q::GetOrderbookInput{"BTC", 1}, t, std::move(reply));
  });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->coin, "BTC");
  ASSERT_EQ(got->bids.size(), 1u);
  EXPECT_EQ(got->bids[0].price, "100");
  ASSERT_EQ(got->asks.size(), 1u);
  EXPECT_EQ(got->asks[0].size, "3");

  // Only an error item arrives and the stream stays open, so the 50 ms wait is what ends the read.
  book_items = {{"BTC", std::string("err")}};
  sources.book_wait = 50ms;
  auto late = ask<q::OrderbookSnapshot>([&](auto& r, auto t, auto reply) {
    r.get_orderbook(q::GetOrderbookInput{"BTC", 5}, t, std::move(reply));
  });
  EXPECT_EQ(late.error(), q::QuillmarchProviderError::make(Kind::Timeout, "timed out waiting for an order-book frame"));

  // Now the sender goes away after the same error item. The wait is raised to 6 s so that the end
  // of the stream is noticed long before the timer, and the result is Unavailable rather than
  // Timeout.
  book_ends = true;
  sources.book_wait = 6s;
  auto ended = ask<q::OrderbookSnapshot>([&](auto& r, auto t, auto reply) {
    r.get_orderbook(q::GetOrderbookInput{"BTC", 5}, t, std::move(reply));
  });
  EXPECT_EQ(ended.error(), q::QuillmarchProviderError::make(Kind::Unavailable, "order-book stream closed"));
}

TEST_F(Reads, CancellationWinsOverAWaitingFetch) {
  // No items and a held sender leave the read waiting. The default book_wait has to outlast the 30
  // ms delay, or the timeout would answer first.
  book_items.clear();
  mcp::CancellationToken token;
  // Cancels from a third thread while the test thread is blocked in ask. The token is passed by
  // value, so this relies on its copies sharing one cancelled state.
  std::thread later([&] {
    std::this_thread::sleep_for(30ms);
    token.cancel();
  });
  auto got = ask<q::OrderbookSnapshot>(
      [&](auto& r, auto t, auto reply) {
        r.get_orderbook(q::GetOrderbookInput{"BTC", 5}, t, std::move(reply));
      },
      token);
  later.join();
  EXPECT_EQ(got.error(), q::QuillmarchProviderError::make(Kind::Cancelled, "Quillmarch operation was cancelled"));
}

TEST_F(Reads, PositionsNeedAValidWatchAddressAndAreMasked) {
  // A missing address and a malformed, too short one are treated alike: a successful, empty
  // snapshot marked as not configured.
  for (std::optional<std::string> address : {std::optional<std::string>(), std::optional<std::string>("0x1234")}) {
    sources.account_address = [address] { return address; };
    auto p = ask<q::PositionsSnapshot>([](auto& r, auto t, auto reply) { r.get_positions(t, std::move(reply)); });
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->account_configured);
    EXPECT_FALSE(p->account);
    EXPECT_TRUE(p->positions.empty());
  }
  // Neither case may send a request upstream.
  EXPECT_EQ(clearinghouse_requests.load(), 0);

  sources.account_address = [] { return std::optional<std::string>("0x1234567890abcdef1234567890abcdef12345678"); };
  clearinghouse_text =
      R"({"marginSummary":{"accountValue":"1","totalNtlPos":"1","totalRawUsd":"1","totalMarginUsed":"1"},)"
      R"("crossMarginSummary":{"accountValue":"1","totalNtlPos":"1","totalRawUsd":"1","totalMarginUsed":"1"},)"
      R"("crossMaintenanceMarginUsed":"0","withdrawable":"0","time":1,"assetPositions":[{"type":"oneWay","position":)"
      R"({"coin":"BTC","szi":"-0.5","entryPx":"100","positionValue":"50","unrealizedPnl":"1","returnOnEquity":"0.125",)"
      R"("leverage":{"type":"isolated","value":5},"liquidationPx":null,"marginUsed":"10","maxLeverage":50,)"
      R"("cumFunding":{"allTime":"0","sinceOpen":"0","sinceChange":"0"}}}]})";
  auto p = ask<q::PositionsSnapshot>([](auto& r, auto t, auto reply) { r.get_positions(t, std::move(reply)); });
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_TRUE(p->account_configured);
  // The account is masked to its first six and last four characters.
  EXPECT_EQ(p->account, "0x1234…5678");
  ASSERT_EQ(p->positions.size(), 1u);
  // The sign of szi becomes the direction: -0.5 is reported as a short of size "0.5".
  EXPECT_FALSE(p->positions[0].long_);
  EXPECT_EQ(p->positions[0].size, "0.5");
  // The upstream return is a fraction, so 0.125 is reported as 12.5 percent.
  EXPECT_EQ(p->positions[0].roe_pct, "12.5");
  EXPECT_TRUE(p->positions[0].isolated);
  EXPECT_EQ(p->positions[0].leverage, 5u);
}

}  // namespace
