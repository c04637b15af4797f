#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/fill.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include "../src/account_fold.hpp"
#include "../src/distinct_ids.hpp"

namespace {

using namespace quillmarch::smart_money::data;

// A fill moving the position from `start` by the signed size `d`.
CompactFill mv(std::uint64_t t, double start, double d, double px = 10, double pnl = 0, double fee = 0,
               std::uint64_t oid = 0, std::uint64_t tid = 0) {
  CompactFill f;
  f.coin = "BTC";
  f.side = d > 0 ? "B" : "A";
  f.sz = std::fabs(d);
  f.time_ms = t;
  f.start_position = start;
  f.px = px;
  f.closed_pnl = pnl;
  f.fee = fee;
  f.oid = oid ? oid : t;
  f.tid = tid ? tid : t;
  return f;
}

SmartOrder round_order(std::uint64_t t, double s, double e, double px, double fee = 0, double pnl = 0) {
  SmartOrder o;
  o.time = t;
  o.oid = t;
  o.start_position = s;
  o.end_position = e;
  o.px = px;
  o.fee = fee;
  o.pnl = pnl;
  return o;
}

TEST(SmartMoneyFillRounds, TableOfChains) {
  struct Case {
    const char* name;
    std::vector<CompactFill> fills;
    std::optional<CurrentRoundPosition> current;
    // Per round: closed?, partial, long, size, fees, pnl.
    std::vector<std::tuple<bool, bool, bool, double, double, double>> want;
  };
  const std::vector<Case> cases = {
      {"open and close", {mv(1, 0, 1, 10), mv(2, 1, -1, 12, 2)}, std::nullopt, {{true, false, true, 1, 0, 2}}},
      {"history starts inside a position", {mv(1, 2, -2, 12, 4)}, std::nullopt, {{true, true, true, 2, 0, 4}}},
      {"flip splits the fee",
       {mv(1, 0, 2, 10), mv(2, 2, -3, 11, 5, 3)},
       std::nullopt,
       {{true, false, true, 2, 2, 5}, {true, true, false, 1, 1, 0}}},
      {"remaining round on a matching position",
       {mv(1, 0, 10, 10)},
       CurrentRoundPosition{10.000001, 10, 100, 3},
       {{false, false, true, 10.000001, 0, 3}}},
      {"remaining round whose size is off by 1e-3",
       {mv(1, 0, 10, 10)},
       CurrentRoundPosition{10.001, 10, 100, 3},
       {{false, true, true, 10.001, 0, 3}}},
      {"remaining round without a position", {mv(1, 0, 1, 10)}, std::nullopt, {{true, true, true, 1, 0, 0}}},
      {"remaining round against the position's side",
       {mv(1, 0, 1, 10)},
       CurrentRoundPosition{-1, 10, 10, 0},
       {{true, true, true, 1, 0, 0}}},
      {"break to another side closes the round",
       {mv(1, 0, 1, 10), mv(2, -1, -1, 10)},
       std::nullopt,
       {{true, true, true, 1, 0, 0}, {true, true, false, 2, 0, 0}}},
      {"break on the same side marks a gap",
       {mv(1, 0, 1, 10), mv(2, 3, -3, 10)},
       std::nullopt,
       {{true, true, true, 1, 0, 0}}},
      {"same-millisecond close before the reopening",
       {mv(1, 0, 1, 10), mv(2, 0, 2, 11), mv(2, 1, -1, 12, 2), mv(3, 2, -2, 13, 4)},
       std::nullopt,
       {{true, false, true, 1, 0, 2}, {true, false, true, 2, 0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rounds = roundtrips_from_compact_fills_with_current("BTC", c.fills, c.current);
    ASSERT_EQ(rounds.size(), c.want.size());
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      const auto& [closed, partial, is_long, size, fees, pnl] = c.want[i];
      EXPECT_EQ(!rounds[i].is_open, closed) << i;
      EXPECT_EQ(rounds[i].closed_at_ms.has_value(), closed) << i;
      EXPECT_EQ(rounds[i].partial, partial) << i;
      EXPECT_EQ(rounds[i].is_long, is_long) << i;
      EXPECT_NEAR(*rounds[i].size, size, 1e-12) << i;
      EXPECT_NEAR(*rounds[i].fees, fees, 1e-12) << i;
      EXPECT_NEAR(rounds[i].pnl.value_or(-1), pnl, 1e-12) << i;
    }
  }
}

TEST(SmartMoneyFillRounds, PricesIdsAndOpenRoundFigures) {
  const auto closed = roundtrips_from_compact_fills_with_current(
      "BTC", {mv(1, 0, 1, 10, 0, 0, 7), mv(2, 1, 1, 20, 0, 0, 8), mv(3, 2, -2, 30, 5, 0, 7)}, std::nullopt);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].entry_px, 15.0);
  EXPECT_EQ(closed[0].exit_px, 30.0);
  EXPECT_EQ(closed[0].order_ids, (std::vector<std::uint64_t>{7, 8}));
  EXPECT_EQ(closed[0].fill_count, 2u);
  EXPECT_EQ(closed[0].opened_at_ms, 1u);
  EXPECT_EQ(closed[0].closed_at_ms, 3u);

  const auto open = roundtrips_from_compact_fills_with_current("BTC", {mv(1, 0, 2, 10)},
                                                               CurrentRoundPosition{2, 9.5, 25, std::nullopt});
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(open[0].is_open);
  EXPECT_EQ(open[0].entry_px, 9.5);
  EXPECT_EQ(open[0].entry_notional, 25.0);
  EXPECT_FALSE(open[0].exit_px);
  EXPECT_FALSE(open[0].pnl);
  EXPECT_FALSE(open[0].fill_count);
  EXPECT_EQ(open[0].order_count, 1u);
}

// Past the few ids it looks along, the list is looked up through its table: the same list as a
// look along it gives, over random streams with many repeats, the ends of the id range, and a
// new list started part way.
TEST(SmartMoneyFillRounds, DistinctIdsKeepTheFirstOfEachInTheOrderMet) {
  std::mt19937_64 rng(11);
  for (int run = 0; run < 60; ++run) {
    DistinctIds seen;
    std::vector<std::uint64_t> got, want;
    const std::uint64_t range = 1 + rng() % (run % 3 == 0 ? 20 : 4000);
    const int steps = static_cast<int>(rng() % 6000);
    for (int k = 0; k < steps; ++k) {
      if (rng() % 2500 == 0) {
        got.clear(), want.clear();
        seen.reset();
      }
      std::uint64_t id = rng() % range;
      if (id == 1) id = std::numeric_limits<std::uint64_t>::max();
      if (id == 2 && !got.empty()) id = got.back();
      seen.add(got, id);
      if (std::find(want.begin(), want.end(), id) == want.end()) want.push_back(id);
      ASSERT_EQ(got.size(), want.size()) << run << " " << k;
    }
    EXPECT_EQ(got, want) << run;
  }
}

// A position held through many fills, each order's fills spread over the round: each order once,
// in the order its first fill came.
TEST(SmartMoneyFillRounds, LongRoundTakesEachOrderOnceInTheOrderFirstFilled) {
  constexpr std::uint64_t kOrders = 700;
  std::vector<CompactFill> fills;
  double at = 0;
  for (std::uint64_t k = 0; k < 3 * kOrders; ++k) {
    const std::uint64_t oid = 1000 + (k % kOrders) * 3 % kOrders;
    fills.push_back(mv(k + 1, at, 1, 10, 0, 0, oid, k + 1));
    at += 1;
  }
  const auto rounds =
      roundtrips_from_compact_fills_with_current("BTC", fills, CurrentRoundPosition{at, 10, at * 10, 0});
  ASSERT_EQ(rounds.size(), 1u);
  std::vector<std::uint64_t> want;
  for (std::uint64_t k = 0; k < kOrders; ++k) want.push_back(1000 + k * 3 % kOrders);
  EXPECT_EQ(rounds[0].order_ids, want);
  EXPECT_EQ(rounds[0].order_count, kOrders);
}

TEST(SmartMoneyOrderRounds, ClosedOpenAndTolerance) {
  auto rounds = closed_roundtrips("BTC", {round_order(1, 0, 2, 10), round_order(2, 1.9999999, 0, 11)});
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].size, 2.0);
  EXPECT_TRUE(closed_roundtrips("BTC", {round_order(1, 0, 2, 10), round_order(2, 1.5, 0, 11)}).empty());

  rounds =
      closed_roundtrips("BTC", {round_order(1, 0, 1, 10), round_order(2, 1, -3, 12, 4), round_order(3, -3, 0, 11)});
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_EQ(rounds[0].fees, 1.0);
  EXPECT_TRUE(rounds[0].is_long);
  EXPECT_EQ(rounds[1].fees, 3.0);
  EXPECT_EQ(rounds[1].size, 3.0);
  EXPECT_FALSE(rounds[1].is_long);
  EXPECT_EQ(rounds[1].order_ids, (std::vector<std::uint64_t>{2, 3}));

  // A history that begins inside a position yields no closed round.
  EXPECT_TRUE(closed_roundtrips("BTC", {round_order(1, 2, 0, 10)}).empty());

  PositionSnapshot pos{"BTC", 2, 30, 14, -1};
  auto open = open_roundtrip("BTC", {round_order(1, 0, 1, 10, 0.5), round_order(2, 1, 2, 20, 0.5)}, pos);
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->partial);
  EXPECT_EQ(open->entry_px, 15.0);
  EXPECT_EQ(open->fees, 1.0);
  EXPECT_EQ(open->pnl, -1.0);
  open = open_roundtrip("BTC", {round_order(1, 3, 2, 10)}, pos);
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->partial);
  EXPECT_EQ(open->entry_px, 14.0);
  EXPECT_FALSE(open->fees);
  EXPECT_EQ(open->order_ids, (std::vector<std::uint64_t>{1}));
  EXPECT_FALSE(open_roundtrip("BTC", {}, PositionSnapshot{"BTC", 1e-10}));
}

