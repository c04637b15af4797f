/*
 * Checks the synchronous event code with hand-made fills, then the network code against local HTTP
 * and websocket servers. The helper run starts a coroutine on the shared runtime and blocks the
 * test thread for its result. The fixture points the mainnet settings at its own servers and
 * undoes that afterwards, so tests that need a network derive from it.
 */
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/runtime.hpp>
#include <hl_liquidations/asio.hpp>
#include <hl_liquidations/liquidations.hpp>
#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>

namespace {

using namespace std::chrono_literals;
namespace lq = hl_liquidations;
using hl_common::Network;
using hl_common::types::Fill;

// An empty user leaves the liquidation details out, which is how tests get an ordinary fill. The
// defaults give a notional of 10 * 2 = 20.
Fill liquidation_fill(std::string user, std::uint64_t tid, std::string dir = "Close Long", std::string side = "A",
                      std::string px = "10", std::string sz = "2", std::string coin = "BTC",
                      std::uint64_t time = 1000) {
  Fill f;
  f.coin = std::move(coin);
  f.px = std::move(px);
  f.sz = std::move(sz);
  f.dir = std::move(dir);
  f.side = std::move(side);
  f.tid = tid;
  f.time = time;
  if (!user.empty()) f.liquidation = hl_common::types::FillLiquidation{std::move(user), "9.9", "market"};
  return f;
}

TEST(LiquidationEvents, SideMethodNotionalAndOwner) {
  struct Row {
    std::string dir, side;
    bool owner_liquidated, is_short;
  };
  // The first and third rows show the direction text winning, since their sides alone would give
  // the opposite answer. "Close Short" falls through to the side. "BA" is not a single letter, so
  // only the owner decides. "Liquidated Shor" is 15 characters long but has neither ending, so
  // side "A" with a liquidated owner makes it a long.
  const std::vector<Row> rows = {
      {"Liquidated Long", "A", false, false},
      {"Liquidated Short", "A", false, true},
      {"Liquidated Cross Long", "B", true, false},
      {"Liquidated Isolated Short", "A", false, true},
      {"Close Short", "B", true, true},
      {"Close Short", "A", false, true},
      {"Close Long", "BA", false, true},
      {"Liquidated Shor", "A", true, false},
  };
  for (const auto& r : rows) {
    // The owner is spelled in another case than the victim, so these rows also cover
    // case-insensitive matching.
    auto e = lq::LiquidationEvent::from_fill(liquidation_fill("0xVictim", 1, r.dir, r.side),
                                             r.owner_liquidated ? "0xVICTIM" : "0xother");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->owner_is_liquidated, r.owner_liquidated) << r.dir;
    EXPECT_EQ(e->is_short, r.is_short) << r.dir << " " << r.side;
  }
  // The padded price is trimmed before parsing: 10 * 2 = 20.
  auto e = lq::LiquidationEvent::from_fill(liquidation_fill("0xV", 1, "x", "A", " 10 ", "2"), "0xo");
  EXPECT_EQ(e->notional, 20);
  EXPECT_EQ(e->method, lq::LiquidationMethod::Market);
  // An unreadable price still gives an event, with a notional of 0.
  EXPECT_EQ(lq::LiquidationEvent::from_fill(liquidation_fill("0xV", 1, "x", "A", "abc"), "0xo")->notional, 0);
  auto f = liquidation_fill("0xV", 1);
  // Method names are matched exactly, so the capital letter leads to Other.
  f.liquidation->method = "Market";
  EXPECT_EQ(lq::LiquidationEvent::from_fill(f, "")->method, lq::LiquidationMethod::Other);
  EXPECT_FALSE(lq::LiquidationEvent::from_fill(liquidation_fill("", 1), "0xo"));
}

