// The alert core as its tasks use it: requests and routing, silent baselines and the hour of
// seen fills, per-order grouping and flush order, round detection, the event texts, order and
// TWAP conversions, the TWAP catch-up window and the never-waiting delivery.
#include <gtest/gtest.h>

#include <limits>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/order_events.hpp>
#include <quillmarch/smart_money/signal_engine.hpp>
#include <quillmarch/smart_money/watch_request.hpp>

namespace se = quillmarch::smart_money::signal_engine;
using hl_common::types::Fill;
using se::ObservedActivityKind;

namespace {

const std::string W1 = "0x" + std::string(40, '1');
const std::string W2 = "0x" + std::string(40, '2');
// Given to flush_ready as the current time, it makes pending groups ready whatever the time of
// their last fill.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The defaults describe a buy of 1 at 100 that opens from a flat position, with a fee of 0.1.
// Amounts are strings because the engine parses them itself, which lets tests pass malformed
// numbers.
Fill engine_fill(std::uint64_t tid, std::uint64_t oid, std::string side = "B", std::string start = "0",
                 std::string sz = "1", std::string px = "100", std::uint64_t time = 1'700'000'000'000) {
  Fill f;
  f.coin = "BTC";
  f.tid = tid;
  f.oid = oid;
  f.side = std::move(side);
  f.startPosition = std::move(start);
  f.sz = std::move(sz);
  f.px = std::move(px);
  f.time = time;
  f.closedPnl = "0";
  f.fee = "0.1";
  return f;
}

// Builds an engine for BTC with blank labels, so activities carry the shortened address as label.
// The grouping tests below depend on the two times: 1500 ms of quiet and 10000 ms of total age.
se::SignalEngine engine(std::vector<std::string> wallets = {W1, W2}) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto& w : wallets) pairs.emplace_back(w, "");
  auto r = se::WatchRequest::make("BTC", pairs);
  EXPECT_TRUE(r) << r.error();
  auto e = se::SignalEngine::make(*r, 1500, 10000);
  EXPECT_TRUE(e) << e.error();
  return std::move(*e);
}

TEST(WatchRequest, NormalFormsAndExactErrors) {
  // The input has 2 + 6 + 34 = 42 characters once trimmed. Both the prefix and the digits come out
  // in lower case.
  EXPECT_EQ(se::normalize_wallet_address("  0XAbCdEf" + std::string(34, '0') + " "), "0xabcdef" + std::string(34, '0'));
  EXPECT_FALSE(se::normalize_wallet_address("0x" + std::string(39, '1')));
  EXPECT_FALSE(se::normalize_wallet_address("0x" + std::string(41, '1')));
  EXPECT_FALSE(se::normalize_wallet_address("0x" + std::string(39, '1') + "g"));

  struct Case {
    std::string id;
    std::string expected;  // normal form, or the error
    bool ok;
  };
  const std::string ns = "命名空间市场必须使用完整的 namespace:market 标识";
  const std::string bad = "市场标识包含不支持的字符";
  // The rows follow the order of the checks: emptiness after trimming, then length and characters,
  // then the namespace colon. The 129 letters are allowed characters, so that row fails on length
  // alone. "BT C" fails because only outer spaces are trimmed.
  for (const Case& c : std::vector<Case>{{" BTC ", "BTC", true},
                                         {"xyz:BTC", "xyz:BTC", true},
                                         {"", "必须选择一个完整市场标识", false},
                                         {"   ", "必须选择一个完整市场标识", false},
                                         {"BT C", bad, false},
                                         {"BTC*", bad, false},
                                         {"B?", bad, false},
                                         {"比特币", bad, false},
                                         {std::string(129, 'A'), bad, false},
                                         {":BTC", ns, false},
                                         {"xyz:", ns, false},
                                         {"a:b:c", ns, false}}) {
    auto r = se::normalize_market_id(c.id);
    EXPECT_EQ(r.has_value(), c.ok) << c.id;
    // The expected text is compared with the value or the error, whichever the result holds.
    EXPECT_EQ(r ? *r : r.error(), c.expected) << c.id;
  }

  // Six pairs, two the same wallet in other case: five wallets; six distinct: the limit.
  std::vector<std::pair<std::string, std::string>> pairs;
  // Adding i to '0' gives the digits 1 to 5, hence five distinct addresses.
  for (int i = 1; i <= 5; ++i) pairs.emplace_back("0x" + std::string(40, static_cast<char>('0' + i)), "w");
  pairs.emplace_back("0X" + std::string(40, '1'), "again");
  auto five = se::WatchRequest::make("BTC", pairs);
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->wallets.size(), 5u);
  // Replacing the repeated address makes six distinct wallets, and the sixth now reaches the limit
  // check instead of being skipped.
  pairs.back().first = "0x" + std::string(40, '9');
  EXPECT_EQ(se::WatchRequest::make("BTC", pairs).error(), "一次最多关注 5 个地址");
  EXPECT_EQ(se::WatchRequest::make("BTC", {{"0x12", ""}}).error(), "钱包地址必须是 0x 加 40 位十六进制字符");

  auto blank_label = se::WatchWallet::make(W1, "   ");
  // The shortened form keeps the first six and the last four characters.
  EXPECT_EQ(blank_label->label, "0x1111…1111");

  // Filling the struct directly bypasses make(), which would have trimmed the id, so validate()
  // gets to see the leading space.
  se::WatchRequest stored{" BTC", {}};
  EXPECT_EQ(stored.validate().error(), "市场标识首尾不能包含空白");
  stored = {"BTC", {{"0xbad", "x"}}};
  EXPECT_EQ(stored.validate().error(), "非法钱包地址: 0xbad");
  // make() would silently merge these two entries, whereas validate() reports them.
  stored = {"BTC", {{W1, "a"}, {W1, "b"}}};
  EXPECT_EQ(stored.validate().error(), "关注地址不能重复");
}

