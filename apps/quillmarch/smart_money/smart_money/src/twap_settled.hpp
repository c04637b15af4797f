#pragma once
// A flat point of a coin with TWAP summaries, kept for the TWAP merge's list.
//
// Why it exists: a coin with TWAP summaries kept no flat point, since the merge may replace any
// of its fill rounds: every live fill of the coin, and every account update that changed its
// position, worked out all the coin's rounds again, merged them with its summaries made again and
// compared every one of them with the held ones. On a wallet trading one coin with a finished
// TWAP in its history that was the whole history on each update: 2.5-3.1 ms at 10,000 fills,
// 9.5-12 ms at 50,000, on the UI thread; from the point, 58-69 us at either
// (bench/smart_money_live_fills_bench, BM_LiveFillsOneCoinTwapWallet).
//
// Where the coin's position went flat after all its TWAP activity, and the point (a flat one, or
// one in the round open since) is later still, nothing after the point reaches what the merge does
// before it:
// - each summary closes before that flat fill, so the summaries are made from TWAP rows and
//   closing fills before it; the position reaches them only through whether it is the TWAP's own
//   (`TwapEndClass`), which stays the same or the point is not used;
// - a summary left open (the position is the TWAP's own) is dropped by the merge, since a fill
//   after the TWAP left its side (the flat one); only a closed one can stay, and the open one is
//   the position's alone (`take_twap_position`) among the summaries before the merge;
// - a closed summary replaces only fill rounds it overlaps, all closed before the point, and is
//   opened again only beside an open fill round it overlaps: an open round of the coin opening
//   before the flat fill (one open from the coin's orders may) is put through those two rules
//   (`open_round_beside_twaps`) with the summaries that stay in the merged list, and where a
//   summary would open again the point is not used;
// - whether a closed summary stays is read from the fills inside it and the coin's first activity
//   (its first fill or order), which later fills do not move.
// So the coin's rounds from the point on are its fill rounds alone, as for any other coin, and
// those before it stand as merged. The counts of the point (`settled`, `rounds`) are then of the
// merged list. The live tests hold every update to the whole rebuild over random fill streams and
// over a coin traded, then held, after its TWAP.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hl_twap_history/twap_history.hpp>
#include <quillmarch/smart_money/records.hpp>

#include "round_fold.hpp"

namespace quillmarch::smart_money::data {

// Where a coin's TWAP executions leave its summaries before its position is laid over them: the
// TWAP position they add up to (`running`), and whether a summary is still open there.
struct TwapCoinEnd {
  std::string coin;
  double running = 0;
  bool open_round = false;
};

// What the position makes of that end: whether it differs from the TWAP's (every summary of the
// coin is then partial), and whether the open summary stays open beside it.
struct TwapEndClass {
  bool mismatch = false;
  bool open = false;
  friend bool operator==(const TwapEndClass&, const TwapEndClass&) = default;
};
TwapEndClass twap_end_class(const TwapCoinEnd& end, const std::map<std::string, PositionSnapshot>& positions);

struct TwapSettled {
  TwapEndClass end_class;                             // with the position the point was made beside
  TwapCoinEnd end;                                    // the coin's TWAP end, as built
  std::uint64_t flat_ms = 0;                          // the coin's last flat fill before the point
  std::uint64_t first_fill_ms = 0;                    // the coin's first fill
  std::optional<std::uint64_t> first_activity;        // its first fill or order
  std::vector<hl_twap_history::TwapHistoryRow> rows;  // the coin's TWAP rows (and those of their ids)
  std::vector<RoundTrip> stayed;                      // the coin's summaries in the merged list
};

// `pre`, the coin's flat point for its fill rounds before the merge, as a point of the merged list
// (the snapshot gives the TWAP rows, positions and order fold as they are after the merge), where
// the coin's TWAP activity is settled before it (above): `fills` are the coin's, `open` its open
// rounds before the merge (other coins' may be among them), `merged` its rounds in the merged list
// and `stayed` its summaries there, `built` the summaries as built (any coins') and `end` the
// coin's TWAP end. None where it is not. The second form counts the coin's rounds in `coin_rounds`
// (a few coins' merged rounds).
std::shared_ptr<const CoinRoundTail> twap_settled_tail(const SmartMoneySnapshot& s, const CoinRoundTail& pre,
                                                       const std::vector<const CompactFill*>& fills,
                                                       const std::vector<RoundTrip>& open, std::size_t merged,
                                                       std::vector<RoundTrip> stayed,
                                                       const std::vector<RoundTrip>& built, const TwapCoinEnd& end);
template <class Rounds>
std::shared_ptr<const CoinRoundTail> twap_settled_tail(const SmartMoneySnapshot& s, const CoinRoundTail& pre,
                                                       const std::vector<const CompactFill*>& fills,
                                                       const std::vector<RoundTrip>& open, const Rounds& coin_rounds,
                                                       const std::vector<RoundTrip>& built, const TwapCoinEnd& end) {
  std::size_t merged = 0;  // the coin's rounds in the merged list, and its summaries there
  std::vector<RoundTrip> stayed;
  for (const RoundTrip& r : coin_rounds)
    if (r.coin.view() == pre.coin) {
      ++merged;
      if (r.twap_summary) stayed.push_back(r);
    }
  return twap_settled_tail(s, pre, fills, open, merged, std::move(stayed), built, end);
}

// The coin's rounds worked out from its settled point `tail` (for `s` as it is now) as the merge
// leaves them: each open one that a summary standing before the point replaces is taken out, and
// `removed` counts those. False where a summary would open again beside one (the point does not
// hold for them then).
bool settle_beside_twaps(const SmartMoneySnapshot& s, const CoinRoundTail& tail, std::vector<RoundTrip>& rounds,
                         std::size_t& removed);

// Whether the point `tail` of a coin with TWAP summaries still holds for snapshot `s` (its TWAP
// rows, positions and order fold as they are now): the coin's later fills are then checked as
// any coin's are (work_coin_rounds).
bool twap_settled_tail_stands(const SmartMoneySnapshot& s, const CoinRoundTail& tail);

}  // namespace quillmarch::smart_money::data
