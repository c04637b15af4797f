#pragma once
// A changed coin's rounds on a live update, worked out from the fills after its last flat point
// (or after a point in its open round).
//
// Why it exists: a live fill worked out its coin's rounds again from every fill of the coin
// (looked up, ordered and folded) and compared the coin's held rounds one by one with the new
// ones: on a wallet of 50,000 fills over 40 coins, well over half of an update's time, growing
// with the coin's history. Ordering a coin's fills carries only the running position from one
// millisecond to the next, and folding them into rounds only the open round: where a
// millisecond starts with no round open (a flat point), the rounds before it are closed and stay
// as they are while the fills before it do. So the fold keeps, per coin, the latest flat point
// (`CoinRoundTail`), and an update whose new fills of the coin are all at or after it works out
// only the rounds from there on; the rounds before it stand in the list, and their sums carry.
// A position held through the whole history has no flat point after its opening, and each
// update walked the round from there, its cost growing with every fill: where a millisecond
// starts with a round open that stays open to the last fill, the point is taken there with the
// round's sums and identities as they stood, and the walk goes on from those (a new such point
// is made once in `kOpenPointAfter` fills, rounds.cpp).
// The live tests hold every update to the whole rebuild over random fill streams.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/records.hpp>

#include "fill_index.hpp"
#include "round_fold.hpp"

namespace quillmarch::smart_money::data {

struct CoinRoundsWorked {
  // The rounds worked out, in round order: all the coin's, or those after its flat point.
  std::vector<RoundTrip> rounds;
  // The coin's figures over all its rounds (oldest first), when it is a perp coin with a round.
  std::optional<CoinRoundFold> figures;
  // The held rounds of the coin that stand (none when all its rounds were worked out).
  StandingRounds standing;
  // The coin's flat point for the list the rounds go into: none when its fills are not indexed
  // or it has none.
  std::shared_ptr<const CoinRoundTail> tail;
  // The coin's fills in identity order, when all its rounds were worked out.
  std::vector<const CompactFill*> fills;
};

// The rounds of `coin` after new fills, from `held_tail` (the coin's flat point in the held list,
// or none) where the coin's fills since allow it: its fills then hold every one they held, and
// the new ones are all at or after the point. The coin's held rounds before the point then stand;
// else all its rounds are worked out. The coin's fills are found through the snapshot's fill
// index, which must cover its fill table; else they are `unindexed` (the coin's fills in identity
// order, from a walk of the table), and no flat point is taken or made. `orders_fold`, when given,
// is the coin's fold of its orders in the snapshot, which its open round then reads.
struct CoinOrderFold;
CoinRoundsWorked work_coin_rounds(const SmartMoneySnapshot& snapshot, const std::string& coin,
                                  const CoinRoundTail* held_tail,
                                  const std::vector<const CompactFill*>* unindexed = nullptr,
                                  const CoinOrderFold* orders_fold = nullptr);

// `append_coin_fill_rounds` (fill_index.hpp) with the coin's open round of its orders read from
// `orders_fold` (the coin's fold of its orders in the snapshot) when given. `open`: the round
// open at the start of `fills` (a point in an open round), or none.
void append_coin_fill_rounds(const SmartMoneySnapshot& snapshot, const std::string& coin,
                             const std::vector<const CompactFill*>& fills, std::vector<RoundTrip>& out,
                             std::optional<double> running, std::optional<FillFlatPoint>* latest,
                             const CoinOrderFold* orders_fold,
                             const std::shared_ptr<const OpenFillRound>& open = nullptr);

// The flat point `work_coin_rounds` makes for `coin` when it works out all the coin's rounds,
// from the whole build's fold of the same fills: `fills` (the table's, in identity order),
// `flat` as the fold found it, `rounds` the coin's rounds in the list and `settled` the sums of
// those before the point (oldest first). The whole build then leaves every coin a point, and a
// coin's first live update after a load works out only the rounds after it, not all of them.
// None when the snapshot's fill index does not list the coin's fills one for one.
std::shared_ptr<const CoinRoundTail> whole_build_round_tail(const SmartMoneySnapshot& snapshot, std::string_view coin,
                                                            const std::vector<const CompactFill*>& fills,
                                                            const FillFlatPoint& flat, std::size_t rounds,
                                                            const StatsAccumulator& settled);

}  // namespace quillmarch::smart_money::data