TEST(WatchRequest, RouterWaitsForEachWalletsSnapshot) {
  // Six copies of one wallet give the limit error, not the duplicate error, because the router
  // checks the count before it looks at any address. Unlike WatchRequest::make, it does not drop
  // repeats.
  std::vector<std::string> six(6, W1);
  EXPECT_EQ(se::WalletBatchRouter::make(six).error(), "一次最多关注 5 个地址");
  EXPECT_EQ(se::WalletBatchRouter::make({W1, "0X" + std::string(40, '1')}).error(), "关注地址不能重复");
  EXPECT_EQ(se::WalletBatchRouter::make({"nope"}).error(), "非法钱包地址: nope");

  auto r = se::WalletBatchRouter::make({W2, W1});
  ASSERT_TRUE(r);
  // The wallets went in as W2, W1 and come out sorted.
  EXPECT_EQ(r->addresses(), (std::vector<std::string>{W1, W2}));
  using K = se::WalletRouteKind;
  // W1 moves through its states here: live data before the snapshot is held back, the snapshot
  // ends the wait, and after that messages are Live or Baseline by their flag alone.
  EXPECT_EQ(r->route(W1, false).kind, K::AwaitingBaseline);
  EXPECT_EQ(r->route(W1, true).kind, K::Baseline);
  // Incoming addresses are normalized too, so the space and the upper-case prefix still match W1.
  EXPECT_EQ(r->route(" 0X" + std::string(40, '1'), false).kind, K::Live);
  EXPECT_EQ(r->route(W1, true).kind, K::Baseline);
  EXPECT_EQ(r->route("0x" + std::string(40, '3'), true).kind, K::Ignored);
  // W2 is the one left waiting. The unknown wallet's snapshot changed nothing.
  EXPECT_EQ(r->awaiting(), 1u);
  r->reset();
  EXPECT_EQ(r->route(W1, false).kind, K::AwaitingBaseline);
}

