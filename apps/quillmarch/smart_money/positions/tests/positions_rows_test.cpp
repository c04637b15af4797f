/*
 * Checks the functions that decide which rows the positions panel lists, in what order, and which
 * round, coin and texts go with them. The tests build a snapshot and a panel state by hand and
 * call the functions directly, with no host or model. Time comes in as a plain number, so every
 * window can be worked out on paper. A window is made first from the range, calendar or day
 * filter; the order, round and fill lists then narrow by it, by the coin filter and by a focused
 * round. Order and round lists come back as indices into the snapshot, positions and fills as
 * pointers into it, so the snapshot must outlive the result.
 */
#include <cmath>
#include <compare>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>

namespace {

namespace pos = quillmarch::smart_money::positions;
using pos::DateRange;
using pos::PositionsTimeRange;
using pos::TimeBounds;
using quillmarch::smart_money::SmartMoneyRoundFocus;
using quillmarch::smart_money::data::CoinSummary;
using quillmarch::smart_money::data::CompactFill;
using quillmarch::smart_money::data::PositionSnapshot;
using quillmarch::smart_money::data::put_fill;
using quillmarch::smart_money::data::RoundTrip;
using quillmarch::smart_money::data::SmartHistoricalOrder;
using quillmarch::smart_money::data::SmartMoneySnapshot;
using quillmarch::smart_money::data::SmartOrder;

// NaN and infinity stand for numbers that are present but unusable; the sorting and fallback tests
// expect them to count as missing.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Days are cut at UTC+8 midnight, so a day's start is its number times this length, less
// 28,800,000 ms (8 hours).
constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// 2024-03-03 and 2024-03-10 as UTC+8 day numbers.
constexpr pos::DayNumber kMar3 = 19'785;
constexpr pos::DayNumber kMar10 = 19'792;

// Without a liquidation price the field stays empty, which is not the same as a price of 0. Mark
// price and funding rate are left for the test to set.
PositionSnapshot position(std::string coin, double size, std::optional<double> liq = std::nullopt, double value = 0) {
  PositionSnapshot p;
  p.coin = std::move(coin);
  p.size = size;
  p.liquidation_px = liq;
  p.position_value = value;
  return p;
}

// The open flag is passed on its own, not derived from a missing close time, so a test can make a
// round that has no times and still is not open.
RoundTrip round_of(std::string coin, std::optional<std::uint64_t> open, std::optional<std::uint64_t> close,
                   bool is_open = false, std::vector<std::uint64_t> ids = {}) {
  RoundTrip r;
  r.coin = std::move(coin);
  r.opened_at_ms = open;
  r.closed_at_ms = close;
  r.is_open = is_open;
  r.order_ids = std::move(ids);
  return r;
}

// The shared now is about 23 days after the epoch: a day back still fits (1,913,600,000), while a
// month or a quarter back would go below zero and wrap in unsigned arithmetic, so the start has to
// stop at 0. An empty bound means unlimited on that side, which is why All and a Custom range
// without dates both give an empty pair.
TEST(PositionsRows, TimeRangeBounds) {
  const std::uint64_t now = 2'000'000'000;
  const struct {
    PositionsTimeRange range;
    std::optional<DateRange> calendar;
    TimeBounds want;
  } cases[] = {
      {PositionsTimeRange::All, std::nullopt, {}},
      {PositionsTimeRange::Day, std::nullopt, {now - kDayMs, now}},
      {PositionsTimeRange::Month, std::nullopt, {0, now}},  // saturated at the epoch
      {PositionsTimeRange::Quarter, std::nullopt, {0, now}},
      {PositionsTimeRange::Custom, std::nullopt, {}},
      {PositionsTimeRange::Custom, DateRange{}, {}},
      // Picked backwards: swapped, whole UTC+8 days.
      {PositionsTimeRange::Custom,
       DateRange{kMar10, kMar3},
       {kMar3 * kDayMs - 28'800'000, (kMar10 + 1) * kDayMs - 28'800'001}},
      // Only a first date: open-ended.
      {PositionsTimeRange::Custom, DateRange{kMar3, std::nullopt}, {kMar3 * kDayMs - 28'800'000, std::nullopt}},
      // 1970-01-01 bounds nothing at its start; its end is that day's last millisecond.
      {PositionsTimeRange::Custom, DateRange{0, 0}, {std::nullopt, kDayMs - 28'800'001}},
      {PositionsTimeRange::Custom, DateRange{-5, -3}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pos::time_range_bounds(c.range, c.calendar, now), c.want) << static_cast<int>(c.range);
  // A now of 5 ms is smaller than the week to be subtracted, so the start is 0 again and the end
  // stays at now.
  EXPECT_EQ(pos::time_range_bounds(PositionsTimeRange::Week, std::nullopt, 5), (TimeBounds{0, 5}));
}

TEST(PositionsRows, DayBoundsAndDayNumbers) {
  // Only the start is raised to 0, and the day's length is added after that, so the end is
  // 86,399,999. The same day picked in the calendar ends at 57,599,999 in the test above, because
  // there the end is worked out from the true midnight.
  EXPECT_EQ(pos::day_bounds(0), (TimeBounds{0, kDayMs - 1}));  // start saturated at 0
  EXPECT_EQ(pos::day_bounds(kMar3),
            (TimeBounds{kMar3 * kDayMs - 28'800'000, kMar3 * kDayMs - 28'800'000 + kDayMs - 1}));
  // The product of the largest day number and the day length does not fit in 64 bits; both ends
  // stop at the maximum instead of wrapping round to an early time.
  EXPECT_EQ(pos::day_bounds(std::numeric_limits<pos::DayNumber>::max()), (TimeBounds{kU64Max, kU64Max}));
  // 16:00 UTC is midnight in UTC+8.
  EXPECT_EQ(pos::day_of_ms(kMar3 * kDayMs - 28'800'000), kMar3);
  // One millisecond before midnight still belongs to the day before, so day_of_ms and day_bounds
  // agree on where a day begins.
  EXPECT_EQ(pos::day_of_ms(kMar3 * kDayMs - 28'800'001), kMar3 - 1);
  // A day filter overrides the time range.
  pos::PositionsPanelState st;
  st.time_range = PositionsTimeRange::Day;
  st.day_filter = 0;
  // The Day range alone would give four to five days after the epoch. Day 0 wins, so a filter of 0
  // counts as set and must not be read as "no filter".
  EXPECT_EQ(pos::history_window(st, 5 * kDayMs), (TimeBounds{0, kDayMs - 1}));
}

TEST(PositionsRows, ComparePositionsOrdersMissingAndNonFiniteLast) {
  const std::vector<PositionSnapshot> rows = {
      position("ETH", -5, 10), position("BTC", 3, std::nullopt), position("SOL", 1, kNan),
      position("ARB", 2, 20),  position("DOGE", 4, kInf),        position("AAVE", 1, 10),
  };
  // Joins the sorted coins into one string, each followed by a space, hence the trailing space in
  // the expected values.
  auto order = [&](std::uint8_t col, bool desc) {
    SmartMoneySnapshot s;
    for (const auto& p : rows) s.positions[p.coin] = p;
    std::string out;
    for (const auto* p : pos::sorted_positions(s, col, desc)) out += p->coin + " ";
    return out;
  };
  // Liquidation price: usable values first both ways, ties and missing by coin ascending.
  EXPECT_EQ(order(5, false), "AAVE ETH ARB BTC DOGE SOL ");
  // Descending turns round only the usable prices: ARB (20) now leads, but AAVE and ETH, tied at
  // 10, stay in coin order, and so do BTC, DOGE and SOL at the end. Reversing the ascending list
  // would get both groups wrong.
  EXPECT_EQ(order(5, true), "ARB AAVE ETH BTC DOGE SOL ");
  // Size by magnitude: the short of -5 after the long of 3 ascending.
  EXPECT_EQ(order(1, false), "AAVE SOL ARB BTC DOGE ETH ");
  // Column 0 sorts by the coin's name, which is never missing, so here the whole list does turn
  // round.
  EXPECT_EQ(order(0, true), "SOL ETH DOGE BTC ARB AAVE ");
  // Funding needs both mark and rate.
  PositionSnapshot a = position("A", 1), b = position("B", 1);
  a.mark_px = 10;
  a.funding_rate = 0.01;
  b.mark_px = 10;
  // b has no rate yet, so it counts as missing and a comes first whichever way the column is
  // sorted.
  EXPECT_TRUE(std::is_lt(pos::compare_positions(a, b, 8, true)));
  EXPECT_TRUE(std::is_lt(pos::compare_positions(a, b, 8, false)));
  b.funding_rate = -0.01;  // estimated funding +0.1 against -0.1
  // With both rates known the direction matters again: ascending puts the rate of 0.01 before the
  // one of -0.01, and descending reverses them.
  EXPECT_TRUE(std::is_lt(pos::compare_positions(a, b, 8, false)));
  EXPECT_TRUE(std::is_gt(pos::compare_positions(a, b, 8, true)));
  EXPECT_TRUE(std::is_eq(pos::compare_positions(a, a, 0, true)));

  pos::PositionsPanelState st;
  // The direction after a click depends on the state before it as well as on the column. The first
  // click on column 0 ends descending, column 5 starts descending, and coming back to column 0
  // from 5 ends ascending.
  pos::click_position_sort(st, 0);
  EXPECT_TRUE(st.position_sort_desc);
  pos::click_position_sort(st, 5);
  EXPECT_EQ(st.position_sort_column, 5);
  EXPECT_TRUE(st.position_sort_desc);
  pos::click_position_sort(st, 0);
  EXPECT_FALSE(st.position_sort_desc);
}

// Places orders exactly on and one millisecond beyond each edge of a one-day window, then checks
// that the coin filter and the round filter narrow the same list. The numbers expected are places
// in historical_orders, not in the filtered list.
TEST(PositionsRows, OrderHistoryWindowCoinAndRoundFilter) {
  SmartMoneySnapshot s;
  auto order = [](std::string coin, std::uint64_t placed) {
    SmartHistoricalOrder o;
    o.coin = std::move(coin);
    o.order_time_ms = placed;
    return o;
  };
  s.historical_orders = {order("BTC", 1000), order("BTC", 2000), order("ETH", 1500),
                         order("BTC", 2001), order("BTC", 999),  order("BTC", 2000)};
  pos::PositionsPanelState st;
  st.time_range = PositionsTimeRange::Custom;
  st.date_calendar = DateRange{1, 1};
  // Day 1 in UTC+8 begins at 57,600,000 ms and lasts until d1 + kDayMs - 1, the window that
  // DateRange{1, 1} selects.
  const std::uint64_t d1 = kDayMs - 28'800'000;
  s.historical_orders[0].order_time_ms = d1;               // exactly the start
  s.historical_orders[4].order_time_ms = d1 - 1;           // a millisecond before
  s.historical_orders[3].order_time_ms = d1 + kDayMs;      // a millisecond after the end
  s.historical_orders[1].order_time_ms = d1 + kDayMs - 1;  // exactly the end
  s.historical_orders[5].order_time_ms = d1 + kDayMs - 1;
  s.historical_orders[2].order_time_ms = d1 + 5;
  // Orders 4 and 3 miss the window by a millisecond each. Orders 1 and 5 share a time and keep
  // their snapshot order, which needs a stable sort. The now of 0 plays no part in a Custom range.
  EXPECT_EQ(pos::order_history_rows(s, st, 0), (std::vector<std::size_t>{1, 5, 2, 0}));  // newest first, stable
  st.coin_filter = "BTC";
  EXPECT_EQ(pos::order_history_rows(s, st, 0), (std::vector<std::size_t>{1, 5, 0}));

  // Round filter: the focus's coin and span, whatever the window says.
  st = {};
  st.round_filter = true;
  // The span is the same day as before, but the coin now comes from the focus: the ETH order drops
  // out although no coin filter is set.
  st.round_focus = SmartMoneyRoundFocus{d1, d1 + kDayMs - 1, "0x", "", "BTC", {}};
  EXPECT_EQ(pos::order_history_rows(s, st, 0), (std::vector<std::size_t>{1, 5, 0}));
  st.round_focus->span_end_ms.reset();  // no end: every later order of the coin
  // Order 3, one millisecond past the old end, joins at the front; order 4 is still before the
  // start and stays out.
  EXPECT_EQ(pos::order_history_rows(s, st, 0), (std::vector<std::size_t>{3, 1, 5, 0}));
  st.round_filter = false;  // a focus without the filter leaves the window in charge
  EXPECT_EQ(pos::order_history_rows(s, st, 0).size(), 6u);
}

TEST(PositionsRows, PositionHistoryKeepsRoundsTouchingTheWindow) {
  SmartMoneySnapshot s;
  s.rounds = {round_of("BTC", 100, 200),
              round_of("BTC", 100, std::nullopt, true),
              round_of("BTC", std::nullopt, std::nullopt),
              round_of("BTC", 500, 600),
              round_of("ETH", 100, 200),
              round_of("BTC", std::nullopt, 50)};
  pos::PositionsPanelState st;
  st.time_range = PositionsTimeRange::Day;
  // Round 0 closed at 200 and round 5 at 50, both before 300, so they go. Round 1 opened before
  // the window too but is still running. The indices come back in snapshot order.
  const std::uint64_t now = kDayMs + 300;  // window [300, now]
  // Closed before the window: dropped; still open: kept until now; no times: always kept.
  EXPECT_EQ(pos::position_history_rows(s, st, now), (std::vector<std::size_t>{1, 2, 3}));
  st.coin_filter = "ETH";
  // The ETH round closed at 200, so the coin filter and the window together leave nothing.
  EXPECT_TRUE(pos::position_history_rows(s, st, now).empty());
  st = {};
  st.day_filter = 0;  // [0, 86 399 999]
  // Opens one millisecond after day 0 ends, so six of the seven rounds remain, among them the
  // undated one and the one with only a close time.
  s.rounds.push_back(round_of("BTC", kDayMs, kDayMs + 5));
  EXPECT_EQ(pos::position_history_rows(s, st, now).size(), 6u);
}

TEST(PositionsRows, FillsFollowARoundFocusWhateverTheFilters) {
  SmartMoneySnapshot s;
  auto fill = [&](std::uint64_t id, std::string coin, std::uint64_t t, std::uint64_t oid) {
    CompactFill f;
    f.coin = std::move(coin);
    f.time_ms = t;
    f.oid = oid;
    f.tid = id;
    put_fill(s, id, f);
  };
  fill(1, "BTC", 100, 7);
  fill(2, "BTC", 200, 8);
  fill(3, "ETH", 150, 7);
  fill(4, "BTC", 201, 9);
  pos::PositionsPanelState st;
  st.coin_filter = "ETH";
  auto tids = [&](const TimeBounds& w) {
    std::vector<std::uint64_t> out;
    for (const auto* f : pos::fill_rows(s, st, w)) out.push_back(f->tid);
    return out;
  };
  EXPECT_EQ(tids({}), (std::vector<std::uint64_t>{3}));
  // A TWAP-like focus (no ids): the coin's fills in the span, both ends inclusive.
  st.round_focus = SmartMoneyRoundFocus{100, 200, "0x", "", "BTC", {}};
  // The focus replaces both the ETH coin filter and the passed window of 0 to 10. Fill 4 at 201
  // misses the span by a millisecond, and the newest fill comes first.
  EXPECT_EQ(tids({0, 10}), (std::vector<std::uint64_t>{2, 1}));
  st.round_focus->order_ids = {9};
  // Once the focus has order ids they decide instead of the span: fill 4 matches by id 9 although
  // its time lies outside 100 to 200.
  EXPECT_EQ(tids({}), (std::vector<std::uint64_t>{4}));
  EXPECT_FALSE(pos::focus_matches_fill(*st.round_focus, "BTC", 8, 150));  // inside the span, not an id
  // The coin must match even when the id does, since an id alone does not select a fill: fills 1
  // and 3 above share order 7 on different coins.
  EXPECT_FALSE(pos::focus_matches_fill(*st.round_focus, "ETH", 9, 150));
}

TEST(PositionsRows, RoundFocusChoices) {
  SmartMoneySnapshot s;
  // The ids only tell the rounds apart: each expectation below names the chosen round by its id.
  s.rounds = {round_of("BTC", 10, 50, false, {1}), round_of("BTC", std::nullopt, std::nullopt, false, {2}),
              round_of("BTC", 20, 50, false, {3}), round_of("ETH", 5, std::nullopt, true, {4}),
              round_of("ETH", 1, 900, false, {5})};
  // Equal close times: the later round in the list.
  auto f = pos::latest_round_focus(s, "0xW", "n", "BTC");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->order_ids, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(f->wallet, "0xW");
  // The open round beats a later closed one; open_round_focus agrees.
  EXPECT_EQ(pos::latest_round_focus(s, "0xW", "n", "ETH")->order_ids, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(pos::open_round_focus(s, "0xW", "n", "ETH")->order_ids, (std::vector<std::uint64_t>{4}));
  // The undated BTC round is not flagged open, so a missing close time alone does not make a round
  // open.
  EXPECT_FALSE(pos::open_round_focus(s, "0xW", "n", "BTC"));
  EXPECT_FALSE(pos::latest_round_focus(s, "0xW", "n", "SOL"));
  // A closed round without times has key 0 and loses to any dated one.
  s.rounds = {round_of("BTC", 10, 11, false, {1}), round_of("BTC", std::nullopt, std::nullopt, false, {2})};
  EXPECT_EQ(pos::latest_round_focus(s, "", "", "BTC")->order_ids, (std::vector<std::uint64_t>{1}));
  // A TWAP summary round focuses by time span only.
  RoundTrip twap = round_of("BTC", 10, 20, false, {77});
  twap.twap_summary = true;
  EXPECT_TRUE(pos::round_focus_of(twap, "", "").order_ids.empty());
  // A round row is marked by ids when both have them, else by the exact span.
  const auto focus = pos::round_focus_of(round_of("BTC", 10, 20, false, {1, 2}), "", "");
  // Equal ids are enough although the spans differ (0 to 1 against 10 to 20). On the next line the
  // spans agree, but {1} is not {1, 2}: sharing an id does not count as a match.
  EXPECT_TRUE(pos::round_row_focused(round_of("BTC", 0, 1, false, {1, 2}), focus));
  EXPECT_FALSE(pos::round_row_focused(round_of("BTC", 10, 20, false, {1}), focus));
  // This row has no ids, so the span decides; on the next line a missing end does not equal an end
  // of 20.
  EXPECT_TRUE(pos::round_row_focused(round_of("BTC", 10, 20), focus));
  EXPECT_FALSE(pos::round_row_focused(round_of("BTC", 10, std::nullopt), focus));
  EXPECT_FALSE(pos::round_row_focused(round_of("ETH", 10, 20, false, {1, 2}), focus));
}

// Pins the order of the choices: the first name given, the second, the position with the largest
// absolute value, then the coin summary with the largest absolute volume. Blank names are passed
// over at each stage, and with nothing left the result is empty.
TEST(PositionsRows, FallbackFilterCoin) {
  SmartMoneySnapshot s;
  EXPECT_EQ(pos::fallback_filter_coin(std::nullopt, std::nullopt, s), std::nullopt);
  CoinSummary c1, c2, c3;
  c1.coin = "ARB";
  c1.volume = -500;
  c2.coin = "OP";
  c2.volume = 500;  // a tie: the later one
  c3.coin = " ";
  c3.volume = 9000;
  s.coin_summaries = {c1, c2, c3};
  // The blank name loses in spite of its volume of 9000, and -500 ties with 500 because the sign
  // is ignored.
  EXPECT_EQ(pos::fallback_filter_coin(std::nullopt, std::nullopt, s), "OP");
  s.positions["BTC"] = position("BTC", 1, std::nullopt, -300);
  s.positions["ETH"] = position("ETH", 1, std::nullopt, 300);
  s.positions["SOL"] = position("SOL", 1, std::nullopt, kNan);
  s.positions["ZZZ"] = position("", 1, std::nullopt, 1e9);
  // A position goes before any summary, even with 300 against 500. SOL's NaN value and the entry
  // with an empty coin name are skipped, though the latter has by far the largest value.
  EXPECT_EQ(pos::fallback_filter_coin(std::nullopt, std::nullopt, s), "ETH");
  // A name of spaces counts as not given, and the chosen name is trimmed. The next line shows that
  // its letter case is kept.
  EXPECT_EQ(pos::fallback_filter_coin(std::string("  "), std::string(" HYPE "), s), "HYPE");
  EXPECT_EQ(pos::fallback_filter_coin(std::string(" kPEPE "), std::string("HYPE"), s), "kPEPE");
}

TEST(PositionsRows, ChartOrdersKeepTheEnginesCoinsAndLabelSpotSides) {
  SmartMoneySnapshot s;
  SmartOrder engine;
  engine.coin = "BTC";
  engine.oid = 1;
  engine.direction = "开多";
  s.orders_by_coin["BTC"] = {engine};
  // All fills carry the dir "Buy", so the different labels below can only come from side. The id
  // also serves as the time, which fixes the order of the fills.
  auto fill = [&](std::uint64_t id, std::string coin, std::string side, std::uint64_t oid) {
    CompactFill f;
    f.coin = std::move(coin);
    f.side = std::move(side);
    f.dir = "Buy";
    f.sz = 1;
    f.px = 2;
    f.oid = oid;
    f.tid = id;
    f.time_ms = id;
    put_fill(s, id, f);
  };
  fill(1, "BTC", "B", 50);
  fill(2, "@107", "B", 60);
  fill(3, "@107", "A", 61);
  fill(4, "@107", "AB", 62);
  const auto out = pos::chart_orders_by_coin(s);
  ASSERT_EQ(out.size(), 2u);
  // BTC already has an order from the snapshot, so its fill with order id 50 adds nothing. Only
  // @107, with no orders of its own, gets a list built from fills, one entry per order id.
  EXPECT_EQ(out.at("BTC"), s.orders_by_coin.at("BTC"));
  const auto& spot = out.at("@107");
  ASSERT_EQ(spot.size(), 3u);
  EXPECT_EQ(spot[0].direction, "买入现货");
  EXPECT_EQ(spot[1].direction, "卖出现货");
  // The side "AB" is neither a buy nor a sell, so it must not be given either label.
  EXPECT_NE(spot[2].direction, "买入现货");
  EXPECT_NE(spot[2].direction, "卖出现货");
}

TEST(PositionsRows, SnapshotStatusAndNote) {
  SmartMoneySnapshot s;
  s.address = "0x1234567890abcdef1234567890abcdef12345678";
  s.positions["BTC"] = {};
  s.positions["ETH"] = {};
  s.positions["SOL"] = {};
  s.rounds.resize(12);
  // State 2 adds no history text, while 0 and 1 below each add their own.
  s.history_state = 2;
  s.warnings = {"a", "b"};
  EXPECT_EQ(pos::snapshot_status(s), "0x1234…5678 · 3持仓 · 12回合 · 2警告");
  s.history_state = 0;
  s.warnings.push_back("fills: API过多限流警告");
  // The rate-limit warning takes the place of the count, although there are three warnings by now,
  // and it is shown without its "fills: " prefix.
  EXPECT_EQ(pos::snapshot_status(s), "0x1234…5678 · 3持仓 · 12回合 · 持续加载中 · API过多限流警告");
  s.history_state = 1;
  s.warnings.clear();
  EXPECT_EQ(pos::snapshot_status(s), "0x1234…5678 · 3持仓 · 12回合 · 历史续载暂停");
  pos::apply_snapshot_note(s, "whale");
  EXPECT_EQ(s.note, "whale");
  EXPECT_EQ(s.account.note, "whale");
  // The address is lowercased, so the same wallet in another letter case gives the same key. The
  // empty name keeps its place in the list, hence the comma straight after the bar.
  EXPECT_EQ(pos::live_key_for("0xAbC", {"", "xyz"}), "0xabc|,xyz");
  EXPECT_EQ(pos::tab_label(pos::SmartMoneyTab::Fills), "历史成交");
  // A number that is no tab gets the assets label instead of failing.
  EXPECT_EQ(pos::tab_label(200), "资产");
}

}  // namespace

// The first word is the address and the others, joined by single spaces, are the note. Full-width
// and ASCII commas separate words just as spaces do, and leading separators are skipped. In the
// malformed case the space after \xff also ends the hex escape.
TEST(PositionsTexts, AddressInputSplitsAtAnyUnicodeWhiteSpace) {
  const struct {
    std::string text, address, note;
  } cases[] = {
      {"0xab，  大户   鲸鱼", "0xab", "大户 鲸鱼"},
      {"，,0xab,\u3000whale\u2003two", "0xab", "whale two"},
      {"0xab\xff tail", "0xab\xff", "tail"},  // a malformed byte is part of its word
      {"\u3000 ", "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto [address, note] = pos::split_address_input(tc.text);
    EXPECT_EQ(address, tc.address);
    EXPECT_EQ(note, tc.note);
  }
}
