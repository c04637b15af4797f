// Each perp coin's round-figure sums, kept with the rounds list they came from.
//
// Why it exists: after a live fill, the coins' and the account's round figures (count, win
// rate, profit factor, gross win and loss) were added up again over every round of the list:
// about a tenth of an update's time, growing with the wallet's history (50,000 fills: a walk of
// tens of thousands of rounds for one fill). A coin's figures depend on its own rounds alone, so
// an update adds up only the coins whose rounds it worked out again, takes the others' sums from
// the fold of the list before, and the account's from the coins' sums. The fold is taken only
// for exactly the list it was made for (that list or a copy of it, held by the fold); a list
// changed anywhere else takes the walk over every round. The live tests hold the figures to a whole
// rebuild's over random fill streams.
#include "round_fold.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <unordered_map>

#include "numbers.hpp"

namespace quillmarch::smart_money::data {

bool AccountRoundFold::made_for(const ChunkedRows<RoundTrip>& rounds) const { return list.same_as(rounds.list()); }

const CoinRoundTail* AccountRoundFold::tail_of(std::string_view coin) const {
  const auto it =
      std::lower_bound(tails.begin(), tails.end(), coin, [](const auto& t, std::string_view c) { return t->coin < c; });
  return it != tails.end() && (*it)->coin == coin ? it->get() : nullptr;
}

namespace {

// The perp coins' sums, one round at a time: each sum in the order the rounds come in.
class CoinFolder {
 public:
  explicit CoinFolder(std::vector<CoinSettling>* settling = nullptr) : settling_(settling) {}

  void add(const RoundTrip& r) {
    if (const char* text = r.coin.data(); text != last_text_ || r.coin.owned()) {
      last_text_ = text;
      last_ = of(r);
    }
    if (!last_) return;
    last_->acc.add(r);
    if (last_->settling && ++last_->seen == last_->settling->count) last_->settling->settled = last_->acc;
  }
  // The perp coins' sums, ascending by coin.
  std::vector<CoinRoundFold> take() {
    std::vector<CoinRoundFold> out;
    out.reserve(by_coin_.size());
    for (auto& [coin, sums] : by_coin_)
      if (!sums.spot) out.push_back({std::string(coin), sums.acc});
    std::sort(out.begin(), out.end(), [](const CoinRoundFold& a, const CoinRoundFold& b) { return a.coin < b.coin; });
    return out;
  }

 private:
  struct Sums {
    StatsAccumulator acc;
    std::size_t seen = 0;              // rounds added, counted only for a coin settling
    CoinSettling* settling = nullptr;  // where its oldest rounds' sums go, if anywhere
    bool spot = false;                 // summed only for its settling rounds
  };

  // The round's coin's sums (none for a spot coin that is not settling). An interned text is
  // told by its address: first in a small table of the coins met lately (rounds of different
  // coins take turns, and a table lookup for each round cost more than the sums), then by
  // address, the text hashed only for a coin met the first time or a label holding its own text.
  // A sum stays where it is as the tables grow.
  Sums* of(const RoundTrip& r) {
    const char* text = r.coin.data();
    const bool interned = !r.coin.owned();
    Recent& met = recent_[(reinterpret_cast<std::uintptr_t>(text) >> 4) % recent_.size()];
    if (interned && met.text == text) return met.sums;
    Sums* sums = nullptr;
    const auto known = interned ? by_interned_.find(text) : by_interned_.end();
    if (known != by_interned_.end()) {
      sums = known->second;
    } else {
      sums = first_met(r.coin.view());
      if (interned) by_interned_.emplace(text, sums);
    }
    if (interned) met = {text, sums};
    return sums;
  }

  Sums* first_met(std::string_view coin) {
    if (const auto it = by_coin_.find(coin); it != by_coin_.end()) return &it->second;
    CoinSettling* settling = nullptr;
    if (settling_) {
      const auto at = std::lower_bound(settling_->begin(), settling_->end(), coin,
                                       [](const CoinSettling& c, std::string_view k) { return c.coin < k; });
      if (at != settling_->end() && at->coin == coin) settling = &*at;
    }
    const bool spot = is_spot_coin(coin);
    if (spot && !settling) return nullptr;
    Sums& sums = by_coin_[coin];
    sums.settling = settling;
    sums.spot = spot;
    return &sums;
  }

  struct Recent {
    const char* text = nullptr;
    Sums* sums = nullptr;
  };
  std::vector<CoinSettling>* settling_;
  std::unordered_map<std::string_view, Sums, TextHash> by_coin_;
  std::unordered_map<const char*, Sums*> by_interned_;
  std::array<Recent, 64> recent_{};
  const char* last_text_ = nullptr;
  Sums* last_ = nullptr;
};

}  // namespace

// Oldest first: a coin's sums over its old rounds are then a start its new ones add to (a live
// update adds only the rounds of the fills after the coin's last flat point).
std::vector<CoinRoundFold> fold_coin_rounds(const std::vector<RoundTrip>& rounds) {
  CoinFolder folder;
  for (auto r = rounds.rbegin(); r != rounds.rend(); ++r) folder.add(*r);
  return folder.take();
}

std::vector<CoinRoundFold> fold_coin_rounds(const ChunkedRows<RoundTrip>& rounds, std::vector<CoinSettling>* settling) {
  CoinFolder folder(settling);
  const auto& chunks = rounds.chunks();
  for (std::size_t k = chunks.size(); k-- > 0;)
    for (auto r = chunks[k]->rbegin(); r != chunks[k]->rend(); ++r) folder.add(*r);
  return folder.take();
}

void set_round_figures(SmartMoneySnapshot& s, std::vector<CoinRoundFold> coins,
                       std::vector<std::shared_ptr<const CoinRoundTail>> tails) {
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
  fold->tails = std::move(tails);
  fold->list = s.rounds.list();
  s.round_fold = std::move(fold);
}

}  // namespace quillmarch::smart_money::data
