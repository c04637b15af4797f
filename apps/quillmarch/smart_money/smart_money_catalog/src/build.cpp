// Catalog building: admission and selection of analysis runs, the records each selected run
// gives, and the assembly of the snapshot.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/catalog/build.hpp>
#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/validate.hpp>
#include <unicode_text/unicode_text.hpp>

#include "build_detail.hpp"
#include "snapshot_counts.hpp"

namespace quillmarch::smart_money_search::catalog::build {

using namespace schema;
using model::AnalysisRound;
using model::AnalysisRun;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Kept in 64 bits so that `kU32Max + 1` does not wrap. That sum is the largest number of items
// whose ordinals, counted from 0, still fit a `std::uint32_t`.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kDayMs = 86'400'000;

// An absent bound means nothing was observed, not zero: the other side wins, and the result is
// absent only when both are. Thus an absent value and 500 give 500, while 300 and 500 give 300.
std::optional<std::uint64_t> lower_of(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}
std::optional<std::uint64_t> upper_of(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

std::string with_run(std::string_view message, const AnalysisRun& run) { return std::string(message) + run.run_id; }

// ---- admission ---------------------------------------------------------------------------

bool strictly_increasing_fill_identities(const model::AnalysisSource& s) {
  // Strict order rules out duplicates in the same pass as disorder: 5, 8, 8 fails at the second 8.
  // An empty list passes, since a run may carry its fills in the other list alone.
  for (std::size_t i = 0; i < s.fill_tids.size(); ++i)
    if (s.fill_tids[i] == 0 || (i > 0 && s.fill_tids[i - 1] >= s.fill_tids[i])) return false;
  for (std::size_t i = 0; i < s.fill_ids.size(); ++i)
    if (!model::is_zero_fill_identity(s.fill_ids[i]) || (i > 0 && !(s.fill_ids[i - 1] < s.fill_ids[i]))) return false;
  return true;
}

// Intervals are ordered by start and then by end, and equal neighbours are allowed. So (1,5),
// (1,9) passes, while (1,9), (1,5) fails. Overlap is accepted here; `admit` compares the resulting
// gaps separately. A request whose start equals its end is valid, but an empty interval list is
// not.
bool coverage_in_order(const model::AnalysisSource& s) {
  if (s.requested_from_ms > s.requested_through_ms || s.coverage_intervals.empty()) return false;
  for (std::size_t i = 0; i < s.coverage_intervals.size(); ++i) {
    const auto& c = s.coverage_intervals[i];
    if (c.from_ms > c.through_ms) return false;
    if (i > 0) {
      const auto& p = s.coverage_intervals[i - 1];
      if (std::tie(p.from_ms, p.through_ms) > std::tie(c.from_ms, c.through_ms)) return false;
    }
  }
  return true;
}

// Checks one run against itself and the cutoff, and stops at the first broken rule. The stored
// gaps and rounds are not taken as given: both are computed again from the coverage intervals and
// the orders and must match. `derive_run` relies on this, so it must not see a run that has not
// passed here.
Result<void> admit(const AnalysisRun& run, std::uint64_t cutoff) {
  auto normal = normalize_address(run.address);
  if (!normal) return std::unexpected(std::move(normal.error()));
  // The address later becomes the wallet id and part of the profile, edge and round keys. A
  // different spelling of the same wallet would split its records, so it is refused rather than
  // rewritten.
  if (*normal != run.address) return fail("analysis_run 地址未规范化: " + run.address);
  const auto& e = run.engines;
  if (run.schema_version != 1 || run.engine_version != 3 || e.orders != 3 || e.rounds != 3 || e.metrics != 3 ||
      e.strategy_facts != 3)
    return fail(with_run("analysis_run 版本不兼容: ", run));
  if (unicode_text::trim(run.run_id).empty()) return fail("analysis_run id 为空");
  const auto& s = run.source;
  if (run.generated_at_ms > cutoff || s.requested_through_ms > cutoff)
    return fail(with_run("analysis_run 晚于 catalog 截止时间: ", run));
  // Both lists are in memory, so their sizes cannot overflow when added.
  if (s.fill_count != s.fill_tids.size() + s.fill_ids.size())
    return fail(with_run("analysis_run fill_count 与成交身份数量不一致: ", run));
  if (!strictly_increasing_fill_identities(s))
    return fail(with_run("analysis_run 成交身份必须由排序唯一的非零 TID 与规范零 TID 身份组成: ", run));
  if (!coverage_in_order(s)) return fail(with_run("analysis_run 覆盖区间为空、倒置或未排序: ", run));
  // Recomputed only after `coverage_in_order` has passed, so the gap calculation gets intervals
  // that are sorted and not inverted.
  if (analysis::coverage_gaps(s.requested_from_ms, s.requested_through_ms, s.coverage_intervals) != s.known_gaps)
    return fail(with_run("analysis_run known_gaps 与覆盖区间重算不一致: ", run));
  if (s.history_truncated || !s.known_gaps.empty())
    return fail(with_run("analysis_run 历史覆盖不完整，不能进入发布目录: ", run));

  // The oids of each coin, sorted, for the round checks.
  std::map<std::string_view, std::vector<std::uint64_t>> oids;
  for (const auto& [coin, orders] : run.orders_by_coin) {
    // Orders at the same time must have rising oids: (100, 7), (100, 9) passes and (100, 9), (100,
    // 7) fails. This gives each coin one possible order sequence.
    for (std::size_t i = 1; i < orders.size(); ++i)
      if (std::tie(orders[i - 1].time, orders[i - 1].oid) >= std::tie(orders[i].time, orders[i].oid))
        return fail(with_run("analysis_run 同币种订单未严格按 time/oid 排序: ", run));
    auto& seen = oids[coin];
    seen.reserve(orders.size());
    for (const auto& o : orders) {
      const bool finite = std::isfinite(o.px) && std::isfinite(o.sz) && std::isfinite(o.start_position) &&
                          std::isfinite(o.end_position) && std::isfinite(o.pnl) && std::isfinite(o.fee);
      if (o.coin != coin || !finite) return fail(with_run("analysis_run 订单币种映射错误或 oid 重复: ", run));
      seen.push_back(o.oid);
    }
    // The order above is by time first, so the oids themselves need not be rising, and one oid at
    // two different times would pass that check. Sorting brings such repeats together, and the
    // round checks below need the sorted list for their binary search.
    std::ranges::sort(seen);
    if (std::ranges::adjacent_find(seen) != seen.end())
      return fail(with_run("analysis_run 订单币种映射错误或 oid 重复: ", run));
  }
  std::vector<std::uint64_t> named;
  for (const auto& round : run.rounds) {
    const auto coin = oids.find(round.coin);
    if (coin == oids.end()) return fail(with_run("analysis_run 回合引用不存在的币种订单: ", run));
    // Sorting is done on a copy because the round's own oid sequence must stay as recorded: it is
    // compared in the rebuild below and goes into the round id. The vector outside the loop lets
    // its memory be reused.
    named = round.order_ids;
    std::ranges::sort(named);
    const bool known =
        std::ranges::all_of(named, [&](std::uint64_t oid) { return std::ranges::binary_search(coin->second, oid); });
    if (named.empty() || !known || std::ranges::adjacent_find(named) != named.end())
      return fail(with_run("analysis_run 回合引用其他币种、重复或不存在的 oid: ", run));
  }
  // Runs last, when the orders are known to be sorted, finite and unique within each coin. The
  // comparison is exact equality over the whole collection, so a round too many or too few also
  // fails.
  if (analysis::rebuild_analysis_rounds(run.orders_by_coin) != run.rounds)
    return fail(
        with_run("analysis_run 回合无法由同币种订单精确重建（时间/价格/数量/盈亏/手续费/订单数不一致）: ", run));
  return {};
}

// ---- records from one run ----------------------------------------------------------------

struct Coverage {
  std::uint64_t requested_from = 0;
  std::uint64_t requested_through = 0;
  std::optional<std::uint64_t> observed_from;
  std::optional<std::uint64_t> observed_through;
  std::uint64_t known_gap_count = 0;
  CompletenessStatus status = CompletenessStatus::Unknown;
};

// One wallet and market pair while records are being gathered. The sets drop repeated references
// and run ids and keep them sorted, so `assemble` can copy them straight into the profile's
// vectors; `windows` is likewise ordered by window code.
struct MutableProfile {
  std::string edge_id;
  std::optional<std::string> display_name;
  std::optional<std::uint64_t> first_observed;
  std::optional<std::uint64_t> last_observed;
  std::optional<Coverage> coverage;
  std::set<std::string> source_refs;
  std::set<std::string> analysis_run_ids;
  std::map<std::string, WalletMarketWindowSummary> windows;
};

using ProfileKey = std::pair<std::string, std::string>;  // wallet id, market id

// The state shared by the building steps. The curated phase fills `wallets` and `markets` first,
// `derive_run` adds to all four members, and `assemble` moves the contents out, after which it
// must not be used again. The order of `profiles`, by wallet id and then market id, decides the
// profile ordinals.
struct Working {
  WalletMap wallets;
  MarketMap markets;
  std::map<ProfileKey, MutableProfile> profiles;
  std::vector<ClosedRoundRecord> rounds;
};

// Must succeed before `derive_run` reads the optional fields of a closed round. It also keeps the
// unsigned holding time from wrapping: a close before the open is refused, while equal times are
// allowed and give 0.
Result<void> round_numbers(const AnalysisRound& r) {
  if (!r.open_time) return fail("闭合回合缺少 open_time");
  if (!r.close_time) return fail("闭合回合缺少 close_time");
  if (*r.close_time < *r.open_time) return fail("闭合回合时间倒置");
  if (!r.pnl) return fail("闭合回合缺少 pnl");
  if (!std::isfinite(*r.pnl)) return fail("catalog 数值不是有限数");
  if (!r.fee) return fail("闭合回合缺少 fee");
  if (!std::isfinite(*r.fee)) return fail("catalog 数值不是有限数");
  return {};
}

// The comma keeps different lists apart in the round fingerprint: {1, 23} gives "1,23" and {12, 3}
// gives "12,3", where plain joining would give "123" for both.
std::string joined_oids(const std::vector<std::uint64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}

// Turns one admitted run into records. It goes by coin summary: each gives a market, a profile,
// the coin's closed rounds and one window computed from those rounds. An error may leave `w`
// partly filled, which is harmless only because the caller then abandons the whole build.
Result<void> derive_run(const AnalysisRun& run, Working& w) {
  const std::string& a = run.address;
  const std::string run_ref = std::string(kAnalysisRunRefPrefix) + run.run_id;
  const auto& src = run.source;
  merge_wallet(w.wallets, a, run.address_name, src.observed_from_ms, src.observed_through_ms, run_ref);

  // The keys and pointers refer into `run`, so the caller may clear the run only after this
  // function returns.
  std::map<std::string_view, std::vector<const AnalysisRound*>> closed;
  for (const auto& r : run.rounds)
    if (!r.open) closed[r.coin].push_back(&r);
  // The main loop goes over the summaries, so closed rounds of a coin without one would be left
  // out silently. They stop the build instead.
  for (const auto& [coin, _] : closed)
    if (std::ranges::none_of(run.coin_summaries, [&](const auto& s) { return s.coin == coin; }))
      return fail("analysis_run 回合币种缺少 coin_summary: " + std::string(coin));

  const bool complete = !src.history_truncated && src.known_gaps.empty();
  const std::string trimmed_name(unicode_text::trim(run.address_name));
  const std::string engine = std::to_string(run.engine_version);
  // Long-lived empty lists let the conditional expressions below yield a reference in both
  // branches. A temporary empty vector there would make the other branch copy its list.
  static const std::vector<const AnalysisRound*> kNoRounds;
  static const std::vector<model::AnalysisOrder> kNoOrders;

  for (const auto& summary : run.coin_summaries) {
    auto market = market_record(summary.coin, std::nullopt);
    if (!market) return std::unexpected(std::move(market.error()));
    // Copied out before the record is moved into the market map, since the id is still needed for
    // the profile, the rounds and the error text.
    const std::string market_id = market->market_id;
    if (auto r = insert_market(w.markets, std::move(*market)); !r) return r;

    auto [it, created] = w.profiles.try_emplace(ProfileKey{a, market_id});
    MutableProfile& p = it->second;
    if (created) p.edge_id = edge_id(a, market_id);
    if (!p.display_name && !trimmed_name.empty()) p.display_name = trimmed_name;
    p.first_observed = lower_of(p.first_observed, src.observed_from_ms);
    p.last_observed = upper_of(p.last_observed, src.observed_through_ms);
    p.source_refs.insert(run_ref);
    p.analysis_run_ids.insert(run.run_id);

    if (!p.coverage) {
      p.coverage =
          Coverage{src.requested_from_ms, src.requested_through_ms,
                   src.observed_from_ms,  src.observed_through_ms,
                   src.known_gaps.size(), complete ? CompletenessStatus::Complete : CompletenessStatus::Partial};
    } else {
      Coverage& c = *p.coverage;
      c.requested_from = std::min(c.requested_from, src.requested_from_ms);
      c.requested_through = std::max(c.requested_through, src.requested_through_ms);
      c.observed_from = lower_of(c.observed_from, src.observed_from_ms);
      c.observed_through = upper_of(c.observed_through, src.observed_through_ms);
      const std::uint64_t gaps = src.known_gaps.size();
      // The sum stops at the maximum instead of wrapping. With `kU64Max - 1` held and 3 new gaps,
      // 3 is more than the 1 that is left, so the count becomes `kU64Max`.
      c.known_gap_count = gaps > kU64Max - c.known_gap_count ? kU64Max : c.known_gap_count + gaps;
      if (!complete && (c.status == CompletenessStatus::Complete || c.status == CompletenessStatus::Unknown))
        c.status = CompletenessStatus::Partial;
    }

    // The window over the coin's closed rounds.
    const auto group_it = closed.find(summary.coin);
    const auto& group = group_it == closed.end() ? kNoRounds : group_it->second;
    // The coin's rounds go straight into the build's list; the window walks them there.
    const std::size_t first = w.rounds.size();
    for (const AnalysisRound* r : group) {
      if (auto ok = round_numbers(*r); !ok) return ok;
      ClosedRoundRecord& c = w.rounds.emplace_back();
      // The id is made from the wallet, market, engine version, times and oids, without the run
      // id. The same round found in a different run therefore keeps its id. Changing a part or its
      // order changes the round ids.
      c.round_id =
          "round-" + fingerprint::stable_fingerprint_parts({a, market_id, engine, std::to_string(*r->open_time),
                                                            std::to_string(*r->close_time), joined_oids(r->order_ids)});
      c.edge_id = p.edge_id;
      c.wallet_id = a;
      c.market_id = market_id;
      c.analysis_run_id = run.run_id;
      c.open_at_ms = *r->open_time;
      c.close_at_ms = *r->close_time;
      c.holding_ms = c.close_at_ms - c.open_at_ms;
      c.entry_price = r->entry;
      c.exit_price = r->exit;
      c.quantity = r->qty;
      c.notional = r->notional;
      c.realized_pnl = *r->pnl;
      c.fee = *r->fee;
      c.net_pnl = *r->pnl - *r->fee;
      // The recorded order count is used when there is one. Otherwise the number of oids is taken,
      // capped at `kU32Max` so that the narrowing cast cannot wrap it to a small number.
      c.order_count = static_cast<std::uint32_t>(
          r->order_count ? *r->order_count : std::min<std::uint64_t>(r->order_ids.size(), kU32Max));
      c.coverage_complete = complete;
    }
    if (!std::isfinite(summary.volume)) return fail("catalog 数值不是有限数");
    // The window walks its rounds by close time, and rounds closed in the same millisecond by
    // round id: the order in which validation recomputes the window. In the run's own order a
    // tie could give another drawdown, and the finished catalog would then be refused.
    std::vector<const ClosedRoundRecord*> walk;
    // These pointers may be gathered only once all of the coin's rounds have been appended,
    // because growth of `w.rounds` could move them. They are used up by `window_metrics` before
    // the next coin appends more.
    walk.reserve(w.rounds.size() - first);
    for (std::size_t k = first; k < w.rounds.size(); ++k) walk.push_back(&w.rounds[k]);
    std::ranges::stable_sort(walk, [](const ClosedRoundRecord* x, const ClosedRoundRecord* y) {
      if (x->close_at_ms != y->close_at_ms) return x->close_at_ms < y->close_at_ms;
      return x->round_id < y->round_id;
    });
    const RoundMetrics m = window_metrics(walk);

    WalletMarketWindowSummary win;
    win.window_code = std::string(kLocalAnalysisWindow);
    win.sample_from_ms = src.requested_from_ms;
    win.sample_through_ms = src.requested_through_ms;
    win.metric_origin = MetricOrigin::LocalAnalysis;
    win.realized_pnl = m.realized_pnl;
    win.fee = m.fee;
    win.net_pnl = m.net_pnl;
    win.gross_profit = m.gross_profit;
    win.gross_loss = m.gross_loss;
    win.profit_factor = m.profit_factor;
    win.closed_rounds = m.closed_rounds;
    win.wins = m.wins;
    win.losses = m.losses;
    win.win_rate = m.win_rate;
    win.wilson_lower_bound = m.wilson_lower_bound;
    win.max_drawdown = m.max_drawdown;
    win.volume = summary.volume;
    win.median_holding_ms = m.median_holding_ms;
    const auto orders_it = run.orders_by_coin.find(summary.coin);
    const auto& orders = orders_it == run.orders_by_coin.end() ? kNoOrders : orders_it->second;
    std::unordered_set<std::uint64_t> days;
    std::optional<std::uint64_t> last_order;
    for (const auto& o : orders) {
      // Integer division gives the day number counted from time 0, and the set counts each day
      // once. Times 86,399,999 and 86,400,000 are one millisecond apart but fall in days 0 and 1,
      // so they make two active days.
      days.insert(o.time / kDayMs);
      last_order = upper_of(last_order, o.time);
    }
    win.active_days = days.size();
    // The latest order time counts as the last activity, whether or not its round has closed. The
    // latest close is used only when the coin has no orders.
    win.last_active_at_ms = orders.empty() ? m.latest_close_at_ms : last_order;

    // A profile holds one window per code. If two summaries lead to the same market, equal windows
    // are accepted and differing ones stop the build, so neither silently replaces the other.
    auto [held, inserted] = p.windows.try_emplace(win.window_code, win);
    if (!inserted && held->second != win)
      return fail("同一地址市场存在冲突窗口: wallet=" + a + " market=" + market_id + " window=" + win.window_code);

    for (std::size_t k = first; k < w.rounds.size(); ++k) {
      const ClosedRoundRecord& c = w.rounds[k];
      // An absent value passes, since these fields are optional in the record; a present one must
      // be finite.
      const auto finite = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
      if (!std::isfinite(c.entry_price) || !finite(c.exit_price) || !finite(c.quantity) || !finite(c.notional))
        return fail("catalog 数值不是有限数");
    }
  }
  return {};
}

// ---- assembly ----------------------------------------------------------------------------

// A wallet's references sorted by bytes and made unique. They mostly share a long prefix (the
// snapshot's, the run's), which is compared once here rather than in every comparison.
void sort_unique_refs(std::vector<std::string>& refs) {
  // Nothing to sort or compare below two entries, and the return also protects the read of
  // `refs[0]` from an empty list.
  if (refs.size() < 2) return;
  const std::string_view first = refs[0];
  std::size_t common = first.size();
  for (std::size_t i = 1; i < refs.size() && common > 0; ++i) {
    const std::string_view r = refs[i];
    // Mostly the whole prefix agrees, which one block comparison shows.
    if (r.size() >= common && r.compare(0, common, first.substr(0, common)) == 0) continue;
    // The shared prefix can only shrink. With "run:a1" and "run:a2" it ends at 5, leaving "1" and
    // "2" to compare. A reference shorter than the current prefix cuts it to at most its own
    // length, so `substr(common)` below stays within every string.
    common =
        static_cast<std::size_t>(std::ranges::mismatch(r.substr(0, common), first.substr(0, common)).in1 - r.begin());
  }
  const auto tail_less = [common](const std::string& a, const std::string& b) {
    return std::string_view(a).substr(common) < std::string_view(b).substr(common);
  };
  if (!std::ranges::is_sorted(refs, tail_less)) std::ranges::sort(refs, tail_less);
  // `std::unique` removes only neighbours, so it depends on the sort above.
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
}

// The memberships, already in catalog order, and their two indexes made from the ranks:
// wallet by wallet the ordinals run on, and markets collect theirs in ordinal order.
Result<void> take_memberships(CatalogSnapshot& s, detail::CuratedPhase curated) {
  // `places[i]` must describe `ms[i]`: the curated phase builds the memberships by walking that
  // same sorted order.
  std::vector<CuratedMembership>& ms = curated.memberships;
  const std::vector<detail::CuratedPlace>& places = curated.order;
  if (ms.size() > kU32Max + 1) return fail("策展成员数量超过 u32");
  for (std::size_t i = 0; i < ms.size();) {
    // The upper 32 bits of `wallet_group` are the wallet's rank and the lower 32 its group's rank.
    // The shift drops the group, so a wallet's memberships in several groups form one run.
    std::size_t end = i + 1;
    while (end < ms.size() && places[end].wallet_group >> 32 == places[i].wallet_group >> 32) ++end;
    CuratedWalletIndexEntry& e = s.curated_by_wallet.emplace_back();
    e.wallet_id = ms[i].wallet_id;
    e.membership_ordinals.resize(end - i);
    // The entry lists positions in `ms`: a wallet occupying places 3 up to but not including 6
    // gets ordinals 3, 4, 5.
    std::iota(e.membership_ordinals.begin(), e.membership_ordinals.end(), static_cast<std::uint32_t>(i));
    i = end;
  }
  // Market ranks start at 1 and 0 means a membership without a market, hence the skip and the `-
  // 1` below. Ranks follow the byte order of market ids, so walking the slots yields the index in
  // that order.
  std::vector<std::vector<std::uint32_t>> by_market(curated.market_count);
  for (std::size_t i = 0; i < ms.size(); ++i)
    if (places[i].market != 0) by_market[places[i].market - 1].push_back(static_cast<std::uint32_t>(i));
  for (auto& ordinals : by_market) {
    if (ordinals.empty()) continue;
    s.curated_by_market.push_back({*ms[ordinals.front()].market_id, std::move(ordinals)});
  }
  // Comes last because both indexes read wallet and market ids from `ms`.
  s.curated_memberships = std::move(ms);
  return {};
}

// Moves the gathered state into a snapshot and derives the indexes, counts, completeness and
// manifest from it. The order matters: indexes need their records in final order, counts need the
// filled snapshot, and the report needs the counts. Both `input` and `w` are consumed.
Result<CatalogSnapshot> assemble(CatalogBuildInput& input, Working& w, detail::CuratedPhase phase,
                                 std::uint64_t selected_runs, std::uint64_t with_warning) {
  CatalogSnapshot s;
  s.wallets.reserve(w.wallets.size());
  for (auto& [address, mw] : w.wallets) {
    std::vector<std::string>& refs = mw.source_refs;
    sort_unique_refs(refs);
    s.wallets.push_back(
        {address, address, std::move(mw.display_name), mw.first_observed, mw.last_observed, std::move(refs)});
  }
  s.markets.reserve(w.markets.size());
  for (auto& [_, m] : w.markets) s.markets.push_back(std::move(m));

  if (auto ok = take_memberships(s, std::move(phase)); !ok) return std::unexpected(std::move(ok.error()));

  if (w.profiles.size() > kU32Max + 1) return fail("profile 数量超过 u32");
  s.wallet_market_profiles.reserve(w.profiles.size());
  for (auto& [key, mp] : w.profiles) {
    WalletMarketProfile p;
    // The size before the push is the profile's own position, so ordinals run 0, 1, 2 in the map's
    // order.
    p.ordinal = static_cast<std::uint32_t>(s.wallet_market_profiles.size());
    p.edge_id = std::move(mp.edge_id);
    p.wallet_id = key.first;
    p.market_id = key.second;
    p.display_name = std::move(mp.display_name);
    p.first_observed_at_ms = mp.first_observed;
    p.last_observed_at_ms = mp.last_observed;
    p.source_refs.assign(mp.source_refs.begin(), mp.source_refs.end());
    p.analysis_run_ids.assign(mp.analysis_run_ids.begin(), mp.analysis_run_ids.end());
    if (mp.coverage) {
      const Coverage& c = *mp.coverage;
      p.coverage = {c.status,        c.requested_from,   c.requested_through,
                    c.observed_from, c.observed_through, c.known_gap_count};
    } else {
      p.coverage = {CompletenessStatus::Unknown, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0};
    }
    p.windows.reserve(mp.windows.size());
    for (auto& [_, win] : mp.windows) p.windows.push_back(std::move(win));
    s.wallet_market_profiles.push_back(std::move(p));
  }
  auto by_wallet = by_wallet_index(s.wallet_market_profiles);
  if (!by_wallet) return std::unexpected(std::move(by_wallet.error()));
  s.by_wallet = std::move(*by_wallet);
  s.by_market = by_market_index(s.wallet_market_profiles);

  s.closed_rounds = std::move(w.rounds);
  // Must come before `round_edge_index`, which works on the rounds in their final order.
  order_rounds(s.closed_rounds);
  s.rounds_by_edge = round_edge_index(s.closed_rounds);

  s.hyperdash = std::move(input.hyperdash);
  // Taken after the move, so it points at the snapshot's copy; `input.hyperdash` no longer holds
  // usable content.
  const HyperdashCuratedSnapshot* curated = s.hyperdash ? &*s.hyperdash : nullptr;
  const CatalogCounts c = catalog::detail::snapshot_counts(s);

  s.completeness = completeness_report(input.snapshot_id, c, curated, selected_runs, with_warning);

  if (curated) s.manifest.source_snapshots.push_back(source_snapshot_ref(*curated));
  s.manifest.schema_version = 1;
  // Moved only here, after `completeness_report` has used the id.
  s.manifest.snapshot_id = std::move(input.snapshot_id);
  s.manifest.status = SnapshotStatus::Built;
  s.manifest.generated_at_ms = input.generated_at_ms;
  s.manifest.data_cutoff_ms = input.data_cutoff_ms;
  s.manifest.engines = CatalogEngineVersions{};
  s.manifest.counts = c;
  return s;
}

}  // namespace

Result<std::string> normalize_address(std::string_view address) { return normalize_wallet(address); }

// Entering the same market again is allowed when the five compared identity fields agree, and the
// first record then stays untouched. A later record therefore never updates the remaining fields;
// a conflict in identity is an error.
Result<void> insert_market(MarketMap& markets, MarketRecord record) {
  const auto it = markets.find(record.market_id);
  if (it == markets.end()) {
    // The key gets its own copy first, because the record holding the id is moved in the same
    // call.
    std::string key = record.market_id;
    markets.emplace(std::move(key), std::move(record));
    return {};
  }
  const MarketRecord& held = it->second;
  if (held.network != record.network || held.venue != record.venue || held.market_kind != record.market_kind ||
      held.dex != record.dex || held.raw_coin != record.raw_coin)
    return fail("相同 market_id 对应冲突身份: " + record.market_id);
  return {};
}

void merge_wallet(WalletMap& wallets, const std::string& address, std::optional<std::string_view> display_name,
                  std::optional<std::uint64_t> first_observed, std::optional<std::uint64_t> last_observed,
                  std::string source_ref) {
  detail::merge_wallet_entry(wallets[address], display_name, first_observed, last_observed, std::move(source_ref));
}

// Shared by runs and curated records. The first name that is not blank after trimming stays, so
// the order of calls decides the name. Observation bounds only widen, and absent ones change
// nothing. References are simply appended; `sort_unique_refs` removes repeats once at the end.
void detail::merge_wallet_entry(MutableWallet& w, std::optional<std::string_view> display_name,
                                std::optional<std::uint64_t> first_observed, std::optional<std::uint64_t> last_observed,
                                std::string source_ref) {
  if (!w.display_name && display_name) {
    const std::string_view trimmed = unicode_text::trim(*display_name);
    if (!trimmed.empty()) w.display_name = std::string(trimmed);
  }
  w.first_observed = lower_of(w.first_observed, first_observed);
  w.last_observed = upper_of(w.last_observed, last_observed);
  w.source_refs.push_back(std::move(source_ref));
}

// Admits the runs, keeps one per address, enters the curated records, derives each kept run, then
// assembles and validates. The result is all or nothing: an error in any step returns that error
// instead of a partial catalog. The input is taken by value because its runs and curated snapshot
// are moved from.
Result<CatalogSnapshot> build_catalog_snapshot(CatalogBuildInput input) {
  if (input.generated_at_ms < input.data_cutoff_ms) return fail("catalog generated_at_ms 不能早于 data_cutoff_ms");

  // Every run is admitted before it competes: a run that would lose still stops the build.
  std::map<std::string, AnalysisRun> selected;
  for (auto& run : input.runs) {
    if (auto ok = admit(run, input.data_cutoff_ms); !ok) return std::unexpected(std::move(ok.error()));
    auto [it, inserted] = selected.try_emplace(run.address);
    if (inserted) {
      it->second = std::move(run);
      continue;
    }
    const AnalysisRun& held = it->second;
    // The newest run wins, and at equal times the larger run id by string order. For "r1" and "r2"
    // both generated at 500, "r2" is kept whichever comes first, so the input order does not
    // decide.
    if (run.generated_at_ms > held.generated_at_ms ||
        (run.generated_at_ms == held.generated_at_ms && run.run_id > held.run_id))
      it->second = std::move(run);
  }
  input.runs.clear();
  input.runs.shrink_to_fit();

  Working w;
  std::size_t closed_rounds = 0;
  for (const auto& [_, run] : selected)
    for (const auto& r : run.rounds) closed_rounds += r.open ? 0 : 1;
  // Reserving for every closed round avoids repeated growth and copying while runs are derived.
  w.rounds.reserve(closed_rounds);
  publish::advise_huge_pages(w.rounds.data(), closed_rounds * sizeof(ClosedRoundRecord));
  detail::CuratedPhase phase;
  if (input.hyperdash) {
    // Runs before the analysis runs are derived, so for a wallet or market found in both, the
    // curated display name and market record are entered first and kept.
    auto curated = detail::curated_phase(*input.hyperdash, input.data_cutoff_ms, w.wallets, w.markets);
    if (!curated) return std::unexpected(std::move(curated.error()));
    phase = std::move(*curated);
  }
  const std::uint64_t selected_runs = selected.size();
  std::uint64_t with_warning = 0;
  for (const auto& [_, run] : selected)
    if (run.source.history_truncated || !run.source.known_gaps.empty()) ++with_warning;
  for (auto& [_, run] : selected) {
    if (auto ok = derive_run(run, w); !ok) return std::unexpected(std::move(ok.error()));
    // A derived run is not needed any more: its memory serves the next run's records.
    run = AnalysisRun{};
  }

  auto snapshot = assemble(input, w, std::move(phase), selected_runs, with_warning);
  if (!snapshot) return snapshot;
  // The last gate: the finished snapshot is checked as a whole, and a failure returns the error in
  // place of the snapshot.
  if (auto ok = validate::validate_catalog_snapshot(*snapshot); !ok) return std::unexpected(std::move(ok.error()));
  return snapshot;
}

}  // namespace quillmarch::smart_money_search::catalog::build
