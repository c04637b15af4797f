/*
 * Pins how gate settings are parsed, in which order an order is refused, how the rate, daily and
 * duplicate limits count, and how a decision reaches its waiter. Settings text goes through
 * `config_of` into a `GateConfig`, which the tests pass to `precheck` or to the gate. The limit
 * tests move the clock of `TestGate` by hand, so windows of a minute or a day pass without
 * sleeping. A submission stays in flight only while its result is held, so the scopes and local
 * variables in these tests are part of what they check.
 */
#include <chrono>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io/value.hpp>
#include <quillmarch/ai_gate.hpp>

namespace {

using namespace std::chrono_literals;
using quillmarch::ai_gate::Decision;
using quillmarch::ai_gate::Gate;
using quillmarch::ai_gate::GateConfig;
using quillmarch::ai_gate::MarketContext;
using quillmarch::ai_gate::Mode;
using quillmarch::ai_gate::ProposalTicket;
using quillmarch::order_gate::OrderDraft;

// The limits must be well-formed JSON, because `boost::json::parse` throws otherwise; the text
// `null` is valid and stands for no settings.
GateConfig config_of(std::string_view mode, std::string_view limits_json) {
  return GateConfig::from_values(mode, json_io::JsonValue(boost::json::parse(limits_json)));
}

OrderDraft order(std::string px, std::string sz = "1", std::string coin = "BTC") {
  return OrderDraft{.coin = std::move(coin), .px = std::move(px), .sz = std::move(sz)};
}

// A gate on a hand-moved monotonic clock.
struct TestGate {
  // Starts at the clock's epoch, so a test can also set an absolute time such as `time_point{} +
  // 60s`.
  std::chrono::steady_clock::time_point now{};
  // The lambda holds `this`, so a `TestGate` must stay where it was built; a copy's gate would
  // still read the first object's clock.
  Gate gate{[this] { return now; }};
};

TEST(AiGateConfig, SettingsTable) {
  struct Case {
    std::string mode, limits;
    Mode want_mode;
    std::int64_t ttl, dedup;
    double dev;
    std::uint32_t rate;
    double cap;
  };
  // The mode is matched after trimming and ignoring case, but an inner space turns the gate off.
  // Zero, negative, fractional or wrongly typed values fall back to the defaults, and a rate
  // beyond 32 bits is clamped to 4294967295. The dedup window is never shorter than the ttl: a ttl
  // of 300 lifts it from 120 to 300, and a configured 60 becomes 120.
  const std::vector<Case> cases = {
      {" TestNet ", "null", Mode::Testnet, 120, 120, 10.0, 6, 2000.0},
      {"MAINNET", "{}", Mode::Mainnet, 120, 120, 10.0, 6, 2000.0},
      {"main net", "{}", Mode::Off, 120, 120, 10.0, 6, 2000.0},
      {"", "{}", Mode::Off, 120, 120, 10.0, 6, 2000.0},
      {"testnet", R"({"ttl_secs":30})", Mode::Testnet, 30, 120, 10.0, 6, 2000.0},
      {"testnet", R"({"ttl_secs":300})", Mode::Testnet, 300, 300, 10.0, 6, 2000.0},
      {"testnet", R"({"ttl_secs":0,"dedup_window_secs":60})", Mode::Testnet, 120, 120, 10.0, 6, 2000.0},
      {"testnet", R"({"ttl_secs":-5,"dedup_window_secs":600})", Mode::Testnet, 120, 600, 10.0, 6, 2000.0},
      {"testnet", R"({"ttl_secs":1.5})", Mode::Testnet, 120, 120, 10.0, 6, 2000.0},
      {"testnet", R"({"rate_per_min":0,"max_deviation_pct":-5})", Mode::Testnet, 120, 120, 10.0, 6, 2000.0},
      {"testnet", R"({"rate_per_min":99999999999,"max_deviation_pct":"5"})", Mode::Testnet, 120, 120, 10.0, 4294967295u,
       2000.0},
      {"testnet", R"({"rate_per_min":3,"max_deviation_pct":2.5,"daily_notional_cap":100})", Mode::Testnet, 120, 120,
       2.5, 3, 100.0},
      {"testnet", R"({"daily_notional_cap":0})", Mode::Testnet, 120, 120, 10.0, 6, 2000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.limits);
    const auto g = config_of(c.mode, c.limits);
    EXPECT_EQ(g.mode, c.want_mode);
    EXPECT_EQ(g.ttl.count(), c.ttl);
    EXPECT_EQ(g.dedup_window.count(), c.dedup);
    EXPECT_EQ(g.max_deviation_pct, c.dev);
    EXPECT_EQ(g.rate_per_min, c.rate);
    EXPECT_EQ(g.daily_notional_cap, c.cap);
  }
}

TEST(AiGatePrecheck, RefusalsInOrderAndTheTighterDeviation) {
  const auto on = config_of("testnet", "{}");
  const auto main = config_of("mainnet", "{}");
  const MarketContext ok{.mark = 100.0, .has_wallet = true, .known_asset = true};
  struct Case {
    OrderDraft o;
    GateConfig cfg;
    MarketContext ctx;
    std::string error;  // "" = admitted
  };
  // Several rows break more than one rule, which fixes the order of the checks: "abc" with the
  // gate off reports the mode, not the price. 200 x 5 is both over the $500 cap and 100% off the
  // mark, and the cap answers first. 130 is 30% off and meets the general 20% limit before the
  // tighter 10% one. Exactly 10% off passes in both directions, as 110 and 90 show.
  const std::vector<Case> cases = {
      {order("abc"), config_of("off", "{}"), ok, "AI 下单未启用（默认关闭，请在设置显式开启，优先 testnet）"},
      {order("abc"), on, {.mark = 100.0, .has_wallet = false, .known_asset = false}, "未配置交易钱包"},
      {order("abc"), on, {.mark = 100.0, .has_wallet = true, .known_asset = false}, "未知或已下架资产"},
      {order("abc"), on, ok, "价格无效：\"abc\""},
      {order("200", "5"), on, ok, "单笔名义 $1000.00 超过上限 $500"},
      {order("130"), on, ok, "限价偏离标记价 30.0%（上限 20%）"},
      {order("100"),
       on,
       {.mark = std::nullopt, .has_wallet = true, .known_asset = true},
       "无标记价，AI 单暂不可下（fail-closed）"},
      {order("100"),
       on,
       {.mark = 0.0, .has_wallet = true, .known_asset = true},
       "标记价异常，AI 单暂不可下（fail-closed）"},
      {order(" 100 "), on, ok, "价格格式非法"},
      {order("110.5"), on, ok, "偏离过大（AI 单更严，上限 10.0%，实际 10.5%）"},
      {order("110"), on, ok, ""},
      {order("90"), main, ok, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.o.px);
    auto r = quillmarch::ai_gate::precheck(c.o, c.cfg, c.ctx);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // Holds because the admitted rows keep the default size of 1; a row with another size would
      // need price times size here.
      EXPECT_DOUBLE_EQ(r->notional, std::stod(c.o.px));
      EXPECT_EQ(r->testnet, c.cfg.mode == Mode::Testnet);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(AiGateLimits, RateWindowSlidesAfterSixtySeconds) {
  TestGate t;
  const auto cfg = config_of("testnet", "{}");
  std::vector<quillmarch::ai_gate::Submitted> held;
  // Six admissions at 0 to 5 s use up the default rate of 6. The prices differ so that the
  // duplicate check stays out of the way.
  for (int i = 0; i < 6; ++i) {
    auto s = t.gate.submit(order(std::to_string(10 + i)), "", cfg, 1.0);
    ASSERT_TRUE(s) << s.error();
    held.push_back(std::move(*s));
    t.now += 1s;
  }
  EXPECT_EQ(t.gate.submit(order("50"), "", cfg, 1.0).error(), "超 AI 下单频率上限");
  held.clear();  // declines still count towards the rate
  EXPECT_EQ(t.gate.submit(order("50"), "", cfg, 1.0).error(), "超 AI 下单频率上限");
  t.now = std::chrono::steady_clock::time_point{} + 60s;  // the first admission is 60 s old
  // Five admissions, from 1 to 5 s, are left in the window, so this is the sixth. It also shows
  // that the two refusals at 6 s were not counted.
  EXPECT_TRUE(t.gate.submit(order("50"), "", cfg, 1.0));
  // The order at 50 was released at once but still fills the last slot; the next one frees at 61
  // s.
  EXPECT_FALSE(t.gate.submit(order("51"), "", cfg, 1.0));
}

TEST(AiGateLimits, DailyNotionalCountsPlacedAndWaitingOrdersInASlidingDay) {
  TestGate t;
  const auto cfg = config_of("testnet", R"({"rate_per_min":100})");
  for (int i = 0; i < 3; ++i) {
    // The last argument is the notional that counts, not price times size: 102 x 5 would be 510,
    // yet each order adds 500.
    auto s = t.gate.submit(order(std::to_string(100 + i), "5"), "", cfg, 500.0);
    ASSERT_TRUE(s);
    // Marking before `s` leaves scope keeps the 500 counted after the submission is gone.
    t.gate.mark_placed(s->ticket.reservation_id);
    t.now += 1h;
  }
  // 1500 placed plus 400 waiting makes 1900, so 100 is left under the default cap of 2000.
  auto waiting = t.gate.submit(order("80", "5"), "", cfg, 400.0);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(t.gate.submit(order("1", "100.01"), "", cfg, 100.01).error(), "超 AI 日累计名义额度");
  auto exact = t.gate.submit(order("1", "100"), "", cfg, 100.0);
  ASSERT_TRUE(exact);
  // The recheck must not add the reservation's own 100 a second time, or 2000 would become 2100
  // and fail.
  EXPECT_TRUE(t.gate.recheck_reservation(exact->ticket.reservation_id, cfg));
  // A tighter cap at approval time is noticed by the recheck.
  EXPECT_EQ(t.gate
                .recheck_reservation(exact->ticket.reservation_id,
                                     config_of("testnet", R"({"rate_per_min":100,"daily_notional_cap":1999})"))
                .error(),
            "批准时已超 AI 日累计名义额度");
  // The three placed orders are at least an hour old; the two admitted at 3 h exceed a rate of 1.
  EXPECT_EQ(
      t.gate.recheck_reservation(exact->ticket.reservation_id, config_of("testnet", R"({"rate_per_min":1})")).error(),
      "批准时已超 AI 下单频率上限");
  // 24 h after the first placement it no longer counts.
  t.now = std::chrono::steady_clock::time_point{} + 24h;
  // At most 1000 placed, 500 held and 200 new now count, which is 1700. With the first 500 the sum
  // could reach 2200.
  EXPECT_TRUE(t.gate.submit(order("2", "100"), "", cfg, 200.0));
}

TEST(AiGateLimits, DuplicatesWhileWaitingAndWithinTheDedupWindow) {
  TestGate t;
  const auto cfg = config_of("testnet", R"({"rate_per_min":100})");
  const char* kDup = "疑似重复单（TTL 窗口内已下/在飞相同订单）";
  std::uint64_t released_id = 0;
  {
    auto first = t.gate.submit(order("100", "0.1"), "", cfg, 10.0);
    ASSERT_TRUE(first);
    // Kept outside the scope so that the id can be tried after its reservation is released.
    released_id = first->ticket.reservation_id;
    EXPECT_EQ(t.gate.submit(order("100", "0.1"), "", cfg, 10.0).error(), kDup);
    EXPECT_TRUE(t.gate.submit(order("100", "0.10"), "", cfg, 10.0));  // a different text, a different order
  }
  EXPECT_EQ(t.gate.recheck_reservation(released_id, cfg).error(), "AI 下单预留已失效");
  auto again = t.gate.submit(order("100", "0.1"), "", cfg, 10.0);  // declined first: admitted again
  ASSERT_TRUE(again);
  t.gate.mark_placed(again->ticket.reservation_id);
  { auto drop = std::move(*again); }
  // The order is placed and its submission dropped, so only the 120 s window refuses the repeat;
  // at exactly 120 s it is admitted.
  t.now += 119s;
  EXPECT_EQ(t.gate.submit(order("100", "0.1"), "", cfg, 10.0).error(), kDup);
  t.now += 1s;
  EXPECT_TRUE(t.gate.submit(order("100", "0.1"), "", cfg, 10.0));
}

TEST(AiGateLimits, AnOwnerEntryLetsOneRepeatThroughFlaggedAsSimilar) {
  TestGate t;
  const auto cfg = config_of("testnet", R"({"rate_per_min":100})");
  const char* kDup = "疑似重复单（TTL 窗口内已下/在飞相同订单）";
  auto first = t.gate.submit(order("100", "0.1"), "", cfg, 10.0, "mcp-principal:p1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->similar_recent);
  // Without an entry for the owner the repeat is refused.
  EXPECT_EQ(t.gate.submit(order("100", "0.1"), "", cfg, 10.0, "mcp-principal:p1").error(), kDup);
  t.gate.insert_owner_entry_for_testing("mcp-principal:p1");
  // These two refusals must leave the entry of p1 unused, since the next submission by p1 still
  // needs it.
  EXPECT_EQ(t.gate.submit(order("100", "0.1"), "", cfg, 10.0, "mcp-principal:p2").error(), kDup);  // another owner
  EXPECT_EQ(t.gate.submit(order("100", "0.1"), "", cfg, 10.0).error(), kDup);                      // no owner
  auto similar = t.gate.submit(order("100", "0.1"), "", cfg, 10.0, "mcp-principal:p1");
  ASSERT_TRUE(similar);
  EXPECT_TRUE(similar->similar_recent);
  // The entry was consumed.
  EXPECT_EQ(t.gate.submit(order("100", "0.1"), "", cfg, 10.0, "mcp-principal:p1").error(), kDup);
}

TEST(AiGateTicket, DecisionChannelAndNoteCut) {
  TestGate t;
  const auto cfg = config_of("testnet", "{}");
  std::string note;
  for (int i = 0; i < 2001; ++i) note += "注";
  auto s = t.gate.submit(order("100"), note, cfg, 100.0);
  ASSERT_TRUE(s);
  // The limit counts characters, not bytes: each one here takes 3 bytes, so 2001 of them are cut
  // to 6000 bytes.
  EXPECT_EQ(s->ticket.proposal.note.size(), 2000u * 3);
  // An empty result means the decision was delivered; a zero wait then suffices below because it
  // is already in the channel.
  EXPECT_EQ(ProposalTicket::resolve(std::move(s->ticket), Decision{.approved = true}), std::nullopt);
  auto d = s->receiver.wait_for(0ms);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->approved);

  auto dropped = t.gate.submit(order("101"), "", cfg, 100.0);
  ASSERT_TRUE(dropped);
  { auto gone = std::move(dropped->ticket); }
  EXPECT_EQ(dropped->receiver.wait_for(10s), std::nullopt);  // closed at once, no wait

  auto orphan = t.gate.submit(order("102"), "", cfg, 100.0);
  ASSERT_TRUE(orphan);
  { auto gone = std::move(orphan->receiver); }
  // With the receiver gone the decision comes back to the caller unchanged, so an undelivered
  // answer can be noticed.
  auto back = ProposalTicket::resolve(std::move(orphan->ticket), Decision{.approved = false, .detail = "x"});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->detail, "x");
}

TEST(AiGateKey, SipHashOverTheOrderFields) {
  const auto a = order("100", "1");
  auto b = a;
  EXPECT_EQ(quillmarch::ai_gate::order_key(a), quillmarch::ai_gate::order_key(b));
  b.is_buy = false;
  EXPECT_NE(quillmarch::ai_gate::order_key(a), quillmarch::ai_gate::order_key(b));
  // Restores the side first, so that the next comparison differs in `tif` alone.
  b = a;
  b.tif = quillmarch::order_gate::Tif::Ioc;
  EXPECT_NE(quillmarch::ai_gate::order_key(a), quillmarch::ai_gate::order_key(b));
  // Field boundaries are marked: "BT"+"C100" is not "BTC"+"100".
  EXPECT_NE(quillmarch::ai_gate::order_key(order("C100", "1", "BT")), quillmarch::ai_gate::order_key(a));
}

}  // namespace