// The open round as a walk over every order from the first works it out: what the walk from
// the coin's last flat order must give, to the bit.
std::optional<RoundTrip> open_round_walked_whole(const std::vector<SmartOrder>& orders, const PositionSnapshot& pos) {
  if (std::fabs(pos.size) < 1e-9) return std::nullopt;
  const bool pos_long = pos.size > 0;
  const auto flat = [](double v) { return std::fabs(v) < 1e-9; };
  struct Cur {
    std::uint64_t open_ms = 0;
    bool is_long = false;
    double entry_size = 0, entry_notional = 0, fallback_px = 0, fee = 0;
    std::vector<std::uint64_t> ids;
  };
  const auto start = [](const SmartOrder& o, double e, double fee) {
    return Cur{o.time, e > 0, std::fabs(e), std::fabs(e) * o.px, o.px, fee, {}};
  };
  std::optional<Cur> cur;
  for (const SmartOrder& o : orders) {
    const double s = o.start_position, e = o.end_position, as = std::fabs(s), ae = std::fabs(e);
    const bool flip = !flat(s) && !flat(e) && ((s > 0 && e < 0) || (s < 0 && e > 0));
    if (flip) {
      const double closing = as + ae > 0 ? as * o.fee / (as + ae) : o.fee;
      cur = start(o, e, o.fee - closing);
      cur->ids = {o.oid};
      continue;
    }
    if (flat(s) && !flat(e)) {
      cur = start(o, e, 0);
    } else if (!cur) {
      continue;
    } else if (ae > as + 1e-9) {
      cur->entry_size += ae - as;
      cur->entry_notional += (ae - as) * o.px;
    }
    cur->ids.push_back(o.oid);
    cur->fee += o.fee;
    if (flat(e)) cur.reset();
  }
  RoundTrip r;
  r.coin = "BTC";
  r.size = std::fabs(pos.size);
  r.entry_notional = pos.position_value;
  r.pnl = pos.unrealized_pnl;
  r.is_open = true;
  std::vector<std::uint64_t> ids;
  if (cur && cur->is_long == pos_long) {
    r.opened_at_ms = cur->open_ms;
    r.fees = cur->fee;
    ids = cur->ids;
    r.entry_px = cur->entry_size > 1e-9 ? cur->entry_notional / cur->entry_size : cur->fallback_px;
    r.is_long = cur->is_long;
  } else {
    for (const SmartOrder& o : orders) {
      const auto on_side = [&](double v) { return !flat(v) && (v > 0) == pos_long; };
      if (!on_side(o.start_position) && !on_side(o.end_position)) continue;
      if (!r.opened_at_ms) r.opened_at_ms = o.time;
      ids.push_back(o.oid);
    }
    r.entry_px = pos.entry_px;
    r.partial = true;
    r.is_long = pos_long;
  }
  r.order_ids = ids;
  r.order_count = static_cast<std::uint32_t>(ids.size());
  return r;
}