TEST(SignalEngine, BaselineIsSilentAndSeenFillsAreNeverReportedTwiceWithinAnHour) {
  auto e = engine();
  // The time arguments in this test are milliseconds on the engine's clock, unrelated to the
  // fill's own time field.
  EXPECT_FALSE(e.ingest_fill(W1, engine_fill(10, 1), 0)) << "no baseline yet: ignored, not remembered";
  // A wallet that is not in the request cannot get a baseline.
  EXPECT_FALSE(e.seed_snapshot("0x" + std::string(40, '3'), {}, 0));
  ASSERT_TRUE(e.seed_snapshot(W1, {engine_fill(11, 1)}, 0));
  EXPECT_FALSE(e.ingest_fill(W1, engine_fill(11, 1), 100)) << "in the baseline";
  // Fill 10 was refused at time 0 without leaving a trace, so it counts as new now. Had the
  // refusal been remembered, a real fill would be lost.
  EXPECT_TRUE(e.ingest_fill(W1, engine_fill(10, 1), 100)) << "not remembered before the baseline";
  // Flushing also clears the pending group, so it plays no part in the steps that follow.
  EXPECT_TRUE(e.flush_ready(kMax).size() == 1);

  // A reconnect needs a new baseline but keeps the memory.
  e.reset_connection();
  EXPECT_FALSE(e.ingest_fill(W1, engine_fill(12, 1), 200));
  // An empty snapshot is enough to end the wait for a baseline.
  e.seed_snapshot(W1, {}, 200);
  // Fill 11 came with the first snapshot at time 0. It is absent from the second one, so only the
  // kept memory can refuse it here.
  EXPECT_FALSE(e.ingest_fill(W1, engine_fill(11, 1), 300));
  // After an hour the fill is forgotten (the memory is pruned as new fills come in).
  EXPECT_TRUE(e.ingest_fill(W1, engine_fill(12, 1), 3'600'201));
  // Fill 11 is 3,600,201 ms old, counted from the snapshot at 0. The refused attempt at 300 did
  // not renew it: counted from there the age would be 3,599,901 ms, still within the hour.
  EXPECT_TRUE(e.ingest_fill(W1, engine_fill(11, 1), 3'600'201));
  // Fills 11 and 12 have just been added again. Fill 10, accepted at 100, has passed its hour and
  // must be gone, which shows that the memory does not grow without bound.
  EXPECT_LE(e.seen_entries(), 2u);
}

TEST(SignalEngine, ResightingRenewsTheMemoryOfAFill) {
  auto e = engine();
  // The fill gets one sighting at 0 and another at 3,000,000. At 3,600,001 the first is past the
  // hour but the second is only 600,001 ms old, so the pair must survive. At 6,600,001 the second
  // is 3,600,001 ms old and goes as well.
  e.seed_snapshot(W1, {engine_fill(5, 1)}, 0);
  e.seed_snapshot(W1, {engine_fill(5, 1)}, 3'000'000);  // the same fill in a later snapshot
  e.prune_seen(3'600'001);                              // the first entry goes, the pair stays
  EXPECT_TRUE(e.is_seen(W1, 5));
  e.prune_seen(6'600'001);
  EXPECT_FALSE(e.is_seen(W1, 5));
}

