/*
 * Runs the market loader and the live update feed against local HTTP and WebSocket servers, then
 * checks the row-updating functions on hand-made rows. Exchange answers each known request body
 * with recorded or hand-written JSON, and the loader finds it through an environment variable.
 * MarketLoad builds a new Exchange per test, moves the cache clock by hand and empties the cache
 * first, since cache and registry outlive a test. The feed scenario is one ordered function run in
 * a child process, where each step relies on the connections and subscribers left by the step
 * before.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/market_data.hpp>
#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::Network;
namespace md = quillmarch::market_data;
namespace fr = quillmarch::feed_runtime;

std::string feed_fixture_response(const std::string& name) {
  return boost::json::serialize(json_io_testing::fixture_response(name).value());
}

// Mark 20 against a previous day of 16 is a change of 4, and 4 / 16 gives the 25 percent expected
// of xyz:NVDA below.
const char* kCtx =
    R"({"dayNtlVlm":"10","funding":"0.0001","markPx":"20","openInterest":"3","oraclePx":"19","prevDayPx":"16"})";

// Assets and contexts are paired by position, so the delisted middle asset needs a context too.
// With only two contexts, xyz:NVDA at position 2 would be left without one.
std::string xyz_venue() {
  return std::string(R"([{"universe":[{"name":"xyz:SKHX","szDecimals":1,"maxLeverage":10},)") +
         R"({"name":"xyz:TSLA","szDecimals":2,"maxLeverage":10,"isDelisted":true},)" +
         R"({"name":"xyz:NVDA","szDecimals":3,"maxLeverage":20}]},[)" + kCtx + "," + kCtx + "," + kCtx + "]]";
}

// The information endpoint of the exchange, answering by request body.
class Exchange {
 public:
  // The variable has to name this server before the first load starts. The last argument, 1,
  // replaces a value already present in the environment.
  Exchange() {
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
    // Bodies are compared as exact text, so a request with another key order or spacing falls
    // through to nullopt instead of getting its prepared reply. The lambda captures this, so an
    // Exchange must stay at the address where it was built.
    http.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      if (r.body == R"({"type":"perpDexs"})") {
        // Counts down: with fail_dexs = 1 the first venue list request gets a 503 and the second
        // the normal reply, which lets a test watch a retry succeed. fail_xyz instead stays in
        // force until it is cleared.
        if (fail_dexs > 0) {
          --fail_dexs;
          return testkit::HttpReply::text("down", 503);
        }
        // The leading null occupies position 0, the main venue, which puts xyz at position 1.
        // Tests see that number both as dex_index and in the log lines.
        return testkit::HttpReply::json(R"([null,{"name":"xyz","fullName":"XYZ Venue","deployer":"0x0"}])");
      }
      if (r.body == R"({"type":"metaAndAssetCtxs"})") return testkit::HttpReply::json(main_venue);
      if (r.body == R"({"type":"metaAndAssetCtxs","dex":"xyz"})")
        return fail_xyz ? testkit::HttpReply::text("no", 500) : testkit::HttpReply::json(xyz);
      // The category carries spaces and a capital on purpose: the load test expects it back as
      // "stocks".
      if (r.body == R"({"type":"perpConciseAnnotations"})")
        return testkit::HttpReply::json(
            R"([["xyz:NVDA",{"category":" Stocks ","displayName":"Nvidia","keywords":["gpu"]}]])");
      if (r.body == R"({"type":"spotMetaAndAssetCtxs"})") return testkit::HttpReply::json(spot);
      return std::nullopt;
    });
  }
  ~Exchange() { ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL"); }
  std::size_t count(const std::string& body) const {
    std::size_t n = 0;
    for (const auto& r : http.requests()) n += r.body == body;
    return n;
  }

  testkit::HttpServer http;
  std::string main_venue = feed_fixture_response("meta_and_asset_ctxs.json");
  std::string spot = feed_fixture_response("spot_meta_and_asset_ctxs.json");
  std::string xyz = xyz_venue();  // set before a load
  // Atomic because a test changes these flags while the handler, which answers during a blocked
  // fetch, may read them. The reply strings are plain and are therefore replaced only between
  // loads.
  std::atomic<int> fail_dexs = 0;
  std::atomic<bool> fail_xyz = false;
};

// The steady clock the caches read, moved by hand.
std::atomic<std::int64_t> g_steady{1'000'000'000};

class MarketLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    fr::set_clock({}, [] { return g_steady.load(); });
    // The value only grows and is not put back between tests. Each test thus starts at least an
    // hour (3,600,000 ms) after the last reading, well past the 300 s that hold back a second spot
    // load.
    g_steady += 3'600'000;  // later than any earlier load's reload limits
    md::invalidate_universe_cache();
  }
  void TearDown() override { fr::reset_clock(); }
  // Two layers are unwrapped: whether the receive returned within 10 s, and whether it carried a
  // value. If either is empty the test is marked failed and an error result comes back, so callers
  // can check it like a failed load. EXPECT is used because ASSERT cannot appear in a function
  // that returns a value.
  static md::RowsResult fetch() {
    auto rx = md::fetch_perps(Network::Mainnet);
    auto r = rx.recv_for(10s);
    EXPECT_TRUE(r && *r);
    return r && *r ? std::move(**r) : md::RowsResult(std::unexpect, "no answer");
  }
  // Checks the condition before each pause and gives up after 500 pauses of 10 ms, about 5 s.
  // Suited to effects that arrive from another thread with nothing to wait on.
  static bool eventually(const std::function<bool()>& f) {
    for (int i = 0; i < 500; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  Exchange ex;
};

TEST_F(MarketLoad, FullLoadBuildsVenueRowsAnnotatesAndRegistersSpotPairs) {
  auto rows = fetch();
  ASSERT_TRUE(rows) << rows.error();
  // Main venue rows fill indexes 0 to 27, xyz:SKHX takes 28 and xyz:NVDA 29; the delisted xyz:TSLA
  // gets no row.
  ASSERT_EQ(rows->size(), 28u + 2u);
  EXPECT_EQ((*rows)[0].name, "BTC");
  EXPECT_EQ((*rows)[0].provider, "vorn");
  EXPECT_EQ((*rows)[0].dex_index, 0u);
  EXPECT_EQ((*rows)[0].mark, 30135.0);  // from the recorded mids
  EXPECT_EQ((*rows)[0].sz_decimals, 5u);
  const auto& nvda = (*rows)[29];
  EXPECT_EQ(nvda.name, "xyz:NVDA");
  EXPECT_EQ(nvda.provider, "XYZ Venue");
  EXPECT_EQ(nvda.dex_index, 1u);
  EXPECT_EQ(nvda.asset_index, 2u);  // the delisted asset still counts
  EXPECT_EQ(nvda.change_pct, 25.0);
  EXPECT_EQ(md::market_display_name("xyz:NVDA"), "Nvidia");
  EXPECT_EQ(md::market_category("xyz:NVDA"), "stocks");
  // The annotations reply does not mention this coin, so the name comes from an alias. Merely
  // dropping the venue prefix would give SKHX.
  EXPECT_EQ(md::market_display_name("xyz:SKHX"), "SKHYNIX");
  EXPECT_EQ(md::market_selection("xyz:NVDA"), (md::MarketSel{"xyz:NVDA", "XYZ Venue", 3, false}));
  EXPECT_EQ(md::market_mark_price("BTC"), 30135.0);

  // The spot pairs load beside it, never awaited.
  ASSERT_TRUE(eventually([] { return md::spot_ws_symbol("HFUN/USDT0").has_value(); }));
  // Waited for separately, because a known symbol does not prove that the registry entries are in
  // place, and the checks below read both.
  ASSERT_TRUE(eventually([] { return md::market_selection("@3").has_value(); }));
  EXPECT_EQ(md::spot_ws_symbol("PURR"), "@0");
  EXPECT_EQ(md::spot_ws_symbol("HFUN"), "@1");
  EXPECT_EQ(md::spot_ws_symbol("HFUN/USDT0"), "@2");
  EXPECT_EQ(md::spot_ws_symbol("@3"), "@3");  // base token unknown: the pair's own name
  EXPECT_EQ(md::market_selection("@0"), (md::MarketSel{"@0", "vorn", 0, true}));
  EXPECT_EQ(md::market_mark_price("@0"), 0.14);

  // Every body as the exchange expects it.
  for (auto body :
       {R"({"type":"perpDexs"})", R"({"type":"metaAndAssetCtxs"})", R"({"type":"metaAndAssetCtxs","dex":"xyz"})",
        R"({"type":"perpConciseAnnotations"})", R"({"type":"spotMetaAndAssetCtxs"})"})
    EXPECT_EQ(ex.count(body), 1u) << body;
  // Five bodies seen once each and five requests in total leave no room for an extra one.
  EXPECT_EQ(ex.http.requests().size(), 5u);
}

TEST_F(MarketLoad, CacheServesRepeatsAndSpotReloadsAtMostEveryFiveMinutes) {
  ASSERT_TRUE(fetch());
  // The spot request runs beside the load and may arrive after fetch returns. Counting before it
  // is in would make the comparison below fail for a request that belongs to the first load.
  ASSERT_TRUE(eventually([&] { return ex.count(R"({"type":"spotMetaAndAssetCtxs"})") == 1; }));
  const auto before = ex.http.request_count();
  g_steady += 30'000;
  ASSERT_TRUE(fetch());
  EXPECT_EQ(ex.http.request_count(), before);  // served from the cache
  // Forces a second venue list request although the entry is only 30 s old.
  md::invalidate_universe_cache();
  ASSERT_TRUE(fetch());
  EXPECT_EQ(ex.count(R"({"type":"perpDexs"})"), 2u);
  // The entry loaded after the invalidation is now 60 s old and no longer served, while the clock
  // stands 30 + 60 = 90 s past the spot load.
  g_steady += 60'000;  // the cache has gone stale
  ASSERT_TRUE(fetch());
  EXPECT_EQ(ex.count(R"({"type":"perpDexs"})"), 3u);
  // An absent request cannot be polled for, so an unwanted one gets 100 ms to show up before the
  // count is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ex.count(R"({"type":"spotMetaAndAssetCtxs"})"), 1u);  // within 300 s: one spot load
}

TEST_F(MarketLoad, FailedVenueIsSkippedAndAFailedVenueListIsNotCached) {
  ex.fail_xyz = true;
  auto rows = fetch();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 28u);
  // Otherwise the second fetch could be answered with the 28 rows just loaded and would not meet
  // the failing venue list.
  md::invalidate_universe_cache();
  ex.fail_dexs = 1;
  auto failed = fetch();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("HTTP 请求失败")) << failed.error();
  // fail_dexs has counted down to 0, so this succeeds only if the loader sends the request again.
  // The xyz venue still fails and is still skipped.
  EXPECT_TRUE(fetch());  // loads again
}

// What quietly changes the market list is named on standard error, the results staying as
// they were: a coin listed twice (both rows kept, the later one's values registered) and a
// venue whose reply does not read (the venue left out).
TEST_F(MarketLoad, DuplicateCoinsAndAnUnreadableVenueAreNamed) {
  const std::string ctx = kCtx;
  ex.xyz = R"([{"universe":[{"name":"xyz:SKHX","szDecimals":1,"maxLeverage":10},)"
           R"({"name":"xyz:NVDA","szDecimals":3,"maxLeverage":20},)"
           R"({"name":"xyz:SKHX","szDecimals":4,"maxLeverage":10}]},[)" +
           ctx + "," + ctx + "," + ctx + "]]";
  // Opened before the load and read once it has answered, so the lines it writes are inside.
  // GoogleTest allows one stderr capture at a time, hence each is read before the next begins.
  testing::internal::CaptureStderr();
  auto rows = fetch();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 28u + 3u);
  EXPECT_EQ((*rows)[28].name, "xyz:SKHX");
  EXPECT_EQ((*rows)[30].name, "xyz:SKHX");
  // Both rows share one registry key: position 2 with 4 size decimals wins over position 0 with 1.
  EXPECT_EQ(md::market_selection("xyz:SKHX")->sz_decimals, 4u);
  EXPECT_NE(err.find("[market registry] duplicate coin xyz:SKHX at venue XYZ Venue (position 1) universe position 2, "
                     "first at venue XYZ Venue (position 1) universe position 0; the later row replaces the earlier "
                     "one\n"),
            std::string::npos)
      << err;
  // Searching from one character past the first hit finds any second report, so the line must
  // appear exactly once.
  EXPECT_EQ(err.find("duplicate coin", err.find("duplicate coin") + 1), std::string::npos) << err;

  md::invalidate_universe_cache();
  // The reply is valid JSON, but szDecimals is a string where a number is expected, so the failure
  // comes from reading the fields and not from the transport.
  ex.xyz = R"([{"universe":[{"name":"xyz:SKHX","szDecimals":"1","maxLeverage":10}]},[)" + ctx + "]]";
  testing::internal::CaptureStderr();
  rows = fetch();
  err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 28u);
  EXPECT_TRUE(err.starts_with("[market registry] venue XYZ Venue (position 1) skipped: ")) << err;
  EXPECT_NE(err.find("invalid type: string \"1\", expected u32 at line 1 column "), std::string::npos) << err;

  // A venue that cannot be reached is still left out without a line.
  md::invalidate_universe_cache();
  ex.fail_xyz = true;
  testing::internal::CaptureStderr();
  rows = fetch();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[market registry] venue"), std::string::npos) << err;
}

// The update feed's tasks are process-wide and never end, so one test walks through them in
// order, in a process of its own (they would otherwise connect to the next tests' servers).
void feeds_fan_out_apply_and_reconnect() {
  Exchange ex;
  testkit::WsServer ws;
  // Endpoints and timings are set before the first subscription, which is what opens the
  // connections. Market loads still go to ex through its environment variable, as the perpDexs
  // counts further down show.
  hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", ws.url()});
  fr::FeedTiming t;
  t.reconnect = 100ms;
  // An hour puts the periodic reload beyond the end of the test, so the venue list count below
  // holds only the bootstrap attempts.
  t.registry_refresh = 1h;
  t.registry_bootstrap_retry = 50ms;
  fr::set_feed_timing(t);

  auto rx = md::stream_market_updates(Network::Mainnet);
  ASSERT_TRUE(ws.wait_for_connections(2));
  ASSERT_TRUE(ws.wait_for_messages(0, 1));
  ASSERT_TRUE(ws.wait_for_messages(1, 1));
  // The two feeds may connect in either order, so the first message on connection 0 decides which
  // index is which.
  std::size_t fast = 0, all = 1;
  if (ws.texts(0)[0].find("allDexs") != std::string::npos) std::swap(fast, all);
  EXPECT_EQ(ws.texts(fast)[0], R"({"method":"subscribe","subscription":{"type":"fastAssetCtxs"}})");
  EXPECT_EQ(ws.texts(all)[0], R"({"method":"subscribe","subscription":{"type":"allDexsAssetCtxs"}})");
  // A missing delivery is recorded as a failure and replaced by a default update, so the caller
  // can go on without touching an empty result. It takes one update per call, which is why each
  // send is paired with one call.
  auto next = [&](channel::Receiver<md::MarketWsUpdate>& r) {
    auto u = r.recv_for(10s);
    EXPECT_TRUE(u && *u);
    return u && *u ? std::move(**u) : md::MarketWsUpdate{};
  };

  // Fast contexts accumulate: a message with only midPx keeps the earlier markPx.
  ws.send_text(fast, R"({"channel":"fastAssetCtxs","data":{"BTC":{"markPx":"100","midPx":"99"}}})");
  auto u = next(rx);
  ASSERT_EQ(u.kind, md::UpdateKind::Fast);
  ASSERT_TRUE(u.fast);
  ws.send_text(fast, R"({"channel":"fastAssetCtxs","data":{"BTC":{"midPx":"98"}}})");
  u = next(rx);
  ASSERT_TRUE(u.fast);
  EXPECT_EQ(u.fast->at("BTC").markPx->to_compact(), R"("100")");
  EXPECT_EQ(u.fast->at("BTC").midPx->to_compact(), R"("98")");
  // The failure arrives as an update with error set, in turn with the good ones, and the
  // connection stays in use: the ETH messages below travel over it.
  ws.send_text(fast, R"({"channel":"fastAssetCtxs","data":7})");
  u = next(rx);
  ASSERT_TRUE(u.error);
  EXPECT_TRUE(u.error->starts_with("JSON 解析失败")) << *u.error;

  // All-venue contexts, named or bare; one malformed element fails the whole message.
  const std::string ctx = kCtx;
  // Named elements are pairs of venue name and context list. The list for xyz is empty, yet the
  // element is kept, hence a size of 2.
  ws.send_text(all, R"({"channel":"allDexsAssetCtxs","data":{"ctxs":[["",[)" + ctx + R"(]],["xyz",[]]]}})");
  u = next(rx);
  ASSERT_EQ(u.kind, md::UpdateKind::AllDexs);
  ASSERT_TRUE(u.dexs);
  ASSERT_EQ(u.dexs->size(), 2u);
  EXPECT_EQ((*u.dexs)[0].dex, "");
  EXPECT_EQ((*u.dexs)[1].dex, "xyz");
  // Element 0 is a readable bare list and element 1 is the number 5. The error names position 1,
  // and the subscriber gets that error for the message.
  ws.send_text(all, R"({"channel":"allDexsAssetCtxs","data":{"ctxs":[[)" + ctx + R"(],5]}})");
  u = next(rx);
  ASSERT_TRUE(u.error);
  EXPECT_TRUE(u.error->starts_with("dex 1 ctx parse failed: ")) << *u.error;
  ws.send_text(all, R"({"channel":"allDexsAssetCtxs","data":[]})");
  u = next(rx);
  EXPECT_TRUE(u.error && u.error->starts_with("JSON 解析失败"));

  // A subscriber that reads nothing holds at most 4 updates; the others go on.
  auto lazy = md::stream_market_updates(Network::Mainnet);
  for (int i = 0; i < 6; ++i) {
    ws.send_text(fast, R"({"channel":"fastAssetCtxs","data":{"ETH":{"markPx":")" + std::to_string(10 + i) + R"("}}})");
    // Reading rx after each send keeps its own queue from filling and paces the messages. Of the
    // six sent, lazy ends up with four.
    next(rx);
  }
  std::size_t queued = 0;
  while (lazy.try_recv()) ++queued;
  EXPECT_EQ(queued, md::kUpdateQueueCapacity);

  // The end of a subscription is announced reliably and the feed subscribes again.
  ws.close(fast);
  // Other error texts may come before the closing one and are passed over. An update without an
  // error also ends the loop, including the default one next returns after a timeout, so the loop
  // cannot spin on silence; the comparison below then fails.
  for (;;) {
    u = next(rx);
    if (!u.error || *u.error == "fastAssetCtxs closed") break;
  }
  EXPECT_EQ(u.error, "fastAssetCtxs closed");
  // The new connection has index 2, and fast contexts must be sent there from now on.
  ASSERT_TRUE(ws.wait_for_connections(3));

  // The registry feed loads, then applies the updates to its own rows. Starting it twice
  // starts one task. Readers that stop reading would hold up reliable deliveries, so the
  // test's own go first.
  rx.close();
  lazy.close();
  // The capture starts before the registry feed, because the first bootstrap fails at once and its
  // line would otherwise be missed.
  testing::internal::CaptureStderr();
  ex.fail_dexs = 1;
  md::ensure_market_registry_feed(Network::Mainnet);
  md::ensure_market_registry_feed(Network::Mainnet);
  ASSERT_TRUE(ws.wait_for_messages(2, 1));
  bool applied = false;
  // An update that arrives before the registry has its rows has nothing to change, so it is sent
  // repeatedly, up to 300 times at 20 ms. The value 54321.5 differs from the recorded 30135, so
  // seeing it proves that an update was applied.
  for (int i = 0; i < 300 && !applied; ++i) {
    ws.send_text(2, R"({"channel":"fastAssetCtxs","data":{"BTC":{"markPx":"54321.5"}}})");
    std::this_thread::sleep_for(20ms);
    applied = md::market_mark_price("BTC") == 54321.5;
  }
  EXPECT_TRUE(applied);
  const auto loads_before = ex.count(R"({"type":"perpDexs"})");
  EXPECT_EQ(loads_before, 2u);  // one failed bootstrap, then the load
  // The same failure again and again is written once (within the minute).
  for (int i = 0; i < 3; ++i) ws.send_text(all, R"({"channel":"allDexsAssetCtxs","data":[]})");
  std::this_thread::sleep_for(1s);  // the line is written on a runtime thread
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[market registry] bootstrap failed: HTTP 请求失败"), std::string::npos) << err;
  const std::string all_failed = "[market registry] allDexsAssetCtxs failed: JSON 解析失败";
  const auto first = err.find(all_failed);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(all_failed, first + 1), std::string::npos) << err;
  EXPECT_EQ(ex.count(R"({"type":"perpDexs"})"), loads_before);  // one registry task only
  EXPECT_EQ(ws.connection_count(), 3u);                         // no second set of feeds
}

TEST(MarketUpdates, FeedsFanOutApplyAndReconnect) {
  // In this style GoogleTest runs the test binary afresh for the child instead of continuing from
  // a bare fork, so the child does not inherit a copy of a process with threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed ASSERT only leaves the function, so HasFailure turns recorded failures into exit code
  // 1, the one thing the parent checks. _Exit skips static destructors while the endless feed
  // tasks still run; it does not flush either, hence the explicit fflush.
  EXPECT_EXIT(
      {
        feeds_fan_out_apply_and_reconnect();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MarketUpdates, ApplyingFastContexts) {
  md::MarketRows rows(2);
  rows[0].name = "FASTA";
  rows[0].mark = 10;
  rows[0].change_abs = 2;  // previous day 8
  rows[1].name = "FASTB";
  rows[1].mark = 1;
  rows[1].change_abs = 1;  // previous day 0: changes kept
  rows[1].change_pct = 7;
  auto ctx = [](const char* mark, const char* mid) {
    hl_wss_fast_asset_ctxs::FastAssetCtx c;
    if (mark) c.markPx = json_io::JsonValue(boost::json::parse(mark));
    if (mid) c.midPx = json_io::JsonValue(boost::json::parse(mid));
    return c;
  };
  struct Case {
    const char* mark;
    const char* mid;
    double want_mark;
  };
  // A usable mid wins over the mark: " 9 " with "11" gives 11. A mark that is readable but not
  // positive blocks the update even with a mid, so "0" with "5" stays at 10. An unreadable or null
  // mark counts as absent and lets the mid through, as "1e999" with "6" gives 6.
  const std::vector<Case> cases = {
      {R"("12")", nullptr, 12}, {"16", nullptr, 16},         {R"(" 9 ")", R"("11")", 11},
      {R"("0")", R"("5")", 10}, {R"("-1")", nullptr, 10},    {R"("abc")", nullptr, 10},
      {nullptr, nullptr, 10},   {R"("1e999")", R"("6")", 6}, {"null", R"("4")", 4},
  };
  for (const auto& c : cases) {
    auto r = rows;
    md::FastAssetCtxMap m{{"FASTA", ctx(c.mark, c.mid)}};
    md::apply_fast_asset_ctxs(r, m);
    EXPECT_EQ(r[0].mark, c.want_mark) << (c.mark ? c.mark : "-") << " " << (c.mid ? c.mid : "-");
    // The previous day price is recovered as mark minus change, 10 - 2 = 8. A new mark of 12 then
    // gives a change of 4 and 4 / 8 = 50 percent. Cases that stay at 10 have nothing to recompute.
    if (c.want_mark != 10) {
      EXPECT_EQ(r[0].change_abs, c.want_mark - 8);
      EXPECT_EQ(r[0].change_pct, (c.want_mark - 8) / 8 * 100);
    }
  }
  md::FastAssetCtxMap m{{"FASTB", ctx(R"("3")", nullptr)}};
  // The recovered previous price is 1 - 1 = 0, which cannot serve as a divisor. The mark still
  // moves to 3 and the row counts as updated.
  EXPECT_EQ(md::apply_fast_asset_ctxs(rows, m), 1u);
  EXPECT_EQ(rows[1].mark, 3);
  EXPECT_EQ(rows[1].change_abs, 1);
  EXPECT_EQ(rows[1].change_pct, 7);
  EXPECT_EQ(md::apply_fast_asset_ctxs(rows, {}), 0u);
}

TEST(MarketUpdates, ApplyingAllVenueContextsByNameOrPosition) {
  md::MarketRows rows(3);
  rows[0].name = "AVA";
  rows[0].dex_index = 0;
  rows[0].asset_index = 0;
  rows[1].name = "avx:B";
  rows[1].dex_index = 1;
  rows[1].asset_index = 1;
  rows[2].name = "avx:C";
  rows[2].dex_index = 1;
  rows[2].asset_index = 5;  // out of range
  hl_common::types::PerpAssetCtx c;
  c.markPx = "20";
  c.prevDayPx = "16";
  c.funding = "0.5";
  // Listed in the opposite order to the rows' dex_index, so a match by position would fail here.
  // avx:B takes the second context of avx, while avx:C asks for position 5 of 2 and stays
  // untouched, leaving 2 updated rows.
  std::vector<md::DexAssetCtxs> named = {{"avx", {c, c}}, {"", {c}}};
  auto r = rows;
  EXPECT_EQ(md::apply_all_dexs_ctxs(r, named), 2u);
  EXPECT_EQ(r[0].mark, 20);
  EXPECT_EQ(r[0].change_pct, 25);
  EXPECT_EQ(r[1].funding, 0.5);
  EXPECT_EQ(r[2].mark, 0);
  // Bare lists go by venue position; names are not looked at.
  std::vector<md::DexAssetCtxs> bare = {{std::nullopt, {}}, {std::nullopt, {c, c}}};
  r = rows;
  EXPECT_EQ(md::apply_all_dexs_ctxs(r, bare), 1u);
  EXPECT_EQ(r[0].mark, 0);
  EXPECT_EQ(r[1].mark, 20);

  auto empty_name = md::parse_one_dex_asset_ctxs(0, json_io::JsonValue(boost::json::parse(R"(["",[]])")));
  ASSERT_TRUE(empty_name);
  EXPECT_EQ(empty_name->dex, "");
  // The first argument only labels the error here. Once the venue name has been read it is added
  // in brackets; the object below yields no name, so its message has the position alone.
  auto one = md::parse_one_dex_asset_ctxs(3, json_io::JsonValue(boost::json::parse(R"(["qq",[{"markPx":1}]])")));
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().starts_with("dex 3 (qq) ctx parse failed: ")) << one.error();
  auto bad = md::parse_one_dex_asset_ctxs(0, json_io::JsonValue(boost::json::parse(R"({"a":1})")));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("dex 0 ctx parse failed: ")) << bad.error();
}

}  // namespace