// The next order of one coin as a wallet trades it, at `t` (its id too), after orders that left
// the position `p` (moved on to the order's end): opened from flat, added to, cut, closed (to a
// dust end now and then), flipped, or starting where the one before did not end.
SmartOrder next_round_order(std::mt19937& rng, std::uint64_t t, double& p) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const double d = 0.1 + 0.01 * pick(90);
  double s = p, e = p;
  switch (pick(7)) {
    case 0:
    case 1: e = p >= 0 ? p + d : p - d; break;             // open or add
    case 2: e = p * (0.2 + 0.1 * pick(7)); break;          // cut
    case 3: e = pick(2) ? 0 : 1e-10; break;                // close (to a dust end now and then)
    case 4: e = p > 0 ? -d : (p < 0 ? d : -d); break;      // flip (or open short)
    case 5: s = p + (pick(2) ? d : -d), e = s + d; break;  // a start that is not the end before
    default: e = 0; break;
  }
  SmartOrder o = round_order(t, s, e, 10 + 0.37 * pick(40), 0.01 * pick(9), 0.1 * (pick(20) - 10));
  p = e;
  return o;
}

// Random order lists of one coin as a wallet trades it, now and then one that starts inside a
// position; each prefix's open round, for a long and a short position, is the one the whole
// walk gives.
TEST(SmartMoneyOrderRounds, OpenRoundFromTheLastFlatOrderIsTheWholeWalk) {
  std::mt19937 rng(5);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::size_t partial = 0, whole = 0;
  for (int list_no = 0; list_no < 40; ++list_no) {
    std::vector<SmartOrder> orders;
    double p = pick(3) == 0 ? 1.5 : 0;  // some lists begin inside a position
    for (std::uint64_t t = 1; t <= 120; ++t) {
      orders.push_back(next_round_order(rng, t, p));
      for (const double size : {2.0, -2.0}) {
        const PositionSnapshot pos{"BTC", size, 30, 14, -1};
        const auto got = open_roundtrip("BTC", orders, pos);
        const auto want = open_round_walked_whole(orders, pos);
        ASSERT_TRUE(got && want);
        ASSERT_EQ(*got, *want) << "list " << list_no << " order " << t << " size " << size;
        ++(got->partial ? partial : whole);
      }
    }
  }
  // Both ways to the open round were taken, often.
  EXPECT_GT(partial, 1000u);
  EXPECT_GT(whole, 1000u);
}

