// A changed coin's rounds from its last flat point on (coin_round_tail.hpp says why).
#include "coin_round_tail.hpp"

#include <algorithm>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/rounds.hpp>

#include "numbers.hpp"

namespace quillmarch::smart_money::data {

namespace {

// The fills of the coin from the flat point on, with their identities, in identity order: none
// when the coin's fills since do not allow it (a held identity gone, a new fill before the point,
// a fill not in the table).
bool tail_fills(const SmartMoneySnapshot& s, const CoinRoundTail& tail, const CoinFillIds& now,
                std::vector<std::uint64_t>& ids, std::vector<const CompactFill*>& fills) {
  if (!tail.ids) return false;
  // Every identity the coin held then must still be there; the comparison passes over the
  // chunks both lists share (all but the last, most often), not the coin's whole history.
  std::vector<std::uint64_t> added;
  if (!now.holds_all_of(*tail.ids, added)) return false;
  ids.clear();
  ids.reserve(tail.tail_ids.size() + added.size());
  std::merge(tail.tail_ids.begin(), tail.tail_ids.end(), added.begin(), added.end(), std::back_inserter(ids));
  fills.clear();
  fills.reserve(ids.size());
  auto from = s.fills.begin();
  auto next_added = added.begin();
  for (const std::uint64_t id : ids) {
    const auto f = s.fills.find_from(from, id);
    if (f == s.fills.end()) return false;
    if (next_added != added.end() && *next_added == id) {
      ++next_added;
      if (f->second.time_ms < tail.flat_ms) return false;
    }
    fills.push_back(&f->second);
    from = f;
  }
  return true;
}

// The coin's flat point: `fills` (in identity order) with their identities `ids`, one for one.
template <class Ids>
std::shared_ptr<CoinRoundTail> round_tail(std::string_view coin, const std::vector<const CompactFill*>& fills,
                                          const Ids& ids, const FillFlatPoint& flat) {
  auto tail = std::make_shared<CoinRoundTail>();
  tail->coin = std::string(coin);
  tail->flat_ms = flat.time_ms;
  tail->running = flat.running;
  tail->open = flat.open;
  // The fills from the point on are the coin's newest by time, most often its last ones by
  // identity as well: looked for from the end, until all are found.
  tail->tail_ids.reserve(flat.fills_from);
  auto id = ids.end();  // the identity of fill `k`, walked back with it
  for (std::size_t k = fills.size(); k-- > 0 && tail->tail_ids.size() < flat.fills_from;) {
    --id;
    if (fills[k]->time_ms >= flat.time_ms) tail->tail_ids.push_back(*id);
  }
  std::reverse(tail->tail_ids.begin(), tail->tail_ids.end());
  return tail;
}

}  // namespace

std::shared_ptr<const CoinRoundTail> whole_build_round_tail(const SmartMoneySnapshot& s, std::string_view coin,
                                                            const std::vector<const CompactFill*>& fills,
                                                            const FillFlatPoint& flat, std::size_t rounds,
                                                            const StatsAccumulator& settled) {
  const auto listed = s.fill_ids_by_coin.find(coin);
  if (listed == s.fill_ids_by_coin.end() || listed->second.size() != fills.size()) return nullptr;
  auto tail = round_tail(coin, fills, listed->second, flat);
  tail->settled = flat.rounds_before;
  tail->rounds = rounds;
  tail->settled_figures = settled;
  tail->ids = std::make_shared<const CoinFillIds>(listed->second);
  return tail;
}

CoinRoundsWorked work_coin_rounds(const SmartMoneySnapshot& s, const std::string& coin, const CoinRoundTail* held_tail,
                                  const std::vector<const CompactFill*>* unindexed, const CoinOrderFold* orders_fold) {
  CoinRoundsWorked out;
  std::vector<std::uint64_t> ids;
  std::vector<const CompactFill*> fills;
  const auto listed = s.fill_ids_by_coin.find(coin);
  const bool indexed = !unindexed && fill_index_covers(s);
  const bool from_tail = indexed && held_tail && listed != s.fill_ids_by_coin.end() &&
                         tail_fills(s, *held_tail, listed->second, ids, fills);
  if (!from_tail) {
    ids.clear();
    fills.clear();
    if (indexed) {
      fills = indexed_fills_of(s, coin, &ids);
    } else if (unindexed) {
      fills = *unindexed;
    } else {
      for (const auto& [id, f] : s.fills)
        if (f.coin == coin) fills.push_back(&f);
    }
  }
  std::optional<FillFlatPoint> flat;
  append_coin_fill_rounds(s, coin, fills, out.rounds, from_tail ? held_tail->running : std::nullopt, &flat, orders_fold,
                          from_tail ? held_tail->open : nullptr);
  sort_rounds(out.rounds);
  // The rounds before the new flat point sort after every other (they closed before it): the
  // last ones. Oldest first, each sum carries on from the held settled rounds'.
  const std::size_t before = from_tail ? held_tail->settled : 0;
  const std::size_t settling = flat ? flat->rounds_before : 0;
  StatsAccumulator acc = from_tail ? held_tail->settled_figures : StatsAccumulator{};
  const std::size_t n = out.rounds.size();
  for (std::size_t j = 0; j < settling; ++j) acc.add(out.rounds[n - 1 - j]);
  const StatsAccumulator settled = acc;
  for (std::size_t j = settling; j < n; ++j) acc.add(out.rounds[n - 1 - j]);
  if (!is_spot_coin(coin) && before + n > 0) out.figures = CoinRoundFold{coin, acc};
  if (from_tail) out.standing = {before, held_tail->rounds};
  if (indexed && flat && listed != s.fill_ids_by_coin.end()) {
    auto tail = round_tail(coin, fills, ids, *flat);
    tail->settled = before + settling;
    tail->rounds = before + n;
    tail->settled_figures = settled;
    tail->ids = std::make_shared<const CoinFillIds>(listed->second);
    // A coin with TWAP summaries settled before the held point is settled before this later one.
    if (from_tail) tail->twap = held_tail->twap;
    out.tail = std::move(tail);
  }
  if (!from_tail) out.fills = std::move(fills);
  return out;
}

}  // namespace quillmarch::smart_money::data
