// Each perp coin's round-figure sums, kept with the rounds list they came from.
//
// Why it exists: after a live fill, the coins' and the account's round figures (count, win
// rate, profit factor, gross win and loss) were added up again over every round of the list:
// about a tenth of an update's time, growing with the wallet's history (50,000 fills: a walk of
// tens of thousands of rounds for one fill). A coin's figures depend on its own rounds alone, so
// an update adds up only the coins whose rounds it worked out again, takes the others' sums from
// the fold of the list before, and the account's from the coins' sums. The fold is taken only
// for exactly the list it was made for (its chunks, compared by address); a list changed
// anywhere else takes the walk over every round. The live tests hold the figures to a whole
// rebuild's over random fill streams.
#include "round_fold.hpp"

#include <algorithm>
#include <iterator>
#include <map>

namespace quillmarch::smart_money::data {

bool AccountRoundFold::made_for(const ChunkedRows<RoundTrip>& rounds) const {
  const auto& now = rounds.chunks();
  return std::equal(chunks.begin(), chunks.end(), now.begin(), now.end(),
                    [](const auto& a, const auto& b) { return a.get() == b.get(); });
}

std::vector<CoinRoundFold> fold_coin_rounds(const std::vector<RoundTrip>& rounds) {
  std::map<std::string_view, StatsAccumulator> by_coin;
  // A coin's rounds mostly follow each other: the last coin's sums are looked at first.
  const char* last_text = nullptr;
  StatsAccumulator* last = nullptr;
  for (const RoundTrip& r : rounds) {
    if (r.coin.data() != last_text || r.coin.owned()) {
      last_text = r.coin.data();
      last = is_spot_coin(r.coin) ? nullptr : &by_coin[r.coin.view()];
    }
    if (last) last->add(r);
  }
  std::vector<CoinRoundFold> out;
  out.reserve(by_coin.size());
  for (const auto& [coin, figures] : by_coin) out.push_back({std::string(coin), figures});
  return out;
}

std::vector<CoinRoundFold> replaced_coin_folds(const std::vector<CoinRoundFold>& held,
                                               const std::vector<std::string_view>& changed,
                                               std::vector<CoinRoundFold> fresh) {
  std::vector<CoinRoundFold> out;
  out.reserve(held.size() + fresh.size());
  auto next = fresh.begin();
  for (const CoinRoundFold& c : held) {
    while (next != fresh.end() && next->coin < c.coin) out.push_back(std::move(*next++));
    if (!std::binary_search(changed.begin(), changed.end(), std::string_view(c.coin))) out.push_back(c);
  }
  std::move(next, fresh.end(), std::back_inserter(out));
  return out;
}

void set_round_figures(SmartMoneySnapshot& s, std::vector<CoinRoundFold> coins) {
  const auto of_coin = [&](const std::string& coin) -> const StatsAccumulator* {
    const auto it = std::lower_bound(coins.begin(), coins.end(), coin,
                                     [](const CoinRoundFold& c, const std::string& k) { return c.coin < k; });
    return it != coins.end() && it->coin == coin ? &it->figures : nullptr;
  };
  for (CoinSummary& c : s.coin_summaries) {
    if (is_spot_coin(c.coin)) continue;
    const StatsAccumulator* figures = of_coin(c.coin);
    c.stats = figures ? figures->finish() : std::nullopt;
  }
  // The account's sums are the coins' sums added coin after coin (ascending), not every round's
  // pnl added in the list's order: a live update then adds again per coin, never per round. The
  // counts and the duration sum (whole milliseconds) come out the same either way; the gross win
  // and loss may differ from a round-by-round sum in their last bits.
  StatsAccumulator all;
  for (const CoinRoundFold& c : coins) all.add(c.figures);
  const auto figures = all.finish();
  s.account.round_count = figures ? figures->n : 0;
  s.account.win_rate = figures ? std::optional<double>(figures->win_rate) : std::nullopt;
  s.account.profit_factor = figures ? figures->profit_factor : std::nullopt;
  s.account.gross_win = figures ? figures->gross_win : 0;
  s.account.gross_loss = figures ? figures->gross_loss : 0;
  auto fold = std::make_shared<AccountRoundFold>();
  fold->coins = std::move(coins);
  fold->chunks = s.rounds.shared_chunks();
  s.round_fold = std::move(fold);
}

}  // namespace quillmarch::smart_money::data