// The next order of a coin that holds a position from before (`p`) and never goes flat: added to
// or cut, never to nothing; from flat it opens one.
SmartOrder next_held_order(std::mt19937& rng, std::uint64_t t, double& p) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const double d = 0.1 + 0.01 * pick(90);
  double e = p > 0 ? p + d : p - d;
  if (pick(2) == 0 && std::fabs(p) > d + 0.5) e = p > 0 ? p - d : p + d;
  SmartOrder o = round_order(t, p, e, 10 + 0.37 * pick(40), 0.01 * pick(9), 0.1 * (pick(20) - 10));
  p = e;
  return o;
}

// Long order lists of a few coins (several marks of the order fold each), two of them never
// flat (one inside a position from before its first order, one in a round its first order
// opened), changed as live fills change them: a new order at the end, a fill joining the newest
// order or an older one (its start or end moved, now and then to the other side or to flat), an
// order placed before others, a coin named with its list left alone, and a list changed without
// a place given. After each change the order fold is taken from the one before, told where the
// list changed; every coin's open round read from it, for a long and a short position, is the one
// the whole walk gives, and the fold is the fold from nothing.
TEST(SmartMoneyOrderRounds, OpenRoundFromTheKeptFoldIsTheWholeWalk) {
  std::mt19937 rng(31);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> names{"AVAX", "BTC", "DOGE", "ETH", "SOL"};
  std::map<std::string, double> position{{"AVAX", 1.5}};
  const auto next = [&](const std::string& coin, std::uint64_t t, double& p) {
    return coin == "AVAX" || coin == "DOGE" ? next_held_order(rng, t, p) : next_round_order(rng, t, p);
  };
  SharedOrdersByCoin orders;
  std::uint64_t t = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string& coin = names[static_cast<std::size_t>(pick(5))];
    orders[coin].edit().push_back(next(coin, ++t, position[coin]));
  }
  auto held = fold_account_orders(orders);
  std::size_t partial = 0, long_open = 0, resumed = 0;
  for (int update = 0; update < 800; ++update) {
    const std::string& coin = names[static_cast<std::size_t>(pick(5))];
    auto& list = orders[coin].edit();
    OrdersChangedFrom from;
    const auto joined = [&](std::size_t at) {
      SmartOrder& o = list[at];
      switch (pick(3)) {
        case 0: o.end_position = -o.end_position; break;
        case 1: o.start_position = pick(2) ? 0 : -o.start_position; break;
        default: o.end_position += 0.3; break;
      }
      o.fee += 0.01;
      from[coin] = at;
    };
    switch (pick(8)) {
      case 0:
      case 1:
      case 2:  // the coin's newest order
        from[coin] = list.size();
        list.push_back(next(coin, ++t, position[coin]));
        break;
      case 3: joined(list.size() - 1); break;
      case 4: joined(static_cast<std::size_t>(pick(static_cast<int>(list.size())))); break;
      case 5: {  // an order placed before others
        const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(list.size())));
        double p = list[at].start_position;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), next(coin, ++t, p));
        from[coin] = at;
        break;
      }
      case 6:  // named, its list left alone
        from[coin] = list.size();
        break;
      default:  // changed, no place given: folded whole
        list[static_cast<std::size_t>(pick(static_cast<int>(list.size())))].end_position *= -1;
        break;
    }
    const std::vector<std::string_view> named{coin};
    auto next_fold = fold_account_orders(orders, held.get(), &named, &from);
    const std::string where = "update " + std::to_string(update);
    ASSERT_EQ(*next_fold, *fold_account_orders(orders)) << where;
    for (const auto& [c, rows] : orders) {
      const CoinOrderFold* fold = coin_order_fold(*next_fold, c);
      ASSERT_TRUE(fold) << where << " " << c;
      for (const double size : {2.0, -2.0}) {
        const PositionSnapshot pos{c, size, 30, 14, -1};
        const auto got = open_roundtrip(c, rows, pos, fold);
        auto want = open_round_walked_whole(rows.to_vector(), pos);
        ASSERT_TRUE(got && want);
        want->coin = c;
        ASSERT_EQ(*got, *want) << where << " coin " << c << " size " << size;
        partial += got->partial;
        // A round open since before the fold's last mark holds every order from its first on.
        long_open += !got->partial && got->order_ids.size() > rows.size() - fold->marks->marks.size() * kOrderFoldBlock;
      }
    }
    resumed += from.contains(coin) && from[coin] >= kOrderFoldBlock;
    held = std::move(next_fold);
  }
  EXPECT_GT(partial, 3000u);  // rounds made of a side's orders were there to get wrong,
  EXPECT_GT(long_open, 0u);   // and rounds open since before the last mark,
  EXPECT_GT(resumed, 300u);   // and folds taken up from a mark
  for (const auto& [c, rows] : orders) EXPECT_GT(rows.size(), 3 * kOrderFoldBlock) << c;
}

