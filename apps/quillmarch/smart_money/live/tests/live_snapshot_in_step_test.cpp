// A panel's snapshot kept in step with live updates: Fills updates that work out only their
// coins' rounds give exactly what a full rebuild gives, and a subscriber of a session on the
// loopback exchange (testkit's WsServer and HttpServer) that folds every update into its
// snapshot ends with the fills, orders, positions and resolved orders the exchange sent, across
// a dropped connection.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <hl_common/types/fill.hpp>
#include <json_io/write.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/live/apply.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/live/session.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <quillmarch/smart_money/twap.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

#include "../../smart_money/src/account_fold.hpp"
#include "../../smart_money/src/coin_round_tail.hpp"
#include "../../smart_money/src/round_list_facts.hpp"
#include "../../smart_money/src/twap_settled.hpp"
#include "live_cache_dir.hpp"

namespace live = quillmarch::smart_money::live;
namespace data = quillmarch::smart_money::data;
using hl_common::types::Fill;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kStepUser = "0xabc0000000000000000000000000000000000002";
constexpr std::uint64_t kT0 = 1'700'000'000'000;

Fill make_fill(std::uint64_t tid, std::uint64_t time, std::string coin, std::uint64_t oid, bool buy, std::string dir,
               std::string start, std::string px = "100", std::string pnl = "0", std::string sz = "1") {
  Fill f;
  f.coin = std::move(coin);
  f.px = std::move(px);
  f.sz = std::move(sz);
  f.side = buy ? "B" : "A";
  f.dir = std::move(dir);
  f.closedPnl = std::move(pnl);
  f.startPosition = std::move(start);
  f.fee = "0.05";
  f.feeToken = "USDC";
  f.hash = "0x" + std::to_string(tid);
  f.oid = oid;
  f.tid = tid;
  f.time = time;
  return f;
}
Fill opens(std::string coin, std::uint64_t tid, std::uint64_t time, std::string start = "0") {
  return make_fill(tid, time, std::move(coin), tid, true, "Open Long", std::move(start));
}
Fill closes(std::string coin, std::uint64_t tid, std::uint64_t time, std::string start, std::string pnl,
            std::string sz = "1") {
  return make_fill(tid, time, std::move(coin), tid, false, "Close Long", std::move(start), "110", std::move(pnl),
                   std::move(sz));
}

using live_testing::CacheDir;

// Everything the analytics derive, and what they derive it from.
void expect_same_analytics(const data::SmartMoneySnapshot& got, const data::SmartMoneySnapshot& want,
                           const std::string& where) {
  EXPECT_EQ(got.account, want.account) << where;
  EXPECT_EQ(got.coin_summaries, want.coin_summaries) << where;
  EXPECT_EQ(got.rounds, want.rounds) << where;
  EXPECT_EQ(got.twap_rounds, want.twap_rounds) << where;
  EXPECT_EQ(got.orders_by_coin, want.orders_by_coin) << where;
  EXPECT_EQ(got.positions, want.positions) << where;
  EXPECT_EQ(got.fills, want.fills) << where;
  EXPECT_EQ(got.fill_ids, want.fill_ids) << where;
  EXPECT_EQ(got.cached_fill_ids, want.cached_fill_ids) << where;
  EXPECT_EQ(got.raw_fill_count, want.raw_fill_count) << where;
  EXPECT_EQ(got.historical_orders, want.historical_orders) << where;
  EXPECT_EQ(got.spot_assets, want.spot_assets) << where;
}

// Which of a live update's results are held to the whole rebuild's: the figures alone, or the
// order fold as well.
enum class Fold { Unchecked, Checked };

// `fills` as one live update of `s` and of `want` (`s` as it was, or a copy changed first), `want`
// then rebuilt whole: `s` holds the rebuild's figures, and its order fold when checked.
void expect_update_is_the_whole_rebuild(data::SmartMoneySnapshot& s, data::SmartMoneySnapshot want,
                                        const std::vector<Fill>& fills, const std::string& where,
                                        Fold fold = Fold::Unchecked) {
  live::apply_tracked(s, live::update::Fills{fills});
  live::apply_tracked(want, live::update::Fills{fills});
  data::rebuild_snapshot_analytics(want);
  expect_same_analytics(s, want, where);
  if (fold == Fold::Unchecked) return;
  ASSERT_TRUE(s.account_fold && want.account_fold) << where;
  EXPECT_EQ(*s.account_fold, *want.account_fold) << where;
}

data::PositionSnapshot position(std::string coin, double size, double entry, double mark) {
  data::PositionSnapshot p;
  p.coin = std::move(coin);
  p.size = size;
  p.entry_px = entry;
  p.mark_px = mark;
  p.position_value = std::abs(size) * mark;
  p.unrealized_pnl = size * (mark - entry);
  return p;
}