TEST(LiquidationEvents, TradeIdsEpisodesAndBudget) {
  // A bound below 16 is raised to 16.
  lq::TidDedup d(3);
  EXPECT_EQ(d.bound(), 16u);
  std::vector<Fill> fills = {liquidation_fill("", 5), liquidation_fill("0xv", 1), liquidation_fill("0xv", 1),
                             liquidation_fill("0xv", 2)};
  // Of four fills one has no details and one repeats trade 1, which leaves trades 1 and 2.
  EXPECT_EQ(lq::events_from_fills(fills, "0xo", d).size(), 2u);
  EXPECT_EQ(d.size(), 2u);  // the fill without details never entered
  lq::TidDedup big;
  // The 4097th id passes the default bound of 4096 and triggers the cut, after which 2049 to 4097
  // remain.
  for (std::uint64_t i = 1; i <= 4097; ++i) big.insert(i);
  EXPECT_EQ(big.size(), 2049u);
  EXPECT_TRUE(big.insert(1));  // the oldest half went

  lq::enrich::EpisodeDedup ep;
  EXPECT_TRUE(ep.is_new("0xABC", 10000));
  // Exactly 5000 ms apart is still the same episode. This refusal does not move the reference
  // time, so 15001 below is measured from 10000.
  EXPECT_FALSE(ep.is_new("0xabc", 15000));
  EXPECT_TRUE(ep.is_new("0xabc", 15001));

  const auto t0 = std::chrono::steady_clock::time_point{};
  lq::enrich::EnrichBudget b(12, t0);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(b.try_take(t0 + 1s));
  // Still inside the window that began at t0, with its 12 takes used up; at 60 s the count starts
  // again.
  EXPECT_FALSE(b.try_take(t0 + 59s));
  EXPECT_TRUE(b.try_take(t0 + 60s));

  // Around 1500 with a window of 5000, the first two fills are 500 ms away and count 10 each. The
  // SOL fill at 9000 is 7500 ms away, and the last one has another victim.
  std::vector<Fill> vf = {liquidation_fill("0xV", 1, "", "A", "10", "1", "ETH", 1000),
                          liquidation_fill("0xv", 2, "", "A", "5", "2", "BTC", 2000),
                          liquidation_fill("0xV", 3, "", "A", "1", "1", "SOL", 9000),
                          liquidation_fill("0xW", 4, "", "A", "99", "1", "SOL", 1000)};
  auto episode = lq::enrich::episode_from_fills("0xV", vf, 1500, 5000);
  EXPECT_EQ(episode.fills, 2u);
  ASSERT_EQ(episode.by_coin.size(), 2u);
  EXPECT_EQ(episode.by_coin[0].first, "BTC");  // equal notionals: coin order
  EXPECT_EQ(episode.total_notional, 20);
  EXPECT_TRUE(lq::enrich::episode_from_fills("0xZ", vf, 1500, 5000).by_coin.empty());
}

TEST(LiquidationEvents, MakerRanking) {
  lq::scout::MakerRanking r;
  // Trades 0 and 2 were bought by the taker, so the second user is credited, twice the same seller
  // in different case. Trade 1 credits its first user, and trade 3 has too few users to tell. The
  // totals are two for 0xseller and one for 0xbuyer.
  std::vector<hl_wss_trades::Trade> trades(4);
  trades[0].side = "B";
  trades[0].users = {"0xBuyer", "0xSELLER"};
  trades[1].side = "A";
  trades[1].users = {"0xbuyer", "0xseller"};
  trades[2].side = "b";
  trades[2].users = {"0xc", "0xSeller"};
  trades[3].users = {"0xonly"};
  r.observe(trades);
  // Asking for more makers than were seen returns those there are.
  EXPECT_EQ(r.top(24), (std::vector<std::string>{"0xseller", "0xbuyer"}));
  EXPECT_EQ(r.top(1).size(), 1u);
}

// The caller blocks until the coroutine finishes, so another thread has to drive the runtime. The
// promise is captured by reference, which works because get() keeps this frame alive until a value
// is set; f stays alive as long, and with it the closure of a coroutine lambda.
template <class T>
T run(std::function<boost::asio::awaitable<T>()> f) {
  std::promise<T> p;
  boost::asio::co_spawn(hl_common::runtime::io(), f(), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    p.set_value(std::move(v));
  });
  return p.get_future().get();
}

// The servers are members, so they exist before SetUp asks for their URLs.
class LiquidationSources : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
    // Info requests reach the HTTP server through the environment variable above; only the
    // websocket URL here leads to a fixture server.
    hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", ws.url()});
  }
  // The environment is shared by the whole process, so leaving the changes in place would leak
  // into later tests. GoogleTest calls this even after a failed assertion.
  void TearDown() override {
    ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
    hl_common::reset_endpoints();
  }
  testkit::HttpServer http;
  testkit::WsServer ws;
};

TEST_F(LiquidationSources, VaultChildrenWithFallbackAndVictimWindow) {
  const std::string body = R"({"type":"vaultDetails","vaultAddress":"0xdfc24b077bc1425ad1dea75bcb6f8158e10df303"})";
  // The vault reply is given only for exactly this body, so the first expectation also checks how
  // the request is written.
  http.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.body == body)
      return testkit::HttpReply::json(
          R"({"name":"HLP","vaultAddress":"0xdfc24b077bc1425ad1dea75bcb6f8158e10df303","leader":"0x1","description":"",)"
          R"("portfolio":[],"apr":0,"followerState":null,"leaderFraction":0,"leaderCommission":0,"followers":[],)"
          R"("maxDistributable":0,"maxWithdrawable":0,"isClosed":false,"allowDeposits":true,"alwaysCloseOnWithdraw":false,)"
          R"("relationship":{"type":"parent","data":{"childAddresses":[7,"0xa","0xb"]}}})");
    return std::nullopt;
  });
  // The 7 in childAddresses is not a string and is skipped.
  auto kids = run<std::vector<std::string>>([] { return lq::hlp_child_addresses_or_fallback(Network::Mainnet); });
  EXPECT_EQ(kids, (std::vector<std::string>{"0xa", "0xb"}));
  // Without the handler the vault reply is gone, so the built-in list of seven must come back, in
  // its own order.
  http.set_handler({});
  kids = run<std::vector<std::string>>([] { return lq::hlp_child_addresses_or_fallback(Network::Mainnet); });
  EXPECT_EQ(kids.size(), 7u);
  EXPECT_EQ(kids[0], "0x010461c14e146ac35fe42271bdc1134ee31c703a");
}