// A fold taken up from a mark inside a round that the held list closed later and the changed
// list keeps open to its end: the open round read from the fold, and the fold, are the ones
// from nothing (the held marks say where another round opened).
TEST(SmartMoneyOrderRounds, ARoundTheChangedListKeepsOpenTakesItsIdentitiesFromItsOrders) {
  constexpr std::size_t kBlock = kOrderFoldBlock, kCloses = kBlock + 10, kEnd = 3 * kBlock + 5;
  std::vector<SmartOrder> was;
  double p = 0;
  for (std::uint64_t i = 0; i < kEnd; ++i) {
    const double e = i == kCloses ? 0 : p + 0.5;  // held: flat once, then a new round
    was.push_back(round_order(i + 1, p, e, 10 + 0.25 * static_cast<double>(i % 7), 0.01 * static_cast<double>(i % 3)));
    p = e;
  }
  SharedOrdersByCoin orders;
  orders["BTC"].edit() = was;
  const auto held = fold_account_orders(orders);
  auto& list = orders["BTC"].edit();
  p = list[kCloses].start_position;
  for (std::size_t i = kCloses; i < kEnd; ++i) {  // changed: never flat after all
    list[i].start_position = p;
    list[i].end_position = p += 0.5;
  }
  const std::vector<std::string_view> named{"BTC"};
  const OrdersChangedFrom from{{"BTC", kCloses}};
  const auto fold = fold_account_orders(orders, held.get(), &named, &from);
  ASSERT_EQ(*fold, *fold_account_orders(orders));
  const PositionSnapshot pos{"BTC", p, 30, 14, -1};
  const auto got = open_roundtrip("BTC", orders["BTC"], pos, coin_order_fold(*fold, "BTC"));
  auto want = open_round_walked_whole(orders["BTC"].to_vector(), pos);
  ASSERT_TRUE(got && want);
  want->coin = "BTC";
  EXPECT_EQ(*got, *want);
  EXPECT_EQ(got->order_ids.size(), kEnd);
}