TEST(LiveSnapshotInStep, FillUpdatesGiveExactlyTheFullRebuild) {
  CacheDir cache;
  // BTC: a closed round and an open one held as a position; ETH: two closed rounds; SOL has a
  // position and no fills; one order of the history is known only as a historical row.
  std::vector<Fill> history{
      opens("BTC", 1, kT0 + 1'000),
      closes("BTC", 2, kT0 + 2'000, "1", "10"),
      opens("ETH", 3, kT0 + 3'000),
      closes("ETH", 4, kT0 + 4'000, "1", "-3"),
      opens("BTC", 5, kT0 + 5'000),
      opens("ETH", 6, kT0 + 6'000),
      closes("ETH", 7, kT0 + 7'000, "1", "4"),
  };
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
  s.positions["BTC"] = position("BTC", 1, 100, 105);
  s.positions["SOL"] = position("SOL", -2, 20, 19);
  data::SmartHistoricalOrder row;
  row.coin = "BTC";
  row.oid = 77;
  row.status_label = "已取消";
  s.historical_orders.push_back(row);
  data::rebuild_snapshot_analytics(s);

  struct Step {
    const char* what;
    std::vector<Fill> fills;
    double btc_mark;  // the market moves the held positions before the update
  };
  const std::vector<Step> steps{
      {"after the last fill", {opens("BTC", 8, kT0 + 8'000, "1")}, 107},
      {"earlier than held fills", {make_fill(9, kT0 + 3'500, "ETH", 9, true, "Open Long", "1", "101")}, 108},
      {"duplicates only", {opens("BTC", 8, kT0 + 8'000, "1"), opens("ETH", 3, kT0 + 3'000)}, 109},
      {"a duplicate among new ones",
       {opens("BTC", 5, kT0 + 5'000), make_fill(10, kT0 + 9'000, "ETH", 10, false, "Open Short", "0")},
       110},
      {"a new coin", {opens("DOGE", 11, kT0 + 10'000), closes("DOGE", 12, kT0 + 11'000, "1", "2")}, 111},
      {"a round closing", {closes("BTC", 13, kT0 + 12'000, "2", "20", "2")}, 112},
      {"a position's coin gets fills", {make_fill(14, kT0 + 13'000, "SOL", 14, false, "Open Short", "-1")}, 113},
      {"the order of a historical row", {make_fill(15, kT0 + 14'000, "BTC", 77, true, "Open Long", "0")}, 114},
      {"a spot fill", {make_fill(16, kT0 + 15'000, "@1", 16, true, "Buy", "0")}, 115},
  };
  for (const auto& step : steps) {
    auto& btc = s.positions["BTC"];
    btc = position("BTC", btc.size, btc.entry_px, step.btc_mark);
    auto want = s;
    const auto got = live::apply_tracked(s, live::update::Fills{step.fills});
    // The reference: the same update, then (when it changed anything) everything worked out
    // again from the fills, orders and positions it left.
    live::apply_tracked(want, live::update::Fills{step.fills});
    if (got.first) data::rebuild_snapshot_analytics(want);
    expect_same_analytics(s, want, step.what);
    EXPECT_EQ(got.first, std::string_view(step.what) != "duplicates only") << step.what;
  }
  EXPECT_EQ(s.fill_ids.size(), 16u);
  EXPECT_TRUE(std::ranges::any_of(s.rounds, [](const data::RoundTrip& r) { return r.coin == "DOGE" && !r.is_open; }));
}

// A random stream of live fills (perp coins opening, adding, closing in parts and flipping,
// spot coins bought and sold, fills of one order in parts, in one millisecond (over two updates
// too), late (before the coin last went flat), repeated, starting where the position before did
// not end, of a coin that never goes flat, some of them as TWAP slices, now and then a held fill
// replaced by another of the same identity), one update at a time, with the market moving
// between updates: after every update the kept snapshot is exactly the one worked out whole from
// the same fills. Half the updates find the snapshot's lists shared with the picture before
// (copied), half held alone (changed in place). The updates mostly work out a coin's rounds from
// its last flat point on (coin_round_tail.hpp): after each, the flat points held give the
// rounds the list holds, and are the ones the whole rebuild leaves (the first update after the
// stream's start, and after each whole rebuild of the kept snapshot now and then, takes those).
// With TWAP rows (a finished TWAP of a coin with fills, one of a held position's coin whose
// summary is open, one of a coin known only from its TWAP, one still running), the updates of the
// other coins work out only theirs beside the TWAP summaries as merged, and still give the whole
// rebuild.
// The rounds in short, for a failure's message.
template <class Rounds>
std::string rounds_text(const Rounds& rounds) {
  std::string out;
  const auto num = [](const std::optional<double>& v) { return v ? json_io::format_float(*v) : std::string("-"); };
  for (const auto& r : rounds) {
    out += std::string(r.coin.str()) + (r.is_open ? " open " : " closed ") +
           std::to_string(r.opened_at_ms.value_or(0)) + ".." + std::to_string(r.closed_at_ms.value_or(0)) + " size " +
           num(r.size) + " pnl " + num(r.pnl) + " notional " + num(r.entry_notional) + " orders " +
           std::to_string(r.order_ids.size()) + "; ";
  }
  return out;
}

// Each flat point the snapshot's round fold holds gives the rounds of its coin the list holds:
// the rounds worked out from it are the coin's first ones in the list, and the rest (as many as
// it says stand) are the coin's rounds before it.
void expect_flat_points_give_the_list(const data::SmartMoneySnapshot& s, const std::string& where) {
  if (!s.round_fold || !s.round_fold->made_for(s.rounds)) return;
  for (const auto& tail : s.round_fold->tails) {
    std::vector<data::RoundTrip> listed;
    std::ranges::copy_if(s.rounds, std::back_inserter(listed),
                         [&](const data::RoundTrip& r) { return r.coin == tail->coin; });
    data::CoinRoundsWorked worked = data::work_coin_rounds(s, tail->coin, tail.get());
    // Beside TWAP summaries, as their merge leaves the rounds.
    std::size_t replaced = 0;
    if (tail->twap) {
      ASSERT_TRUE(data::settle_beside_twaps(s, *tail, worked.rounds, replaced)) << where;
    }
    ASSERT_EQ(worked.standing.standing, tail->settled) << where << " " << tail->coin;
    ASSERT_EQ(listed.size(), tail->rounds) << where << " " << tail->coin;
    ASSERT_EQ(worked.rounds.size() + tail->settled, listed.size()) << where << " " << tail->coin;
    EXPECT_TRUE(std::equal(worked.rounds.begin(), worked.rounds.end(), listed.begin()))
        << where << " " << tail->coin << "\n worked: " << rounds_text(worked.rounds)
        << "\n listed: " << rounds_text(listed) << " settled " << tail->settled << " flat " << tail->flat_ms;
  }
}

// The whole rebuild leaves every coin with indexed fills the flat point live updates of the
// coin leave it: each point `live` holds is the one `whole` holds, to the settled sums' bits.
void expect_whole_build_flat_points(const data::SmartMoneySnapshot& live, const data::SmartMoneySnapshot& whole,
                                    const std::string& where) {
  if (!whole.round_fold || !whole.round_fold->made_for(whole.rounds)) return;
  const auto& built = whole.round_fold->tails;
  // Of every coin with indexed fills, those with TWAP summaries only where their TWAP activity
  // settled before the point.
  std::size_t merged = 0;
  for (const auto& [coin, ids] : whole.fill_ids_by_coin) {
    const data::CoinRoundTail* t = whole.round_fold->tail_of(coin);
    if (std::ranges::any_of(whole.twap_rounds, [&](const data::RoundTrip& r) { return r.coin == coin; }))
      merged += !t || !t->twap;
    else
      EXPECT_TRUE(t && !t->twap) << where << " " << coin;
  }
  ASSERT_EQ(built.size(), whole.fill_ids_by_coin.size() - merged) << where;
  for (std::size_t i = 0; i < built.size(); ++i) {
    ASSERT_TRUE(built[i]->ids) << where << " " << built[i]->coin;
    EXPECT_EQ(*built[i]->ids, whole.fill_ids_by_coin.find(built[i]->coin)->second.rows())
        << where << " " << built[i]->coin;
  }
  if (!live.round_fold || !live.round_fold->made_for(live.rounds)) return;
  for (const auto& tail : live.round_fold->tails) {
    const data::CoinRoundTail* w = whole.round_fold->tail_of(tail->coin);
    ASSERT_TRUE(w) << where << " " << tail->coin;
    const std::string what = where + " " + tail->coin;
    EXPECT_EQ(tail->flat_ms, w->flat_ms) << what;
    EXPECT_EQ(tail->running, w->running) << what;
    EXPECT_EQ(tail->settled, w->settled) << what;
    EXPECT_EQ(tail->rounds, w->rounds) << what;
    EXPECT_EQ(tail->settled_figures, w->settled_figures) << what;
    EXPECT_EQ(tail->tail_ids, w->tail_ids) << what;
    EXPECT_EQ(*tail->ids, *w->ids) << what;
  }
}

// A position as the account's state holds it.
struct HeldPosition {
  double size = 0;
  double entry = 0;
  double mark = 0;
};

// The account's positions as the exchange sends them, with a liquidation price and the margin
// used.
live::LiveUpdate account_positions(const std::map<std::string, HeldPosition>& held) {
  std::string positions_json;
  for (const auto& [coin, p] : held) {
    if (!positions_json.empty()) positions_json += ",";
    positions_json += R"({"type":"oneWay","position":{"coin":")" + coin + R"(","szi":")" +
                      json_io::format_float(p.size) + R"(","entryPx":")" + json_io::format_float(p.entry) +
                      R"(","positionValue":")" + json_io::format_float(std::abs(p.size) * p.mark) +
                      R"(","unrealizedPnl":")" + json_io::format_float(p.size * (p.mark - p.entry)) +
                      R"(","returnOnEquity":"0","liquidationPx":")" + json_io::format_float(p.mark * 0.5) +
                      R"(","marginUsed":")" + json_io::format_float(std::abs(p.size) * p.mark / 5) +
                      R"(",)"
                      R"("leverage":{"type":"cross","value":5},"maxLeverage":50,)"
                      R"("cumFunding":{"allTime":"0","sinceOpen":"0","sinceChange":"0"}}})";
  }
  return live::update::AccountStates{{json_io::JsonValue(boost::json::parse(
      R"({"marginSummary":{"accountValue":"1000","totalNtlPos":"500","totalRawUsd":"0","totalMarginUsed":"5"},)"
      R"("crossMarginSummary":{"accountValue":"800","totalNtlPos":"0","totalRawUsd":"0","totalMarginUsed":"0"},)"
      R"("crossMaintenanceMarginUsed":"4","withdrawable":"900","time":1,"assetPositions":[)" +
      positions_json + "]}"))}};
}

hl_twap_history::TwapHistoryRow stream_twap(std::uint64_t id, std::string coin, std::string status, std::string sz,
                                            std::string ntl, std::uint64_t start, std::uint64_t end) {
  hl_twap_history::TwapHistoryRow row;
  row.time = end / 1000;  // the exchange sends seconds
  row.state.coin = std::move(coin);
  row.state.user = std::string(kStepUser);
  row.state.side = "B";
  row.state.sz = sz;
  row.state.executedSz = std::move(sz);
  row.state.executedNtl = std::move(ntl);
  row.state.minutes = 30;
  row.state.timestamp = start;
  row.status.status = std::move(status);
  row.twapId = id;
  return row;
}

// `u` as one live update of `s`, held to the whole rebuild of the same update.
void expect_update_as_the_whole_rebuild(data::SmartMoneySnapshot& s, const live::LiveUpdate& u,
                                        const std::string& where) {
  auto want = s;
  live::apply_tracked(s, u);
  live::apply_tracked(want, u);
  data::rebuild_snapshot_analytics(want);
  expect_same_analytics(s, want,
                        where + "\n kept:  " + rounds_text(s.rounds) + "\n whole: " + rounds_text(want.rounds));
}

// Whether `coin`, with TWAP summaries, went on from the point `held` (the round fold before the
// update) had for it: its new point carries the held one's account of the TWAP.
bool went_on_from_its_twap_point(const std::shared_ptr<const data::AccountRoundFold>& held,
                                 const data::SmartMoneySnapshot& s, std::string_view coin) {
  const data::CoinRoundTail* was = held ? held->tail_of(coin) : nullptr;
  const data::CoinRoundTail* now = s.round_fold ? s.round_fold->tail_of(coin) : nullptr;
  return was && now && was != now && was->twap && now->twap == was->twap;
}

void random_fill_stream_keeps_the_whole_rebuild(bool with_twaps) {
  CacheDir cache;
  struct StreamCoin {
    std::string name;
    std::string held_as;  // the running position's name: a spot coin's base asset
    std::uint64_t last_oid = 0;
    bool never_flat = false;  // only ever adds to a position held from before its first fill
  };
  // Two spot coins of one base asset: a fill of one moves the other's holding too. A coin name
  // too long to be interned is held by each record itself, never shared.
  const std::string long_coin(interned_text::Label::kMaxInterned + 6, 'Q');
  std::vector<StreamCoin> coins{{"BTC", "BTC"},         {"ETH", "ETH"},           {"SOL", "SOL"},
                                {"PURR/USDC", "PURR"},  {"PURR/USDH", "PURR"},    {"HYPE/USDC", "HYPE"},
                                {long_coin, long_coin}, {"AVAX", "AVAX", 0, true}};
  std::map<std::string, double> held;  // position, or a spot asset's balance
  held["AVAX"] = 5;
  std::mt19937 rng(20240611);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uint64_t tid = 0, now = kT0;
  std::vector<Fill> sent;
  const auto next_fill = [&]() -> Fill {
    if (!sent.empty() && pick(25) == 0) return sent[static_cast<std::size_t>(pick(static_cast<int>(sent.size())))];
    StreamCoin& c = coins[static_cast<std::size_t>(pick(static_cast<int>(coins.size())))];
    const int step = pick(10);
    now += step == 0 ? 0 : static_cast<std::uint64_t>(pick(3'000));
    // Late fills: most of them after the coin last went flat, some long before.
    const int late = pick(24);
    const std::uint64_t time = late <= 1   ? now - static_cast<std::uint64_t>(pick(300'000))
                               : late <= 3 ? now - static_cast<std::uint64_t>(pick(20'000))
                                           : now;
    const double sz = 1 + pick(3);
    const bool spot = data::is_spot_coin(c.name);
    // Now and then a perp fill starts where the position before it did not end.
    if (!spot && !c.never_flat && pick(20) == 0) held[c.held_as] += pick(2) == 0 ? 1 : -2;
    const double start = held[c.held_as];
    bool buy = c.never_flat || pick(2) == 0;
    if (spot && start < sz) buy = true;  // a balance never goes below nothing
    const double end = start + (buy ? sz : -sz);
    std::string dir;
    if (spot)
      dir = buy ? "Buy" : "Sell";
    else if (start == 0 || (start > 0) == buy)
      dir = buy ? "Open Long" : "Open Short";
    else if ((start > 0 && end < 0) || (start < 0 && end > 0))
      dir = start > 0 ? "Long > Short" : "Short > Long";
    else
      dir = start > 0 ? "Close Long" : "Close Short";
    // A close or a flip realises a result with three decimals: sums of such come out to the bit
    // only when added in the same order.
    const bool closing = !spot && !dir.starts_with("Open");
    const auto result_text = [&] { return json_io::format_float((pick(2000000) - 1000000) / 1000.0); };
    ++tid;
    const std::uint64_t oid = c.last_oid != 0 && pick(3) == 0 ? c.last_oid : 1'000 + tid;
    c.last_oid = oid;
    held[c.held_as] = end;
    auto f = make_fill(tid, time, c.name, oid, buy, dir, json_io::format_float(start),
                       std::to_string(90 + pick(20)) + "." + std::to_string(pick(100)), closing ? result_text() : "0",
                       json_io::format_float(sz));
    sent.push_back(f);
    return f;
  };
  std::vector<Fill> history;
  for (int i = 0; i < 40; ++i) history.push_back(next_fill());
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
  s.positions["BTC"] = position("BTC", 2, 100, 101);
  s.positions["ETH"] = position("ETH", -3, 50, 49);
  s.positions["DOGE"] = position("DOGE", 10, 1, 1.1);  // a position without fills
  for (const char* token : {"PURR", "HYPE"}) {
    data::SpotAssetRow row;
    row.coin = token;
    row.total = held[token];
    row.entry_notional = 10 * row.total;
    s.spot_assets.push_back(row);
  }
  if (with_twaps) {
    s.twap_history = {stream_twap(101, "SOL", "finished", "3", "300", kT0 + 2'000, kT0 + 60'000),
                      stream_twap(102, "DOGE", "finished", "10", "10", kT0 - 90'000, kT0 - 10'000),
                      stream_twap(103, "WIF", "finished", "2", "4", kT0 + 1'000, kT0 + 30'000),
                      stream_twap(104, "ETH", "activated", "5", "0", kT0 + 5'000, kT0 + 5'000),
                      stream_twap(105, "SOL", "finished", "1", "90", kT0 - 900'000, kT0 - 800'000),
                      stream_twap(106, long_coin, "finished", "1", "90", kT0 - 700'000, kT0 - 600'000),
                      stream_twap(107, "BTC", "finished", "2", "200", kT0 + 500, kT0 + 20'000)};
  }
  data::rebuild_snapshot_analytics(s);
  if (with_twaps) {
    EXPECT_TRUE(std::ranges::any_of(s.rounds, [](const data::RoundTrip& r) { return r.twap_summary && r.is_open; }));
    EXPECT_TRUE(std::ranges::any_of(s.coin_summaries, [](const data::CoinSummary& c) { return c.coin == "WIF"; }));
  }
  int kept_beside_twaps = 0;     // updates that kept the TWAP summaries as merged
  int twap_coin_kept = 0;        // of those, updates of a coin with a TWAP summary (SOL)
  int twap_coin_from_point = 0;  // updates of a coin with TWAP summaries from its flat point
  int positions_in_part = 0;     // account updates that worked out only some coins' rounds
  std::mt19937 marks_rng(5);     // their positions (the stream's own draws stay as they were)
  for (int update = 0; update < 300; ++update) {
    std::vector<Fill> fills;
    for (int n = 1 + pick(3); n > 0; --n) fills.push_back(next_fill());
    for (const char* coin : {"BTC", "ETH", "DOGE"}) {
      if (!with_twaps && std::string_view(coin) == "DOGE") continue;  // (the stream as it always was)
      // The market's figures only: what an account update set besides stays (and a position it
      // closed stays closed).
      const int step = pick(20);
      const auto held_position = s.positions.find(coin);
      if (held_position == s.positions.end()) continue;
      auto& p = held_position->second;
      const data::PositionSnapshot moved = position(coin, p.size, p.entry_px, p.entry_px * (0.9 + 0.01 * step));
      p.mark_px = moved.mark_px;
      p.position_value = moved.position_value;
      p.unrealized_pnl = moved.unrealized_pnl;
    }
    // Now and then a held fill of a coin of the update is replaced by another of the same
    // identity (its result changed): the coin's rounds before its flat point change too.
    const auto new_fill =
        std::ranges::find_if(fills, [&](const Fill& f) { return !s.fill_ids.contains(data::fill_identity(f)); });
    if (update % 7 == 3 && new_fill != fills.end()) {
      const auto ids = s.fill_ids_by_coin.find(new_fill->coin);
      if (ids != s.fill_ids_by_coin.end()) {
        const std::uint64_t id = ids->second[static_cast<std::size_t>(pick(static_cast<int>(ids->second.size())))];
        data::CompactFill changed = s.fills.at(id);
        changed.closed_pnl += 1.5;
        data::put_fill(s, id, changed);
      }
    }
    // Now and then the snapshot is worked out whole, as a load does: the coins' next updates
    // take the flat points that left.
    if (update % 40 == 20) data::rebuild_snapshot_analytics(s);
    auto want = s;
    // What the fills tab or the chart still holds of the picture before: it never changes.
    const auto before = s.rounds;
    const std::vector<data::RoundTrip> before_rows(before.begin(), before.end());
    const std::string where = "update " + std::to_string(update);
    // Every third update comes as a TWAP's slices, of TWAPs the snapshot does not know yet.
    live::LiveUpdate u = live::update::Fills{fills};
    if (update % 3 == 2) {
      live::update::TwapSliceFills slices;
      for (const Fill& f : fills) slices.fills.push_back({f, 1 + static_cast<std::uint64_t>(update / 3 % 3)});
      u = std::move(slices);
    }
    const std::size_t seen = s.fill_ids.size();
    const std::shared_ptr<const data::AccountRoundFold> held_fold = s.round_fold;
    if (update % 2 == 0) {
      live::apply_tracked(s, u);
      live::apply_tracked(want, u);
    } else {
      live::apply_tracked(want, u);
      live::apply_tracked(s, u);
    }
    // An update of repeated fills changes nothing, not even what the market moved.
    if (s.fill_ids.size() != seen) data::rebuild_snapshot_analytics(want);
    // The other coins' flat points are the very ones held before where only the update's coins
    // were worked out (a whole rebuild makes every one anew).
    if (with_twaps && s.fill_ids.size() != seen && held_fold && s.round_fold) {
      const bool kept = std::ranges::any_of(s.round_fold->tails, [&](const auto& t) {
        return std::ranges::find(held_fold->tails, t) != held_fold->tails.end();
      });
      kept_beside_twaps += kept;
      twap_coin_kept += kept && std::ranges::any_of(fills, [](const Fill& f) { return f.coin == "SOL"; });
      // A fill of a coin with TWAP summaries worked out from the coin's point, which its TWAP
      // activity settled before (the point's account of it carried on from the one held).
      for (const std::string& coin : {std::string("SOL"), std::string("BTC"), long_coin})
        twap_coin_from_point += std::ranges::any_of(fills, [&](const Fill& f) { return f.coin == coin; }) &&
                                went_on_from_its_twap_point(held_fold, s, coin);
    }
    expect_same_analytics(s, want,
                          where + "\n kept:  " + rounds_text(s.rounds) + "\n whole: " + rounds_text(want.rounds));
    EXPECT_EQ(s.asset_summaries, want.asset_summaries) << where;
    EXPECT_EQ(s.fill_ids_by_coin, want.fill_ids_by_coin) << where;
    EXPECT_EQ(before, before_rows) << where;
    // (An update of repeated fills leaves the open rounds as the market found them before.)
    if (s.fill_ids.size() != seen) {
      expect_flat_points_give_the_list(s, where);
      expect_whole_build_flat_points(s, want, where);
    }
    // Every third update is followed by the account's positions as the exchange sends them, the
    // market moved (with the liquidation prices and margins), and now and then BTC's position
    // the one its fills leave, ETH's closed or opened again, or DOGE's (a TWAP's coin) changed:
    // the result is the whole rebuild's.
    if (update % 3 == 1) {
      std::map<std::string, std::pair<double, double>> sizes;  // coin: size, entry
      for (const char* coin : {"BTC", "ETH", "DOGE"})
        if (const auto it = s.positions.find(coin); it != s.positions.end())
          sizes[coin] = {it->second.size, it->second.entry_px};
      switch (marks_rng() % 6) {
        case 0:
          if (held["BTC"] != 0) sizes["BTC"] = {held["BTC"], 100};
          break;
        case 1:
          if (sizes.erase("ETH") == 0) sizes["ETH"] = {-3, 50};
          break;
        case 2:  // (a coin known from its fills and from a TWAP, with the TWAP)
          if (const auto doge = sizes.find("DOGE"); doge != sizes.end())
            doge->second.first = doge->second.first == 10 ? 12 : 10;
          break;
        default: break;
      }
      std::map<std::string, HeldPosition> account;
      for (const auto& [coin, held_size] : sizes) {
        const auto [size, entry] = held_size;
        account[coin] = {size, entry, entry * (0.9 + 0.01 * static_cast<double>(marks_rng() % 20))};
      }
      const live::LiveUpdate account_update = account_positions(account);
      auto whole = s;
      const std::shared_ptr<const data::AccountRoundFold> fold_before = s.round_fold;
      live::apply_tracked(s, account_update);
      live::apply_tracked(whole, account_update);
      data::rebuild_snapshot_analytics(whole);
      const std::string at = where + ", the account's positions after it";
      expect_same_analytics(s, whole,
                            at + "\n kept:  " + rounds_text(s.rounds) + "\n whole: " + rounds_text(whole.rounds));
      EXPECT_EQ(s.asset_summaries, whole.asset_summaries) << at;
      // The flat points held before of coins whose positions did not change stand (a whole
      // rebuild makes every one anew).
      if (fold_before && s.round_fold)
        positions_in_part += std::ranges::any_of(s.round_fold->tails, [&](const auto& t) {
          return std::ranges::find(fold_before->tails, t) != fold_before->tails.end();
        });
    }
    if (::testing::Test::HasFailure()) break;
  }
  // Account updates worked out only the coins whose positions changed, beside TWAP rows too.
  EXPECT_GT(positions_in_part, 50);
  // The stream reached what it is meant to: spot and perp rounds closed, open ones left.
  EXPECT_TRUE(std::ranges::any_of(s.rounds, [](const data::RoundTrip& r) { return r.is_open; }));
  EXPECT_TRUE(
      std::ranges::any_of(s.rounds, [](const data::RoundTrip& r) { return !r.is_open && data::is_spot_coin(r.coin); }));
  EXPECT_GT(std::ranges::count_if(s.rounds, [](const data::RoundTrip& r) { return !r.is_open && r.coin == "BTC"; }), 5);
  // And flat points with rounds before them that stand.
  ASSERT_TRUE(s.round_fold);
  EXPECT_TRUE(std::ranges::any_of(s.round_fold->tails, [](const auto& t) { return t->settled > 3; }));
  if (with_twaps) {
    EXPECT_TRUE(std::ranges::any_of(s.rounds, [](const data::RoundTrip& r) { return r.twap_summary; }));
    EXPECT_GT(kept_beside_twaps, 100);
    // Summaries of coins the stream fills (one of a name held by each round itself) and of one
    // whose position its account updates change.
    for (const std::string& coin : {std::string("SOL"), long_coin, std::string("DOGE")})
      EXPECT_TRUE(std::ranges::any_of(s.rounds, [&](const data::RoundTrip& r) {
        return r.twap_summary && r.coin == coin;
      })) << coin;
    EXPECT_GT(twap_coin_kept, 20);
    EXPECT_GT(twap_coin_from_point, 20);
  }
}

TEST(LiveSnapshotInStep, RandomFillStreamKeepsTheWholeRebuild) { random_fill_stream_keeps_the_whole_rebuild(false); }

TEST(LiveSnapshotInStep, RandomFillStreamBesideTwapSummariesKeepsTheWholeRebuild) {
  random_fill_stream_keeps_the_whole_rebuild(true);
}

// BTC: a closed round and an open one; ETH: an open one.
std::vector<Fill> two_coins_one_round_closed() {
  return {opens("BTC", 1, kT0 + 1'000), closes("BTC", 2, kT0 + 2'000, "1", "10"), opens("ETH", 3, kT0 + 3'000),
          opens("BTC", 4, kT0 + 4'000)};
}

// The TWAP refresh after an account update reads the list's facts where they are of that very
// list: it looks only at a list in order's open rounds for those without a position, and erases
// TWAP summaries only where the facts say there are some. Each case leaves what the walks over
// every round leave (the same snapshot without its facts), and a refresh with nothing to erase
// leaves the list itself as it was.
TEST(LiveSnapshotInStep, TheTwapRefreshReadsTheListsFactsAsItsWalksWould) {
  CacheDir cache;
  const std::vector<Fill> history = two_coins_one_round_closed();
  struct Case {
    const char* what;
    bool twap;  // a finished TWAP of SOL (held, without fills) in the history while the snapshot is built
    void (*change)(data::SmartMoneySnapshot&);
    bool erases;
  };
  const Case cases[]{
      {"nothing to erase", false, [](data::SmartMoneySnapshot&) {}, false},
      {"a position gone", false, [](data::SmartMoneySnapshot& s) { s.positions.erase("ETH"); }, true},
      {"a position gone flat", false, [](data::SmartMoneySnapshot& s) { s.positions["BTC"].size = 0; }, true},
      {"the TWAP rows gone", true, [](data::SmartMoneySnapshot& s) { s.twap_history.clear(); }, true},
  };
  for (const Case& c : cases) {
    auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
    s.positions["BTC"] = position("BTC", 1, 100, 105);
    s.positions["ETH"] = position("ETH", 1, 100, 99);
    s.positions["SOL"] = position("SOL", 2, 50, 51);
    if (c.twap) s.twap_history.push_back(stream_twap(9, "SOL", "finished", "2", "100", kT0 + 3'500, kT0 + 3'900));
    data::rebuild_snapshot_analytics(s);
    ASSERT_TRUE(s.round_facts && s.round_facts->whole && s.round_facts->made_for(s.rounds) && s.round_facts->in_order)
        << c.what;
    ASSERT_EQ(s.round_facts->twap_summary, c.twap) << c.what;
    ASSERT_EQ(std::ranges::any_of(s.rounds, [](const data::RoundTrip& r) { return r.twap_summary; }), c.twap) << c.what;
    c.change(s);
    auto plain = s;
    plain.round_facts.reset();
    const data::ChunkedRows<data::RoundTrip> before = s.rounds;
    data::refresh_twap_summary_rounds(s);
    data::refresh_twap_summary_rounds(plain);
    EXPECT_EQ(s.rounds, plain.rounds) << c.what << "\n facts: " << rounds_text(s.rounds)
                                      << "\n plain: " << rounds_text(plain.rounds);
    EXPECT_EQ(s.twap_rounds, plain.twap_rounds) << c.what;
    EXPECT_EQ(s.historical_orders, plain.historical_orders) << c.what;
    const std::vector<data::RoundTrip> before_rows(before.begin(), before.end());
    EXPECT_EQ(!(s.rounds == before_rows), c.erases) << c.what;
    EXPECT_FALSE(std::ranges::any_of(s.rounds, [](const data::RoundTrip& r) { return r.twap_summary; })) << c.what;
    if (!c.erases) {
      EXPECT_EQ(s.rounds.chunks(), before.chunks()) << c.what;
    }
  }
}

// A TWAP that bought 3 BTC of a position the account holds 5 of (so its summary closes as
// partial) and the fills since, which began from a position held before them (a partial open
// round that the summary overlaps): a load shows one open TWAP round, the summary opened again
// and the fill round taken into it. A new row of the TWAP history, an account update that moves
// only the market or changes the position, and a fill of the coin show what a load of the same
// snapshot shows, not the summary closed beside the held position.
TEST(LiveSnapshotInStep, TwapAndAccountUpdatesShowTheTwapRoundsALoadShows) {
  CacheDir cache;
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", {opens("BTC", 1, kT0 + 1'000, "1")}, false);
  s.positions["BTC"] = position("BTC", 5, 100, 101);
  s.twap_history = {stream_twap(101, "BTC", "finished", "3", "300", kT0, kT0 + 60'000)};
  data::rebuild_snapshot_analytics(s);
  const auto btc_rounds = [](const data::SmartMoneySnapshot& t) {
    std::vector<data::RoundTrip> out;
    for (const data::RoundTrip& r : t.rounds)
      if (r.coin == "BTC") out.push_back(r);
    return out;
  };
  {
    const auto loaded = btc_rounds(s);
    ASSERT_EQ(loaded.size(), 1u) << rounds_text(s.rounds);
    ASSERT_TRUE(loaded[0].twap_summary && loaded[0].is_open) << rounds_text(s.rounds);
  }
  struct Update {
    const char* what;
    live::LiveUpdate update;
    double btc;  // the position after it
  };
  const Update updates[]{
      {"a TWAP of another coin",
       live::update::TwapHistory{{stream_twap(102, "SOL", "finished", "2", "100", kT0 + 70'000, kT0 + 90'000)}}, 5},
      {"the market moved", account_positions({{"BTC", {5, 100, 104}}}), 5},
      {"the same again", account_positions({{"BTC", {5, 100, 104}}}), 5},
      {"more bought", account_positions({{"BTC", {6, 100, 103}}}), 6},
      {"a fill of BTC", live::update::Fills{{opens("BTC", 2, kT0 + 100'000, "2")}}, 6},
  };
  for (const auto& [what, update, btc] : updates) {
    live::apply_tracked(s, update);
    auto load = s;
    data::rebuild_snapshot_analytics(load);
    expect_same_analytics(
        s, load, std::string(what) + "\n update: " + rounds_text(s.rounds) + "\n load:   " + rounds_text(load.rounds));
    const auto shown = btc_rounds(s);
    ASSERT_EQ(shown.size(), 1u) << what << ": " << rounds_text(s.rounds);
    EXPECT_TRUE(shown[0].twap_summary && shown[0].is_open) << what;
    EXPECT_EQ(shown[0].size, btc) << what;
    // The round sums are of this very list: the next update works out only its coins again.
    EXPECT_TRUE(s.round_fold && s.round_fold->made_for(s.rounds)) << what;
  }
}

// A wallet of BTC's first `count` fills (`nth`), two minutes after a finished TWAP that bought
// `twap_size` BTC, holding a long of 1, as loaded.
template <class Nth>
data::SmartMoneySnapshot btc_after_twap(const Nth& nth, std::uint64_t count, const std::string& twap_size) {
  std::vector<Fill> history;
  for (std::uint64_t i = 0; i < count; ++i) history.push_back(nth(i));
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
  s.positions["BTC"] = position("BTC", 1, 100, 101);
  s.twap_history = {stream_twap(7, "BTC", "finished", twap_size, twap_size + "00", kT0 - 60'000, kT0 + 60'000)};
  data::rebuild_snapshot_analytics(s);
  return s;
}

// A wallet trading its TWAP's coin alone after the TWAP, bought and sold in turn, while the
// account holds the TWAP's own position (its summary open, which the merge drops) or another (its
// summary closed, standing among the settled rounds), not following the fills: after a sale the
// coin's open round comes from its orders. Every fill and account update gives the whole rebuild;
// the fills go on from the coin's point, which its TWAP settled before.
TEST(LiveSnapshotInStep, ACoinTradedAloneAfterItsTwapGoesOnFromItsPointAsTheWholeRebuild) {
  CacheDir cache;
  const auto nth = [](std::uint64_t i) {
    const std::uint64_t t = kT0 + 120'000 + i * 1'000;
    return i % 2 == 0 ? opens("BTC", i + 1, t) : closes("BTC", i + 1, t, "1", "1");
  };
  auto s = btc_after_twap(nth, 40, "1");
  int from_point = 0, closed_beside = 0;
  for (std::uint64_t i = 40; i < 100; ++i) {
    const std::string where = "fill " + std::to_string(i);
    const std::shared_ptr<const data::AccountRoundFold> held = s.round_fold;
    expect_update_as_the_whole_rebuild(s, live::update::Fills{{nth(i)}}, where);
    expect_flat_points_give_the_list(s, where);
    const bool went_on = went_on_from_its_twap_point(held, s, "BTC");
    from_point += went_on;
    closed_beside +=
        went_on && std::ranges::any_of(s.rounds, [](const data::RoundTrip& r) { return r.twap_summary && !r.is_open; });
    // Now and then the account: the TWAP's own position, or another.
    if (i % 10 == 5) {
      const double size = i % 20 == 5 ? 2 : 1;
      expect_update_as_the_whole_rebuild(s, account_positions({{"BTC", {size, 100, 102}}}),
                                         where + ", then the account of " + json_io::format_float(size));
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(from_point, 30);
  // Beside a position not the TWAP's own, its summary stands closed among the settled rounds.
  EXPECT_GT(closed_beside, 10);
}

// A wallet that traded its TWAP's coin in and out after the TWAP, then bought and held it,
// adding and taking off without going flat (a position not the TWAP's own): the coin's later
// fills go on from a point in its open round, the TWAP's summary standing closed before it, as the
// whole rebuild gives.
TEST(LiveSnapshotInStep, ACoinHeldAfterItsTwapGoesOnFromAPointInItsOpenRound) {
  CacheDir cache;
  const auto nth = [](std::uint64_t i) {
    const std::uint64_t t = kT0 + 120'000 + i * 1'000;
    if (i < 20) return i % 2 == 0 ? opens("BTC", i + 1, t) : closes("BTC", i + 1, t, "1", "1");
    if (i == 20) return opens("BTC", i + 1, t);                                           // held from here on
    return i % 2 == 1 ? opens("BTC", i + 1, t, "1") : closes("BTC", i + 1, t, "2", "1");  // 1 to 2 and back
  };
  auto s = btc_after_twap(nth, 200, "3");
  ASSERT_TRUE(s.round_fold && s.round_fold->tail_of("BTC") && s.round_fold->tail_of("BTC")->open &&
              s.round_fold->tail_of("BTC")->twap);
  int from_point = 0;
  for (std::uint64_t i = 200; i < 360; ++i) {
    const std::string where = "fill " + std::to_string(i);
    const std::shared_ptr<const data::AccountRoundFold> held = s.round_fold;
    expect_update_as_the_whole_rebuild(s, live::update::Fills{{nth(i)}}, where);
    expect_flat_points_give_the_list(s, where);
    from_point += went_on_from_its_twap_point(held, s, "BTC") && s.round_fold->tail_of("BTC")->open;
    // The account after each fill: the position the fills leave.
    expect_update_as_the_whole_rebuild(s, account_positions({{"BTC", {i % 2 == 1 ? 2.0 : 1.0, 100, 102}}}),
                                       where + ", then the account");
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(from_point, 100);
  EXPECT_TRUE(std::ranges::any_of(s.rounds, [](const data::RoundTrip& r) { return r.twap_summary && !r.is_open; }));
}

// Coins of a long history (many blocks of orders each) whose live fills mostly open a new
// order at the end, and now and then join a held order (the newest or an older one) or come
// late, their order placed before others; each coin holds a position its fills do not agree
// with, so its open round comes from its orders. Every update gives what the whole rebuild
// gives, the order fold with its marks included.
TEST(LiveSnapshotInStep, LongOrderListsFoldFromWhereTheyChanged) {
  CacheDir cache;
  std::mt19937 rng(7);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> coins{"BTC", "ETH", "SOL"};
  std::map<std::string, double> held;
  std::map<std::string, std::vector<std::uint64_t>> oids;  // each coin's orders so far
  std::uint64_t tid = 0, now = kT0;
  const data::SmartMoneySnapshot* shown = nullptr;  // the snapshot the live fills go to, once there
  const auto next_fill = [&](const std::string& coin) {
    auto& mine = oids[coin];
    const int kind = pick(10);
    std::uint64_t oid = 1'000'000 + ++tid;
    std::uint64_t time = now += 1'000 + static_cast<std::uint64_t>(pick(5'000));
    if (!mine.empty() && kind <= 1) {
      oid = mine.back();  // the newest order grows
    } else if (mine.size() > 2 && kind == 2) {
      oid = mine[mine.size() - 1 -
                 static_cast<std::size_t>(pick(static_cast<int>(std::min<std::size_t>(mine.size(), 150))))];
    } else if (kind == 3) {
      time -= static_cast<std::uint64_t>(pick(400'000));  // late: placed before newer orders
    } else if (kind == 4 && shown && shown->orders_by_coin.contains(coin)) {
      // Late, its order placed as the last of a block of the list: the mark after that block
      // no longer holds.
      const auto& rows = shown->orders_by_coin.at(coin);
      const std::size_t blocks = rows.size() / data::kOrderFoldBlock;
      if (blocks > 0) {
        const std::size_t at =
            (1 + static_cast<std::size_t>(pick(static_cast<int>(blocks)))) * data::kOrderFoldBlock - 1;
        if (rows[at].time > rows[at - 1].time) time = rows[at].time - 1;
      }
    }
    if (oid > 1'000'000 + tid - 1) mine.push_back(oid);
    const double start = held[coin];
    const bool buy = start <= 0 || pick(2) == 0;
    const double sz = 1 + pick(2);
    const double end = start + (buy ? sz : -sz);
    held[coin] = end;
    const std::string dir = start == 0 || (start > 0) == buy ? (buy ? "Open Long" : "Open Short")
                            : (start > 0 && end < 0) || (start < 0 && end > 0)
                                ? (start > 0 ? "Long > Short" : "Short > Long")
                                : (start > 0 ? "Close Long" : "Close Short");
    const bool closing = !dir.starts_with("Open");
    return make_fill(tid, time, coin, oid, buy, dir, json_io::format_float(start),
                     std::to_string(90 + pick(20)) + "." + std::to_string(pick(100)),
                     closing ? json_io::format_float((pick(2000000) - 1000000) / 1000.0) : "0",
                     json_io::format_float(sz));
  };
  std::vector<Fill> history;
  for (int i = 0; i < 1500; ++i) history.push_back(next_fill(coins[static_cast<std::size_t>(pick(3))]));
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
  s.positions["BTC"] = position("BTC", 1, 100, 101);
  s.positions["ETH"] = position("ETH", -2, 50, 49);
  s.positions["SOL"] = position("SOL", 3, 20, 21);
  data::rebuild_snapshot_analytics(s);
  shown = &s;
  std::size_t partial = 0;
  for (int update = 0; update < 150; ++update) {
    std::vector<Fill> fills;
    for (int n = 1 + pick(2); n > 0; --n) fills.push_back(next_fill(coins[static_cast<std::size_t>(pick(3))]));
    const std::string where = "update " + std::to_string(update);
    expect_update_is_the_whole_rebuild(s, s, fills, where, Fold::Checked);
    partial += std::ranges::count_if(s.rounds, [](const data::RoundTrip& r) { return r.is_open && r.partial; });
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(partial, 50u);  // open rounds from the coins' whole order lists were there to get wrong
  EXPECT_GT(s.orders_by_coin.at("BTC").size(), 3 * data::kOrderFoldBlock);
}

// Fills joining orders from before the order fold's last mark (some earlier than the order's
// first fill, so that the list falls out of time order), new orders whose ids are below the
// newest ones' (orders resting since before those were placed) and late new orders: an update
// placing them from what the fold knows leaves the lists an update knowing nothing of it leaves,
// and the fold resumed from the places it reports is the fold from nothing.
TEST(LiveSnapshotInStep, FillOrdersPlacedFromTheFoldGiveThePlainLists) {
  CacheDir cache;
  std::mt19937 rng(5);
  const auto pick = [&](std::uint64_t n) { return rng() % n; };
  const std::vector<std::string> coins{"BTC", "ETH"};
  std::map<std::string, double> held;
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> made;  // each coin's orders: id, time
  std::uint64_t tid = 0, resting = 0, now = kT0;
  std::size_t joined_early = 0;
  const auto next_fill = [&](const std::string& coin) {
    auto& mine = made[coin];
    const std::uint64_t kind = pick(10);
    std::uint64_t oid = 0, time = now += 1'000 + pick(5'000);
    if (!mine.empty() && kind <= 1) {
      oid = mine.back().first;
    } else if (mine.size() > 2 * data::kOrderFoldBlock && kind == 2) {
      const auto& [old_oid, old_time] = mine[pick(mine.size() - data::kOrderFoldBlock)];
      oid = old_oid;
      if (pick(2) == 0) {
        time = old_time - 1 - pick(20'000);
        ++joined_early;
      }
    } else {
      oid = kind == 3 ? 500'000 + ++resting : 1'000'000 + tid + 1;
      if (kind == 4) time -= pick(400'000);
      mine.emplace_back(oid, time);
    }
    ++tid;
    const double start = held[coin];
    const bool buy = start <= 0 || pick(2) == 0;
    const double sz = 1 + static_cast<double>(pick(2));
    held[coin] = start + (buy ? sz : -sz);
    const std::string dir = start == 0 || (start > 0) == buy ? (buy ? "Open Long" : "Open Short")
                            : start > 0                      ? "Close Long"
                                                             : "Close Short";
    return make_fill(tid, time, coin, oid, buy, dir, json_io::format_float(start), std::to_string(90 + pick(20)),
                     dir.starts_with("Open") ? "0" : std::to_string(static_cast<int>(pick(200)) - 100),
                     json_io::format_float(sz));
  };
  std::vector<Fill> history;
  for (int i = 0; i < 1200; ++i) history.push_back(next_fill(coins[pick(2)]));
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
  data::rebuild_snapshot_analytics(s);
  std::size_t out_of_order = 0;
  for (int update = 0; update < 200; ++update) {
    std::vector<Fill> fills;
    for (std::uint64_t n = 1 + pick(3); n > 0; --n) fills.push_back(next_fill(coins[pick(2)]));
    auto want = s;
    want.account_fold = nullptr;  // an update that knows nothing of the lists
    const std::string where = "update " + std::to_string(update);
    expect_update_is_the_whole_rebuild(s, std::move(want), fills, where, Fold::Checked);
    for (const auto& [coin, list] : s.orders_by_coin)
      out_of_order += !std::ranges::is_sorted(list, {}, &data::SmartOrder::time);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(joined_early, 5u);
  EXPECT_GT(out_of_order, 5u);
  EXPECT_GT(s.orders_by_coin.at("BTC").size(), 4 * data::kOrderFoldBlock);
}

// A coin whose fills open and close each round while the position held stays long, so that after
// each close its open round is the partial one made of its orders on the long side, which a live
// update reads from the order fold (up to its last mark) and the coin's last orders. New orders
// and fills joining the newest one, over several marks: every update gives what the whole
// rebuild gives.
TEST(LiveSnapshotInStep, PartialOpenRoundOfALongHistoryGivesTheWholeRebuild) {
  CacheDir cache;
  std::uint64_t tid = 0, oid = 0;
  int held = 0;  // the position the fills leave
  const auto next_fill = [&](bool join) {
    const std::uint64_t time = kT0 + ++tid * 1'000;
    const std::string start = std::to_string(held);
    if (held > 0 && join) {  // a fill joining the newest order adds to the position it opened
      ++held;
      return make_fill(tid, time, "BTC", oid, true, "Open Long", start);
    }
    oid = tid;
    if (held == 0) {
      held = 1;
      return opens("BTC", tid, time);
    }
    held = 0;
    return closes("BTC", tid, time, start, std::to_string(tid % 7), start);
  };
  std::vector<Fill> history;
  for (int i = 0; i < 400; ++i) history.push_back(next_fill(false));
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
  s.positions["BTC"] = position("BTC", 1, 100, 101);
  data::rebuild_snapshot_analytics(s);
  std::size_t partial = 0;
  for (int update = 0; update < 160; ++update) {
    const std::vector<Fill> fills{next_fill(update % 5 == 4)};
    expect_update_is_the_whole_rebuild(s, s, fills, "update " + std::to_string(update));
    partial += std::ranges::count_if(s.rounds, [](const data::RoundTrip& r) {
      return r.is_open && r.partial && r.order_ids.size() > 2 * data::kOrderFoldBlock;
    });
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(partial, 50u);
}

// A position held through a long history, its round open from the first fill: live updates go
// on from a point inside the open round. Fills add and reduce, some join an order of long ago
// (whose identity the round already holds), some share a millisecond, a few come late (before the
// point), start where the one before did not end, or flip the position. Every update gives what
// the whole rebuild gives, and most go on from a point in the open round.
TEST(LiveSnapshotInStep, AHeldPositionsOpenRoundGoesOnFromAPointInItAsTheWholeRebuild) {
  CacheDir cache;
  std::mt19937 rng(7);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uint64_t tid = 0, now = kT0;
  double pos = 0;
  std::vector<std::uint64_t> oids;
  const auto next_fill = [&](bool rare) {
    ++tid;
    if (pick(4) != 0) now += 1 + static_cast<std::uint64_t>(pick(2'000));
    std::uint64_t time = now;
    if (rare && pick(40) == 0) time = now - static_cast<std::uint64_t>(pick(200'000));
    if (rare && pick(60) == 0) pos += 1;  // starts where the fill before did not end
    const double start = pos;
    const double sz = 1 + pick(3);
    bool buy = pos < 4 || pick(2) == 0;
    if (rare && pick(120) == 0) buy = pos < 0;  // may flip below
    const double move = buy ? sz : (rare && pick(120) == 0 ? -(pos + 2) : -std::min(sz, pos - 1));
    const double end = start + move;
    pos = end;
    const bool flips = (start > 0 && end < 0) || (start < 0 && end > 0);
    const std::string dir = flips                        ? (start > 0 ? "Long > Short" : "Short > Long")
                            : (move > 0) == (start >= 0) ? (start >= 0 ? "Open Long" : "Open Short")
                                                         : (start > 0 ? "Close Long" : "Close Short");
    std::uint64_t oid = 1'000 + tid;
    if (!oids.empty() && pick(5) == 0) oid = oids[static_cast<std::size_t>(pick(static_cast<int>(oids.size())))];
    oids.push_back(oid);
    const std::string pnl = dir.starts_with("Open") ? "0" : json_io::format_float((pick(20000) - 10000) / 1000.0);
    return make_fill(tid, time, "BTC", oid, move > 0, dir, json_io::format_float(start),
                     std::to_string(90 + pick(20)) + "." + std::to_string(pick(100)), pnl,
                     json_io::format_float(std::fabs(move)));
  };
  std::vector<Fill> history;
  for (int i = 0; i < 300; ++i) history.push_back(next_fill(false));
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
  s.positions["BTC"] = position("BTC", pos, 100, 101);
  data::rebuild_snapshot_analytics(s);
  std::size_t from_open_point = 0;
  for (int update = 0; update < 500; ++update) {
    std::vector<Fill> fills{next_fill(true)};
    if (pick(6) == 0) fills.push_back(next_fill(true));
    data::SmartMoneySnapshot want = s;
    want.positions["BTC"] = position("BTC", pos, 100, 101);
    s.positions["BTC"] = want.positions["BTC"];
    expect_update_is_the_whole_rebuild(s, want, fills, "update " + std::to_string(update));
    if (s.round_fold)
      if (const data::CoinRoundTail* tail = s.round_fold->tail_of("BTC"); tail && tail->open) ++from_open_point;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(from_open_point, 250u);
}

// Held rounds a coin's rebuild cannot keep: a TWAP summary round left after the TWAP history
// went (only a whole rebuild drops it), and an open perp round of a coin whose position went with its
// summary's. A fill of another coin then gives what the whole rebuild gives.
TEST(LiveSnapshotInStep, HeldRoundsACoinRebuildCannotKeepTakeTheWholeRebuild) {
  CacheDir cache;
  const std::vector<Fill> history = two_coins_one_round_closed();
  struct Case {
    const char* what;
    void (*spoil)(data::SmartMoneySnapshot&);
  };
  const Case cases[]{
      {"a TWAP summary round",
       [](data::SmartMoneySnapshot& s) {
         auto summary = *std::ranges::find_if(s.rounds, [](const data::RoundTrip& r) { return !r.is_open; });
         summary.twap_summary = true;
         summary.opened_at_ms = kT0 + 500;
         s.rounds.push_back(summary);
       }},
      {"an open round without its position",
       [](data::SmartMoneySnapshot& s) {
         s.positions.erase("BTC");
         for (auto& c : s.coin_summaries)
           if (c.coin == "BTC") c.position.reset();
       }},
  };
  for (const Case& c : cases) {
    auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
    s.positions["BTC"] = position("BTC", 1, 100, 105);
    s.positions["ETH"] = position("ETH", 1, 100, 99);
    data::rebuild_snapshot_analytics(s);
    c.spoil(s);
    auto want = s;
    const live::LiveUpdate u = live::update::Fills{{closes("ETH", 5, kT0 + 5'000, "1", "3")}};
    EXPECT_TRUE(live::apply_tracked(s, u).first) << c.what;
    live::apply_tracked(want, u);
    data::rebuild_snapshot_analytics(want);
    expect_same_analytics(s, want, c.what);
  }
}

// The round figures as the snapshot's rounds list gives them: each perp coin's are the plain
// figures of its own rounds oldest first (the list's order reversed), and the account's are the
// coins' added up coin after coin in ascending order (spot rounds count in neither).
void expect_figures_of_the_list(const data::SmartMoneySnapshot& s, const std::string& where) {
  std::map<std::string, std::vector<data::RoundTrip>> by_coin;
  const std::vector<data::RoundTrip> list(s.rounds.begin(), s.rounds.end());
  for (auto r = list.rbegin(); r != list.rend(); ++r)
    if (!data::is_spot_coin(r->coin)) by_coin[std::string(r->coin.str())].push_back(*r);
  std::uint64_t n = 0, wins = 0;
  double gross_win = 0, gross_loss = 0;
  for (const auto& [coin, rounds] : by_coin) {
    const auto stats = data::roundtrip_stats_from_rounds(rounds);
    const auto c = std::ranges::find(s.coin_summaries, coin, &data::CoinSummary::coin);
    ASSERT_NE(c, s.coin_summaries.end()) << where << " " << coin;
    EXPECT_EQ(c->stats, stats) << where << " " << coin;
    if (!stats) continue;
    n += stats->n;
    wins += static_cast<std::uint64_t>(std::llround(stats->win_rate * static_cast<double>(stats->n)));
    gross_win += stats->gross_win;
    gross_loss += stats->gross_loss;
  }
  ASSERT_GT(n, 0u) << where;
  EXPECT_EQ(s.account.round_count, n) << where;
  EXPECT_EQ(s.account.win_rate, static_cast<double>(wins) / static_cast<double>(n)) << where;
  EXPECT_EQ(s.account.gross_win, gross_win) << where;
  EXPECT_EQ(s.account.gross_loss, gross_loss) << where;
  EXPECT_EQ(s.account.profit_factor, gross_win / gross_loss) << where;
}

// Three perp coins and a spot coin whose closed round made 100: the account counts the seven
// perp rounds only, and its gross win is the coins' sums (each oldest first) added coin by
// coin; the rounds' results added newest first give 1.6999999999999997. A live BTC round then
// adds its result to BTC's sums in the order the rounds happened: 0.2 + 0.1 + 0.6 is 0.9,
// newest first 0.8999999999999999.
TEST(LiveSnapshotInStep, AccountRoundFiguresAreTheCoinsAddedUp) {
  CacheDir cache;
  const std::vector<std::pair<std::string, std::string>> results{
      {"BTC", "0.2"}, {"ETH", "0.2"}, {"SOL", "0.6"}, {"BTC", "-3.3"}, {"ETH", "0.2"}, {"SOL", "0.4"}, {"BTC", "0.1"}};
  std::vector<Fill> history{make_fill(100, kT0, "PURR/USDC", 100, true, "Buy", "0", "1", "0", "10"),
                            make_fill(101, kT0 + 500, "PURR/USDC", 101, false, "Sell", "10", "11", "100", "10")};
  std::uint64_t tid = 0;
  for (const auto& [coin, pnl] : results) {
    tid += 2;
    history.push_back(opens(coin, tid, kT0 + tid * 1'000));
    history.push_back(closes(coin, tid + 1, kT0 + (tid + 1) * 1'000, "1", pnl));
  }
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
  ASSERT_TRUE(std::ranges::any_of(
      s.rounds, [](const data::RoundTrip& r) { return r.coin == "PURR/USDC" && !r.is_open && r.pnl == 100; }));
  expect_figures_of_the_list(s, "whole build");
  EXPECT_EQ(s.account.round_count, 7u);
  EXPECT_EQ(s.account.gross_win, (0.2 + 0.1) + (0.2 + 0.2) + (0.6 + 0.4));
  EXPECT_EQ(s.account.gross_loss, 3.3);
  live::apply_tracked(
      s, live::update::Fills{{opens("BTC", 50, kT0 + 50'000), closes("BTC", 51, kT0 + 51'000, "1", "0.6")}});
  expect_figures_of_the_list(s, "after a live BTC round");
  EXPECT_EQ(s.account.round_count, 8u);
  EXPECT_EQ(s.account.gross_win, (0.2 + 0.1 + 0.6) + (0.2 + 0.2) + (0.6 + 0.4));
}

// The held round figures stand only beside the very list they were worked out from: a list
// changed elsewhere (in place or replaced), or figures of another list, are not taken for the
// coins a live fill leaves alone.
TEST(LiveSnapshotInStep, HeldRoundFiguresOfAnotherListAreNotTaken) {
  CacheDir cache;
  const std::vector<Fill> history{opens("BTC", 1, kT0 + 1'000), closes("BTC", 2, kT0 + 2'000, "1", "10"),
                                  opens("BTC", 3, kT0 + 3'000), closes("BTC", 4, kT0 + 4'000, "1", "-3"),
                                  opens("ETH", 5, kT0 + 5'000), closes("ETH", 6, kT0 + 6'000, "1", "4"),
                                  opens("ETH", 7, kT0 + 7'000)};
  const auto closed_btc = [](const data::RoundTrip& r) { return r.coin == "BTC" && !r.is_open; };
  struct Case {
    const char* what;
    void (*spoil)(data::SmartMoneySnapshot&);
    bool btc_rounds_kept;  // the update keeps BTC's rounds as spoiled (it works out ETH's only)
  };
  const Case cases[]{
      {"a closed round's result changed in place",
       [](data::SmartMoneySnapshot& s) {
         for (auto& r : s.rounds.edit())
           if (r.coin == "BTC" && !r.is_open) {
             r.pnl = -50;
             break;
           }
       },
       true},
      {"the list replaced by one round shorter",
       [](data::SmartMoneySnapshot& s) {
         std::vector<data::RoundTrip> rounds(s.rounds.begin(), s.rounds.end());
         rounds.erase(std::ranges::find_if(rounds, [](const data::RoundTrip& r) { return r.coin == "BTC"; }));
         s.rounds = std::move(rounds);
       },
       true},
      {"the figures of another wallet's list",
       [](data::SmartMoneySnapshot& s) {
         const auto other = data::snapshot_from_cached_fills(
             "0xother", "", {opens("BTC", 1, kT0 + 1'000), closes("BTC", 2, kT0 + 2'000, "1", "99")}, false);
         s.round_fold = other.round_fold;
       },
       false},
  };
  for (const Case& c : cases) {
    auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
    s.positions["ETH"] = position("ETH", 1, 100, 99);
    data::rebuild_snapshot_analytics(s);
    c.spoil(s);
    const std::vector<data::RoundTrip> spoiled_btc = [&] {
      std::vector<data::RoundTrip> v;
      std::ranges::copy_if(s.rounds, std::back_inserter(v), closed_btc);
      return v;
    }();
    EXPECT_TRUE(live::apply_tracked(s, live::update::Fills{{closes("ETH", 8, kT0 + 8'000, "1", "3")}}).first) << c.what;
    if (c.btc_rounds_kept) {
      std::vector<data::RoundTrip> btc;
      std::ranges::copy_if(s.rounds, std::back_inserter(btc), closed_btc);
      ASSERT_EQ(btc, spoiled_btc) << c.what;
    }
    expect_figures_of_the_list(s, c.what);
  }
}

// A long history (its rounds held in many chunks) fed one update at a time, with the market
// moving, open rounds left for an update, and now and then a round older than most: after every
// update the kept snapshot is the one worked out whole, the list before it (still held by the
// fills tab or the chart) never changes, and the update made again only the list's front, sharing
// the chunks behind it.
TEST(LiveSnapshotInStep, LongHistoryUpdatesShareTheRoundsBehindTheFront) {
  CacheDir cache;
  const std::vector<std::string> coins{"BTC", "ETH", "SOL", "DOGE", "ARB"};
  std::mt19937 rng(77);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uint64_t tid = 0;
  const auto opening = [&](int coin, std::uint64_t time) {
    ++tid;
    return make_fill(tid, time, coins[static_cast<std::size_t>(coin)], tid, true, "Open Long", "0",
                     std::to_string(90 + pick(20)));
  };
  const auto closing = [&](int coin, std::uint64_t time) {
    ++tid;
    return make_fill(tid, time, coins[static_cast<std::size_t>(coin)], tid, false, "Close Long", "1", "100",
                     std::to_string(pick(21) - 10));
  };
  // Pair `i` of a coin opens at kT0 + i s and closes half a second later.
  std::vector<Fill> history;
  constexpr int kPairs = 1'500;
  for (int i = 0; i < kPairs; ++i) {
    history.push_back(opening(i % 5, kT0 + 1'000 * static_cast<std::uint64_t>(i)));
    history.push_back(closing(i % 5, kT0 + 1'000 * static_cast<std::uint64_t>(i) + 500));
  }
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
  s.positions["SOL"] = position("SOL", 1, 100, 101);
  data::rebuild_snapshot_analytics(s);
  std::uint64_t now = kT0 + 1'000 * kPairs;
  std::optional<int> open_coin;
  std::size_t made = 0, kept = 0;
  for (int update = 0; update < 150; ++update) {
    std::vector<Fill> fills;
    // A pair between two pairs of the history, where every coin is flat: it leaves the coin's
    // newer rounds, and an open one, as they were.
    const auto late_pair = [&](int coin) {
      const std::uint64_t at = kT0 + 1'000 * static_cast<std::uint64_t>(pick(kPairs)) + 600;
      fills = {opening(coin, at), closing(coin, at + 200)};
    };
    if (open_coin && pick(3) == 0) {
      late_pair(*open_coin);
    } else if (open_coin) {
      fills.push_back(closing(*open_coin, now += 500));
      open_coin.reset();
    } else if (const int kind = pick(10); kind == 0) {
      late_pair(pick(5));
    } else if (kind < 4) {
      open_coin = pick(5);
      fills.push_back(opening(*open_coin, now += 500));
    } else {
      const int coin = pick(5);
      fills = {opening(coin, now += 500), closing(coin, now += 500)};
    }
    if (update % 3 == 0) s.positions["SOL"] = position("SOL", 1, 100, 95 + pick(10));
    const auto before = s.rounds;
    const std::vector<data::RoundTrip> before_rows(before.begin(), before.end());
    const std::string where = "update " + std::to_string(update);
    expect_update_is_the_whole_rebuild(s, s, fills, where);
    EXPECT_EQ(before, before_rows) << where;
    for (const auto& chunk : s.rounds.chunks())
      (std::ranges::find(before.chunks(), chunk) != before.chunks().end() ? kept : made) += chunk->size();
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(s.rounds.chunks().size(), 8u);
  EXPECT_GT(kept, 3 * made);
}

// A snapshot built whole (loaded from the cached fills, or rebuilt whole once positions came)
// holds its rounds in the chunks a live update's replacement leaves, with the facts and round
// sums of that very list: its first live update reads only the list's front (the facts say the
// whole list is in order), makes again only the newest chunk or two, keeps the others with their
// facts, and gives what the whole rebuild gives.
TEST(LiveSnapshotInStep, ABuiltSnapshotsFirstUpdateMakesOnlyTheFrontAgain) {
  CacheDir cache;
  const std::vector<std::string> coins{"BTC", "ETH", "SOL", "DOGE"};
  std::uint64_t tid = 0;
  std::vector<Fill> history;
  constexpr std::uint64_t kPairs = 1'200;
  for (std::uint64_t i = 0; i < kPairs; ++i) {
    const std::string& coin = coins[i % coins.size()];
    history.push_back(opens(coin, ++tid, kT0 + 1'000 * i));
    history.push_back(closes(coin, ++tid, kT0 + 1'000 * i + 500, "1", std::to_string(i % 9)));
  }
  for (const bool rebuilt : {false, true}) {
    const std::string where = rebuilt ? "rebuilt whole" : "loaded";
    auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", history, false);
    if (rebuilt) {
      s.positions["SOL"] = position("SOL", 1, 100, 101);  // its open round from its orders
      data::rebuild_snapshot_analytics(s);
    }
    ASSERT_GT(s.rounds.chunks().size(), 8u) << where;
    ASSERT_TRUE(s.round_facts && s.round_facts->made_for(s.rounds) && s.round_facts->in_order) << where;
    ASSERT_TRUE(s.round_fold && s.round_fold->made_for(s.rounds)) << where;
    expect_flat_points_give_the_list(s, where);
    const data::ChunkedRows<data::RoundTrip> built = s.rounds;
    const std::shared_ptr<const data::RoundListFacts> built_facts = s.round_facts;
    const std::vector<Fill> fills{opens("ETH", ++tid, kT0 + 1'000 * kPairs)};
    expect_update_is_the_whole_rebuild(s, s, fills, where);
    ASSERT_TRUE(s.round_facts && s.round_facts->made_for(s.rounds)) << where;
    std::size_t made = 0;
    for (std::size_t k = 0; k < s.rounds.chunks().size(); ++k) {
      const auto at = std::ranges::find(built.chunks(), s.rounds.chunks()[k]);
      if (at == built.chunks().end()) {
        ++made;
        continue;
      }
      EXPECT_EQ(s.round_facts->chunks[k], built_facts->chunks[static_cast<std::size_t>(at - built.chunks().begin())])
          << where << " chunk " << k;
    }
    EXPECT_LE(made, 2u) << where;
  }
}

// Live fills keep the snapshot's per-coin fill index what a plain walk over its fills gives.
TEST(LiveSnapshotInStep, LiveFillsKeepTheFillIndexInStep) {
  CacheDir cache;
  auto s = data::snapshot_from_cached_fills(
      std::string(kStepUser), "",
      {opens("BTC", 1, kT0 + 1'000), opens("@1", 4, kT0 + 4'000), opens("ETH", 6, kT0 + 6'000)}, false);
  const std::vector<std::pair<const char*, std::vector<Fill>>> steps{
      {"newer", {opens("BTC", 8, kT0 + 8'000, "1")}},
      {"older than held ones", {opens("@1", 2, kT0 + 2'000, "1"), opens("ETH", 3, kT0 + 3'000, "1")}},
      {"a duplicate", {opens("BTC", 8, kT0 + 8'000, "1")}},
      {"a new coin", {opens("DOGE", 5, kT0 + 5'000), opens("@1", 9, kT0 + 9'000, "2")}},
  };
  for (const auto& [what, fills] : steps) {
    live::apply_tracked(s, live::update::Fills{fills});
    decltype(s.fill_ids_by_coin) walked;
    for (const auto& [id, f] : s.fills) walked[f.coin].push_back(id);
    EXPECT_EQ(s.fill_ids_by_coin, walked) << what;
  }
  EXPECT_EQ(s.fill_ids_by_coin.at("@1").size(), 3u);
}

// Spot rounds are worked out from the spot coins' fills only; they must be exactly the spot
// rounds of the whole snapshot's fill rounds.
TEST(LiveSnapshotInStep, SpotRoundsAreTheSpotPartOfAllFillRounds) {
  std::vector<Fill> fills{
      opens("BTC", 1, kT0 + 1'000),
      make_fill(2, kT0 + 2'000, "PURR/USDC", 2, true, "Buy", "0", "0.2", "0", "100"),
      make_fill(3, kT0 + 3'000, "PURR/USDC", 3, false, "Sell", "100", "0.3", "10", "100"),
      make_fill(4, kT0 + 4'000, "HYPE/USDC", 4, true, "Buy", "0", "30", "0", "2"),
      make_fill(5, kT0 + 4'000, "PURR/USDC", 5, true, "Buy", "0", "0.25", "0", "40"),
      closes("BTC", 6, kT0 + 5'000, "1", "10"),
  };
  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", fills, false);
  data::SpotAssetRow hype;
  hype.coin = "HYPE";
  hype.total = 2;
  hype.entry_notional = 60;
  s.spot_assets.push_back(hype);
  data::SpotAssetRow purr;
  purr.coin = "PURR";
  purr.total = 40;
  purr.entry_notional = 10;
  s.spot_assets.push_back(purr);

  auto want = s;
  erase_if(want.rounds, [](const data::RoundTrip& r) { return data::is_spot_coin(r.coin) && !r.twap_summary; });
  for (auto& r : data::exact_fill_rounds(want))
    if (data::is_spot_coin(r.coin)) want.rounds.push_back(std::move(r));
  data::sort_rounds(want.rounds);

  data::refresh_spot_fill_rounds(s);
  EXPECT_EQ(s.rounds, want.rounds);
  EXPECT_EQ(std::ranges::count_if(s.rounds, [](const data::RoundTrip& r) { return r.is_open; }), 2);
}

// ---- the loopback exchange ----------------------------------------------------------------

std::string channel_frame(std::string_view channel, const boost::json::value& data) {
  return boost::json::serialize(boost::json::object{{"channel", channel}, {"data", data}});
}
boost::json::value fill_value(const Fill& f) { return boost::json::parse(hl_common::types::to_json_text(f)); }
boost::json::value fills_data(bool snapshot, const std::vector<Fill>& fills) {
  boost::json::array list;
  for (const auto& f : fills) list.push_back(fill_value(f));
  boost::json::object o{{"user", kStepUser}, {"fills", std::move(list)}};
  if (snapshot) o["isSnapshot"] = true;
  return o;
}
boost::json::value open_order(std::uint64_t oid, std::string_view coin) {
  return boost::json::object{{"coin", coin}, {"limitPx", "95"}, {"oid", oid},
                             {"side", "B"},  {"sz", "1"},       {"timestamp", kT0 + 500}};
}
std::string order_status(std::uint64_t oid, std::string_view status) {
  boost::json::object order{{"coin", "BTC"},
                            {"side", "B"},
                            {"limitPx", "100"},
                            {"sz", "0"},
                            {"oid", oid},
                            {"timestamp", kT0},
                            {"triggerCondition", "N/A"},
                            {"isTrigger", false},
                            {"triggerPx", "0"},
                            {"children", boost::json::array{}},
                            {"isPositionTpsl", false},
                            {"reduceOnly", false},
                            {"orderType", "Limit"},
                            {"origSz", "1"}};
  return boost::json::serialize(boost::json::object{
      {"status", "order"}, {"order", {{"order", order}, {"status", status}, {"statusTimestamp", kT0 + 600}}}});
}

struct StepExchange {
  testkit::HttpServer http;
  testkit::WsServer ws;
  std::mutex mu;
  std::map<std::uint64_t, std::vector<std::string>> statuses;  // oid -> replies in order
  std::map<std::uint64_t, int> asked;

  StepExchange() {
    http.set_handler([this](const testkit::HttpRequest& req) -> std::optional<testkit::HttpReply> {
      const auto body = boost::json::parse(req.body).as_object();
      const std::string type(body.at("type").as_string());
      if (type == "historicalOrders" || type == "frontendOpenOrders") return testkit::HttpReply::json("[]");
      if (type == "orderStatus") {
        std::lock_guard lk(mu);
        const auto oid = body.at("oid").to_number<std::uint64_t>();
        const int n = asked[oid]++;
        const auto& list = statuses[oid];
        if (list.empty()) return testkit::HttpReply::json(R"({"status":"unknownOid"})");
        return testkit::HttpReply::json(list[std::min<std::size_t>(n, list.size() - 1)]);
      }
      return testkit::HttpReply::json("null", 500);
    });
    hl_common::set_endpoints(hl_common::Network::Mainnet, {http.url(), ws.url()});
  }
  // Tasks that outlive the test reach a closed loopback port, never the official endpoints.
  ~StepExchange() {
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", "ws://127.0.0.1:1/ws"});
  }
};

std::atomic<std::int64_t> g_step_steady{1'000'000};

// Virtual time: the 3 s reconnect and the order-status waits pass at once; the 10 s tick reads
// a clock only these tests move. Every session ends before the registry and the exchange go.
class LiveSnapshotLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    quillmarch::feed_runtime::set_clock({}, [] { return g_step_steady.load(); });
    live::set_live_timing({[](std::chrono::milliseconds) { return std::chrono::milliseconds{2}; }});
    registry = std::make_shared<live::LiveSessions>([this](live::SessionStart start) {
      live::start_session(registry, std::move(start), hl_common::Network::Mainnet);
    });
  }
  void TearDown() override {
    g_step_steady += 20'000;  // the next tick finds nobody
    for (int i = 0; i < 400 && registry->session_count() != 0; ++i) {
      std::this_thread::sleep_for(25ms);
      g_step_steady += 20'000;
    }
    EXPECT_EQ(registry->session_count(), 0u);
    ex.reset();
    registry.reset();
    live::reset_live_timing();
    quillmarch::feed_runtime::reset_clock();
  }

  CacheDir cache;
  std::unique_ptr<StepExchange> ex = std::make_unique<StepExchange>();
  std::shared_ptr<live::LiveSessions> registry;
};

TEST_F(LiveSnapshotLoopback, ASubscriberKeepsItsSnapshotInStep) {
  {
    std::lock_guard lk(ex->mu);
    // Order 7 was open when the panel loaded; the exchange reports it open once, then filled.
    ex->statuses[7] = {order_status(7, "open"), order_status(7, "filled")};
  }
  const auto ch_state = boost::json::parse(R"({
    "marginSummary":{"accountValue":"1000","totalNtlPos":"200","totalRawUsd":"0","totalMarginUsed":"20"},
    "crossMarginSummary":{"accountValue":"1000","totalNtlPos":"0","totalRawUsd":"0","totalMarginUsed":"0"},
    "crossMaintenanceMarginUsed":"5","withdrawable":"900","time":1,
    "assetPositions":[{"type":"oneWay","position":{"coin":"ETH","szi":"1","entryPx":"200","positionValue":"205",
      "unrealizedPnl":"5","returnOnEquity":"0","liquidationPx":null,"marginUsed":"20",
      "leverage":{"type":"cross","value":10},"maxLeverage":50,
      "cumFunding":{"allTime":"0","sinceOpen":"0","sinceChange":"0"}}}]})");
  const Fill f1 = opens("BTC", 1, kT0 + 1'000);
  const Fill f2 = closes("BTC", 2, kT0 + 2'000, "1", "10");
  const Fill f3 = make_fill(3, kT0 + 3'000, "ETH", 3, true, "Open Long", "0", "200");

  boost::json::object resting{{"dex", ""}, {"user", kStepUser}};
  resting["orders"] = boost::json::array{open_order(8, "BTC")};
  boost::json::object funding{
      {"time", kT0 + 2'500}, {"coin", "BTC"}, {"usdc", "-0.5"}, {"szi", "1"}, {"fundingRate", "0.0001"}};
  boost::json::object fundings{{"user", kStepUser}};
  fundings["fundings"] = boost::json::array{funding};
  boost::json::object states{{"user", kStepUser}};
  states["clearinghouseStates"] = boost::json::array{boost::json::array{"", ch_state}};

  // First connection: the fill history, a new fill, the main venue's orders without order 7,
  // a funding payment; then the connection is lost.
  testkit::WsScript first;
  first.wait_for_messages(10)
      .send_text(channel_frame("userFills", fills_data(true, {f1})))
      .send_text(channel_frame("userFills", fills_data(false, {f2})))
      .send_text(channel_frame("openOrders", resting))
      .send_text(channel_frame("userFundings", fundings))
      .pause(200ms)
      .drop();
  ex->ws.script(0, std::move(first));
  // Second connection: the history again with one more fill, the account's positions, the
  // same resting order.
  testkit::WsScript second;
  second.wait_for_messages(10)
      .send_text(channel_frame("userFills", fills_data(true, {f1, f2, f3})))
      .send_text(channel_frame("allDexsClearinghouseState", states))
      .send_text(channel_frame("openOrders", resting));
  ex->ws.script(1, std::move(second));

  auto s = data::snapshot_from_cached_fills(std::string(kStepUser), "", {}, false);
  data::SmartOpenOrder held;
  held.coin = "BTC";
  held.oid = 7;
  s.open_orders.push_back(held);
  auto rx = registry->subscribe(kStepUser, {}, s.open_orders);

  int connected = 0, disconnected = 0, fills_changed = 0;
  bool resolved = false;
  const auto done = [&] {
    return resolved && connected == 8 && s.fill_ids.size() == 3 && s.positions.contains("ETH") &&
           s.open_orders.size() == 1;
  };
  for (int i = 0; i < 500 && !done(); ++i) {
    auto got = rx.recv_for(10s);
    ASSERT_TRUE(got && *got) << "the stream ended after " << i << " updates";
    const live::SharedUpdate u = std::move(**got);
    if (std::holds_alternative<live::update::StreamConnected>(*u)) ++connected;
    if (std::holds_alternative<live::update::StreamDisconnected>(*u)) ++disconnected;
    if (const auto* h = std::get_if<live::update::HistoricalOrders>(u.get()))
      resolved = resolved || std::ranges::any_of(h->orders, [](const auto& o) { return o.order.oid == 7; });
    const auto [changed, category] = live::apply_tracked(s, *u);
    if (changed && category == live::kCategoryFills) ++fills_changed;
  }
  ASSERT_TRUE(done()) << "resolved " << resolved << " connected " << connected << " fills " << s.fill_ids.size();
  EXPECT_EQ(disconnected, 4);
  // Fills: the history, the new fill, and after the reconnect only the one fill not held yet.
  EXPECT_EQ(fills_changed, 3);
  EXPECT_EQ(s.fill_ids, (data::FillIdSet{1, 2, 3}));
  ASSERT_EQ(s.orders_by_coin["BTC"].size(), 2u);
  ASSERT_EQ(s.orders_by_coin["ETH"].size(), 1u);
  // The BTC round closed with its result; ETH is open as the account's position says.
  const auto btc = std::ranges::find_if(s.rounds, [](const auto& r) { return r.coin == "BTC"; });
  ASSERT_NE(btc, s.rounds.end());
  EXPECT_FALSE(btc->is_open);
  EXPECT_DOUBLE_EQ(btc->pnl.value_or(0), 10);
  const auto eth = std::ranges::find_if(s.rounds, [](const auto& r) { return r.coin == "ETH"; });
  ASSERT_NE(eth, s.rounds.end());
  EXPECT_TRUE(eth->is_open);
  EXPECT_DOUBLE_EQ(eth->pnl.value_or(0), 5);
  EXPECT_EQ(s.account.round_count, 1u);
  EXPECT_EQ(s.account.order_count, 3u);
  // Orders: the one still resting, and order 7 resolved as filled.
  ASSERT_EQ(s.open_orders.size(), 1u);
  EXPECT_EQ(s.open_orders[0].oid, 8u);
  const auto seven =
      std::ranges::find_if(s.historical_orders, [](const data::SmartHistoricalOrder& r) { return r.oid == 7; });
  ASSERT_NE(seven, s.historical_orders.end());
  EXPECT_EQ(seven->status_label, "完全成交");
  ASSERT_EQ(s.ledger_rows.size(), 1u);
  EXPECT_EQ(s.ledger_rows[0].time_ms, kT0 + 2'500);
  // What the updates built is what the snapshot's own data gives when worked out again.
  auto rebuilt = s;
  data::rebuild_snapshot_analytics(rebuilt);
  expect_same_analytics(s, rebuilt, "after the stream");
}

}  // namespace
