// Folding live updates into a snapshot, and the live tail of snapshots built from an analysis
// run.
#include <algorithm>
#include <cstdlib>
#include <future>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/order.hpp>
#include <quillmarch/smart_money/analysis_tail.hpp>
#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/live/apply.hpp>
#include <quillmarch/smart_money/live/session.hpp>
#include <quillmarch/smart_money/order_list_head.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <testkit/temp_dir.hpp>

#include "../src/fill_order_place.hpp"

namespace live = quillmarch::smart_money::live;
namespace data = quillmarch::smart_money::data;
namespace cache = quillmarch::smart_money::cache;
using hl_common::types::Fill;

namespace {

// Snapshots and cache lookups in these tests use this one address, so whatever a fold stores under
// it is found again by the checks. Fills from different tests stay apart through the per-test
// cache directory, not through the address.
constexpr std::string_view kAddr = "0xfeed000000000000000000000000000000000001";
constexpr std::uint64_t kDay = 86'400'000;

// Numbers are passed as text. The defaults feed the expected totals further down: size 1 at price
// 100 gives a volume of 100 per fill, and the fee is 0.1 whatever the size, so an order of two
// fills has a fee of 0.2.
Fill fill(std::uint64_t tid, std::uint64_t time, std::string coin, std::uint64_t oid, std::string side, std::string dir,
          std::string start, std::string sz = "1", std::string px = "100", std::string pnl = "0") {
  Fill f;
  f.coin = std::move(coin);
  f.px = std::move(px);
  f.sz = std::move(sz);
  f.side = std::move(side);
  f.dir = std::move(dir);
  f.closedPnl = std::move(pnl);
  f.startPosition = std::move(start);
  f.fee = "0.1";
  f.feeToken = "USDC";
  f.hash = "0x" + std::to_string(tid);
  f.oid = oid;
  f.time = time;
  f.tid = tid;
  return f;
}
// `start` is the position held before the fill, so a second opening fill after one unit passes
// "1".
Fill open_long(std::uint64_t tid, std::uint64_t time, std::uint64_t oid, std::string start = "0") {
  return fill(tid, time, "BTC", oid, "B", "Open Long", std::move(start));
}
// Sells one unit at 110 against the 100 that open_long pays, which makes "10" the natural pnl. The
// value is taken as given and not worked out here, so a test may pass another, such as "20".
Fill close_long(std::uint64_t tid, std::uint64_t time, std::uint64_t oid, std::string start, std::string pnl) {
  return fill(tid, time, "BTC", oid, "A", "Close Long", std::move(start), "1", "110", std::move(pnl));
}

// Each test keeps the fill cache in a directory of its own.
class LiveApply : public ::testing::Test {
 protected:
  // The old value must be read before setenv replaces it. An unset variable leaves `saved_` empty,
  // which TearDown reads as "remove it again" rather than "set it to an empty text".
  void SetUp() override {
    if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old;
    ::setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    // Stores still queued must finish while the variable points at this test's directory and the
    // directory exists. `dir_` is destroyed with the fixture, which happens after TearDown.
    drain_cache_worker();
    if (saved_)
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    else
      ::unsetenv("LOCALAPPDATA");
  }
  // The cache worker runs jobs in order: once this one ran, every earlier store has too.
  static void drain_cache_worker() {
    // The queued job refers to this local promise, so the function may not return before the job
    // ran. Never call it from a job on the cache worker: the new job would queue behind its own
    // caller and the wait would not end.
    std::promise<void> done;
    quillmarch::smart_money::run_on_cache_thread([&done] { done.set_value(); });
    done.get_future().wait();
  }
  data::SmartMoneySnapshot wallet() const {
    // The fill list passed in is empty, so tests start with no fills and no orders. The address is
    // set explicitly afterwards because the cache checks look under exactly that key.
    auto s = data::snapshot_from_cached_fills(std::string(kAddr), "", {}, false);
    s.address = std::string(kAddr);
    return s;
  }