TEST(SmartMoneyRoundStats, Figures) {
  const auto make = [](std::vector<double> pnls) {
    std::vector<RoundTrip> rs;
    for (double p : pnls) {
      RoundTrip r;
      r.pnl = p;
      r.opened_at_ms = 100;
      r.closed_at_ms = 300;
      rs.push_back(r);
    }
    return rs;
  };
  auto st = roundtrip_stats_from_rounds(make({10, -5, 0}));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->n, 3u);
  EXPECT_DOUBLE_EQ(st->win_rate, 1.0 / 3);
  EXPECT_EQ(st->gross_win, 10.0);
  EXPECT_EQ(st->gross_loss, 5.0);
  EXPECT_EQ(st->profit_factor, 2.0);
  EXPECT_EQ(st->avg_duration_ms, 200.0);
  EXPECT_EQ(roundtrip_stats_from_rounds(make({5, 0}))->profit_factor, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(roundtrip_stats_from_rounds(make({0}))->profit_factor);
  auto skipped = make({1, 2});
  skipped[0].is_open = true;
  skipped[1].partial = true;
  EXPECT_FALSE(roundtrip_stats_from_rounds(skipped));
}

TEST(SmartMoneyRoundOrder, OpenFirstThenNewestThenCoinKeepingInputOrder) {
  // The rounds list order, checked against a stable sort of the records themselves on small
  // random lists full of ties (equal times, equal coins, open rounds without times).
  const auto literal = [](std::vector<RoundTrip> rounds) {
    const auto time_of = [](const RoundTrip& r) -> std::uint64_t {
      return r.closed_at_ms ? *r.closed_at_ms : r.opened_at_ms.value_or(0);
    };
    std::stable_sort(rounds.begin(), rounds.end(), [&](const RoundTrip& a, const RoundTrip& b) {
      if (a.is_open != b.is_open) return a.is_open;
      if (time_of(a) != time_of(b)) return time_of(a) > time_of(b);
      return a.coin < b.coin;
    });
    return rounds;
  };
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<RoundTrip> rounds(rng() % 12);
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      RoundTrip& r = rounds[i];
      r.coin = std::string(1, static_cast<char>('A' + rng() % 3));
      r.is_open = rng() % 3 == 0;
      if (rng() % 4) r.opened_at_ms = rng() % 4;
      if (!r.is_open && rng() % 2) r.closed_at_ms = rng() % 4;
      r.order_count = static_cast<std::uint32_t>(i);  // tells equal keys apart
    }
    std::vector<RoundTrip> sorted = rounds;
    sort_rounds(sorted);
    EXPECT_EQ(sorted, literal(rounds)) << "trial " << trial;
  }
}

