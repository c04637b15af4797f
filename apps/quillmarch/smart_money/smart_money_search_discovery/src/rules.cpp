/*
 * Holds the decisions of a discovery run as functions of their arguments, apart from now_ms, which
 * reads the clock. Before the analysis they pick the batch, in between they clean up network
 * samples and state what those cover, and afterwards they turn results into rows and the sorted
 * report. The link between these stages is the stored run id on a row: merge_pool_results treats a
 * row without one as replaceable by an older stored analysis.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/discovery.hpp>

namespace quillmarch::smart_money_search::discovery {

namespace {

// Stable fill order with each identity computed once.
void sort_in_fill_order(std::vector<Fill>& fills) { model::sort_fills(fills); }

}  // namespace

// Expects fills ordered oldest first, because it collects ids from the back and then reverses
// them. Of 5000 fills with trade ids, the last 4000 remain, again oldest first. The latest time is
// a maximum over all fills and does not depend on the order; without fills it stays unset.
CursorSeed cursor_seed(std::span<const Fill> fills) {
  CursorSeed seed;
  for (const Fill& f : fills) seed.latest_time_ms = std::max(seed.latest_time_ms.value_or(0), f.time);
  for (auto it = fills.rbegin(); it != fills.rend(); ++it) {
    if (it->tid != 0) {
      if (seed.recent_tids.size() < kCursorIds) seed.recent_tids.push_back(it->tid);
    } else if (seed.recent_fill_ids.size() < kCursorIds) {
      seed.recent_fill_ids.push_back(model::fill_identity(*it));
    }
    // The two lists fill up independently, so the walk may stop only when both are full.
    if (seed.recent_tids.size() >= kCursorIds && seed.recent_fill_ids.size() >= kCursorIds) break;
  }
  std::reverse(seed.recent_tids.begin(), seed.recent_tids.end());
  std::reverse(seed.recent_fill_ids.begin(), seed.recent_fill_ids.end());
  return seed;
}

std::vector<Candidate> select_analysis_batch(const std::vector<Candidate>& pool, const AnalysisIndex& index,
                                             std::uint64_t batch_size) {
  std::vector<std::pair<std::uint64_t, const Candidate*>> keyed;
  keyed.reserve(pool.size());
  for (const Candidate& c : pool) {
    auto it = index.find(c.address);
    // A candidate without a stored analysis gets key 0 and comes first; the others follow from
    // oldest to newest analysis. With A analysed at 500, B never and C at 200, a batch of two is
    // B, C. The stable sort keeps pool order among equal keys, and the pointers stay valid because
    // the pool is not changed.
    keyed.emplace_back(it == index.end() ? 0 : it->second.generated_at_ms, &c);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Candidate> out;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(batch_size, keyed.size()));
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(*keyed[i].second);
  return out;
}

std::vector<Fill> fills_in_window(std::vector<Fill> fills, std::uint64_t start_ms, std::uint64_t end_ms) {
  // Both ends of the window belong to it.
  std::erase_if(fills, [&](const Fill& f) { return f.time < start_ms || f.time > end_ms; });
  sort_in_fill_order(fills);
  return fills;
}

std::vector<Fill> merge_network_samples(std::vector<Fill> first, std::vector<Fill> second, std::uint64_t start_ms,
                                        std::uint64_t end_ms) {
  // When both samples hold the same fill, the copy from the first one is kept, since its identity
  // is entered first.
  std::vector<Fill> out;
  std::unordered_set<std::string> taken;
  for (auto* list : {&first, &second})
    for (Fill& f : *list)
      if (f.time >= start_ms && f.time <= end_ms && taken.insert(model::fill_identity(f)).second)
        out.push_back(std::move(f));
  sort_in_fill_order(out);
  return out;
}

std::vector<AnalysisCoverageInterval> network_coverage_intervals(std::span<const Fill> fills, std::uint64_t start_ms,
                                                                 std::uint64_t end_ms, bool truncated) {
  // A complete sample covers the whole window even when it has no fills.
  if (!truncated) return {{start_ms, end_ms, false}};
  std::optional<std::uint64_t> earliest;
  for (const Fill& f : fills)
    if (f.time >= start_ms && f.time <= end_ms) earliest = std::min(earliest.value_or(f.time), f.time);
  if (!earliest) return {};
  // A truncated sample is trusted only from its earliest fill on: for the window 100 to 900 with a
  // first fill at 400, the coverage is 400 to 900, marked truncated. Without a fill in the window
  // nothing is covered.
  return {{*earliest, end_ms, true}};
}

RankedAddress ranked_address(const Candidate& c, PerformanceMetrics metrics, bool qualified,
                             std::vector<std::string> reasons, std::uint64_t evaluated_at_ms,
                             const std::optional<AnalysisIdentity>& identity, double score) {
  RankedAddress r;
  r.address = c.address;
  r.display_name = c.display_name;
  r.account_value = c.account_value;
  r.month_pnl = c.month_pnl;
  r.month_roi = c.month_roi;
  r.all_time_pnl = c.all_time_pnl;
  r.all_time_roi = c.all_time_roi;
  r.metrics = std::move(metrics);
  r.score = score;
  r.qualified = qualified;
  r.rejected_reasons = std::move(reasons);
  r.evaluated_at_ms = evaluated_at_ms;
  if (identity) {
    r.analysis_run_id = identity->run_id;
    r.analysis_schema_version = identity->schema_version;
    r.analysis_engine_version = identity->engine_version;
  }
  return r;
}

// For each pool candidate the first match wins: a row of this run with a stored run id, then a
// stored analysis of the current versions that is young enough, then a row without a run id, such
// as a failed one. A candidate with none of these is left out. Only the first two count as
// covered.
std::pair<std::vector<RankedAddress>, std::uint64_t> merge_pool_results(
    const std::vector<Candidate>& pool, const AnalysisIndex& index, std::vector<RankedAddress> rows,
    const config::SearchFilters& filters, std::uint64_t now_ms, std::uint64_t max_age_secs) {
  std::map<std::string, RankedAddress> by_address;
  for (RankedAddress& r : rows) {
    // The key is copied first, because the row is moved from in the same call.
    std::string key = r.address;
    by_address.insert_or_assign(std::move(key), std::move(r));
  }
  // Seconds above this limit would overflow when turned into milliseconds, so such a setting means
  // no age limit.
  const bool any_age = max_age_secs > std::numeric_limits<std::uint64_t>::max() / 1000;
  const std::uint64_t max_age_ms = any_age ? 0 : max_age_secs * 1000;
  std::vector<RankedAddress> out;
  std::uint64_t covered = 0;
  for (const Candidate& c : pool) {
    std::optional<RankedAddress> row;
    if (auto it = by_address.find(c.address); it != by_address.end()) {
      row = std::move(it->second);
      by_address.erase(it);
    }
    if (row && row->analysis_run_id) {
      out.push_back(std::move(*row));
      ++covered;
      continue;
    }
    if (auto it = index.find(c.address); it != index.end()) {
      const LatestAnalysisSnapshot& s = it->second;
      // An analysis dated after now has age 0; the unsigned subtraction would otherwise wrap to a
      // huge value.
      const std::uint64_t age = s.generated_at_ms > now_ms ? 0 : now_ms - s.generated_at_ms;
      if (s.schema_version == model::kAnalysisSchemaVersion && s.engine_version == model::kAnalysisEngineVersion &&
          (any_age || age <= max_age_ms)) {
        // The stored metrics are judged again with the present filters, so a changed threshold
        // takes effect without a new analysis.
        const auto assessed = analysis::assess(s.metrics, filters);
        out.push_back(ranked_address(c, s.metrics, assessed.qualified, assessed.rejected_reasons, s.generated_at_ms,
                                     AnalysisIdentity{s.run_id, s.schema_version, s.engine_version}, assessed.score));
        ++covered;
        continue;
      }
    }
    if (row) out.push_back(std::move(*row));
  }
  return {std::move(out), covered};
}

RankingReport build_report(std::uint64_t generated_at_ms, std::uint64_t leaderboard_total, std::uint64_t eligible,
                           std::uint64_t pool_size, std::uint64_t covered, std::uint64_t batch_size,
                           std::vector<RankedAddress> rows) {
  // Qualified rows come first, then higher scores, then the smaller address, which makes the order
  // independent of the input for distinct addresses. Scores are compared through keys because a
  // raw NaN would break the ordering that the sort requires.
  std::stable_sort(rows.begin(), rows.end(), [](const RankedAddress& a, const RankedAddress& b) {
    if (a.qualified != b.qualified) return a.qualified;
    const auto ka = analysis::total_order_key(a.score), kb = analysis::total_order_key(b.score);
    if (ka != kb) return ka > kb;
    return a.address < b.address;
  });
  RankingReport r;
  r.generated_at_ms = generated_at_ms;
  r.leaderboard_total = leaderboard_total;
  r.eligible_candidates = eligible;
  r.candidate_pool_size = pool_size;
  r.pool_coverage_count = covered;
  r.analysis_batch_size = batch_size;
  // The counts are taken from rows before it is moved into the report.
  r.leaderboard_candidates = rows.size();
  r.qualified_count =
      static_cast<std::uint64_t>(std::count_if(rows.begin(), rows.end(), [](const auto& x) { return x.qualified; }));
  r.addresses = std::move(rows);
  return r;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace quillmarch::smart_money_search::discovery
