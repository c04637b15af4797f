/*
 * Turns TWAP history rows into round trips and lays them over the rounds that come from fills.
 * Rows are first merged into one time-ordered list; then the latest finished execution of each
 * TWAP id is replayed per coin as a running signed position, which yields the summary rounds. The
 * merge tests those rounds against fills, orders and positions in the snapshot, and the ones that
 * stay push out the fill rounds they replace. A refresh has to rebuild the summary rounds before
 * it merges them, and the merge removes earlier summaries first, so it can be repeated. Alongside
 * this, running TWAPs are read from the same history and their progress is raised from slice
 * fills.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/twap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "distinct_ids.hpp"
#include "fill_index.hpp"
#include "numbers.hpp"
#include "round_list_facts.hpp"
#include "twap_settled.hpp"

namespace quillmarch::smart_money::data {

using hl_twap_history::TwapHistoryRow;
using hl_twap_history::TwapState;

// Rows may carry seconds or milliseconds, and anything below ten billion is read as seconds:
// 1'700'000'000 becomes 1'700'000'000'000, while 1'700'000'000'000 stays as it is. Row times have
// to pass through here before they are compared with each other or with fill times.
std::uint64_t twap_row_time_ms(std::uint64_t time) { return time < 10'000'000'000ULL ? time * 1000 : time; }

namespace {

// Status text is compared only in this form, so " Finished" and "finished" count as the same
// status.
std::string norm_status(std::string_view s) { return unicode_text::ascii_lower(unicode_text::trim(s)); }

using RowKey = std::tuple<std::string, std::uint64_t, std::uint64_t>;
// Identity of a row for merging. The time is brought to milliseconds first, so the same event
// given once in seconds and once in milliseconds falls on one key. One TWAP can hold several rows,
// since status and time are part of the key.
RowKey row_key(const TwapHistoryRow& r) { return {norm_status(r.status.status), r.twapId, twap_row_time_ms(r.time)}; }

// Copies from a borrowed list, moves from a list handed over.
template <class Incoming>
decltype(auto) take_row(TwapHistoryRow& row) {
  // An lvalue list deduces a reference type here, and the const reference makes push_back or
  // assignment copy; a list handed over is moved from instead.
  if constexpr (std::is_lvalue_reference_v<Incoming>)
    return static_cast<const TwapHistoryRow&>(row);
  else
    return std::move(row);
}

// Adds unknown rows and overwrites known ones whose content differs, then sorts by time. Returns
// false when nothing differed, and then the list keeps its order untouched, even if it was not
// sorted.
template <class Incoming>
bool merge_twap_rows(std::vector<TwapHistoryRow>& rows, Incoming&& incoming) {
  std::map<RowKey, std::size_t> index;
  // emplace keeps the first index for a key, so if the list already holds duplicates, only the
  // first of them is compared and overwritten.
  for (std::size_t i = 0; i < rows.size(); ++i) index.emplace(row_key(rows[i]), i);
  bool changed = false;
  for (auto& row : incoming) {
    // The cast lets one loop serve both kinds of list. For a borrowed list take_row hands back a
    // const reference, so the caller's rows are not written to.
    auto& r = const_cast<TwapHistoryRow&>(row);
    // The key is worked out before the row may be moved from.
    RowKey key = row_key(row);
    auto it = index.find(key);
    if (it == index.end()) {
      // The size before push_back is the index the new row gets. Having it in the index lets a
      // later row of the same incoming list with the same key overwrite this one rather than be
      // added twice.
      index.emplace(std::move(key), rows.size());
      rows.push_back(take_row<Incoming>(r));
      changed = true;
    } else if (!twap_rows_identical(rows[it->second], row)) {
      // The incoming row wins over the stored one, and the last of several incoming rows with one
      // key wins over the others.
      rows[it->second] = take_row<Incoming>(r);
      changed = true;
    }
  }
  if (changed) {
    std::vector<std::pair<RowKey, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Keys are built once per row here, so that the sort does not trim and lower-case status
      // texts in each comparison.
      auto [status, id, time] = row_key(rows[i]);
      keys.push_back({RowKey{std::move(status), id, time}, i});
    }
    // The comparison is spelled out because the tuple's own order would put the status first; the
    // list must run by time, then id, then status.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
      const auto& [sa, ia, ta] = a.first;
      const auto& [sb, ib, tb] = b.first;
      if (ta != tb) return ta < tb;
      if (ia != ib) return ia < ib;
      return sa < sb;
    });
    std::vector<TwapHistoryRow> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in keys, so no row is moved from twice.
    for (auto& [k, i] : keys) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
  }
  return changed;
}

// Text that does not parse to a finite number counts as zero, and the sign is dropped, so callers
// need no separate case for missing amounts.
double abs_or_zero(std::string_view text) {
  auto v = parse_finite(text);
  return v ? std::fabs(*v) : 0.0;
}

}  // namespace

// Compares the raw time and raw status text, unlike row_key. A row that comes again in another
// time unit or letter case therefore has the same key but counts as different, and the merge
// overwrites the stored one.
bool twap_rows_identical(const TwapHistoryRow& a, const TwapHistoryRow& b) {
  return a.time == b.time && a.twapId == b.twapId && a.state == b.state && a.status.status == b.status.status &&
         a.status.extra == b.status.extra;
}

// A status that is neither in this set nor in the terminal one is possible: it does not count as
// running, yet yields no summary round either.
bool twap_status_is_active(std::string_view status) {
  const std::string s = norm_status(status);
  return s == "open" || s == "active" || s == "activated";
}

bool twap_status_is_terminal(std::string_view status) {
  const std::string s = norm_status(status);
  return s == "finished" || s == "terminated";
}

bool merge_twap_history_rows(std::vector<TwapHistoryRow>& rows, const std::vector<TwapHistoryRow>& incoming) {
  return merge_twap_rows(rows, incoming);
}

// The incoming rows are left in a moved-from state where they were taken, so the caller must not
// read them afterwards.
bool merge_twap_history_rows(std::vector<TwapHistoryRow>& rows, std::vector<TwapHistoryRow>&& incoming) {
  return merge_twap_rows(rows, std::move(incoming));
}

// One row per TWAP id, the one with the latest time in milliseconds. Among rows of equal time the
// first stays, except that a row which is not active displaces an active one.
std::map<std::uint64_t, TwapHistoryRow> latest_twap_history_rows(const std::vector<TwapHistoryRow>& rows) {
  std::map<std::uint64_t, TwapHistoryRow> out;
  for (const auto& row : rows) {
    auto [it, inserted] = out.try_emplace(row.twapId, row);
    if (inserted) continue;
    const auto t_new = twap_row_time_ms(row.time), t_old = twap_row_time_ms(it->second.time);
    // Example: "activated" and "finished" both stamped 1000 give "finished" in either order, so a
    // TWAP that ended within the same instant is not taken for a running one.
    if (t_new > t_old || (t_new == t_old && !twap_status_is_active(row.status.status) &&
                          twap_status_is_active(it->second.status.status)))
      it->second = row;
  }
  return out;
}

std::map<std::uint64_t, ActiveTwap> active_twaps_from_history(const std::vector<TwapHistoryRow>& rows) {
  std::map<std::uint64_t, ActiveTwap> out;
  for (auto& [id, row] : latest_twap_history_rows(rows)) {
    // Only the latest row decides: an id whose newest row is not active is left out, even when
    // older rows say it was running.
    if (!twap_status_is_active(row.status.status)) continue;
    ActiveTwap a;
    // The part before the first colon is the venue, so "abc:XYZ" gives "abc"; a coin without a
    // colon gets an empty venue. The state keeps the full coin name.
    const auto colon = row.state.coin.find(':');
    a.venue = colon == std::string::npos ? "" : row.state.coin.substr(0, colon);
    a.state = row.state;
    a.twap_id = id;
    out.emplace(id, std::move(a));
  }
  return out;
}

// Chooses between two reports of the same execution. Size and notional are copied together or not
// at all, so that an average price is not formed from two different reports.
void keep_larger_twap_execution(TwapState& target, const TwapState& candidate) {
  const double cs = abs_or_zero(candidate.executedSz), cn = abs_or_zero(candidate.executedNtl);
  const double ts = abs_or_zero(target.executedSz), tn = abs_or_zero(target.executedNtl);
  bool copy = false;
  if (cs <= 0 && ts > 0 && tn > 0) {
    copy = false;
  } else if (cs > 0 && ts > 0 && ((tn > 0) != (cn > 0))) {
    copy = cn > 0;
  } else if (cs > 0 && ts <= 0 && cn > 0) {
    copy = true;
  } else {
    // Otherwise the larger size wins, and for sizes equal within 1e-9 the larger notional.
    copy = cs > ts + 1e-9 || (std::fabs(cs - ts) <= 1e-9 && cn > tn);
  }
  if (copy) {
    target.executedSz = candidate.executedSz;
    target.executedNtl = candidate.executedNtl;
  }
}

// Turns the gathered amounts into a round. It is open only if there is no close time and a
// position is given; the position then supplies entry price, size, notional and side in place of
// the sums from the executions.
RoundTrip finish_twap_summary_round(std::string_view coin, TwapRoundAccumulator acc,
                                    std::optional<std::uint64_t> close_ms,
                                    const std::optional<PositionSnapshot>& position, bool partial) {
  const bool open = !close_ms && position.has_value();
  RoundTrip r;
  r.coin = std::string(coin);
  r.opened_at_ms = acc.open_ms;
  r.closed_at_ms = close_ms;
  // The lower bound on the divisor avoids a division by zero when no entry size was gathered.
  r.entry_px = acc.entry_notional / std::max(acc.entry_size, 1e-9);
  // An exit price is set only for a round that is not open and that gathered exit size; otherwise
  // it stays unset.
  if (!open && acc.exit_size > 1e-9) r.exit_px = acc.exit_notional / acc.exit_size;
  r.size = acc.round_size;
  r.entry_notional = acc.entry_notional;
  // The count must be read before the ids are moved out below.
  r.order_count = static_cast<std::uint32_t>(acc.ids.size());
  if (!open) r.fill_count = r.order_count;
  r.order_ids = std::move(acc.ids);
  r.is_open = open;
  r.partial = partial;
  r.twap_summary = true;
  r.is_long = acc.is_long;
  if (position) take_twap_position(r, *position);
  return r;
}

// The sign of the position size gives the side and the round keeps the absolute size: -3 becomes a
// short round of size 3.
void take_twap_position(RoundTrip& r, const PositionSnapshot& position) {
  r.entry_px = position.entry_px;
  r.size = std::fabs(position.size);
  r.entry_notional = position.position_value;
  r.is_long = position.size > 0;
}

namespace {

// Fills by (time, trade id). Fills read from a table keyed by trade id usually come in that
// order already; a list in strictly rising order is the sort's only possible result.
void sort_by_time_and_trade(std::vector<const CompactFill*>& list) {
  const auto less = [](const CompactFill* a, const CompactFill* b) {
    return a->time_ms != b->time_ms ? a->time_ms < b->time_ms : a->tid < b->tid;
  };
  // Two neighbours with the same time and trade id are not strictly rising, so such a list goes to
  // the sort.
  bool rising = true;
  for (std::size_t i = 1; i < list.size() && rising; ++i) rising = less(list[i - 1], list[i]);
  if (!rising) std::sort(list.begin(), list.end(), less);
}

}  // namespace

std::vector<RoundTrip> build_twap_summary_rounds_with_fills(const std::vector<TwapHistoryRow>& history,
                                                            const std::map<std::string, PositionSnapshot>& positions,
                                                            const FillMap& fills) {
  if (history.empty()) return {};  // (without indexing a long fill table for nothing)
  return build_twap_summary_rounds_with_fills(history, positions, index_fills_by_coin(fills));
}

// Replays the executions of each coin in order of their end, with a signed running position, and
// cuts it into rounds wherever the position reaches flat or changes sign. A null `coins` means all
// coins; a given list must be sorted, since it is searched by bisection. If `ends` is given, it
// receives one entry per replayed coin with the position left over.
std::vector<RoundTrip> build_twap_summary_rounds_with_fills(const std::vector<TwapHistoryRow>& history,
                                                            const std::map<std::string, PositionSnapshot>& positions,
                                                            const CoinFillIndex& index,
                                                            const std::vector<std::string_view>* coins,
                                                            std::vector<TwapCoinEnd>* ends) {
  struct Exec {
    std::uint64_t id, start, end;
    double q, notional;
  };
  // 1. Per TWAP id its latest finished row with an execution.
  std::map<std::uint64_t, const TwapHistoryRow*> kept;
  for (const auto& row : history) {
    if (!twap_status_is_terminal(row.status.status)) continue;
    auto sz = parse_finite(row.state.executedSz), ntl = parse_finite(row.state.executedNtl);
    // The negated comparisons also drop negative amounts. A row dropped here does not hide an
    // earlier usable row of the same id.
    if (!sz || !ntl || !(*sz > 1e-9) || !(*ntl > 1e-9)) continue;
    if (row.state.side != "A" && row.state.side != "B") continue;
    // The map holds pointers into `history`, which stays unchanged throughout. For equal times the
    // first row stays.
    auto [it, inserted] = kept.try_emplace(row.twapId, &row);
    if (!inserted && twap_row_time_ms(row.time) > twap_row_time_ms(it->second->time)) it->second = &row;
  }
  if (kept.empty()) return {};
  std::map<std::string, std::vector<Exec>> by_coin;
  for (const auto& [id, row] : kept) {
    if (coins && !std::binary_search(coins->begin(), coins->end(), std::string_view(row->state.coin))) continue;
    // Both amounts were parsed successfully when the row was kept, so the results can be read
    // without a check.
    const double sz = *parse_finite(row->state.executedSz);
    const std::uint64_t start = row->state.timestamp;
    // Buys are positive and sells negative. The end is never before the start, which the gap test
    // in the replay relies on.
    by_coin[row->state.coin].push_back(Exec{id, start, std::max(twap_row_time_ms(row->time), start),
                                            row->state.side == "B" ? sz : -sz, *parse_finite(row->state.executedNtl)});
  }
  // Fills that took a coin's position to flat, by (time, trade id).
  std::map<std::string, std::vector<const CompactFill*>> closing;
  for (const auto& [coin, execs] : by_coin) {
    std::vector<const CompactFill*> list;
    for (const CompactFill* f : index.fills_of(coin)) {
      // Position after the fill: start 2 with a sell of 2 gives 0, so the fill closes the
      // position; start 2 with a sell of 5 gives -3 and is not listed here.
      const double end = f->start_position + (is_buy(f->side) ? f->sz : -f->sz);
      if (std::fabs(f->start_position) >= 1e-9 && std::fabs(end) < 1e-9) list.push_back(f);
    }
    if (list.empty()) continue;
    sort_by_time_and_trade(list);
    closing.emplace(coin, std::move(list));
  }

  std::vector<RoundTrip> out;
  for (auto& [coin, execs] : by_coin) {
    // Start and id break ties, so the replay does not depend on the order in which rows came in.
    std::sort(execs.begin(), execs.end(), [](const Exec& a, const Exec& b) {
      return std::tie(a.end, a.start, a.id) < std::tie(b.end, b.start, b.id);
    });
    const auto pit = positions.find(coin);
    const auto cit = closing.find(coin);
    std::vector<RoundTrip> coin_rounds;
    std::optional<TwapRoundAccumulator> acc;
    DistinctIds acc_ids;  // the open round's executions
    // r is the signed position before the current execution, w the end of the previous one.
    double r = 0;
    std::uint64_t w = 0;
    // Starts a round with |n| at price p. The side comes from the execution itself, and the
    // execution's whole time span counts for the round, also when only part of its size opened it.
    const auto open_round = [&](const Exec& x, double n, double p) {
      TwapRoundAccumulator a;
      a.ids = {x.id};
      // The new round begins its own id list, so what was noted for the previous round's ids must
      // go with it.
      acc_ids.reset();
      a.open_ms = x.start;
      a.span_end_ms = x.end;
      a.entry_size = std::fabs(n);
      a.entry_notional = std::fabs(n) * p;
      a.round_size = std::fabs(n);
      a.is_long = x.q > 0;
      acc = std::move(a);
    };
    for (std::size_t k = 0; k < execs.size(); ++k) {
      const Exec& x = execs[k];
      const double q = x.q;
      // Average price of the execution; its size is above 1e-9, so the division is defined.
      const double p = x.notional / std::fabs(q);
      // Looks for a fill that took the coin flat between two TWAPs, which the executions alone
      // would not show. Example: a buy of 5 ends at 1000, a fill closes the position at 1500, and
      // a buy of 3 starts at 2000. The first round closes at 1500 with 5 out, and the second
      // starts at 3, not at 8. Executions that overlap in time have no gap, so the search is
      // skipped.
      if (k > 0 && cit != closing.end() && w <= x.start) {
        const auto& list = cit->second;
        auto f = std::lower_bound(list.begin(), list.end(), w,
                                  [](const CompactFill* c, std::uint64_t t) { return c->time_ms < t; });
        if (f != list.end() && (*f)->time_ms <= x.start) {
          if (acc) {
            acc->exit_size += std::fabs(r);
            acc->exit_notional += std::fabs(r) * (*f)->px;
            // The flag is read beforehand because the same call moves the accumulator away, and
            // the order in which arguments are evaluated is not fixed. The same holds at the other
            // calls below.
            const bool partial = acc->partial;
            coin_rounds.push_back(
                finish_twap_summary_round(coin, std::move(*acc), (*f)->time_ms, std::nullopt, partial));
            acc.reset();
          }
          // The position is set to flat whether or not a round was open, so the execution below
          // starts from zero.
          r = 0;
        }
      }
      const double n = r + q;
      if (is_flat(r)) {
        if (std::fabs(n) >= 1e-9) open_round(x, n, p);
      } else {
        if (!acc) open_round(x, r, p);
        acc_ids.add(acc->ids, x.id);
        // Executions are ordered by end, so a later one may have started earlier: spans 500 to
        // 1000 and 100 to 1500 give an opening at 100.
        acc->open_ms = std::min(acc->open_ms, x.start);
        acc->span_end_ms = std::max(acc->span_end_ms, x.end);
        const double ar = std::fabs(r), an = std::fabs(n);
        // The execution crosses zero. With r = 5 and q = -8, n is -3: the long round closes with 5
        // out at price p, and a short round of 3 opens. The execution's id belongs to both rounds.
        if (an >= 1e-9 && ((n > 0) != (r > 0))) {
          acc->exit_size += ar;
          acc->exit_notional += ar * p;
          const bool partial = acc->partial;
          coin_rounds.push_back(finish_twap_summary_round(coin, std::move(*acc), x.end, std::nullopt, partial));
          acc.reset();
          open_round(x, n, p);
        } else if (an >= 1e-9) {
          // Same side, smaller or equal: r = 5 and q = -2 add 2 to the exit. In the other branch r
          // = 5 and q = 3 add 3 to the entry and raise the round size to 8.
          if (an <= ar) {
            acc->exit_size += ar - an;
            acc->exit_notional += (ar - an) * p;
          } else {
            acc->entry_size += an - ar;
            acc->entry_notional += (an - ar) * p;
            // The round size is the largest position the round reached, so later reductions do not
            // lower it.
            acc->round_size = std::max(acc->round_size, an);
          }
        } else {
          // The execution brings the position to flat, so the whole remainder leaves at its price
          // and the round ends with it.
          acc->exit_size += ar;
          acc->exit_notional += ar * p;
          const bool partial = acc->partial;
          coin_rounds.push_back(finish_twap_summary_round(coin, std::move(*acc), x.end, std::nullopt, partial));
          acc.reset();
        }
      }
      r = n;
      w = x.end;
    }
    TwapCoinEnd end{coin, r, acc.has_value()};
    // Whether the leftover round is still open is judged against the positions. An open result has
    // to mean that the coin has a position, since `pit` is read below without a further check.
    const TwapEndClass at = twap_end_class(end, positions);
    if (acc) {
      if (at.open) {
        const bool partial = acc->partial;
        coin_rounds.push_back(finish_twap_summary_round(coin, std::move(*acc), std::nullopt, pit->second, partial));
      } else {
        // A leftover round that is not open gets the end of the last execution as its close and is
        // marked partial, because the executions do not show how the rest was closed.
        coin_rounds.push_back(finish_twap_summary_round(coin, std::move(*acc), execs.back().end, std::nullopt, true));
      }
    }
    // When the end does not match, none of the coin's rounds can be relied on as complete, so all
    // are marked, not just the last.
    if (at.mismatch)
      for (auto& rt : coin_rounds) rt.partial = true;
    if (ends) ends->push_back(std::move(end));
    // The result is grouped by coin name, and within a coin in the order the rounds ended.
    std::move(coin_rounds.begin(), coin_rounds.end(), std::back_inserter(out));
  }
  return out;
}

namespace {

// A flat value is on neither side, so it gives false for long and short alike.
bool same_side(double v, bool is_long) { return !is_flat(v) && (v > 0) == is_long; }

// X did not close before R opened and R did not close before X opened; no close is never.
bool overlaps(const RoundTrip& a, const RoundTrip& b) {
  // Without an opening time nothing can be said, so the answer is no. Touching counts as
  // overlapping: one round closed at 100 and another opened at 100 overlap.
  if (!a.opened_at_ms || !b.opened_at_ms) return false;
  const bool a_before = a.closed_at_ms && *a.closed_at_ms < *b.opened_at_ms;
  const bool b_before = b.closed_at_ms && *b.closed_at_ms < *a.opened_at_ms;
  return !a_before && !b_before;
}

// c. Whether the open fill round `X` opens the closed partial summary `R` again: it is partial
// itself and overlaps `R` on its side, the position (`pos_on_side`) still on that side.
bool reopens(const RoundTrip& R, const RoundTrip& X, bool pos_on_side) {
  return !R.is_open && R.partial && R.opened_at_ms && pos_on_side && X.partial && X.is_long == R.is_long &&
         X.opened_at_ms && overlaps(X, R);
}

// Whether the staying summary `R` replaces the fill round `X`.
bool replaces(const RoundTrip& R, const RoundTrip& X) {
  // Two open rounds on one side: X goes if its opening is unknown or not before that of R. In the
  // remaining cases X goes only if it is partial and overlaps R. Example: with R open since 1000,
  // an open X from 1500 goes, while a complete X from 500 stays. The coin is not compared, so
  // callers must pair rounds of one coin.
  if (X.is_long != R.is_long) return false;
  if (R.is_open && X.is_open) {
    if (!X.opened_at_ms) return true;
    if (R.opened_at_ms && *X.opened_at_ms >= *R.opened_at_ms &&
        (!R.closed_at_ms || *R.closed_at_ms >= *X.opened_at_ms) &&
        (!X.closed_at_ms || *X.closed_at_ms >= *R.opened_at_ms))
      return true;
  }
  return X.partial && X.opened_at_ms && R.opened_at_ms && overlaps(X, R);
}

}  // namespace

namespace {

// The snapshot's round facts where they are of its very list: what they say then holds without
// a walk over a long list.
const RoundListFacts* facts_of_the_list(const SmartMoneySnapshot& s) {
  return s.round_facts && s.round_facts->made_for(s.rounds) ? s.round_facts.get() : nullptr;
}

void erase_twap_summary_rounds(SmartMoneySnapshot& s) {
  // Facts that report no summary spare the pass over the list; without matching facts the list is
  // always searched.
  if (const RoundListFacts* f = facts_of_the_list(s); f && !f->twap_summary) return;
  erase_if(s.rounds, [](const RoundTrip& r) { return r.twap_summary; });
}

}  // namespace

// Old summaries are removed even when there are no new ones, so a TWAP round that no longer exists
// does not linger. The early return spares indexing the fills.
void merge_twap_summary_rounds(SmartMoneySnapshot& s) {
  erase_twap_summary_rounds(s);
  if (s.twap_rounds.empty()) return;
  merge_twap_summary_rounds(s, index_fills_by_coin(s.fills));
}

namespace {

// The merge of `twap` (TWAP summary rounds as built) into `rounds`, which holds no summary: the
// snapshot gives the TWAP rows, orders and positions, and takes the coin summaries the merge
// adds; `index` gives the fills of the TWAP rounds' coins.
template <class Rounds>
void merge_into(SmartMoneySnapshot& s, Rounds& rounds, const std::vector<RoundTrip>& twap, const CoinFillIndex& index) {
  // Per coin of the TWAP rounds: first activity, fills by time, and the history rows by id.
  std::map<std::string, std::vector<const CompactFill*>> coin_fills;
  for (const auto& r : twap) {
    auto [it, inserted] = coin_fills.try_emplace(r.coin);
    if (!inserted) continue;
    // The assignment gives this map its own list, so the sort leaves the index as it was.
    it->second = index.fills_of(r.coin);
    sort_by_time_and_trade(it->second);
  }
  // Worked out once per coin: fills and orders stay as they are while the rounds are decided.
  // Keyed by its own copy of the coin: the rounds asking are moved away as they are decided.
  std::unordered_map<std::string, std::optional<std::uint64_t>, TextHash> first_by_coin;
  // Earliest time at which the loaded fills or orders show the coin. The fills are sorted, so the
  // first is enough; the orders are searched in full. An empty answer is cached as well.
  const auto first_activity = [&](const std::string& coin) -> std::optional<std::uint64_t> {
    auto [cached, inserted] = first_by_coin.try_emplace(coin);
    if (!inserted) return cached->second;
    std::optional<std::uint64_t> first;
    if (auto it = coin_fills.find(coin); it != coin_fills.end() && !it->second.empty())
      first = it->second.front()->time_ms;
    if (auto it = s.orders_by_coin.find(coin); it != s.orders_by_coin.end())
      for (const auto& o : it->second)
        if (!first || o.time < *first) first = o.time;
    cached->second = first;
    return first;
  };
  std::map<std::uint64_t, std::vector<std::size_t>> rows_by_id;
  for (std::size_t i = 0; i < s.twap_history.size(); ++i) rows_by_id[s.twap_history[i].twapId].push_back(i);
  const auto end_of = [](double start, double size) { return start + size; };
  const auto signed_sz = [](const CompactFill& f) { return is_buy(f.side) ? f.sz : -f.sz; };

  // The open rounds per coin: the checks below look only at those, and `rounds` does not
  // change until every TWAP round is decided.
  std::map<std::string_view, std::vector<const RoundTrip*>> open_by_coin;
  // The map holds views and pointers into `rounds`, which is why nothing may be added or erased
  // until it is cleared below.
  for (const RoundTrip& X : rounds)
    if (X.is_open) open_by_coin[X.coin].push_back(&X);
  // A shared empty list lets open_of return a reference when the coin has no open round.
  static const std::vector<const RoundTrip*> kNoRounds;
  const auto open_of = [&](const std::string& coin) -> const std::vector<const RoundTrip*>& {
    auto it = open_by_coin.find(coin);
    return it == open_by_coin.end() ? kNoRounds : it->second;
  };

  std::vector<RoundTrip> stayed;
  for (const RoundTrip& original : twap) {
    // Changes are made on a copy, so `twap` stays as built. Each `continue` in this loop drops the
    // round from the merge.
    RoundTrip R = original;
    const auto& fills = coin_fills[R.coin];
    // a. A fill that took the position flat (or across) closes the round early.
    if (R.opened_at_ms && R.closed_at_ms) {
      auto it = std::lower_bound(fills.begin(), fills.end(), *R.opened_at_ms,
                                 [](const CompactFill* c, std::uint64_t t) { return c->time_ms < t; });
      // Only fills strictly before the recorded close count, and the first match ends the search.
      // For a long round, start 4 with a sell of 6 gives -2, which closes it just as reaching 0
      // would.
      for (; it != fills.end() && (*it)->time_ms < *R.closed_at_ms; ++it) {
        const CompactFill& f = **it;
        const double e = end_of(f.start_position, signed_sz(f));
        if (same_side(f.start_position, R.is_long) && (is_flat(e) || (e > 0) != R.is_long)) {
          R.closed_at_ms = f.time_ms;
          R.exit_px = f.px;
          std::vector<std::uint64_t> ids = R.order_ids;
          // TWAPs that started at or after the new close cannot belong to the round. With the fill
          // at 1500, an id first started at 1400 stays and one from 1500 goes; an id without
          // history rows stays.
          std::erase_if(ids, [&](std::uint64_t id) {
            auto rows = rows_by_id.find(id);
            if (rows == rows_by_id.end()) return false;
            std::uint64_t earliest = UINT64_MAX;
            for (std::size_t i : rows->second) earliest = std::min(earliest, s.twap_history[i].state.timestamp);
            return !(earliest < f.time_ms);
          });
          R.order_ids = ids;
          // The counts are taken from the id list and must follow it when ids are removed.
          R.order_count = static_cast<std::uint32_t>(R.order_ids.size());
          R.fill_count = R.order_count;
          break;
        }
      }
    }
    // b. An open round must rest on finished TWAPs and nothing after them may leave its side.
    if (R.is_open) {
      if (R.order_ids.empty() || s.twap_history.empty()) continue;
      std::uint64_t round_end = 0;
      bool running = false;
      for (std::uint64_t id : R.order_ids) {
        auto rows = rows_by_id.find(id);
        std::optional<std::size_t> first_terminal;
        std::uint64_t id_end = 0;
        if (rows != rows_by_id.end()) {
          for (std::size_t i : rows->second) {
            const auto& row = s.twap_history[i];
            if (!twap_status_is_terminal(row.status.status)) continue;
            if (!first_terminal) first_terminal = i;
            // The end of the round is the latest time over the terminal rows of its ids, with the
            // start as a lower bound in case a row's time lies before it.
            id_end = std::max({id_end, row.state.timestamp, twap_row_time_ms(row.time)});
          }
        }
        // An id without a terminal row may still be running, so the round is not shown as a
        // summary yet.
        if (!first_terminal) {
          running = true;
          break;
        }
        round_end = std::max(round_end, id_end);
      }
      if (running) continue;
      // Fills stamped exactly at the round's end are not held against it; the search begins with
      // the first later one.
      auto it = std::upper_bound(fills.begin(), fills.end(), round_end,
                                 [](std::uint64_t t, const CompactFill* c) { return t < c->time_ms; });
      bool left = false;
      for (; it != fills.end(); ++it) {
        const CompactFill& f = **it;
        // Both ends of the fill are tested: a start off the side shows that the position had
        // already left it, an end off the side that this fill took it away.
        if (!same_side(f.start_position, R.is_long) || !same_side(end_of(f.start_position, signed_sz(f)), R.is_long)) {
          left = true;
          break;
        }
      }
      if (left) continue;
    }
    const auto pit = s.positions.find(R.coin);
    // Evaluated for the side of R, which the steps below do not change, so the result stays valid
    // for reopening and for taking over the position's values.
    const bool pos_on_side = pit != s.positions.end() && same_side(pit->second.size, R.is_long);
    // c. A partial closed round becomes open again when a partial open round of the fills
    // overlaps it and the position is still on its side.
    if (const auto& open = open_of(R.coin);
        std::any_of(open.begin(), open.end(), [&](const RoundTrip* X) { return reopens(R, *X, pos_on_side); })) {
      R.is_open = true;
      R.partial = false;
      R.closed_at_ms.reset();
      // Open rounds carry no fill count, matching finish_twap_summary_round.
      R.fill_count.reset();
    }
    bool settled = false;
    if (R.is_open) {
      // d.
      if (pos_on_side) {
        R.size = std::fabs(pit->second.size);
        R.entry_px = pit->second.entry_px;
        R.entry_notional = pit->second.position_value;
      }
      const auto& open = open_of(R.coin);
      // An open fill round on the same side that began no earlier than R, or whose opening is
      // unknown, confirms it. Such a round, or a position on the side, settles R and spares it the
      // test against first activity.
      const bool later_open = std::any_of(open.begin(), open.end(), [&](const RoundTrip* X) {
        return X->is_long == R.is_long && (!X->opened_at_ms || (R.opened_at_ms && *X->opened_at_ms >= *R.opened_at_ms));
      });
      settled = later_open || pos_on_side;
    }
    if (!settled) {
      // e. The loaded fills already cover a round that began after the coin's first activity.
      const auto first = first_activity(R.coin);
      // With first activity at 1000, a round from 800 to 1200 stays because its opening lies
      // before the loaded data, and one from 1100 to 1300 goes because the fills already show it.
      // A close at exactly 1000 still stays, as does a round of a coin without activity.
      const bool keep =
          !first || (R.opened_at_ms && *R.opened_at_ms < *first) || (R.closed_at_ms && *R.closed_at_ms <= *first);
      if (!keep) continue;
    }
    stayed.push_back(std::move(R));
  }

  // A round goes when any staying TWAP round of its coin replaces it; one pass with the
  // staying rounds by coin removes the same rounds as one pass per staying round.
  open_by_coin.clear();
  std::map<std::string_view, std::vector<const RoundTrip*>> stayed_by_coin;
  for (const RoundTrip& R : stayed) stayed_by_coin[R.coin].push_back(&R);
  if (!stayed_by_coin.empty()) {
    // The staying rounds are appended only after this pass, so they are not tested against each
    // other.
    erase_if(rounds, [&](const RoundTrip& X) {
      auto it = stayed_by_coin.find(X.coin);
      if (it == stayed_by_coin.end()) return false;
      return std::any_of(it->second.begin(), it->second.end(), [&](const RoundTrip* R) { return replaces(*R, X); });
    });
  }

  bool appended = false;
  for (const RoundTrip& R : stayed) {
    if (is_spot_coin(R.coin)) continue;
    // Summaries are appended while the loop runs, so a second staying round of the same coin finds
    // the first one's entry and adds none.
    const bool known = std::any_of(s.coin_summaries.begin(), s.coin_summaries.end(),
                                   [&](const CoinSummary& c) { return c.coin == R.coin; });
    if (known) continue;
    CoinSummary c;
    c.coin = R.coin;
    s.coin_summaries.push_back(std::move(c));
    appended = true;
  }
  if (appended) {
    // Sorting and recounting are needed only if an entry was added; otherwise order and count
    // still hold.
    sort_coin_summaries(s.coin_summaries);
    s.account.coin_count = s.coin_summaries.size();
  }
  // The rounds are moved out last, because the views in stayed_by_coin and the loop over the coins
  // read them until here.
  std::move(stayed.begin(), stayed.end(), std::back_inserter(rounds));
  sort_rounds(rounds);
}

}  // namespace

// Tells what a merge would do to the single round x without running one. `stayed` must hold only
// rounds of x's coin, as neither the open test nor replaces compares coins; `built` may hold
// others and is filtered here.
OpenRoundBeside open_round_beside_twaps(const RoundTrip& x, const std::vector<RoundTrip>& built,
                                        const std::vector<RoundTrip>& stayed,
                                        const std::map<std::string, PositionSnapshot>& positions) {
  // An open staying round, or a built one that x would reopen, could itself turn out differently
  // depending on x, so no answer is given for those.
  if (x.twap_summary || std::ranges::any_of(stayed, &RoundTrip::is_open)) return OpenRoundBeside::Unsettled;
  const auto pit = positions.find(x.coin);
  for (const RoundTrip& R : built)
    if (R.coin == x.coin && reopens(R, x, pit != positions.end() && same_side(pit->second.size, R.is_long)))
      return OpenRoundBeside::Unsettled;
  return std::ranges::any_of(stayed, [&](const RoundTrip& R) { return replaces(R, x); }) ? OpenRoundBeside::Replaced
                                                                                         : OpenRoundBeside::Kept;
}

// For callers that already have an index; it must cover the coins of the TWAP rounds, or the tests
// against fills find nothing.
void merge_twap_summary_rounds(SmartMoneySnapshot& s, const CoinFillIndex& index) {
  erase_twap_summary_rounds(s);
  if (s.twap_rounds.empty()) return;
  merge_into(s, s.rounds, s.twap_rounds, index);
}

// Works on a list of the caller's choosing and writes to the snapshot only for coin summaries and
// the coin count. Nothing is erased beforehand, so `rounds` must come without summaries; with an
// empty `twap` the list is not even sorted.
void merge_coin_twap_summary_rounds(SmartMoneySnapshot& s, std::vector<RoundTrip>& rounds,
                                    const std::vector<RoundTrip>& twap, const CoinFillIndex& index) {
  if (twap.empty()) return;
  merge_into(s, rounds, twap, index);
}

// Rebuilds the summary rounds from history, positions and fills and merges them again. The result
// says only whether transient historical orders were removed, not whether any round changed.
bool refresh_twap_summary_rounds(SmartMoneySnapshot& s) {
  const auto without_position = [&](const RoundTrip& r) {
    if (!r.is_open || is_spot_coin(r.coin)) return false;
    auto it = s.positions.find(r.coin);
    // Written as a negation so that a size that is not a number also counts as no position.
    return it == s.positions.end() || !(std::fabs(it->second.size) >= 1e-9);
  };
  // In a list in round order the open rounds come first: only those are looked at.
  bool any = true;
  if (const RoundListFacts* f = facts_of_the_list(s); f && f->in_order) {
    any = false;
    // The walk stops at the first closed round or the first hit. Without facts for this list,
    // `any` stays true and the whole list is filtered.
    for (auto it = s.rounds.begin(); it != s.rounds.end() && it->is_open && !any; ++it) any = without_position(*it);
  }
  if (any) erase_if(s.rounds, without_position);
  s.twap_rounds = build_twap_summary_rounds_with_fills(s.twap_history, s.positions, s.fills);
  const std::size_t before = s.historical_orders.size();
  std::erase_if(s.historical_orders, [](const SmartHistoricalOrder& r) { return r.transient; });
  merge_twap_summary_rounds(s);
  return s.historical_orders.size() != before;
}

// The fill id is the key, so a fill that arrives twice is counted once; the second time returns
// false and leaves the sums alone.
bool apply_active_twap_slice_evidence(ActiveTwap& twap, std::uint64_t fill_id, double size, double notional) {
  if (!twap.slice_fills.emplace(fill_id, SliceAmount{size, notional}).second) return false;
  twap.slice_size += size;
  twap.slice_notional += notional;
  expose_slice_execution_progress(twap);
  return true;
}

bool apply_active_twap_slice_fills(std::map<std::uint64_t, ActiveTwap>& twaps,
                                   const std::vector<hl_user_twap_slice_fills::TwapSliceFill>& slices) {
  bool changed = false;
  for (const auto& slice : slices) {
    auto it = twaps.find(slice.twapId);
    // Slices of an unknown TWAP are passed over here without being stored.
    if (it == twaps.end()) continue;
    auto px = parse_finite(slice.fill.px), sz = parse_finite(slice.fill.sz);
    if (!px || !sz || !(*px > 0) || !(*sz > 0)) continue;
    const double notional = *px * *sz;
    // Two positive finite numbers can still overflow to infinity or underflow to zero when
    // multiplied, and either would spoil the running sums.
    if (!std::isfinite(notional) || notional == 0) continue;
    // The compound assignment evaluates its right side each time, so later slices are still
    // applied once `changed` is true.
    changed |= apply_active_twap_slice_evidence(it->second, fill_identity(slice.fill), *sz, notional);
  }
  return changed;
}

// Writes the slice sums into the TWAP's state when they tell more than it does. State 5 with 500
// stays against slices of 3 with 300 and becomes 6 with 610 once the slices reach that. Both texts
// are replaced together, so size and notional come from one source.
void expose_slice_execution_progress(ActiveTwap& twap) {
  const double e = twap.slice_size, h = twap.slice_notional;
  const double f = abs_or_zero(twap.state.executedSz), g = abs_or_zero(twap.state.executedNtl);
  const bool more = e > f + 1e-9 || (std::fabs(e - f) <= 1e-9 && h > g);
  const bool c1 = e > 0 && f == 0 && (h > 0 || more);
  // The state has a size but no notional: the slices win even with a smaller size, since only they
  // give a price.
  const bool c2 = e > 0 && f > 0 && g == 0 && h > 0;
  const bool c3 = ((e > 0 && f > 0 && ((g > 0) == (h > 0))) || (e <= 0 && !(f > 0 && g > 0))) && more;
  if (c1 || c2 || c3) {
    twap.state.executedSz = plain_decimal_text(e);
    twap.state.executedNtl = plain_decimal_text(h);
  }
}

// Hands waiting slice fills to their TWAP once it is known as running, and throws away those of
// TWAPs that are no longer active. Ids without any history row keep waiting.
bool reconcile_pending_twap_slice_fills(SmartMoneySnapshot& s) {
  bool changed = false;
  for (auto& [id, twap] : s.active_twaps) {
    auto it = s.pending_twap_slice_fills.find(id);
    if (it == s.pending_twap_slice_fills.end()) continue;
    // The amounts are moved out first because the erase destroys the entry.
    SliceFills pending = std::move(it->second);
    s.pending_twap_slice_fills.erase(it);
    changed = true;  // the pending entry moved to its running TWAP
    // Fills the TWAP already counted are ignored by their id, so a slice that was both pending and
    // applied does not count twice.
    for (const auto& [fid, amount] : pending) apply_active_twap_slice_evidence(twap, fid, amount.first, amount.second);
  }
  if (!s.pending_twap_slice_fills.empty()) {
    for (const auto& [id, row] : latest_twap_history_rows(s.twap_history))
      if (!twap_status_is_active(row.status.status)) changed |= s.pending_twap_slice_fills.erase(id) > 0;
  }
  return changed;
}

// Only finished or terminated rows give a historical order; for any other status the result is
// empty. Amounts that do not parse become zero.
std::optional<SmartTwapHistoricalOrder> twap_historical_order(const TwapHistoryRow& row) {
  const std::string status = norm_status(row.status.status);
  if (status != "finished" && status != "terminated") return std::nullopt;
  const double sz = abs_or_zero(row.state.sz);
  const double exec_sz = abs_or_zero(row.state.executedSz);
  const double exec_ntl = abs_or_zero(row.state.executedNtl);
  SmartTwapHistoricalOrder o;
  // Finished is shown as completed whatever was executed. Terminated splits by execution: with
  // some size it is shown as ended after a partial fill, with none as cancelled.
  o.status = status == "finished" ? "已完成" : exec_sz > 1e-9 ? "部分成交后终止" : "已取消";
  // The average price stays unset unless both amounts are above 1e-9; 2 executed for 300 gives
  // 150.
  if (exec_sz > 1e-9 && exec_ntl > 1e-9) o.avg_px = exec_ntl / exec_sz;
  o.coin = row.state.coin;
  o.side = order_side_label(row.state.side);
  o.started_ms = row.state.timestamp;
  // The end is held at or after the start, as in the replay above.
  o.time_ms = std::max(twap_row_time_ms(row.time), o.started_ms);
  o.twap_id = row.twapId;
  o.size = sz;
  o.executed_size = exec_sz;
  o.executed_notional = exec_ntl;
  o.minutes = row.state.minutes;
  o.reduce_only = row.state.reduceOnly;
  return o;
}

}  // namespace quillmarch::smart_money::data
