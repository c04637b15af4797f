#pragma once
// Each perp coin's round-figure sums of a rounds list, kept with the list they were worked out
// from, so that a live update that changed a few coins' rounds adds up again only those coins'
// rounds, and the account's figures from the coins' sums (round_fold.cpp says why).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

// The figures of closed, complete rounds, taken one round at a time in the rounds' order.
struct StatsAccumulator {
  AnalysisRoundStats st;  // `n`, `gross_win` and `gross_loss` as they add up
  std::uint64_t wins = 0;
  double duration_sum = 0;  // whole milliseconds: exact in a double

  void add(const RoundTrip& r) {
    if (r.is_open || r.partial || !r.pnl || !r.opened_at_ms || !r.closed_at_ms) return;
    ++st.n;
    const double pnl = *r.pnl;
    if (pnl > 0) {
      ++wins;
      st.gross_win += pnl;
    } else {
      st.gross_loss += -pnl;
    }
    duration_sum += *r.closed_at_ms > *r.opened_at_ms ? static_cast<double>(*r.closed_at_ms - *r.opened_at_ms) : 0.0;
  }

  // Another list's sums added to these: the counts and each sum added whole.
  void add(const StatsAccumulator& other) {
    st.n += other.st.n;
    wins += other.wins;
    st.gross_win += other.st.gross_win;
    st.gross_loss += other.st.gross_loss;
    duration_sum += other.duration_sum;
  }

  std::optional<AnalysisRoundStats> finish() const {
    if (st.n == 0) return std::nullopt;
    AnalysisRoundStats out = st;
    out.win_rate = static_cast<double>(wins) / static_cast<double>(out.n);
    if (out.gross_loss > 1e-9)
      out.profit_factor = out.gross_win / out.gross_loss;
    else if (out.gross_win > 0)
      out.profit_factor = std::numeric_limits<double>::infinity();
    out.avg_duration_ms = duration_sum / static_cast<double>(out.n);
    out.duration_is_lower_bound = false;
    return out;
  }

  friend bool operator==(const StatsAccumulator&, const StatsAccumulator&) = default;
};

struct CoinRoundFold {
  std::string coin;
  StatsAccumulator figures;  // over the coin's rounds, oldest first (the list's order reversed)
  friend bool operator==(const CoinRoundFold&, const CoinRoundFold&) = default;
};

struct OpenFillRound;
struct TwapSettled;
// Where a coin's fills last left it flat, or the place in its open round the fold goes on from
// (`FillFlatPoint`), for the coin's rounds in the list a fold was made for: a live update then
// works out only the rounds of the fills from there on.
struct CoinRoundTail {
  std::string coin;
  std::uint64_t flat_ms = 0;
  std::optional<double> running;              // the position the fills before the point end at
  std::shared_ptr<const OpenFillRound> open;  // the round open at the point, none at a flat one
  std::size_t settled = 0;                    // the coin's rounds before the point: the last ones in the list
  std::size_t rounds = 0;                     // the coin's rounds in the list
  StatsAccumulator settled_figures;           // the settled rounds' sums, oldest first
  // The identities of the coin's fills from the point on, ascending, and of all the coin's fills
  // (a copy of the snapshot's list of them, sharing its chunks: none changed in place while held
  // here).
  std::vector<std::uint64_t> tail_ids;
  std::shared_ptr<const CoinFillIds> ids;
  // Of a coin with TWAP summaries, why its rounds before the point stand beside them, the counts
  // above being of the merged list (twap_settled.hpp); none for any other coin.
  std::shared_ptr<const TwapSettled> twap;
};

struct AccountRoundFold {
  // One a perp coin with a round in the list, in ascending byte order of the coin.
  std::vector<CoinRoundFold> coins;
  // The flat points of the coins (perp and spot) with indexed fills that have one, by coin.
  std::vector<std::shared_ptr<const CoinRoundTail>> tails;
  // The list the sums were worked out from. Held, so that it is not freed (and its place taken
  // by another list) or changed in place (a list changes its rows in place only while nobody
  // else holds it) while the fold stands beside a list.
  ChunkedRows<RoundTrip>::List list;

  // Whether the sums were worked out from exactly this list: that list or a copy of it.
  bool made_for(const ChunkedRows<RoundTrip>& rounds) const;
  // The coin's tail, or none.
  const CoinRoundTail* tail_of(std::string_view coin) const;
};

// The sums of a coin's oldest `count` rounds (its rounds before its flat point), spot coins too.
struct CoinSettling {
  std::string_view coin;
  std::size_t count = 0;
  StatsAccumulator settled;  // set by the fold
};

// The perp coins' sums over `rounds` in round order (each coin's rounds taken in the reverse of
// the order given: oldest first), ascending. `settling` (ascending by coin, none or some of the
// coins) gets, on the same walk, each of its coins' sums as they stood after its oldest `count`
// rounds: the very start a live update adds that coin's newer rounds to.
std::vector<CoinRoundFold> fold_coin_rounds(const std::vector<RoundTrip>& rounds);
std::vector<CoinRoundFold> fold_coin_rounds(const ChunkedRows<RoundTrip>& rounds,
                                            std::vector<CoinSettling>* settling = nullptr);

// `held`'s per-coin records (ascending by `coin_of`), those of `changed` (ascending) replaced
// by `fresh` (ascending, coins of `changed` only): a changed coin without an entry in `fresh` has
// none any more.
template <class Record, class CoinOf>
std::vector<Record> replaced_by_coin(const std::vector<Record>& held, const std::vector<std::string_view>& changed,
                                     std::vector<Record> fresh, CoinOf coin_of) {
  std::vector<Record> out;
  out.reserve(held.size() + fresh.size());
  auto next = fresh.begin();
  for (const Record& c : held) {
    const std::string_view coin = coin_of(c);
    while (next != fresh.end() && coin_of(*next) < coin) out.push_back(std::move(*next++));
    if (!std::binary_search(changed.begin(), changed.end(), coin)) out.push_back(c);
  }
  std::move(next, fresh.end(), std::back_inserter(out));
  return out;
}
inline std::vector<CoinRoundFold> replaced_coin_folds(const std::vector<CoinRoundFold>& held,
                                                      const std::vector<std::string_view>& changed,
                                                      std::vector<CoinRoundFold> fresh) {
  return replaced_by_coin(held, changed, std::move(fresh),
                          [](const CoinRoundFold& c) { return std::string_view(c.coin); });
}

// The fold of `coins` (and `tails`, ascending) for the snapshot's rounds list as it stands
// becomes its `round_fold`; each perp coin summary's `stats` and the account's round figures are
// worked out from it.
void set_round_figures(SmartMoneySnapshot& snapshot, std::vector<CoinRoundFold> coins,
                       std::vector<std::shared_ptr<const CoinRoundTail>> tails = {});

}  // namespace quillmarch::smart_money::data
