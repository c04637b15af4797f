// A flat point of a coin with TWAP summaries, kept for the TWAP merge's list (twap_settled.hpp says why).
#include "twap_settled.hpp"

#include <algorithm>
#include <cmath>

#include <quillmarch/smart_money/twap.hpp>

#include "account_fold.hpp"
#include "fill_index.hpp"
#include "numbers.hpp"

namespace quillmarch::smart_money::data {

TwapEndClass twap_end_class(const TwapCoinEnd& end, const std::map<std::string, PositionSnapshot>& positions) {
  const auto pit = positions.find(end.coin);
  const double pos = pit == positions.end() ? 0.0 : pit->second.size;
  const double tol = std::max({std::fabs(end.running), std::fabs(pos), 1.0}) * 1e-6;
  TwapEndClass c;
  c.mismatch = std::fabs(end.running - pos) > tol;
  c.open = end.open_round && pit != positions.end() && !is_flat(pos) && !c.mismatch;
  return c;
}

namespace {

using hl_twap_history::TwapHistoryRow;

// The TWAP rows of `coin`, and the other rows of their TWAPs, in the history's order.
std::vector<TwapHistoryRow> coin_twap_rows(const std::vector<TwapHistoryRow>& history, std::string_view coin) {
  std::vector<std::uint64_t> ids;
  for (const TwapHistoryRow& row : history)
    if (row.state.coin == coin) ids.push_back(row.twapId);
  std::sort(ids.begin(), ids.end());
  std::vector<TwapHistoryRow> out;
  for (const TwapHistoryRow& row : history)
    if (std::binary_search(ids.begin(), ids.end(), row.twapId)) out.push_back(row);
  return out;
}

std::optional<std::uint64_t> first_activity(std::uint64_t first_fill_ms, const SmartMoneySnapshot& s,
                                            std::string_view coin) {
  std::optional<std::uint64_t> first = first_fill_ms;
  if (s.account_fold)
    if (const CoinOrderFold* f = coin_order_fold(*s.account_fold, coin); f && f->first_ms && *f->first_ms < *first)
      first = f->first_ms;
  return first;
}

// `rounds` (of the coin) as the merge leaves them beside the summaries of `t`: false where a
// summary would open again.
bool settle_open_rounds(const TwapSettled& t, const std::vector<RoundTrip>& built,
                        const std::map<std::string, PositionSnapshot>& positions, std::vector<RoundTrip>& rounds,
                        std::size_t& removed) {
  bool settled = true;
  const auto gone = std::remove_if(rounds.begin(), rounds.end(), [&](const RoundTrip& r) {
    // One opening after the flat fill meets no summary (they all close before it).
    if (!r.is_open || !settled || (!r.twap_summary && r.opened_at_ms && *r.opened_at_ms > t.flat_ms)) return false;
    switch (open_round_beside_twaps(r, built, t.stayed, positions)) {
      case OpenRoundBeside::Kept: return false;
      case OpenRoundBeside::Replaced: return true;
      case OpenRoundBeside::Unsettled: settled = false; return false;
    }
    return false;
  });
  removed = static_cast<std::size_t>(rounds.end() - gone);
  rounds.erase(gone, rounds.end());
  return settled;
}

}  // namespace

std::shared_ptr<const CoinRoundTail> twap_settled_tail(const SmartMoneySnapshot& s, const CoinRoundTail& pre,
                                                       const std::vector<const CompactFill*>& fills,
                                                       const std::vector<RoundTrip>& open, std::size_t merged,
                                                       std::vector<RoundTrip> stayed,
                                                       const std::vector<RoundTrip>& built, const TwapCoinEnd& end) {
  if (fills.empty() || !s.account_fold) return nullptr;
  // The coin's last fill before the point that left it flat, and its first fill.
  std::optional<std::uint64_t> flat;
  std::uint64_t first_fill = UINT64_MAX;
  for (const CompactFill* f : fills) {
    first_fill = std::min(first_fill, f->time_ms);
    const double e = f->start_position + (is_buy(f->side) ? f->sz : -f->sz);
    if (f->time_ms < pre.flat_ms && !is_flat(f->start_position) && is_flat(e) && (!flat || f->time_ms > *flat))
      flat = f->time_ms;
  }
  if (!flat) return nullptr;
  std::vector<TwapHistoryRow> rows = coin_twap_rows(s.twap_history, pre.coin);
  if (rows.empty()) return nullptr;
  for (const TwapHistoryRow& row : rows)
    if (!(row.state.timestamp < *flat) || !(twap_row_time_ms(row.time) < *flat)) return nullptr;
  auto settled = std::make_shared<TwapSettled>();
  settled->flat_ms = *flat;
  settled->stayed = std::move(stayed);
  // The coin's open rounds before the merge, as the merge left them.
  std::vector<RoundTrip> before;
  for (const RoundTrip& r : open)
    if (r.coin.view() == pre.coin) before.push_back(r);
  std::size_t removed = 0;
  if (!settle_open_rounds(*settled, built, s.positions, before, removed)) return nullptr;
  const std::size_t from_point = pre.rounds - pre.settled - removed;  // the merged rounds from the point on
  if (merged < from_point) return nullptr;
  settled->end_class = twap_end_class(end, s.positions);
  settled->end = end;
  settled->first_fill_ms = first_fill;
  settled->first_activity = first_activity(first_fill, s, pre.coin);
  settled->rows = std::move(rows);
  auto tail = std::make_shared<CoinRoundTail>(pre);
  tail->settled = merged - from_point;
  tail->rounds = merged;
  tail->twap = std::move(settled);
  return tail;
}

bool settle_beside_twaps(const SmartMoneySnapshot& s, const CoinRoundTail& tail, std::vector<RoundTrip>& rounds,
                         std::size_t& removed) {
  removed = 0;
  return tail.twap && settle_open_rounds(*tail.twap, s.twap_rounds, s.positions, rounds, removed);
}

bool twap_settled_tail_stands(const SmartMoneySnapshot& s, const CoinRoundTail& tail) {
  if (!tail.twap) return false;
  const TwapSettled& t = *tail.twap;
  if (twap_end_class(t.end, s.positions) != t.end_class) return false;
  if (first_activity(t.first_fill_ms, s, tail.coin) != t.first_activity) return false;
  // The history holds the same rows of the coin and of their TWAPs, looked for without a copy of
  // them (rows of the coin, or of a TWAP the held rows name).
  std::vector<std::uint64_t> ids;
  for (const TwapHistoryRow& row : t.rows) ids.push_back(row.twapId);
  std::sort(ids.begin(), ids.end());
  std::size_t k = 0;
  for (const TwapHistoryRow& row : s.twap_history)
    if (row.state.coin == tail.coin || std::binary_search(ids.begin(), ids.end(), row.twapId))
      if (k == t.rows.size() || !twap_rows_identical(row, t.rows[k++])) return false;
  return k == t.rows.size();
}

}  // namespace quillmarch::smart_money::data