TEST(SmartMoneyOrders, HintsLabelsAndEqualTimes) {
  std::string h = "Open Long";
  merge_direction_hint(h, "Close Long");
  EXPECT_EQ(h, "");
  merge_direction_hint(h, "Liquidated Isolated Long");
  EXPECT_EQ(h, "Liquidated Isolated Long");
  merge_direction_hint(h, "Long > Short");
  EXPECT_EQ(h, "Liquidated Isolated Long");
  std::string e;
  merge_direction_hint(e, "Open Long");
  EXPECT_EQ(e, "");

  struct Case {
    const char* dir;
    double s, e;
    const char* want;
  };
  const Case cases[] = {
      {"Open Long", 0, 1, "开多"},
      {"Open Long", 1, 2, "加仓(多)"},
      {"Open Short", 0, -1, "开空"},
      {"Close Long", 1, 0, "平多"},
      {"Close Long", 2, 1, "减仓(多)"},
      {"Close Short", -1, 0, "平空"},
      {"Close Short", -2, -1, "减仓(空)"},
      {"Long > Short", 1, -1, "多翻空"},
      {"Buy", 0, 5, "开多"},
      {"Buy", 0, 0, "Buy"},
      {"Liquidated Cross", 1, 1, "强平"},
      {"x", -1, 2, "空翻多"},
      {"x", -3, -2, "减仓(空)"},
      {"x", 2, 3, "加仓(多)"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.dir, c.s, c.e), c.want) << c.dir << c.s << c.e;

  std::vector<CompactFill> fills = {mv(5, 0, 1, 10, 0, 0, 1, 1), mv(6, 1, 2, 13, 0, 0, 1, 2)};
  fills[0].dir = fills[1].dir = "Open Long";
  fills[1].crossed = true;
  fills.push_back(mv(5, 3, 1, 10, 0, 0, 9, 3));
  fills.push_back(mv(5, 4, 1, 10, 0, 0, 4, 4));
  const auto orders = build_orders_from_compact_fills(fills);
  const auto& list = orders.at("BTC");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].oid, 1u);  // equal first-fill times in order id order
  EXPECT_EQ(list[1].oid, 4u);
  EXPECT_EQ(list[2].oid, 9u);
  EXPECT_EQ(list[0].start_position, 0.0);
  EXPECT_EQ(list[0].end_position, 3.0);
  EXPECT_EQ(list[0].direction, "开多");
  EXPECT_EQ(list[0].action, "Open Long");
  EXPECT_EQ(list[0].px, 12.0);
  EXPECT_EQ(list[0].taker, 1u);
  EXPECT_EQ(list[0].maker, 1u);
}

// The recorded reply of 500 fills on 15 coins, with the "feeToken" and "tid" that later
// replies carry (the trade id is the fill's index).
std::vector<hl_common::types::Fill> recorded_fills() {
  const std::string text = json_io_testing::read_file(QM_FIXTURE_DIR "/exchange/get_user_fills.json").value_or("");
  auto doc = boost::json::parse(text);
  auto& reply = doc.as_object()["response"];
  std::uint64_t tid = 0;
  for (auto& e : reply.as_array()) {
    e.as_object()["feeToken"] = "USDC";
    e.as_object()["tid"] = tid++;
  }
  auto fills = hl_common::types::read_fills_value(reply);
  return fills ? *fills : std::vector<hl_common::types::Fill>{};
}