TEST_F(LiquidationSources, EnrichAsksFiveSecondsEitherSide) {
  http.set_default_reply(testkit::HttpReply::json("[]"));
  auto ep = run<std::expected<lq::enrich::VictimEpisode, lq::Error>>(
      [] { return lq::enrich::enrich_victim(Network::Mainnet, "0xv", 3000); });
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->fills, 0u);
  ASSERT_EQ(http.requests().size(), 1u);
  // 3000 - 5000 would be negative, so the start is clamped to 0, while the end is 3000 + 5000.
  EXPECT_EQ(http.requests()[0].body, R"({"type":"userFillsByTime","user":"0xv","startTime":0,"endTime":8000})");
}

TEST_F(LiquidationSources, RefusedTradesGiveAnEmptyRankingAtOnce) {
  // Nothing is expected to listen on this port, so no subscription opens.
  hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", "ws://127.0.0.1:1/ws"});
  const auto start = std::chrono::steady_clock::now();
  auto makers = run<std::vector<std::string>>([] { return lq::scout::bootstrap_makers(Network::Mainnet, 30s, 24); });
  EXPECT_TRUE(makers.empty());
  // The window is 30 s, so finishing within 10 s shows that the wait is skipped when there is
  // nothing to listen to.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(LiquidationSources, MakersAreRankedFromTheTradesOfTheWindow) {
  // The script serves every connection, so each of the ten coins delivers this one trade. Side "B"
  // credits the second user, and the taker 0xb must not appear. Keeping the sockets open means the
  // 500 ms deadline ends the run, not a lost stream.
  ws.set_default_script(testkit::WsScript()
                            .wait_for_messages(1)
                            .send_text(R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"1","sz":"1",)"
                                       R"("time":1,"tid":1,"hash":"h","users":["0xb","0xMaker"]}]})")
                            .keep_open());
  auto makers = run<std::vector<std::string>>([] { return lq::scout::bootstrap_makers(Network::Mainnet, 500ms, 24); });
  EXPECT_EQ(makers, (std::vector<std::string>{"0xmaker"}));
  EXPECT_EQ(ws.connection_count(), 10u);
  // Subscriptions still open at the deadline have to be shut down, so each connection must see its
  // end.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(ws.wait_for_end(i, 5s)) << i;
}

TEST_F(LiquidationSources, FillsFeedReadsLiquidationsOncePerConnection) {
  const std::string msg =
      R"({"channel":"userFills","data":{"isSnapshot":true,"user":"0xowner","fills":[{"coin":"BTC","px":"10","sz":"2",)"
      R"("side":"A","time":5,"startPosition":"0","dir":"Close Long","closedPnl":"0","hash":"h","oid":1,"crossed":true,)"
      R"("fee":"0","tid":77,"feeToken":"USDC","liquidation":{"liquidatedUser":"0xV","markPx":"10","method":"market"}}]}})";
  // The same fill is sent twice to exercise the feed's trade-id memory, then data of the wrong
  // type to provoke a parse error.
  ws.set_default_script(testkit::WsScript().wait_for_messages(1).send_text(msg).send_text(msg).send_text(
      R"({"channel":"userFills","data":5})"));
  using Out = std::vector<std::string>;
  auto out = run<Out>([]() -> boost::asio::awaitable<Out> {
    Out o;
    auto feed = co_await lq::LiquidationFeed::connect(Network::Mainnet, "0xowner");
    if (!feed) co_return Out{feed.error().display()};
    for (int i = 0; i < 3; ++i) {
      auto n = co_await feed->next_for(5s);
      // A timeout stops early and leaves fewer than three entries, which the size check below
      // reports.
      if (!n) break;
      if (auto* ev = std::get_if<std::vector<lq::LiquidationEvent>>(&*n))
        o.push_back(std::to_string(ev->size()));
      else if (auto* err = std::get_if<lq::Error>(&*n))
        o.push_back(err->display().substr(0, 12));
      else
        o.push_back("end");
    }
    co_await feed->close();
    co_return o;
  });
  // Fatal on purpose, because the lines after it index into the result.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "1");
  EXPECT_EQ(out[1], "0");  // the same trade again on this connection
  EXPECT_TRUE(out[2].starts_with("JSON")) << out[2];
  // Waits for the server to have recorded the subscribe message before it is read.
  ASSERT_TRUE(ws.wait_for_messages(0, 1));
  EXPECT_EQ(ws.texts(0)[0], R"({"method":"subscribe","subscription":{"type":"userFills","user":"0xowner"}})");
}

}  // namespace