TEST(SignalEngine, FillsOfAnOrderAreGroupedUntilQuietOrTooOld) {
  auto e = engine();
  e.seed_snapshot(W1, {}, 0);
  // Fills 30, 29 and 28 of order 7 arrive at 0, 500 and 1000. The quiet time counts from the last
  // one: at 2499 only 1499 ms have passed, at 2500 the full 1500.
  for (std::uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(e.ingest_fill(W1, engine_fill(30 - i, 7), i * 500));
  EXPECT_TRUE(e.flush_ready(2499).empty());
  auto out = e.flush_ready(2500);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].fill_count, 3u);
  // The ids come out ascending although they arrived in descending order.
  EXPECT_EQ(out[0].fill_ids, (std::vector<std::uint64_t>{28, 29, 30}));
  // The activity carries the time of the group's last fill, not the time of the flush.
  EXPECT_EQ(out[0].observed_at_ms, 1000u);
  EXPECT_EQ(out[0].label, "0x1111…1111");

  // A fill every second: out after 10 s from the first; later fills start a new group.
  std::size_t emitted = 0;
  // Gaps of 1000 ms never reach the 1500 ms of quiet, so only the age limit can release this
  // group. At t = 10000 it holds the fills of seconds 0 to 10, which makes 11.
  for (std::uint64_t t = 0; t <= 12'000; t += 1000) {
    ASSERT_TRUE(e.ingest_fill(W1, engine_fill(100 + t, 8), 20'000 + t));
    auto got = e.flush_ready(20'000 + t);
    if (!got.empty()) {
      EXPECT_EQ(t, 10'000u);
      EXPECT_EQ(got[0].fill_count, 11u);
      ++emitted;
    }
  }
  EXPECT_EQ(emitted, 1u);
  // The fills at 11000 and 12000 form the new group, which is still waiting.
  EXPECT_EQ(e.pending_groups(), 1u);

  // 256 fills force a flush at once.
  auto big = engine();
  big.seed_snapshot(W1, {}, 0);
  // All the fills share time 0 and the flush is at 0 too, so neither quiet nor age can explain the
  // result; only the count can.
  for (std::uint64_t i = 0; i < 256; ++i) big.ingest_fill(W1, engine_fill(1000 + i, 9), 0);
  EXPECT_EQ(big.flush_ready(0).size(), 1u);
}

TEST(SignalEngine, RoundDetectionAndGroupChecks) {
  struct Case {
    std::string side, start, sz;
    std::optional<ObservedActivityKind> kind;  // none: the group is dropped
  };
  // The start position is signed, and a buy adds to it while a sell subtracts. A round means that
  // an open position reached zero or changed sign: -2 + 2 = 0 closes, -1 + 3 = 2 flips. The
  // tolerance works at both ends: a start of 1e-10 counts as flat, so nothing was open to close,
  // and 1 - 1.0000000005 counts as closed.
  const std::vector<Case> cases = {
      {"B", "-2", "2", ObservedActivityKind::Round},    // closed to flat
      {"B", "-1", "3", ObservedActivityKind::Round},    // flipped
      {"B", "0", "1", ObservedActivityKind::Fill},      // opened from flat
      {"B", "1e-10", "1", ObservedActivityKind::Fill},  // flat within the tolerance
      {"B", "1", "1", ObservedActivityKind::Fill},      // added
      {"A", "3", "1", ObservedActivityKind::Fill},      // reduced
      {"A", "1", "1", ObservedActivityKind::Round},
      {"A", "1", "1.0000000005", ObservedActivityKind::Round},
      {"B", "0", "0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto a = se::activity_from_fill_group("BTC", W1, "w", 1, {engine_fill(1, 1, c.side, c.start, c.sz)}, 5);
    // Must be an ASSERT, since the optional kind is read below once the activity exists.
    ASSERT_EQ(a.has_value(), c.kind.has_value()) << c.side << c.start << c.sz;
    if (a) {
      EXPECT_EQ(a->kind, *c.kind) << c.side << " " << c.start << " " << c.sz;
    }
  }
  // Mixed sides, or one fill whose fee does not parse: nothing.
  EXPECT_FALSE(se::activity_from_fill_group("BTC", W1, "w", 1, {engine_fill(1, 1, "A"), engine_fill(2, 1, "B")}, 0));
  auto bad_fee = engine_fill(2, 1);
  bad_fee.fee = "x";
  EXPECT_FALSE(se::activity_from_fill_group("BTC", W1, "w", 1, {engine_fill(1, 1), bad_fee}, 0));
  // Sums and average.
  auto two = se::activity_from_fill_group(
      "BTC", W1, "w", 1, {engine_fill(2, 1, "A", "5", "1", "100"), engine_fill(1, 1, "A", "4", "3", "200")}, 0);
  // The size is 1 + 3 = 4 and the notional 1 × 100 + 3 × 200 = 700. The price is weighted by size,
  // 700 / 4 = 175, where a plain mean of the two prices would give 150.
  ASSERT_TRUE(two);
  EXPECT_DOUBLE_EQ(two->size, 4);
  EXPECT_DOUBLE_EQ(two->notional, 700);
  EXPECT_DOUBLE_EQ(two->price, 175);
  EXPECT_DOUBLE_EQ(two->fee, 0.2);
  EXPECT_EQ(two->side, se::ObservedActivitySide::Sell);
  EXPECT_EQ(two->kind, ObservedActivityKind::Fill) << "from 5 down to 1: reduced, still long";
}

TEST(SignalEngine, ReadyGroupsComeOutByLastSeenThenKey) {
  auto e = engine();
  e.seed_snapshot(W1, {}, 0);
  e.seed_snapshot(W2, {}, 0);
  // The fills go in out of order on purpose of the sort: time 50 must lead, and the three groups
  // at 100 tie, so the wallet decides first and then the order id.
  e.ingest_fill(W2, engine_fill(1, 5), 100);
  e.ingest_fill(W1, engine_fill(2, 9), 100);
  e.ingest_fill(W1, engine_fill(3, 4), 100);
  e.ingest_fill(W1, engine_fill(4, 1), 50);  // older: first
  auto out = e.flush_ready(kMax);
  std::vector<std::pair<std::string, std::uint64_t>> order;
  for (auto& a : out) order.emplace_back(a.wallet, a.oid);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint64_t>>{{W1, 1}, {W1, 4}, {W1, 9}, {W2, 5}}));
  // Drops the wallet's pending groups on a new snapshot; malformed fills are refused.
  e.ingest_fill(W1, engine_fill(6, 1), 200);
  // The pending group is discarded rather than reported, because the new snapshot becomes the
  // silent starting point for that wallet.
  e.seed_snapshot(W1, {}, 200);
  EXPECT_TRUE(e.flush_ready(kMax).empty());
  auto other = engine_fill(7, 1);
  // The engine was made for BTC, so a fill of another coin is refused even though the wallet has a
  // baseline.
  other.coin = "ETH";
  EXPECT_FALSE(e.ingest_fill(W1, other, 300));
  // The remaining refusals cover an unknown side code, a negative size and a start position that
  // is not a finite number.
  EXPECT_FALSE(e.ingest_fill(W1, engine_fill(8, 1, "S"), 300));
  EXPECT_FALSE(e.ingest_fill(W1, engine_fill(9, 1, "B", "0", "-1"), 300));
  EXPECT_FALSE(e.ingest_fill(W1, engine_fill(10, 1, "B", "nan"), 300));
}

TEST(ObservedActivity, KeyAndDetailTexts) {
  // The lookup only affects the display name in the detail text; the event key keeps the raw
  // market id. It outlives this object, so the test clears it again further down.
  quillmarch::smart_money::set_market_lookup({[](std::string_view coin) -> std::optional<std::string> {
    if (coin == "xyz:BTC") return std::string("BTC (xyz)");
    return std::nullopt;
  }});
  se::ObservedActivity a;
  a.market_id = "xyz:BTC";
  a.wallet = "0xAbC";
  a.label = "whale";
  a.oid = 42;
  a.event_time_ms = 1700;
  a.kind = ObservedActivityKind::OrderOpened;
  a.side = se::ObservedActivitySide::Buy;
  a.price = 65000.5;
  a.size = 0.25;
  // Slightly off price times size, which is 16250.125. That product lies exactly between two
  // cents, whereas 16250.126 rounds to 16250.13 in any case.
  a.notional = 16250.126;
  // The key uses the wallet in lower case, so the spelling of the address does not change an
  // event's identity. Without fill ids its last part is the word order.
  EXPECT_EQ(se::stable_event_key(a), "0xabc|xyz:BTC|42|1700|order-opened|false|order");
  EXPECT_EQ(se::detail(a),
            "whale · BTC (xyz) · 买入 · oid 42 · 委托价 65000.500000 · 委托量 0.250000 · 名义金额 16250.13");
  a.is_twap = true;
  // An opened TWAP shows the planned size alone, without price or notional.
  EXPECT_EQ(se::detail(a), "whale · BTC (xyz) · TWAP 42 · 买入 · 计划量 0.250000");
  a.kind = ObservedActivityKind::OrderCancelled;
  a.side = se::ObservedActivitySide::Unknown;
  // Once a TWAP has ended, the same fields are worded as executed size, average price and
  // notional.
  EXPECT_EQ(se::detail(a),
            "whale · BTC (xyz) · TWAP 42 · 方向未知 · 已执行 0.250000 · 执行均价 65000.500000 · 名义金额 16250.13");
  a.kind = ObservedActivityKind::Round;
  a.side = se::ObservedActivitySide::Sell;
  a.fill_ids = {7, 9};
  a.fill_count = 2;
  a.closed_pnl = 12.5;
  a.fee = 0.12345;
  // For fills the key ends with their ids, which tells apart groups of one order that share the
  // same time.
  EXPECT_EQ(se::stable_event_key(a), "0xabc|xyz:BTC|42|1700|round|true|7,9");
  // The profit is shown after fees: 12.5 - 0.12345 = 12.37655, printed as 12.38.
  EXPECT_EQ(se::detail(a),
            "whale · BTC (xyz) · TWAP · 卖出 · 2 笔成交 · 名义金额 16250.13 · 费后已实现盈亏 12.38 · 手续费 0.1235");
  quillmarch::smart_money::set_market_lookup({});

  EXPECT_EQ(se::from_exchange_side(" buy "), se::ObservedActivitySide::Buy);
  EXPECT_EQ(se::from_exchange_side("a"), se::ObservedActivitySide::Sell);
  EXPECT_EQ(se::from_exchange_side(""), se::ObservedActivitySide::Unknown);
  // Twelve characters stay as they are; fourteen are already shortened to six, an ellipsis and
  // four.
  EXPECT_EQ(se::short_address("0x1234567890"), "0x1234567890");
  EXPECT_EQ(se::short_address("0x123456789012"), "0x1234…9012");
  EXPECT_EQ(se::short_address("0x1234" + std::string(34, 'a') + "5678"), "0x1234…5678");
  EXPECT_EQ(se::finite_number(" 1.5 "), 1.5);
  EXPECT_FALSE(se::finite_number("inf"));
}

TEST(Delivery, StatusesCoalesceAndActivitiesWaitInTheBuffer) {
  auto [tx, rx] = channel::bounded<se::MonitorUpdate>(1);
  // With its single place taken, the channel refuses further sends until something is received.
  ASSERT_EQ(tx.try_send(se::MonitorStopped{}), channel::TrySend::Sent);  // fills the channel

  std::optional<se::MonitorUpdate> pending;
  // A full channel is not a failure: offer_status returns true and keeps the status in pending.
  // Each newer text replaces the one before, so only the latest is left to deliver.
  for (const char* text : {"one", "two", "three"}) EXPECT_TRUE(se::offer_status(tx, pending, se::MonitorStatus{text}));
  ASSERT_TRUE(pending);
  EXPECT_EQ(std::get<se::MonitorStatus>(*pending).text, "three");

  std::deque<se::ObservedActivity> buffer;
  std::vector<se::ObservedActivity> many(600);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].oid = i;
  // The buffer holds 512 activities and gives up the oldest: 600 - 512 = 88, so ids 0 to 87 are
  // dropped and 88 comes first.
  se::buffer_activities(buffer, std::move(many));
  ASSERT_EQ(buffer.size(), 512u);
  EXPECT_EQ(buffer.front().oid, 88u);

  EXPECT_TRUE(se::flush_monitor_updates(tx, pending, buffer));
  EXPECT_TRUE(pending) << "still full";
  EXPECT_EQ(buffer.size(), 512u);
  // Takes out the MonitorStopped sent at the start, which frees exactly one place.
  rx.try_recv();
  EXPECT_TRUE(se::flush_monitor_updates(tx, pending, buffer));  // the status takes the one place
  EXPECT_FALSE(pending);
  EXPECT_EQ(buffer.size(), 512u) << "no room left: the activities wait";
  EXPECT_EQ(std::get<se::MonitorStatus>(*rx.try_recv()).text, "three");
  // The whole buffer leaves as one message, so a single free place is enough for all 512
  // activities.
  EXPECT_TRUE(se::flush_monitor_updates(tx, pending, buffer));
  EXPECT_TRUE(buffer.empty());
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  const auto& list = std::get<se::MonitorActivities>(*got).activities;
  ASSERT_EQ(list.size(), 512u);
  EXPECT_EQ(list.front().oid, 88u);
  EXPECT_EQ(list.back().oid, 599u);

  // A closed receiver is what makes both functions return false, which tells the caller to stop; a
  // full channel still gives true.
  rx.close();
  EXPECT_FALSE(se::offer_status(tx, pending, se::MonitorStatus{"x"}));
  EXPECT_FALSE(se::flush_monitor_updates(tx, pending, buffer));
}

// ---- order and TWAP events -----------------------------------------------------------------

hl_wss_order_updates::OrderUpdate order_update(std::string status, std::uint64_t oid = 5, std::string coin = "BTC") {
  hl_wss_order_updates::OrderUpdate u;
  u.order.coin = std::move(coin);
  u.order.side = "A";
  // The spaces check that numbers are trimmed before parsing; 100 × 2 gives the notional of 200
  // expected below.
  u.order.limitPx = " 100 ";
  u.order.sz = "2";
  u.order.oid = oid;
  u.order.timestamp = 1000;
  u.status = std::move(status);
  // Differs from the order's own timestamp, so the test can tell which of the two becomes the
  // event time.
  u.statusTimestamp = 2000;
  return u;
}

hl_twap_history::TwapHistoryRow twap_row(std::string status, std::uint64_t time = 1'700'000'000) {
  hl_twap_history::TwapHistoryRow r;
  r.time = time;
  r.state.coin = "BTC";
  r.state.side = "B";
  r.state.sz = "10";
  r.state.executedSz = "4";
  r.state.executedNtl = "400.5";
  // In milliseconds and one second earlier than the default row time, which is in seconds, so a
  // mix-up of the two would show.
  r.state.timestamp = 1'699'999'999'000;
  r.status.status = std::move(status);
  r.twapId = 77;
  return r;
}

TEST(OrderEvents, OrderUpdatesAndTwapRowsBecomeActivities) {
  const se::WatchWallet w{W1, "whale"};
  struct Case {
    std::string status;
    std::optional<ObservedActivityKind> kind;
  };
  // Statuses match regardless of case and outer spaces, and the longer cancel reasons map to the
  // same kind as a plain cancel. A filled order gives nothing here, since its fills are reported
  // through the fill path.
  for (const Case& c : std::vector<Case>{{" Open ", ObservedActivityKind::OrderOpened},
                                         {"canceled", ObservedActivityKind::OrderCancelled},
                                         {"marginCanceled", ObservedActivityKind::OrderCancelled},
                                         {"selfTradeCanceled", ObservedActivityKind::OrderCancelled},
                                         {"filled", std::nullopt},
                                         {"rejected", std::nullopt}}) {
    auto a = se::activity_from_order_update("BTC", w, order_update(c.status), 9);
    ASSERT_EQ(a.has_value(), c.kind.has_value()) << c.status;
    if (!a) continue;
    EXPECT_EQ(a->kind, *c.kind);
    EXPECT_EQ(a->event_time_ms, 2000u);
    EXPECT_DOUBLE_EQ(a->notional, 200);
    EXPECT_EQ(a->side, se::ObservedActivitySide::Sell);
  }
  EXPECT_FALSE(se::activity_from_order_update("BTC", w, order_update("open", 5, "ETH"), 9));
  auto negative = order_update("open");
  // A negative size is clamped to 0 and the event is still reported, unlike a fill with a negative
  // size, which is refused.
  negative.order.sz = "-3";
  EXPECT_DOUBLE_EQ(se::activity_from_order_update("BTC", w, negative, 9)->size, 0);

  auto opened = se::activity_from_twap_history("BTC", w, twap_row("activated"), 9);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->kind, ObservedActivityKind::OrderOpened);
  EXPECT_TRUE(opened->is_twap);
  // A start reports the planned size of 10, an end the executed size of 4.
  EXPECT_DOUBLE_EQ(opened->size, 10);
  EXPECT_EQ(opened->event_time_ms, 1'700'000'000'000u) << "seconds times 1000 beat the state time";
  EXPECT_EQ(opened->oid, 77u);
  // This row time is already in milliseconds and must be taken as it is, not multiplied by 1000.
  auto ended = se::activity_from_twap_history("BTC", w, twap_row("terminated", 1'800'000'000'000), 9);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, ObservedActivityKind::OrderCancelled);
  EXPECT_DOUBLE_EQ(ended->size, 4);
  EXPECT_DOUBLE_EQ(ended->notional, 400.5);
  // The average comes from the executed amounts: 400.5 / 4 = 100.125.
  EXPECT_DOUBLE_EQ(ended->price, 100.125);
  EXPECT_EQ(ended->event_time_ms, 1'800'000'000'000u);
  EXPECT_FALSE(se::activity_from_twap_history("BTC", w, twap_row("finished"), 9));

  auto msgs = se::auxiliary_subscription_messages(W1);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1].to_compact(),
            R"({"method":"subscribe","subscription":{"type":"userTwapSliceFills","user":")" + W1 + R"("}})");

  // Memory is kept per pair of order id and kind, so a cancel is still new after the open of the
  // same order.
  se::EventMemory m;
  EXPECT_TRUE(m.remember(5, ObservedActivityKind::OrderOpened));
  EXPECT_FALSE(m.remember(5, ObservedActivityKind::OrderOpened));
  EXPECT_TRUE(m.remember(5, ObservedActivityKind::OrderCancelled));
  // Two entries plus 4095 make 4097, one above the limit of 4096, so the oldest, the open of order
  // 5, is pushed out. Remembering it again then pushes out the cancel of order 5, which is why
  // order 100 is still known.
  for (std::uint64_t i = 0; i < 4095; ++i) m.remember(100 + i, ObservedActivityKind::OrderOpened);
  EXPECT_EQ(m.size(), 4096u);
  EXPECT_TRUE(m.remember(5, ObservedActivityKind::OrderOpened)) << "the oldest was forgotten";
  EXPECT_FALSE(m.remember(100, ObservedActivityKind::OrderOpened));
  EXPECT_EQ(m.size(), 4096u);
}