TEST(SmartMoneyRecordedFills, RoundsAddUpToEachCoinsFills) {
  const auto fills = recorded_fills();
  ASSERT_EQ(fills.size(), 500u);
  const SmartMoneySnapshot s = snapshot_from_fills("0xabc", "", fills, SnapshotBase{}, {}, kHistoryComplete);
  EXPECT_EQ(s.fills.size(), 500u);
  EXPECT_EQ(s.raw_fill_count, 500u);
  std::map<std::string, std::pair<double, double>> by_fills, by_rounds;
  for (const auto& [id, f] : s.fills) {
    by_fills[f.coin].first += f.closed_pnl;
    by_fills[f.coin].second += f.fee;
  }
  for (const auto& r : s.rounds) {
    EXPECT_FALSE(r.is_open);
    by_rounds[r.coin].first += r.pnl.value_or(0);
    by_rounds[r.coin].second += r.fees.value_or(0);
  }
  ASSERT_EQ(by_fills.size(), 15u);
  for (const auto& [coin, sums] : by_fills) {
    SCOPED_TRACE(coin);
    EXPECT_NEAR(by_rounds[coin].first, sums.first, 1e-9);
    EXPECT_NEAR(by_rounds[coin].second, sums.second, 1e-9);
  }
}

TEST(SmartMoneyRecordedFills, TwoCoinsWorkedByHand) {
  const SmartMoneySnapshot s = snapshot_from_fills("0xabc", "", recorded_fills(), SnapshotBase{}, {}, kHistoryComplete);
  std::vector<RoundTrip> bnb, eth;
  for (const auto& r : s.rounds) {
    if (r.coin == "BNB") bnb.push_back(r);
    if (r.coin == "ETH") eth.push_back(r);
  }
  // BNB: the history starts at 0.522 long, adds 0.51 at 323.75, then closes 0.247 at 323.8
  // and, in one millisecond, 0.544 at 323.68 and 0.241 at 323.52.
  ASSERT_EQ(bnb.size(), 1u);
  EXPECT_TRUE(bnb[0].partial);
  EXPECT_TRUE(bnb[0].is_long);
  EXPECT_EQ(bnb[0].opened_at_ms, 1683245704879u);
  EXPECT_EQ(bnb[0].closed_at_ms, 1683245878612u);
  EXPECT_NEAR(*bnb[0].size, 1.032, 1e-12);
  EXPECT_NEAR(bnb[0].entry_px, 323.75, 1e-9);
  EXPECT_NEAR(*bnb[0].exit_px, (0.247 * 323.8 + 0.544 * 323.68 + 0.241 * 323.52) / 1.032, 1e-9);
  EXPECT_NEAR(*bnb[0].pnl, 0.022477 - 0.025024 - 0.045067, 1e-12);
  EXPECT_EQ(bnb[0].order_ids, (std::vector<std::uint64_t>{189319815, 189320341, 189324276}));
  // ETH: a short of 12.0879 at 1876.4 closed in five orders, the last one in seven fills.
  ASSERT_EQ(eth.size(), 1u);
  EXPECT_FALSE(eth[0].is_long);
  EXPECT_TRUE(eth[0].partial);
  EXPECT_NEAR(*eth[0].size, 12.0879, 1e-12);
  EXPECT_NEAR(eth[0].entry_px, 1876.4, 1e-9);
  EXPECT_EQ(eth[0].closed_at_ms, 1683245874661u);
  EXPECT_EQ(eth[0].fill_count, 5u);
  EXPECT_NEAR(*eth[0].pnl,
              -0.083248 - 8.185364 - 12.63158 - 20.895126 - 15.144745 - 17.99025 - 8.925952 - 0.14017 - 0.119436 -
                  0.253344 - 0.18424,
              1e-9);
  // Partial rounds count in no statistics.
  for (const auto& c : s.coin_summaries) {
    if (c.coin == "BNB" || c.coin == "ETH") {
      EXPECT_FALSE(c.stats) << c.coin;
    }
  }
}

TEST(SmartMoneyRecordedFills, SameInputSameSnapshot) {
  const auto fills = recorded_fills();
  const auto a = snapshot_from_fills("0xabc", "n", fills, SnapshotBase{}, {}, kHistoryLoading);
  const auto b = snapshot_from_fills("0xabc", "n", fills, SnapshotBase{}, {}, kHistoryLoading);
  EXPECT_EQ(a.rounds, b.rounds);
  EXPECT_EQ(a.orders_by_coin, b.orders_by_coin);
  EXPECT_EQ(a.coin_summaries, b.coin_summaries);
  EXPECT_EQ(a.account, b.account);
  EXPECT_TRUE(a.loading_more);
}

}  // namespace
