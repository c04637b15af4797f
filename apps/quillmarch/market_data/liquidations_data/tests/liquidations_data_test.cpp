/*
 * Checks the store and the time labels as plain values, then drives the whole feed against local
 * HTTP and WebSocket servers. The feed test sets endpoints and shortened timings before it starts
 * the stream, lets scripted trades reveal a maker, and maps each user subscription to its
 * connection so that it can send fills on a chosen one. The rows received are then put through a
 * real store, joining the two halves. Endpoints and timings are process-wide and are restored at
 * the end.
 */
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/liquidations_data.hpp>
#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>

namespace {

using namespace std::chrono_literals;
namespace ld = quillmarch::liquidations_data;
namespace fr = quillmarch::feed_runtime;
using hl_common::Network;

ld::LiqRow row(std::string user, std::uint64_t time, double notional) {
  ld::LiqRow r;
  r.user = std::move(user);
  r.coin = "BTC";
  r.time = time;
  r.notional = notional;
  return r;
}

// Addresses differ in letter case on purpose (0xV, 0xv, 0XV): all must count as one victim.
TEST(LiqStore, MergesWithinFiveSecondsEnrichesAndEvicts) {
  ld::LiqStore s;
  EXPECT_TRUE(s.insert(row("0xV", 10'000, 100)));
  EXPECT_FALSE(s.insert(row("0xv", 10'200, 50)));
  EXPECT_EQ(s.rows()[0].notional, 150);
  // 6'201 ms after the first row's time of 10'000, which the merge at 10'200 did not move, so a
  // second row starts.
  EXPECT_TRUE(s.insert(row("0xV", 16'201, 1)));
  EXPECT_EQ(s.rows().size(), 2u);
  EXPECT_EQ(s.rows()[0].time, 16'201u);  // newest first

  ld::VictimEpisode empty;
  // With zero fills the call must leave the row alone, so that the real episode below still finds
  // an unsized row.
  s.enrich("0xV", 10'000, empty);
  EXPECT_FALSE(s.rows()[1].enriched);
  ld::VictimEpisode ep;
  ep.fills = 3;
  ep.by_coin = {{"ETH", 700'000}, {"BTC", 300'000}, {"SOL", 200'000}};
  ep.total_notional = 1'200'000;
  // 10'100 is 100 ms from the older row but 6'101 ms from the newer one, so the search passes
  // index 0 and sizes index 1.
  s.enrich("0XV", 10'100, ep);
  const auto& r = s.rows()[1];
  EXPECT_TRUE(r.enriched);
  EXPECT_EQ(r.coins, 3u);
  EXPECT_EQ(r.coin, "ETH");
  EXPECT_EQ(r.notional, 1'200'000);
  // A late own fill, 300 ms after the sized row: its 99 must be ignored while its mark still goes
  // through.
  auto own = row("0xV", 10'300, 99);
  own.owner_is_liquidated = true;
  EXPECT_FALSE(s.insert(own));
  EXPECT_EQ(s.rows()[1].notional, 1'200'000);  // enriched rows no longer grow
  EXPECT_TRUE(s.rows()[1].owner_is_liquidated);

  ld::LiqStore full;
  // Times lie 10 s apart, outside the merge window, so 301 separate rows are inserted and the last
  // one pushes out 0x0.
  for (std::uint64_t i = 0; i < 301; ++i) full.insert(row("0x" + std::to_string(i), 1'000'000 + i * 10'000, 1));
  EXPECT_EQ(full.rows().size(), 300u);
  EXPECT_EQ(full.rows().back().user, "0x1");  // the oldest went
}

TEST(LiqTime, Labels) {
  const std::uint64_t day = 86'400'000;
  const std::uint64_t now = 20'000 * day + 12 * 3'600'000;  // 2024-10-04 12:00 UTC
  // 12:00:00 less an hour and 1.5 s is 10:59:58.5; the half second is cut off, not rounded up.
  EXPECT_EQ(ld::fmt_event_time(now - 3'600'000 - 1'500, now, 0), "10:59:58");
  EXPECT_EQ(ld::fmt_event_time(now - 40 * day, now, 0), "08-25 12:00");
  // 366 days back is 2023-10-04, as the span holds a leap day; 34 more give 2023-08-31, another
  // year and so the full date.
  EXPECT_EQ(ld::fmt_event_time(now - 400 * day, now, 0), "2023-08-31");
  EXPECT_EQ(ld::fmt_event_time(now, now, 86'400), "—");
  EXPECT_EQ(ld::fmt_event_time(now, now, -86'400), "—");
  // +8 h: 20:00 UTC and 01:00 UTC the next day share a local date.
  const std::uint64_t evening = 20'000 * day + 20 * 3'600'000;
  EXPECT_EQ(ld::fmt_event_time(evening, evening + 5 * 3'600'000, 8 * 3600), "04:00:00");
}

TEST(LiqFeed, WatchesMakersVaultsAndAccountCountsRepeatsOnceAndEndsWithItsReceiver) {
  testkit::HttpServer http;
  testkit::WsServer ws;
  ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
  hl_common::set_endpoints(Network::Mainnet, {"http://127.0.0.1:9", ws.url()});
  fr::FeedTiming t;
  t.maker_observation = 300ms;
  t.backfill_start = 20ms;
  t.backfill_gap = 10ms;
  t.enrich_delay = 10ms;
  t.receiver_check = 20ms;
  t.liquidation_reconnect = 50ms;
  fr::set_feed_timing(t);
  http.set_default_reply(testkit::HttpReply::json("[]"));  // backfill and victim fills: none
  // Every connection gets this script, so the same trade arrives on several sockets and must still
  // yield a single maker.
  ws.set_default_script(
      testkit::WsScript()
          .wait_for_messages(1)
          .send_text(R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"1","sz":"1","time":1,"tid":1,)"
                     R"("hash":"h","users":["0xb","0xMaker"]}]})")
          .keep_open());

  std::optional<channel::Receiver<ld::LiqMsg>> rx = ld::stream_liquidations(Network::Mainnet, std::string("0xACC"));
  // Returns an Error message on a timeout or a closed channel, so callers always have a message to
  // inspect and take_row fails with its text.
  auto next = [&] {
    auto m = rx->recv_for(10s);
    EXPECT_TRUE(m && *m);
    return m && *m ? std::move(**m) : ld::LiqMsg{ld::Error{"<nothing>"}};
  };
  auto first = next();
  ASSERT_TRUE(std::holds_alternative<ld::Coverage>(first));
  EXPECT_EQ(std::get<ld::Coverage>(first).makers, 1u);
  EXPECT_EQ(std::get<ld::Coverage>(first).hlp, 7u);  // the vault request failed: the built-in list

  // 10 trades sockets, then 1 maker + 7 vaults + the account.
  ASSERT_TRUE(ws.wait_for_connections(19)) << ws.connection_count();
  // Maps each subscribed user to its connection index. Trades subscriptions carry no user field
  // and are skipped; the 8 is the length of the searched text, up to the first character of the
  // address.
  std::map<std::string, std::size_t> by_user;
  for (std::size_t i = 0; i < ws.connection_count(); ++i) {
    ASSERT_TRUE(ws.wait_for_messages(i, 1));
    const auto text = ws.texts(i)[0];
    if (auto at = text.find(R"("user":")"); at != std::string::npos)
      by_user[text.substr(at + 8, text.find('"', at + 8) - at - 8)] = i;
  }
  ASSERT_EQ(by_user.size(), 9u);
  ASSERT_TRUE(by_user.count("0xmaker") && by_user.count("0xACC"));
  // Each fill is worth 100 x 2 = 200, the notional expected at the end.
  const auto fills = [](std::string user, std::uint64_t tid, std::string liquidated) {
    return R"({"channel":"userFills","data":{"user":")" + user +
           R"(","fills":[{"coin":"ETH","px":"100","sz":"2",)"
           R"("side":"B","time":5000,"startPosition":"0","dir":"Close Short","closedPnl":"0","hash":"h","oid":1,)"
           R"("crossed":true,"fee":"0","tid":)" +
           std::to_string(tid) + R"(,"feeToken":"USDC","liquidation":{"liquidatedUser":")" + liquidated +
           R"(","markPx":"100","method":"backstop"}}]}})";
  };
  std::vector<ld::LiqRow> rows;
  bool enriched = false;
  // Sizing runs in its own task, so its message can arrive between two rows; it is noted here
  // rather than lost, or the later wait would look for a message already consumed.
  const auto take_row = [&] {
    for (;;) {
      auto m = next();
      if (auto* r = std::get_if<ld::Row>(&m)) return rows.push_back(*r->row);
      if (std::holds_alternative<ld::Enriched>(m)) enriched = true;
      if (auto* e = std::get_if<ld::Error>(&m)) FAIL() << e->text;
    }
  };
  ws.send_text(by_user["0xmaker"], fills("0xmaker", 42, "0xacc"));
  // Taking this row before the next send fixes the order. The two fills use separate connections,
  // and whichever is handled first carries the 200.
  take_row();
  // The same trade from the account's own fills: no second notional, but the own mark.
  ws.send_text(by_user["0xACC"], fills("0xACC", 42, "0xacc"));
  take_row();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].notional, 0);
  while (!enriched) enriched = std::holds_alternative<ld::Enriched>(next());
  // Both rows have time 5000 and the same victim, so they merge to 200 + 0 with the mark from the
  // second. The Enriched message is not applied here, so the total comes from the rows alone.
  ld::LiqStore store;
  for (auto& r : rows) store.insert(r);
  ASSERT_EQ(store.rows().size(), 1u);
  EXPECT_EQ(store.rows()[0].notional, 200);
  EXPECT_TRUE(store.rows()[0].owner_is_liquidated);
  EXPECT_EQ(store.rows()[0].method, ld::LiquidationMethod::Backstop);

  // Dropping the receiver ends every feed within the check interval, quiet or not.
  rx.reset();
  for (const auto& [user, conn] : by_user) EXPECT_TRUE(ws.wait_for_end(conn, 3s)) << user;
  ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
  hl_common::reset_endpoints();
  fr::reset_feed_timing();
}

}  // namespace
