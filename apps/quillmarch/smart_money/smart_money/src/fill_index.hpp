#pragma once
// A snapshot's fills by coin, built once and shared by the round builders of one rebuild, so
// that the fill table is walked and each fill's coin hashed once instead of once per builder.
// The lists point into the snapshot's fill table: it must not change while they are in use.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_twap_history/twap_history.hpp>
#include <quillmarch/smart_money/records.hpp>
#include <quillmarch/smart_money/rounds.hpp>

#include "round_fold.hpp"

namespace quillmarch::smart_money::data {

struct TwapCoinEnd;

struct CoinFillIndex {
  // Coins in byte order (the order of a table keyed by coin), each coin's fills in identity
  // order (the order of the fill table).
  std::vector<std::pair<std::string_view, std::vector<const CompactFill*>>> coins;
  // The coin's fills, or none.
  const std::vector<const CompactFill*>& fills_of(std::string_view coin) const;
};

CoinFillIndex index_fills_by_coin(const FillMap& fills);

struct CoinFoldFlatPoint;
// The functions of the same names, over an index of the snapshot's fills. `flats`, when given,
// gets each coin's last flat point (ascending by coin).
std::vector<RoundTrip> exact_fill_rounds(const SmartMoneySnapshot& snapshot, const CoinFillIndex& index,
                                         std::vector<CoinFoldFlatPoint>* flats = nullptr);
// `ends`, when given, are the TWAP ends (twap_settled.hpp) of the build that made the snapshot's
// `twap_rounds` from its TWAP rows; else they are worked out again where needed.
void apply_fill_round_analytics(SmartMoneySnapshot& snapshot, const CoinFillIndex& index,
                                const std::vector<TwapCoinEnd>* ends = nullptr);
// The round a millisecond of a coin's fills starts with open: its sums as the fills before the
// millisecond leave them (`sums.ids` empty), and its orders' identities.
struct OpenFillRound {
  FillRoundAccumulator sums;
  kline_overlay::OrderIds ids;        // in the order first met
  std::vector<std::uint64_t> sorted;  // the same, ascending: a later fill's order looked up
};
// A millisecond of a coin's fills at whose start no round is open (a flat point), or at whose
// start a round is open (`open`) that stays open to the coin's last fill: the rounds of the fills
// before it are closed and stay as they are while those fills do, whatever comes later, and the
// fold goes on from there with the open round as it stood. The position the fills before it end
// at, and how many rounds they close.
struct FillFlatPoint {
  std::uint64_t time_ms = 0;
  std::optional<double> running;
  std::size_t rounds_before = 0;
  std::size_t fills_from = 0;  // the fills at or after it
  std::shared_ptr<const OpenFillRound> open;
};
// Appends the rounds `exact_fill_rounds` gives one coin: those of its fills (in identity
// order) and, when they leave no round open, the open round of its position. `fills` may be the
// coin's fills from a flat point on, with `running` the position there: the rounds are then the
// ones of all its fills from that point on. `latest`, when given, is set to the last flat point
// of `fills` (never past its last millisecond's start, so that a fill of that millisecond
// arriving later finds its fellows after the point).
void append_coin_fill_rounds(const SmartMoneySnapshot& snapshot, const std::string& coin,
                             const std::vector<const CompactFill*>& fills, std::vector<RoundTrip>& out,
                             std::optional<double> running = std::nullopt,
                             std::optional<FillFlatPoint>* latest = nullptr);
// A coin's last flat point as the whole build's fold of all its fills found it, with its rounds
// in the list (those of its fills and the open one of its position).
struct CoinFoldFlatPoint {
  std::string_view coin;
  const std::vector<const CompactFill*>* fills = nullptr;  // the coin's, in identity order
  FillFlatPoint flat;
  std::size_t rounds = 0;
};
// The fill rounds (in round order) become the snapshot's rounds, and the perp coins' and the
// account's round figures are worked out from them. `flats`, those of the fold the rounds came
// from, become the coins' flat points for the list (coin_round_tail.hpp).
void adopt_fill_rounds(SmartMoneySnapshot& snapshot, ChunkedRows<RoundTrip> rounds,
                       const std::vector<CoinFoldFlatPoint>& flats = {});
// The rounds of `coins` in a snapshot's shared list, which is left empty, replaced by `more`
// (rounds of those coins only): the result is what `sort_rounds` gives the other rounds and
// `more` together, each kept open round passed to `adjust` (which must leave its place in the
// order alone, and closed rounds as they are). Rounds of different coins never tie, so the held
// rounds from the first of the coins' held rounds that `more` ends with unchanged stay where
// they are: the new list shares the held chunks from there (round_chunks.cpp).
// Only when every held round is one that rounds worked out again for `coins` alone can stand
// beside: none is a TWAP summary (worked out from TWAP rows, not fills), unless `with_twaps` (the
// caller's list is the TWAP merge's, its TWAP rows stand, and `more` holds the coins' rounds as
// merged: the other coins' summaries stand, the coins' own are replaced), and every open perp
// round's coin has a position in `positions`. Else nothing, and `held` and `facts` are left as
// they were.
// `facts` are the held list's chunk facts (round_list_facts.hpp), none or of other chunks where
// the list was made elsewhere: those of a held chunk are used only for that very chunk, and the
// others are worked out. With a list, `facts` become the new list's: the shared chunks' kept, the
// new chunks' worked out. The check rides on those facts, not on a walk over a long list.
// `standing`, none or one for each of `coins`: of a coin's held rounds, the last `standing` in the
// list's order stand as they are and are not in `more` (the rounds of its fills before its last
// flat point: closed, and older than every round of `more` of the coin); the coin then holds
// exactly `held` rounds, else nothing.
struct StandingRounds {
  std::size_t standing = 0;
  std::size_t held = 0;
};
std::optional<ChunkedRows<RoundTrip>> replaced_coin_rounds_if_they_stand(
    ChunkedRows<RoundTrip>& held, std::shared_ptr<const RoundListFacts>& facts,
    const std::vector<std::string_view>& coins, std::vector<RoundTrip> more,
    const std::function<void(RoundTrip&)>& adjust, const std::map<std::string, PositionSnapshot>& positions,
    const std::vector<StandingRounds>& standing = {}, bool with_twaps = false);
// The rounds list's order: open rounds first, then the newest (close, else open time), then coin.
// Here, where the walks over a long list that compare neighbours can take it in line.
inline std::uint64_t round_sort_time(const RoundTrip& r) {
  return r.closed_at_ms ? *r.closed_at_ms : r.opened_at_ms.value_or(0);
}
inline bool round_sorts_before(bool a_open, std::uint64_t a_time, const std::string& a_coin, bool b_open,
                               std::uint64_t b_time, const std::string& b_coin) {
  if (a_open != b_open) return a_open;
  if (a_time != b_time) return a_time > b_time;
  return a_coin < b_coin;
}
// Whether round `a` comes before round `b` in the rounds list's order (`sort_rounds`).
inline bool round_key_less(const RoundTrip& a, const RoundTrip& b) {
  return round_sorts_before(a.is_open, round_sort_time(a), a.coin.str(), b.is_open, round_sort_time(b), b.coin.str());
}
// With `coins` (sorted), only those coins' rounds: the same as theirs among all coins' rounds.
// `ends`, when given, gets each coin's TWAP end (twap_settled.hpp), in the order of the coins.
std::vector<RoundTrip> build_twap_summary_rounds_with_fills(const std::vector<hl_twap_history::TwapHistoryRow>& history,
                                                            const std::map<std::string, PositionSnapshot>& positions,
                                                            const CoinFillIndex& index,
                                                            const std::vector<std::string_view>* coins = nullptr,
                                                            std::vector<TwapCoinEnd>* ends = nullptr);
void merge_twap_summary_rounds(SmartMoneySnapshot& snapshot, const CoinFillIndex& index);
// The same merge for a few coins: `twap`, their TWAP summary rounds as built, merged into
// `rounds`, their fill rounds (no summary among them), which it leaves in round order. The
// snapshot gives the TWAP rows, orders and positions, and takes the coin summaries the merge adds;
// `index` holds at least those coins' fills. A coin's summaries and what the merge does to its
// rounds come from its own TWAP rows, fills, orders and position alone, so this gives those
// coins' rounds of the whole list's merge.
void merge_coin_twap_summary_rounds(SmartMoneySnapshot& snapshot, std::vector<RoundTrip>& rounds,
                                    const std::vector<RoundTrip>& twap, const CoinFillIndex& index);
// What that merge does to an open fill round `x` of a coin none of whose TWAP summaries is open
// and all of which close before `x` might meet a fill after them: `built`, the summaries as built
// (any coins'), `stayed`, the coin's in the merged list. It keeps `x`, or a summary that stays
// replaces it, or a summary opens again beside it (the summaries then change with the position).
enum class OpenRoundBeside { Kept, Replaced, Unsettled };
OpenRoundBeside open_round_beside_twaps(const RoundTrip& x, const std::vector<RoundTrip>& built,
                                        const std::vector<RoundTrip>& stayed,
                                        const std::map<std::string, PositionSnapshot>& positions);

}  // namespace quillmarch::smart_money::data