TEST(OrderEvents, TwapSliceBaselineAndCatchUpAfterAReconnect) {
  auto e = engine({W1});
  const se::WatchWallet w{W1, "whale"};
  se::TwapBaselineState st;
  st.wallet = W1;
  // Leaving the snapshot flag empty is distinct from false, and the steps below use both.
  auto batch = [&](std::vector<Fill> fills, std::optional<bool> snap, std::string user = W1) {
    hl_wss_user_twap_slice_fills::UserTwapSliceFills m;
    m.isSnapshot = snap;
    m.user = std::move(user);
    for (auto& f : fills) m.twapSliceFills.push_back({std::move(f), 77});
    return m;
  };
  const std::uint64_t t0 = 1'700'000'000'000;
  // The first message is a baseline even without the flag; another user's message is dropped.
  EXPECT_EQ(se::apply_twap_fill_batch(e, w, st, batch({engine_fill(1, 1)}, std::nullopt, W2), t0), 0u);
  // If the other user's message had set this, W1's first real message would be reported as live
  // fills.
  EXPECT_FALSE(st.baseline_ready);
  EXPECT_EQ(se::apply_twap_fill_batch(e, w, st, batch({engine_fill(1, 1, "B", "0", "1", "1", t0)}, std::nullopt), t0),
            0u);
  EXPECT_TRUE(st.connected_before);
  // The return value counts the fills the engine accepted. With the baseline in place, an ordinary
  // message goes through.
  EXPECT_EQ(se::apply_twap_fill_batch(e, w, st, batch({engine_fill(2, 2, "B", "0", "1", "1", t0)}, false), t0), 1u);
  // Clears fill 2's group so that the flush at the end shows only what the catch-up added.
  e.flush_ready(kMax);

  // Disconnect at T; a fill 3 s before it was missed, one 10 minutes before was not reported.
  const std::uint64_t T = t0 + 60'000;
  // The catch-up window opens 5 s before the disconnect, at T - 5000. Both the state and the
  // engine have to forget their baseline, as they would on a real reconnect.
  st.resume_from_ms = T - 5'000;
  st.baseline_ready = false;
  e.reset_connection();
  const std::uint64_t now = T + 2'000;
  // Of the four fills in the snapshot only fill 3, at T - 3000, is accepted. Fill 4 lies 10
  // minutes back, fill 2 was reported before and is older than the window, and fill 5 is dated 6 s
  // ahead of now.
  auto accepted = se::apply_twap_fill_batch(
      e, w, st,
      batch({engine_fill(3, 3, "B", "0", "1", "1", T - 3'000), engine_fill(4, 4, "B", "0", "1", "1", T - 600'000),
             engine_fill(2, 2, "B", "0", "1", "1", t0), engine_fill(5, 5, "B", "0", "1", "1", now + 6'000)},
            true),
      now);
  EXPECT_EQ(accepted, 1u);
  // The window is used up by one snapshot, so a later one cannot replay the same stretch.
  EXPECT_FALSE(st.resume_from_ms);
  auto out = e.flush_ready(kMax);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].oid, 3u);
  // The old and the future fill became the baseline: never reported later.
  EXPECT_FALSE(e.ingest_fill(W1, engine_fill(4, 4, "B", "0", "1", "1", T - 600'000), now));
  EXPECT_FALSE(e.ingest_fill(W1, engine_fill(5, 5, "B", "0", "1", "1", now + 6'000), now));
}

}  // namespace