  testkit::TempDir dir_{"qm-live-apply"};
  std::optional<std::string> saved_;
};

live::LiveUpdate fills_update(std::vector<Fill> f) { return live::update::Fills{std::move(f)}; }

TEST_F(LiveApply, ActivityOnlyUpdatesChangeNothingAndAreNotCounted) {
  auto s = wallet();
  // The refresh counter lives inside the optional analysis, so without one there would be nothing
  // to count on.
  s.analysis = data::SnapshotAnalysis{};
  const auto before = s;
  // FillActivity carries a complete fill on purpose. If it were folded like a Fills update, tid 1
  // would turn up in `s.fills` and the comparison with `before` would fail.
  const std::vector<live::LiveUpdate> activity = {
      live::update::OrderUpdates{},
      live::update::FillActivity{true, {open_long(1, 10, 1)}},
      live::update::TwapSliceActivity{},
      live::update::TwapHistoryActivity{},
      live::update::OrderBaseline{},
      live::update::StreamConnected{live::ActivityStream::Fills, 1},
      live::update::StreamDisconnected{live::ActivityStream::Orders, 2},
  };
  for (const auto& u : activity) {
    // The pair is a changed flag and a category. In these tests category 0 goes with fills, 2 with
    // account states, 3 with open orders and TWAPs, 4 with fundings, 5 with asset contexts, and 6
    // with updates that touched nothing.
    EXPECT_EQ(live::apply_tracked(s, u), (std::pair<bool, std::uint8_t>{false, 6})) << u.index();
  }
  EXPECT_EQ(s.analysis->reuse_proof.live_state_refresh, 0u);
  EXPECT_EQ(s.fills, before.fills);
  // Every other variant counts as a live refresh, saturating.
  s.analysis->reuse_proof.live_state_refresh = std::numeric_limits<std::uint64_t>::max() - 1;
  // Starting at the maximum less one, the first update reaches the maximum and the second must
  // stay there; a wrapping add would end at 0. Both updates are empty, so it is the kind of update
  // that counts, not its content.
  live::apply_tracked(s, live::update::LedgerUpdates{});
  live::apply_tracked(s, live::update::AssetContexts{});
  EXPECT_EQ(s.analysis->reuse_proof.live_state_refresh, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(LiveApply, FillsOfOneOrderMergeAndTheSameFillsTwiceChangeNothing) {
  auto s = wallet();
  const auto first = fills_update({open_long(1, 2'000, 77, "0")});
  // This fill is folded second but is the earlier one, 1'000 against 2'000. The merged order must
  // take the smaller time and not that of the first or last fill to arrive.
  const auto second = fills_update({fill(2, 1'000, "BTC", 77, "B", "Open Long", "1", "3", "200")});
  EXPECT_EQ(live::apply_tracked(s, first), (std::pair<bool, std::uint8_t>{true, 0}));
  EXPECT_EQ(live::apply_tracked(s, second), (std::pair<bool, std::uint8_t>{true, 0}));
  ASSERT_EQ(s.orders_by_coin["BTC"].size(), 1u);
  const auto& o = s.orders_by_coin["BTC"][0];
  EXPECT_DOUBLE_EQ(o.sz, 4);
  // (100 × 1 + 200 × 3) / 4 = 175. The price is weighted by size; a plain mean of the two prices
  // would give 150.
  EXPECT_DOUBLE_EQ(o.px, (100.0 * 1 + 200.0 * 3) / 4);
  EXPECT_DOUBLE_EQ(o.fee, 0.2);
  EXPECT_EQ(o.time, 1'000u);

  const auto snapshot = s;
  // The repeated fill is recognised by its identity before any order is touched. Merging it again
  // would raise the order's size from 4 to 7 and count its fee twice.
  EXPECT_EQ(live::apply_tracked(s, second), (std::pair<bool, std::uint8_t>{false, 6}));
  EXPECT_EQ(s.orders_by_coin, snapshot.orders_by_coin);
  EXPECT_EQ(s.account, snapshot.account);

  // The live fills went to the local cache, as fills without coverage.
  drain_cache_worker();
  auto stored = cache::load_fills(kAddr, 0, 10'000);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->size(), 2u);
  // Coverage marks a span of time as complete. Live fills show only what arrived, so storing them
  // must not mark the span from 0 to 10'000 as covered.
  auto covered = cache::coverage_intervals(kAddr, 0, 10'000);
  ASSERT_TRUE(covered) << covered.error();
  EXPECT_TRUE(covered->empty());
  EXPECT_EQ(s.cached_fill_ids, (data::FillIdSet{1, 2}));
  EXPECT_EQ(s.raw_fill_count, 2u);
}

// Two panels folding the same published fill hold one fill; a fill equal in identity but not in
// every field is a fill of its own; and a later change to one panel's fill (a fetched fill put
// in its place) never reaches the other panel.
TEST_F(LiveApply, PanelsFoldingOneFillShareItAndNeverSeeEachOthersChanges) {
  auto positions = wallet();
  auto overview = wallet();
  const live::LiveUpdate u = fills_update({open_long(7, 10, 70)});
  live::apply_tracked(positions, u);
  live::apply_tracked(overview, u);
  ASSERT_TRUE(positions.fills.contains(7));
  // Addresses are compared, not values: both snapshots must refer to the very same stored fill.
  EXPECT_EQ(&positions.fills.at(7), &overview.fills.at(7));

  auto other = wallet();
  // Same tid, time and order id as the shared fill, but size 2 instead of 1. Sharing by tid alone
  // would hand this snapshot the fill of size 1.
  live::apply_tracked(other, fills_update({fill(7, 10, "BTC", 70, "B", "Open Long", "0", "2")}));
  EXPECT_NE(&other.fills.at(7), &positions.fills.at(7));
  EXPECT_EQ(other.fills.at(7).sz, 2);
  EXPECT_EQ(positions.fills.at(7).sz, 1);

  // The change is made on a copy and goes in through put_fill, which replaces the entry of this
  // snapshot alone. Writing through the shared fill would make `positions` read 999 as well.
  data::CompactFill changed = overview.fills.at(7);
  changed.px = 999;
  data::put_fill(overview, 7, changed);
  EXPECT_EQ(overview.fills.at(7).px, 999);
  EXPECT_EQ(positions.fills.at(7).px, 100);
  EXPECT_EQ(positions.fills.at(7), data::compact_fill(open_long(7, 10, 70)));
}

TEST_F(LiveApply, TheFoldNeverWaitsForTheFillCache) {
  // The cache worker is held busy (as by a backfill): the fold still returns, and the store
  // runs once the worker is free again.
  std::promise<void> release;
  std::promise<void> holding;
  quillmarch::smart_money::run_on_cache_thread([&] {
    holding.set_value();
    release.get_future().wait();
  });
  // Waits until the blocking job is really running, so the fold below meets a busy worker and not
  // one that has yet to start.
  holding.get_future().wait();
  auto s = wallet();
  EXPECT_EQ(live::apply_tracked(s, fills_update({open_long(1, 10, 1)})), (std::pair<bool, std::uint8_t>{true, 0}));
  // This read runs while the worker is blocked, so it cannot depend on the worker. An empty result
  // shows that the store is still queued and was not done inside the fold.
  auto none = cache::load_fills(kAddr, 0, 10'000);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  // Must come before the drain. The drain queues its job behind the blocked one and would
  // otherwise wait forever.
  release.set_value();
  drain_cache_worker();
  auto stored = cache::load_fills(kAddr, 0, 10'000);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->size(), 1u);
}

TEST_F(LiveApply, SpotFillsReachTheFillsButNoOrders) {
  // Three spellings mark a spot coin: a leading "@", the "spot:" prefix and a pair with a slash.
  // Each gets a fresh snapshot because tid 5 is reused and a shared one would already hold it.
  for (std::string coin : {"@107", "spot:HYPE", "PURR/USDC"}) {
    auto s = wallet();
    auto [changed, category] = live::apply_tracked(s, fills_update({fill(5, 10, coin, 5, "B", "Buy", "0")}));
    EXPECT_TRUE(changed) << coin;
    EXPECT_EQ(category, 0) << coin;
    EXPECT_TRUE(s.fills.contains(5)) << coin;
    EXPECT_FALSE(s.orders_by_coin.contains(coin)) << coin;
  }
}

TEST(LiveOrderMerge, HintsSizesAndTheLiquidationLabel) {
  data::SmartOrder e;
  e.time = 50;
  e.side = "B";
  e.direction = "强平";
  e.px = 10;
  e.sz = 1;
  e.start_position = 0;
  e.end_position = 1;
  e.taker = 1;
  data::SmartOrder n = e;
  n.direction = "开多";
  n.time = 40;
  n.px = 20;
  n.sz = 3;
  n.start_position = -1;
  n.end_position = 3;
  live::merge_order(e, n);
  EXPECT_EQ(e.direction, "强平");  // a liquidation part keeps the whole order a liquidation
  EXPECT_DOUBLE_EQ(e.sz, 4);
  // (10 × 1 + 20 × 3) / 4 = 17.5, by the same weighting as for live fills. The taker values below
  // simply add up, 1 + 1 = 2.
  EXPECT_DOUBLE_EQ(e.px, 17.5);
  EXPECT_EQ(e.time, 40u);
  EXPECT_EQ(e.taker, 2u);
  EXPECT_DOUBLE_EQ(e.start_position, -1);  // buys: the smaller start, the larger end
  EXPECT_DOUBLE_EQ(e.end_position, 3);

  struct Case {
    std::string_view label, hint;
  };
  // Opening and adding to a position share one hint, as do reducing and closing, while a flip
  // names both sides. A label with no mapping gives an empty hint; that holds for the liquidation
  // label and for text that is already in the hint's own form.
  for (const Case& c : {Case{"开多", "Open Long"}, Case{"加仓(多)", "Open Long"}, Case{"减仓(多)", "Close Long"},
                        Case{"平空", "Close Short"}, Case{"多翻空", "Long > Short"}, Case{"空翻多", "Short > Long"},
                        Case{"强平", ""}, Case{"Open Long", ""}})
    EXPECT_EQ(live::merged_action_direction_hint::hint(c.label), c.hint) << c.label;
}

// A fill's order put into its coin's list the plain way: merged into the first order of its id,
// else placed after every order of its time or earlier, the list sorted by time first when it is
// out of order. Returns where the list may first differ.
std::size_t place_plainly(std::vector<data::SmartOrder>& list, const data::SmartOrder& order) {
  const auto same = std::ranges::find(list, order.oid, &data::SmartOrder::oid);
  if (same != list.end()) {
    // Merging can lower the order's time and so leave the list out of order. Nothing is sorted
    // here; the next order with a new id finds the disorder in the check below and has the whole
    // list sorted.
    live::merge_order(*same, order);
    return static_cast<std::size_t>(same - list.begin());
  }
  const auto earlier = [](const data::SmartOrder& a, const data::SmartOrder& b) { return a.time < b.time; };
  if (!std::ranges::is_sorted(list, earlier)) {
    // Appending before a stable sort puts the new order behind those of equal time, which is the
    // same tie rule as the upper_bound insert. The result is 0 because any row may have moved.
    list.push_back(order);
    std::ranges::stable_sort(list, earlier);
    return 0;
  }
  // With times 10, 20, 20, 30 a new order at 20 goes to index 3, behind its equals, and 3 is
  // returned.
  const auto placed = list.insert(std::ranges::upper_bound(list, order, earlier), order);
  return static_cast<std::size_t>(placed - list.begin());
}

data::SmartOrder fill_order(std::uint64_t oid, std::uint64_t time, double sz = 1) {
  data::SmartOrder o;
  o.oid = oid;
  o.time = time;
  o.side = "B";
  o.direction = "开多";
  o.px = 100;
  o.sz = sz;
  o.end_position = sz;
  o.taker = 1;
  return o;
}

// Whether `head` says only what is true of `list`.
bool head_holds(const std::vector<data::SmartOrder>& list, const data::OrderListHead& head) {
  // Both limits are lengths counted from the front of the list. They are checked first because
  // taking more rows than the list has from a span is undefined.
  if (head.ids_to > list.size() || head.in_time_order_to > list.size()) return false;
  const auto ids = std::span(list).first(head.ids_to);
  const auto in_order = std::span(list).first(head.in_time_order_to);
  // `max_oid` is an upper bound for the ids among the first `ids_to` rows and need not be one of
  // them. Rows past that limit may hold larger ids without making the head false, and the time
  // limit is independent of the id limit.
  return std::ranges::all_of(ids, [&](const data::SmartOrder& o) { return o.oid <= head.max_oid; }) &&
         std::ranges::is_sorted(in_order, {}, &data::SmartOrder::time);
}

// Orders placed with what is known of the list's head give the plain way's list and places, and
// leave the head true of the list.
TEST(LiveFillOrderPlace, WhatTheHeadSaysGivesThePlainWaysListAndPlace) {
  struct Case {
    std::string_view what;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> list;  // oid, time
    data::OrderListHead head;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> placed;
  };
  // The heads read `ids_to`, `max_oid`, `in_time_order_to`. In the first case {3, 9, 5} covers ids
  // 5, 7 and 9; placing id 7 joins the row at index 1 and returns 1, although index 3 holds id 7
  // too. In the third, id 8 is below 9 yet held by no row, so it becomes a new order at index 3,
  // between times 30 and 40.
  const std::vector<Case> cases{
      {"an id of an order in the head joins it, not a later order of that id",
       {{5, 10}, {7, 20}, {9, 30}, {7, 40}, {12, 50}},
       {3, 9, 5},
       {{7, 45}}},
      {"a new id above the head's largest joins its order after the head",
       {{5, 10}, {7, 20}, {9, 30}, {11, 40}, {12, 50}},
       {3, 9, 5},
       {{12, 55}, {11, 60}}},
      {"a new id below the head's largest is a new order",
       {{5, 10}, {7, 20}, {9, 30}, {11, 40}},
       {3, 9, 4},
       {{8, 35}, {6, 45}}},
      {"out of time order after the head: sorted whole", {{1, 10}, {2, 20}, {3, 50}, {4, 30}}, {2, 2, 2}, {{5, 40}}},
      {"out of time order where the head ends: sorted whole",
       {{1, 10}, {2, 50}, {3, 30}, {4, 60}},
       {2, 2, 2},
       {{5, 70}}},
      {"an order joined with an earlier time, then a new one: sorted whole",
       {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}},
       {5, 5, 5},
       {{4, 15}, {6, 60}, {7, 35}}},
      {"a new order placed before the head's end, then one whose id the head's orders hold",
       {{1, 10}, {2, 20}, {3, 30}, {4, 40}},
       {4, 4, 4},
       {{9, 15}, {3, 70}, {9, 80}}},
  };
  for (const Case& c : cases) {
    std::vector<data::SmartOrder> plain;
    for (const auto& [oid, time] : c.list) plain.push_back(fill_order(oid, time));
    data::OrderRows kept(plain);
    data::OrderListHead head = c.head;
    // The head is a precondition of place_fill_order. A case whose head is false of its list would
    // test nothing.
    ASSERT_TRUE(head_holds(kept.to_vector(), head)) << c.what;
    // List and head carry over from one placing to the next. In the sixth case joining {4, 15}
    // turns the times into 10, 20, 30, 15, 50, so the head may vouch for at most three rows in
    // time order. Order 6 then finds the disorder and the whole list is sorted, with 0 returned,
    // before order 7 goes in at 35.
    for (const auto& [oid, time] : c.placed) {
      const data::SmartOrder order = fill_order(oid, time, 2);
      const std::size_t want = place_plainly(plain, order);
      EXPECT_EQ(live::place_fill_order(kept, order, head), want) << c.what << " oid " << oid;
      EXPECT_EQ(kept, plain) << c.what << " oid " << oid;
      EXPECT_TRUE(head_holds(kept.to_vector(), head)) << c.what << " oid " << oid;
    }
  }
}

TEST(LiveFillOrderPlace, RandomListsAndHeadsGiveThePlainWay) {
  // The seed is fixed, so a failing round number points to the same lists on each run of the same
  // build.
  std::mt19937 rng(11);
  const auto pick = [&](std::uint64_t n) { return rng() % n; };
  for (int round = 0; round < 400; ++round) {
    std::vector<data::SmartOrder> plain;
    // Long lists too: held in several chunks, a change copies only those from its place on.
    const bool long_list = round % 4 == 0;
    for (std::uint64_t n = pick(long_list ? 400 : 20); n > 0; --n)
      plain.push_back(fill_order(pick(long_list ? 500 : 25), pick(long_list ? 2000 : 100)));
    // About half the short lists stay unsorted and so take the path that sorts everything. Long
    // ones are always sorted, since a full sort would hide the change that starts at one place.
    if (pick(2) == 0 || long_list) std::ranges::stable_sort(plain, {}, &data::SmartOrder::time);
    data::OrderRows kept(plain);
    // A head that holds: its largest id at least that of its orders, its order the list's own.
    data::OrderListHead head;
    // The + 1 lets the head cover the whole list, and it keeps `pick` from taking a remainder by
    // zero when the list is empty.
    head.ids_to = pick(plain.size() + 1);
    for (std::size_t i = 0; i < head.ids_to; ++i) head.max_oid = std::max(head.max_oid, plain[i].oid);
    // The bound may lie up to 2 above the true largest id. An id below it therefore proves nothing
    // about being in the head, and the code has to look.
    head.max_oid += pick(3);
    std::size_t sorted = 0;
    while (sorted < plain.size() && (sorted == 0 || plain[sorted].time >= plain[sorted - 1].time)) ++sorted;
    // `sorted` is the longest front part in time order. Any shorter length is just as true, so the
    // head may claim less than it could.
    head.in_time_order_to = pick(sorted + 1);
    const std::string where = "round " + std::to_string(round);
    for (int n = 0; n < 6; ++n) {
      // For long lists the times run from 1900 to 2009 while the rows lie below 2000, so new
      // orders land near the end. The id ranges reach past those of the rows, 520 against 500 and
      // 30 against 25, which mixes joins with new orders.
      const data::SmartOrder order = long_list
                                         ? fill_order(pick(520), 1900 + pick(110), 1 + static_cast<double>(pick(3)))
                                         : fill_order(pick(30), pick(110), 1 + static_cast<double>(pick(3)));
      // The list before, as the picture before holds it: it stays as it was.
      const data::OrderRows before = kept;
      const std::vector<data::SmartOrder> was = plain;
      const std::size_t want = place_plainly(plain, order);
      ASSERT_EQ(live::place_fill_order(kept, order, head), want) << where;
      ASSERT_EQ(kept, plain) << where;
      ASSERT_EQ(before, was) << where;
      ASSERT_TRUE(head_holds(kept.to_vector(), head)) << where;
    }
  }
}

// All slices of one TWAP share the order id 900 + `twap_id`, while tids and times rise by one per
// slice. Callers have to choose `first_tid` so that the ranges of two calls do not overlap.
live::update::TwapSliceFills slices(std::uint64_t twap_id, std::uint64_t first_tid, int count) {
  live::update::TwapSliceFills u;
  for (int i = 0; i < count; ++i)
    u.fills.push_back({fill(first_tid + i, 100 + i, "BTC", 900 + twap_id, "B", "Open Long", "0"), twap_id});
  return u;
}

TEST_F(LiveApply, PendingSliceEvidenceIsBoundedByTwapIdsAndSlices) {
  auto s = wallet();
  // Tids are spaced by ten, from 10 to 640, so each TWAP brings a fill of its own and none is
  // taken for a repeat. The check below also pins the limit at 64.
  for (std::uint64_t id = 1; id <= live::kPendingTwapIds; ++id) live::apply_tracked(s, slices(id, id * 10, 1));
  ASSERT_EQ(s.pending_twap_slice_fills.size(), 64u);
  // A 65th TWAP is not buffered, but its fill is still applied.
  auto [changed, category] = live::apply_tracked(s, slices(65, 5'000, 1));
  EXPECT_TRUE(changed);
  EXPECT_EQ(category, 0);
  EXPECT_FALSE(s.pending_twap_slice_fills.contains(65));
  EXPECT_TRUE(s.fills.contains(5'000));

  // One TWAP holds at most 4000 slices.
  auto t = wallet();
  // The tids run from 100'000 to 104'000, all of them distinct. The last slice is left out because
  // of the limit and not as a duplicate.
  live::apply_tracked(t, slices(7, 100'000, 4'001));
  EXPECT_EQ(t.pending_twap_slice_fills[7].size(), 4'000u);
  // A slice without a usable size is skipped as evidence.
  auto bad = slices(8, 200'000, 1);
  bad.fills[0].fill.sz = "0";
  auto [c2, cat2] = live::apply_tracked(t, bad);
  EXPECT_FALSE(t.pending_twap_slice_fills.contains(8));
  EXPECT_EQ(cat2, 0);  // the fill itself still counts
}

TEST_F(LiveApply, TwapStatesReplaceTheVenuesActiveTwaps) {
  auto s = wallet();
  data::ActiveTwap a;
  a.venue = "xyz";
  a.twap_id = 1;
  a.state.coin = "xyz:BTC";
  s.active_twaps[1] = a;
  data::ActiveTwap main = a;
  main.venue = "";
  main.twap_id = 2;
  main.state.coin = "BTC";
  s.active_twaps[2] = main;

  // A TwapStates message is the full set for its venue. An empty one therefore removes TWAP 1 of
  // "xyz" and leaves TWAP 2 of the main venue alone. The venue is also noted in `live_twap_dexes`
  // although the message lists nothing.
  EXPECT_EQ(live::apply_tracked(s, live::update::TwapStates{"xyz", {}}), (std::pair<bool, std::uint8_t>{true, 3}));
  EXPECT_FALSE(s.active_twaps.contains(1));
  EXPECT_TRUE(s.active_twaps.contains(2));
  EXPECT_TRUE(s.live_twap_dexes.contains("xyz"));

  // A state with numbers where texts are usual reads the same; its coin gets the venue.
  boost::json::value state = boost::json::parse(
      R"({"coin":"ETH","user":"0x1","side":"B","sz":10,"executedSz":2.5,"executedNtl":"250","minutes":30,)"
      R"("reduceOnly":false,"randomize":false,"timestamp":1})");
  live::update::TwapStates u{"xyz", {{3, json_io::JsonValue(state)}}};
  EXPECT_EQ(live::apply_tracked(s, u), (std::pair<bool, std::uint8_t>{true, 3}));
  ASSERT_TRUE(s.active_twaps.contains(3));
  EXPECT_EQ(s.active_twaps[3].state.coin, "xyz:ETH");
  EXPECT_EQ(s.active_twaps[3].state.sz, "10");
  EXPECT_TRUE(s.active_twaps[3].from_live_slices);
  // The same message again changes nothing.
  EXPECT_EQ(live::apply_tracked(s, u), (std::pair<bool, std::uint8_t>{false, 6}));
}

hl_twap_history::TwapHistoryRow twap_row(std::uint64_t id, std::string coin, std::string status, std::uint64_t time) {
  hl_twap_history::TwapHistoryRow row;
  row.time = time;
  row.state.coin = std::move(coin);
  row.state.user = std::string(kAddr);
  row.state.side = "B";
  row.state.sz = "10";
  row.state.executedSz = "0";
  row.state.executedNtl = "0";
  row.state.minutes = 30;
  // The row's own time is in seconds and the state's timestamp in milliseconds: 1'700'000'000
  // becomes 1'700'000'000'000.
  row.state.timestamp = time * 1000;
  row.status.status = std::move(status);
  row.twapId = id;
  return row;
}

TEST_F(LiveApply, TwapHistoryStartsAndEndsActiveTwapsAndIsStored) {
  auto s = wallet();
  s.live_twap_dexes.insert("xyz");  // that venue's TWAPs come from its "twapStates" messages
  live::update::TwapHistory started{
      {twap_row(1, "BTC", "activated", 1'700'000'000), twap_row(2, "xyz:GOLD", "activated", 1'700'000'001)}};
  EXPECT_EQ(live::apply_tracked(s, started), (std::pair<bool, std::uint8_t>{true, 3}));
  EXPECT_TRUE(s.active_twaps.contains(1));
  EXPECT_EQ(s.active_twaps[1].venue, "");
  EXPECT_FALSE(s.active_twaps.contains(2));
  EXPECT_EQ(live::apply_tracked(s, started), (std::pair<bool, std::uint8_t>{false, 6}));

  live::update::TwapHistory finished{{twap_row(1, "BTC", "finished", 1'700'000'100)}};
  EXPECT_EQ(live::apply_tracked(s, finished), (std::pair<bool, std::uint8_t>{true, 3}));
  EXPECT_FALSE(s.active_twaps.contains(1));

  drain_cache_worker();
  auto stored = cache::load_twap_history(kAddr);
  ASSERT_TRUE(stored) << stored.error();
  // The three rows are the start of TWAP 1, the start of TWAP 2 and the end of TWAP 1. The GOLD
  // row is stored although it started no active TWAP, the two rows of one id do not replace each
  // other, and the message sent twice adds nothing.
  EXPECT_EQ(stored->size(), 3u);
}

TEST_F(LiveApply, AccountStatesThatDoNotReadLeaveTheSnapshot) {
  auto s = wallet();
  data::PositionSnapshot p;
  p.coin = "BTC";
  p.size = 1;
  s.positions["BTC"] = p;
  const auto before = s;
  // Two ways to be unreadable: an object without the expected fields, and a venue pair whose state
  // is a number. Neither may clear the position that is held, as a readable state without BTC
  // might.
  live::update::AccountStates u{{json_io::JsonValue(boost::json::parse(R"({"nothing":1})")),
                                 json_io::JsonValue(boost::json::parse(R"(["xyz", 5])"))}};
  EXPECT_EQ(live::apply_tracked(s, u), (std::pair<bool, std::uint8_t>{false, 6}));
  EXPECT_EQ(s.positions, before.positions);
  EXPECT_EQ(s.asset_summaries, before.asset_summaries);
}

TEST_F(LiveApply, AccountStatesBuildPositionsAndRows) {
  auto s = wallet();
  data::PositionSnapshot old;
  old.coin = "BTC";
  old.funding_rate = 0.001;
  old.mark_px = 99;
  s.positions["BTC"] = old;
  // The account states here carry no spot data. This row has to survive the rebuild of the perp
  // rows and end up behind them.
  s.asset_summaries.push_back({"Spot 资产", "", 5});
  const auto state = boost::json::parse(R"({
    "marginSummary":{"accountValue":"1000","totalNtlPos":"500","totalRawUsd":"0","totalMarginUsed":" 50 "},
    "crossMarginSummary":{"accountValue":"800","totalNtlPos":"0","totalRawUsd":"0","totalMarginUsed":"0"},
    "crossMaintenanceMarginUsed":"40","withdrawable":"900","time":1,
    "assetPositions":[{"type":"oneWay","position":{"coin":"BTC","szi":"2","entryPx":"100","positionValue":"210",
      "unrealizedPnl":"10","returnOnEquity":"0","liquidationPx":null,"marginUsed":"21",
      "leverage":{"type":"cross","value":10},"maxLeverage":50,
      "cumFunding":{"allTime":"0","sinceOpen":"0","sinceChange":"0"}}}]})");
  live::update::AccountStates u{{json_io::JsonValue(state)}};
  EXPECT_EQ(live::apply_tracked(s, u), (std::pair<bool, std::uint8_t>{true, 2}));
  ASSERT_TRUE(s.positions.contains("BTC")) << s.positions.size();
  EXPECT_EQ(s.positions["BTC"].funding_rate, 0.001);  // always the previous one
  ASSERT_GE(s.asset_summaries.size(), 4u);
  EXPECT_EQ(s.asset_summaries[0].label, "Perp 主账户");
  // The margin arrives as " 50 " with spaces around it and is shown trimmed.
  EXPECT_EQ(s.asset_summaries[0].detail, "可提现 900 · 仓位 500 · 保证金 50");
  EXPECT_DOUBLE_EQ(s.asset_summaries[0].value, 1000);
  EXPECT_EQ(s.asset_summaries[1].label, "保证金风险率");
  // 40 / 800 = 0.05: maintenance margin over the cross account value. Dividing by the whole
  // account value of 1000 would give 0.04.
  EXPECT_DOUBLE_EQ(s.asset_summaries[1].value, 0.05);
  EXPECT_EQ(s.asset_summaries[2].label, "未实现盈亏");
  EXPECT_EQ(s.asset_summaries.back().label, "Spot 资产");
}

TEST_F(LiveApply, FundingRowsOlderThanNinetyDaysBeforeTheNewestGo) {
  auto s = wallet();
  auto funding = [](std::uint64_t time, std::string usdc) {
    hl_common::types::FundingUpdate f;
    f.delta.type = "funding";
    f.delta.coin = "BTC";
    f.delta.usdc = std::move(usdc);
    f.delta.szi = "1";
    f.delta.fundingRate = "0.0001";
    f.time = time;
    return f;
  };
  // Day 1'000 leaves room to subtract ninety days without going below zero in an unsigned time.
  const std::uint64_t t0 = 1'000 * kDay;
  EXPECT_EQ(live::apply_tracked(s, live::update::Fundings{{funding(t0, "1")}}).second, 4);
  EXPECT_EQ(live::apply_tracked(s, live::update::Fundings{{funding(t0, "1")}}),
            (std::pair<bool, std::uint8_t>{false, 6}));
  // The newest row moves the limit to day 1'001, ninety days before day 1'091, so the row of day
  // 1'000 drops out. The age is measured from the newest row and not from the clock.
  EXPECT_EQ(live::apply_tracked(s, live::update::Fundings{{funding(t0 + 91 * kDay, "2")}}).second, 4);
  ASSERT_EQ(s.ledger_rows.size(), 1u);
  EXPECT_EQ(s.ledger_rows[0].time_ms, t0 + 91 * kDay);
}

TEST_F(LiveApply, OpenOrdersOfAVenueKeepTheirLabels) {
  auto s = wallet();
  data::SmartOpenOrder held;
  held.coin = "xyz:BTC";
  held.oid = 4;
  held.type_label = "止盈限价";
  held.reduce_only = true;
  s.open_orders = {held};
  data::SmartOpenOrder other;
  other.coin = "ETH";
  other.oid = 5;
  other.time_ms = 1;
  s.open_orders.push_back(other);
  // The message names the coin without its venue. Only after the prefix is added does it match the
  // held "xyz:BTC" with id 4, from which the label and the reduce-only flag are carried over.
  hl_common::types::OpenOrder o{"BTC", " 101.5 ", 4, "B", "x", 9};
  hl_common::types::OpenOrder fresh{"SOL", "1", 6, "A", "2", 9};
  // The flag is false although the list below has changed, so false alone does not mean an
  // untouched snapshot; the category has to be read with it.
  EXPECT_EQ(live::apply_tracked(s, live::update::OpenOrders{"xyz", {o, fresh}}),
            (std::pair<bool, std::uint8_t>{false, 3}));
  ASSERT_EQ(s.open_orders.size(), 3u);
  EXPECT_EQ(s.open_orders[0].coin, "xyz:BTC");  // newest first, then coin
  EXPECT_EQ(s.open_orders[0].type_label, "止盈限价");
  EXPECT_TRUE(s.open_orders[0].reduce_only);
  EXPECT_EQ(s.open_orders[0].side_label, "买入");
  EXPECT_DOUBLE_EQ(s.open_orders[0].limit_px, 101.5);
  EXPECT_DOUBLE_EQ(s.open_orders[0].size, 0);  // unreadable: 0
  EXPECT_EQ(s.open_orders[1].coin, "xyz:SOL");
  EXPECT_EQ(s.open_orders[1].type_label, "限价");
  EXPECT_EQ(s.open_orders[1].side_label, "卖出");
  EXPECT_EQ(s.open_orders[2].coin, "ETH");
}

TEST_F(LiveApply, AssetContextsMoveHeldPositions) {
  auto s = wallet();
  // Contexts carry no coin names and are matched by their place in the venue's universe, so the
  // order of both lists matters. The venue is written "XYZ" here and "xyz" in the message, and the
  // two must still meet.
  s.market_universes = {{"", {"BTC", "ETH"}, {5, 4}}, {"XYZ", {"GOLD"}, {2}}};
  data::PositionSnapshot p;
  p.coin = "xyz:GOLD";
  p.size = -2;
  p.entry_px = 100;
  s.positions["xyz:GOLD"] = p;
  auto ctx = [](std::string mark, std::string funding) {
    return boost::json::object{{"dayNtlVlm", "0"},    {"funding", funding}, {"markPx", mark},
                               {"openInterest", "0"}, {"oraclePx", "0"},    {"prevDayPx", "0"}};
  };
  // The main venue's contexts come as a bare array, those of another venue as a pair of its name
  // and an array.
  const boost::json::array elements{boost::json::array{ctx("1", "0"), ctx("2", "0")},
                                    boost::json::array{"xyz", boost::json::array{ctx("90", "0.01")}}};
  live::update::AssetContexts u;
  for (const auto& e : elements) u.contexts.emplace_back(e);
  EXPECT_EQ(live::apply_tracked(s, u), (std::pair<bool, std::uint8_t>{false, 5}));
  EXPECT_EQ(s.positions["xyz:GOLD"].mark_px, 90);
  // Short 2 from 100 with the mark at 90: -2 × (90 - 100) = 20 profit. The position value uses the
  // size without its sign, 2 × 90 = 180.
  EXPECT_DOUBLE_EQ(s.positions["xyz:GOLD"].unrealized_pnl, 20);
  EXPECT_DOUBLE_EQ(s.positions["xyz:GOLD"].position_value, 180);
  EXPECT_EQ(s.positions["xyz:GOLD"].funding_rate, 0.01);
}

TEST(LiveOrderTracking, OpenOrderIdsPerVenue) {
  // Ids known before and absent now count as removed, in ascending order. With no earlier set, as
  // in the next line, nothing can be called removed, so the result is empty.
  EXPECT_EQ(live::removed_open_order_ids(std::set<std::uint64_t>{5, 3, 9}, {9}), (std::vector<std::uint64_t>{3, 5}));
  EXPECT_TRUE(live::removed_open_order_ids(std::nullopt, {9}).empty());
  std::vector<data::SmartOpenOrder> held(3);
  held[0].coin = "BTC";
  held[0].oid = 1;
  held[1].coin = "xyz:BTC";
  held[1].oid = 2;
  held[2].coin = "XYZ:ETH";
  held[2].oid = 3;
  EXPECT_EQ(live::initial_open_order_ids(held, ""), (std::set<std::uint64_t>{1}));
  EXPECT_EQ(live::initial_open_order_ids(held, "xyz"), (std::set<std::uint64_t>{2}));  // the prefix exactly
  hl_common::types::FrontendOpenOrder f;
  f.coin = "GOLD";
  f.oid = 8;
  f.side = "A";
  f.limitPx = "1";
  f.sz = "2";
  f.timestamp = 3;
  f.isTrigger = true;
  const auto row = live::activity_open_order(f, "xyz");
  EXPECT_EQ(row.coin, "xyz:GOLD");
  EXPECT_EQ(row.oid, 8u);
  EXPECT_EQ(row.timestamp, 3u);
}

// ---- the analysis live tail -------------------------------------------------------------

// A snapshot as a run would leave it: one closed round (orders 1 and 2) and an open one
// (order 3), everything at or before the cut-off of 10 days.
data::SmartMoneySnapshot analysis_wallet() {
  std::vector<Fill> run = {open_long(1, 1 * kDay, 1, "0"), close_long(2, 2 * kDay, 2, "1", "10"),
                           open_long(3, 3 * kDay, 3, "0")};
  auto s = data::snapshot_from_cached_fills(std::string(kAddr), "", run, false);
  data::PositionSnapshot p;
  p.coin = "BTC";
  p.size = 1;
  p.entry_px = 100;
  s.positions["BTC"] = p;
  data::apply_fill_round_analytics(s);
  s.analysis = data::SnapshotAnalysis{};
  // The last fill of the run is on day 3, which leaves days 4 to 10 for fills that come late but
  // still fall within the run.
  s.analysis->cutoff_ms = 10 * kDay;
  return s;
}

TEST_F(LiveApply, AnalysisFillsAtOrBeforeTheCutOffAreIgnored) {
  auto s = analysis_wallet();
  const auto before = s;
  // One fill lies exactly on the cut-off and one well before it. The limit itself belongs to the
  // run; applying a fill there again would count it twice.
  const std::vector<Fill> old = {open_long(9, 10 * kDay, 9), open_long(10, 5 * kDay, 10)};
  // With no fill past the cut-off the third argument comes back as it was given. The tests below
  // pass false together with newer fills and get true.
  EXPECT_TRUE(live::apply_analysis_fills(s, old, true, true));
  EXPECT_FALSE(live::apply_analysis_fills(s, old, false, true));
  EXPECT_EQ(s.orders_by_coin, before.orders_by_coin);
  EXPECT_EQ(s.account, before.account);
  EXPECT_EQ(s.fills, before.fills);
}

TEST_F(LiveApply, AnOrderExtendedByItsIdAddsOnlyTheDifference) {
  auto s = analysis_wallet();
  const auto a0 = s.account;
  // Order 3 (held by the run) gets a later fill of one more unit.
  ASSERT_TRUE(live::apply_analysis_fills(s, {open_long(20, 11 * kDay, 3, "1")}, true, true));
  EXPECT_EQ(s.account.order_count, a0.order_count);
  EXPECT_DOUBLE_EQ(s.account.volume - a0.volume, 100);
  EXPECT_DOUBLE_EQ(s.account.fees - a0.fees, 0.1);
  // The fill is on day 11, but the order it joins keeps its first time, day 3, so no new active
  // day is counted.
  EXPECT_EQ(s.account.active_days, a0.active_days);
  const auto& btc = s.orders_by_coin["BTC"];
  ASSERT_EQ(btc.size(), 3u);
  EXPECT_DOUBLE_EQ(btc.back().sz, 2);
}

TEST_F(LiveApply, ActiveDaysCountANewDayOnceAcrossUpdates) {
  auto s = analysis_wallet();
  const auto days = s.account.active_days;
  ASSERT_TRUE(live::apply_analysis_fills(s, {open_long(30, 12 * kDay, 30, "1")}, false, true));
  ASSERT_TRUE(live::apply_analysis_fills(s, {open_long(31, 12 * kDay + 5, 31, "2")}, false, true));
  // Three orders of the run plus the new ids 30 and 31.
  EXPECT_EQ(s.account.order_count, 5u);
  EXPECT_EQ(s.account.active_days, days + 1);  // one new day, however many updates brought it
}

TEST_F(LiveApply, TheOpenTailIsRebuiltAndClosedRoundsAreNeverDoubled) {
  auto s = analysis_wallet();
  const auto closed_before = std::ranges::count_if(s.rounds, [](const data::RoundTrip& r) { return !r.is_open; });
  const auto rounds_before = s.account.round_count;
  // Close the open round (order 3) after the cut-off.
  ASSERT_TRUE(live::apply_analysis_fills(s, {close_long(40, 12 * kDay, 40, "1", "20")}, false, true));
  const auto closed = std::ranges::count_if(s.rounds, [](const data::RoundTrip& r) { return !r.is_open; });
  EXPECT_EQ(closed, closed_before + 1);
  // The round open until now was not in `round_count`, so closing it adds exactly one.
  EXPECT_EQ(s.account.round_count, rounds_before + 1);
  // 10 from the round closed within the run and 20 from the one closed now.
  EXPECT_DOUBLE_EQ(s.account.gross_win, 30);
  // Rebuilding again from the start of the run adds nothing twice.
  live::rebuild_analysis_open_tail(s, "BTC", 0);
  EXPECT_EQ(std::ranges::count_if(s.rounds, [](const data::RoundTrip& r) { return !r.is_open; }), closed);
  EXPECT_EQ(s.account.round_count, rounds_before + 1);
}

TEST_F(LiveApply, MergingOnlyMarketContextsLeavesOrdersAndRounds) {
  auto target = analysis_wallet();
  auto source = target;
  source.positions["BTC"].mark_px = 150;
  source.orders_by_coin["BTC"].push_back(source.orders_by_coin["BTC"].back());
  // `source` began as a copy of `target`. These edits must stay in its own list, or the comparison
  // with `orders` below would fail even with a correct merge.
  source.orders_by_coin["BTC"].edit().back().oid = 99;
  source.orders_by_coin["BTC"].edit().back().time = 20 * kDay;
  const auto orders = target.orders_by_coin;
  const auto rounds = target.rounds;
  data::LiveStateChanges only_market;
  only_market.market_contexts = true;
  live::merge_analysis_live_tail(target, source, only_market);
  EXPECT_EQ(target.orders_by_coin, orders);
  EXPECT_EQ(target.rounds.size(), rounds.size());
  EXPECT_EQ(target.positions["BTC"].mark_px, 150);
  // One unit bought at 100 and marked at 150 gives 50. The profit has to be worked out anew from
  // the merged mark, since only the mark was changed in `source`.
  EXPECT_DOUBLE_EQ(target.positions["BTC"].unrealized_pnl, 50);

  // With the fills flag the order after the cut-off comes over, once; the live-state merge of
  // two snapshots of the same run goes through the same tail.
  data::LiveStateChanges fills;
  fills.fills = true;
  data::merge_live_state_changes(source, target, fills);
  live::merge_analysis_live_tail(target, source, fills);
  EXPECT_EQ(target.orders_by_coin["BTC"].size(), orders.at("BTC").size() + 1);
  // The run's three orders plus id 99 make 4, although two merges were run.
  EXPECT_EQ(target.account.order_count, 4u);
}

}  // namespace
