// The four recording operations and the printing of the document.
#include <quillmarch/smart_money/context.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include <quillmarch/smart_money/records.hpp>
#include <unicode_text/unicode_text.hpp>

#include "lock.hpp"

namespace quillmarch::smart_money::context {

namespace fs = std::filesystem;
using smart_money_search::model::RankingReport;

namespace {

// The first `n` code points.
std::string cut(std::string_view s, std::size_t n) {
  // `i` is a byte offset and `k` counts characters. For "éab" and n = 2 the offset goes 0, 2, 3,
  // and the result is "éa", three bytes long. Cutting at byte 2 would have given "é" alone, and
  // cutting at byte 1 half a character.
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(s, i, cp);
    // A length of 0 means that nothing could be decoded at this offset. Stepping over one byte
    // keeps the loop moving, and that byte counts as one character.
    i += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}
// Trims before cutting, so that leading blanks do not use up the bound. The cut itself can leave a
// blank at the end: "  ab cd" with n = 3 becomes "ab ".
std::string shaped(std::string_view s, std::size_t n) { return cut(unicode_text::trim(s), n); }
// Text that is empty or all blanks becomes an absent value, so the document says null and not "".
std::optional<std::string> shaped_or_absent(std::string_view s, std::size_t n) {
  std::string out = shaped(s, n);
  if (out.empty()) return std::nullopt;
  return out;
}
// Drops NaN and infinity. The validator refuses a document with a non-finite number, so without
// this a single bad figure would make the whole recording fail.
std::optional<double> finite_or_absent(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}
std::optional<double> finite_or_absent(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Converts by number, without a check or a table. Both enumerations must therefore change
// together; an insertion in one of them would shift the classes without any error.
TradingTempo tempo_of(smart_money_search::model::AnalysisTempo t) {
  return static_cast<TradingTempo>(static_cast<std::uint8_t>(t));  // the same six classes in the same order
}

// Derives the strategy from the snapshot's own rounds and coins, for snapshots that bring no
// analysis. Without a usable closed round the tempo and the median keep their defaults, while the
// markets are still filled in.
StrategySummary local_strategy(const data::SmartMoneySnapshot& s) {
  StrategySummary out;
  std::vector<std::uint64_t> holds;
  for (const auto& r : s.rounds) {
    // Keeps rounds whose holding time is fully known: not spot, not still open, not partial, and
    // not a TWAP summary. Any of the others would distort the median.
    if (data::is_spot_coin(r.coin) || r.is_open || r.partial || r.twap_summary) continue;
    if (!r.opened_at_ms || !r.closed_at_ms) continue;
    // The times are unsigned. A round that closes before it opens counts as 0 ms; subtracting
    // would wrap round to a huge duration.
    holds.push_back(*r.closed_at_ms > *r.opened_at_ms ? *r.closed_at_ms - *r.opened_at_ms : 0);
  }
  if (!holds.empty()) {
    std::ranges::sort(holds);
    const std::size_t n = holds.size();
    // With an odd count this is the middle element. With an even count it is the upper of the two
    // middle ones and is replaced below.
    std::uint64_t median = holds[n / 2];
    if (n % 2 == 0) {
      const std::uint64_t a = holds[n / 2 - 1], b = holds[n / 2];
      // The sum is capped at the largest value so that it cannot wrap. For the holds 50000 and
      // 70000 the sum is 120000 and the median 60000.
      const std::uint64_t sum =
          a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
      median = sum / 2;
    }
    out.median_closed_holding_ms = median;
    // The limits are one minute, 15 minutes, 4 hours and 48 hours in milliseconds, and each
    // belongs to the faster class. A median of 60000 is UltraFast, 60001 is Scalping, and three
    // hours (10800000) is Intraday.
    out.tempo = median <= 60000       ? TradingTempo::UltraFast
                : median <= 900000    ? TradingTempo::Scalping
                : median <= 14400000  ? TradingTempo::Intraday
                : median <= 172800000 ? TradingTempo::Swing
                                      : TradingTempo::Position;
  }
  // Holds pointers into the snapshot, so that sorting moves no summaries. They are used only
  // within this function, while the snapshot is alive.
  std::vector<const data::CoinSummary*> coins;
  for (const auto& c : s.coin_summaries)
    if (!unicode_text::trim(c.coin).empty() && std::isfinite(c.volume) && c.volume != 0) coins.push_back(&c);
  // Orders by the size of the volume whatever its sign, largest first, and by name where volumes
  // are equal, so the same data gives the same list. The filter above has to remove NaN first,
  // because a comparison with NaN would break the ordering that the sort relies on.
  std::ranges::stable_sort(coins, [](const data::CoinSummary* a, const data::CoinSummary* b) {
    const double va = std::fabs(a->volume), vb = std::fabs(b->volume);
    if (va != vb) return va > vb;
    return a->coin < b->coin;
  });
  for (std::size_t i = 0; i < coins.size() && i < 5; ++i) out.top_markets.push_back(shaped(coins[i]->coin, 48));
  return out;
}

// Used for the document's update time, so that a record with an older timestamp does not move it
// backwards.
std::uint64_t later(std::uint64_t a, std::uint64_t b) { return std::max(a, b); }

// Loads, changes and writes under one hold of the lock. If the lock were released in between, two
// threads could start from the same document and the later write would erase the earlier change.
// `change` runs at most once, so the callers' lambdas may move their captured data into the
// document. An exception from it marks the lock as broken.
template <class Change>
std::expected<void, std::string> change_document(const fs::path& path, Change&& change) {
  return detail::with_lock([&]() -> std::expected<void, std::string> {
    auto doc = load_context_at(path);
    // A document that cannot be loaded ends the operation here. Going on with a fresh one would
    // overwrite the file that the error message asks to preserve.
    if (!doc) return std::unexpected(std::move(doc.error()));
    change(*doc);
    return write_context_at(path, *doc);
  });
}

}  // namespace

namespace detail {

// The result is unsigned, so a clock set before the epoch gives 0 and not a huge number.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return static_cast<std::uint64_t>(ms);
}

// Builds the summary from the snapshot alone, without the document or the lock. Texts and lists
// are cut to the bounds that overview_ok checks later, so long input is shortened and does not
// make the write fail.
OverviewSummary overview_summary(const data::SmartMoneySnapshot& s, OverviewOrigin origin, std::uint64_t now) {
  OverviewSummary o;
  o.address = shaped(s.address, 128);
  o.note = shaped_or_absent(s.note, 120);
  o.observed_at_ms = now;
  o.origin = origin;
  // With an analysis, the identity, the proof and the strategy all come from it, so they describe
  // the same run. Without one those identity members stay absent and the strategy is computed from
  // the rounds.
  if (s.analysis) {
    const data::SnapshotAnalysis& a = *s.analysis;
    // Copied whole: a shortened id would no longer match the run id stored with an import.
    o.analysis_run_id = a.run_id;
    o.import_operation_id = a.reuse_proof.import_operation_id;
    o.analysis_generated_at_ms = a.generated_at_ms;
    o.analysis_cutoff_ms = a.cutoff_ms;
    o.analysis_input_checksum = shaped(a.input_checksum, 256);
    o.analysis_summary_reused = true;
    o.analysis_reuse_proof = a.reuse_proof;
    o.strategy.tempo = tempo_of(a.strategy_facts.tempo);
    o.strategy.median_closed_holding_ms = a.strategy_facts.median_closed_holding_ms;
    for (std::size_t i = 0; i < a.strategy_facts.top_markets.size() && i < 5; ++i)
      o.strategy.top_markets.push_back(shaped(a.strategy_facts.top_markets[i], 48));
  } else {
    o.strategy = local_strategy(s);
  }
  o.data_from_ms = s.account.first_order_ms;
  o.data_through_ms = s.account.last_order_ms;
  o.coin_count = s.account.coin_count;
  o.order_count = s.account.order_count;
  o.round_count = s.account.round_count;
  o.active_days = s.account.active_days;
  o.open_position_count = s.positions.size();
  o.open_order_count = s.open_orders.size();
  o.net_pnl_usd = finite_or_absent(s.account.net_pnl);
  o.volume_usd = finite_or_absent(s.account.volume);
  o.unrealized_pnl_usd = finite_or_absent(s.account.unrealized_pnl);
  o.total_pnl_usd = finite_or_absent(s.account.total_pnl);
  o.win_rate = finite_or_absent(s.account.win_rate);
  o.profit_factor = finite_or_absent(s.account.profit_factor);
  // Counts every warning, while the list below holds five at most. With eight warnings the
  // document says 8 and shows the first five.
  o.warning_count = s.warnings.size();
  // Looks at the first five entries and leaves out blank ones. A blank is not made up for by the
  // sixth, so fewer than five may be listed.
  for (std::size_t i = 0; i < s.warnings.size() && i < 5; ++i)
    if (std::string w = shaped(s.warnings[i], 160); !w.empty()) o.warnings.push_back(std::move(w));
  o.history_loading_more = s.history_state == data::kHistoryLoading;
  return o;
}

// First ties the overview to the last import if its proof fits, then rearranges the history.
// `summary` is taken by value because it ends up inside the document.
void apply_overview(SmartMoneyContextEnvelope& doc, OverviewSummary summary, const data::SmartMoneySnapshot& s) {
  if (s.analysis && s.analysis->reuse_proof.import_operation_id && doc.last_import && doc.last_import->imported) {
    const auto& proof = s.analysis->reuse_proof;
    LastImportSummary& imp = *doc.last_import;
    // Null unless the last import reused an analysis run; an import that copied fills, for
    // instance, cannot be confirmed by the check below.
    const auto* run =
        imp.history_reuse ? std::get_if<HistoryReuseSummary::AnalysisRun>(&imp.history_reuse->value) : nullptr;
    // Everything has to agree before the import is marked as reused: operation id, address without
    // regard to case, a usable first overview, a run hit, and the same run id. A proof left from
    // an earlier import fails on the id and changes nothing.
    if (imp.import_operation_id == *proof.import_operation_id &&
        unicode_text::equal_ascii_nocase(imp.address, s.address) && proof.overview_first_usable &&
        proof.analysis_run_hit != 0 && run && run->run_id == s.analysis->run_id) {
      imp.analysis_summary_reused = true;
      imp.analysis_reuse_proof = proof;
    }
  }
  doc.updated_at_ms = later(doc.updated_at_ms, summary.observed_at_ms);
  auto same = [&](const OverviewSummary& o) { return unicode_text::equal_ascii_nocase(o.address, summary.address); };
  // The address leaves the recent list before it becomes current, so it appears once. With A
  // current and recent [B, C], a new overview of B first leaves [C], then A goes to the front for
  // [A, C], and B becomes current.
  std::erase_if(doc.overview.recent, same);
  // The former current overview moves to the front, which keeps the list newest first. If it has
  // the same address as the new one it is simply replaced.
  if (doc.overview.current && !same(*doc.overview.current))
    doc.overview.recent.insert(doc.overview.recent.begin(), std::move(*doc.overview.current));
  // Cuts from the end, so the oldest overviews go. This has to follow the insertion, which can
  // take a full list one over the limit that validate_context enforces.
  if (doc.overview.recent.size() > kRecentLimit) doc.overview.recent.resize(kRecentLimit);
  // Must come last, since `same` compares against summary.address, which the move empties or
  // leaves unspecified.
  doc.overview.current = std::move(summary);
}

DiscoverySummary discovery_summary(const RankingReport& report) {
  DiscoverySummary d;
  const auto& all = report.addresses;
  d.generated_at_ms = report.generated_at_ms;
  d.leaderboard_candidates = report.leaderboard_candidates;
  d.analyzed_candidates = all.size();
  d.qualified_count = report.qualified_count;
  // Both numbers are unsigned and come from separate parts of the report. If it claims more
  // qualified addresses than it lists, the result is 0 and does not wrap.
  d.rejected_count = all.size() > report.qualified_count ? all.size() - report.qualified_count : 0;
  // Runs over all addresses, including those that will not be listed, so the truncation count and
  // the sample range describe the whole report. A sample time of 0 means none and is skipped;
  // otherwise it would become the earliest start.
  for (const auto& c : all) {
    if (c.metrics.history_truncated) ++d.history_truncated_count;
    if (c.metrics.sample_start_ms != 0)
      d.sample_from_ms =
          d.sample_from_ms ? std::min(*d.sample_from_ms, c.metrics.sample_start_ms) : c.metrics.sample_start_ms;
    if (c.metrics.sample_end_ms != 0)
      d.sample_through_ms = std::max(d.sample_through_ms.value_or(0), c.metrics.sample_end_ms);
  }
  // If everything fits, all entries start as taken and the selection below is skipped.
  std::vector<bool> taken(all.size(), all.size() <= kCandidateLimit);
  // A larger report is thinned in two steps: the first 32 entries and the first 32 rejected ones
  // are marked, then free places are filled in rank order. Rejected addresses thus stay visible
  // even when the top of the report is all qualified. The first step can mark up to 64 entries, so
  // kCandidateLimit must not fall below 64, or the validator would refuse the document.
  if (all.size() > kCandidateLimit) {
    std::size_t rejected = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i < 32) taken[i] = true;
      // Rejected entries among the first 32 count towards this quota too. If ten of them are
      // rejected, 22 more are taken from further down.
      if (!all[i].qualified && rejected < 32) {
        taken[i] = true;
        ++rejected;
      }
    }
    std::size_t count = std::ranges::count(taken, true);
    for (std::size_t i = 0; i < all.size() && count < kCandidateLimit; ++i)
      if (!taken[i]) {
        taken[i] = true;
        ++count;
      }
  }
  // Goes through the report in its own order, so the chosen candidates stay sorted by rank
  // although they were marked in several passes.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!taken[i]) continue;
    const auto& c = all[i];
    const auto& m = c.metrics;
    DiscoveryCandidateSummary out;
    // The position in the full report, counted from 1, and not the position in this list. Entry 40
    // gets rank 41 even if some before it were left out, so gaps are normal.
    out.report_rank = i + 1;
    out.address = shaped(c.address, 128);
    out.display_name = shaped_or_absent(c.display_name, 80);
    out.qualified = c.qualified;
    for (std::size_t k = 0; k < c.rejected_reasons.size() && k < 4; ++k)
      if (std::string r = shaped(c.rejected_reasons[k], 160); !r.empty()) out.rejected_reasons.push_back(std::move(r));
    out.score = finite_or_absent(c.score);
    out.account_value_usd = finite_or_absent(c.account_value);
    out.month_pnl_usd = finite_or_absent(c.month_pnl);
    out.month_roi = finite_or_absent(c.month_roi);
    out.analyzed_net_pnl_usd = finite_or_absent(m.net_pnl);
    out.win_rate = finite_or_absent(m.win_rate);
    out.wilson_lower_bound = finite_or_absent(m.wilson_lower_bound);
    out.profit_factor = finite_or_absent(m.profit_factor);
    out.fill_count = m.fill_count;
    out.order_count = m.order_count;
    out.closed_rounds = m.closed_rounds;
    out.active_days = m.active_days;
    out.holding_duration_rounds = m.holding_duration_rounds;
    // Without measured rounds the median stays absent; a 0 would read as an instant close.
    if (m.holding_duration_rounds != 0) out.median_holding_ms = m.median_holding_duration_ms;
    out.rounds_le_1m_ratio = finite_or_absent(m.rounds_le_1m_ratio);
    // The report still uses the older names for this ratio and the score below. They are the same
    // names the document's reader accepts as aliases.
    out.observable_round_ratio = finite_or_absent(m.copyable_round_ratio);
    out.holding_duration_quality_score = finite_or_absent(m.copyability_score);
    out.history_truncated = m.history_truncated;
    d.top_candidates.push_back(std::move(out));
  }
  return d;
}

LastImportSummary import_summary(std::string_view import_operation_id, std::string_view address, std::string_view note,
                                 bool imported, const std::optional<CandidateHistoryReuse>& history_reuse,
                                 std::uint64_t linked_overview_count, const std::optional<std::string>& detail,
                                 std::uint64_t now) {
  LastImportSummary i;
  i.import_operation_id = shaped(import_operation_id, 128);
  i.address = shaped(address, 128);
  i.note = shaped_or_absent(note, 120);
  i.imported_at_ms = now;
  i.imported = imported;
  i.linked_overview_count = linked_overview_count;
  // A detail given by the caller takes precedence; the reason for a failed reuse is used when
  // there is none.
  std::optional<std::string> text = detail;
  bool avoided = false;
  if (history_reuse) {
    HistoryReuseSummary h;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, CandidateHistoryReuse::AnalysisRun>) {
            h.value = HistoryReuseSummary::AnalysisRun{v.run_id, v.orders, v.rounds};
            avoided = true;
          } else if constexpr (std::is_same_v<T, CandidateHistoryReuse::Seeded>) {
            h.value = HistoryReuseSummary::Seeded{v.fills, v.coverage_intervals};
            avoided = true;
          } else if constexpr (std::is_same_v<T, CandidateHistoryReuse::SourceEmpty>) {
            h.value = HistoryReuseSummary::SourceEmpty{};
          } else if constexpr (std::is_same_v<T, CandidateHistoryReuse::DestinationNotEmpty>) {
            // A destination that already holds history needs no new fetch either, so this counts
            // as avoided, unlike an empty source.
            h.value = HistoryReuseSummary::DestinationNotEmpty{};
            avoided = true;
          } else {
            // The stored alternative has no member for the reason, so the text is kept in
            // `detail`.
            h.value = HistoryReuseSummary::Failed{};
            if (!text) text = v.text;
          }
        },
        history_reuse->value);
    i.history_reuse = std::move(h);
  }
  i.detail = text ? shaped_or_absent(*text, 160) : std::nullopt;
  // Reuse counts only for an import that took place: with `imported` false this is false whatever
  // the history result was.
  i.history_refetch_avoided = imported && avoided;
  return i;
}

std::expected<void, std::string> record_overview_snapshot_at(const fs::path& path, const data::SmartMoneySnapshot& s,
                                                             OverviewOrigin origin) {
  // The summary and its timestamp are made before waiting for the lock, so the time is that of the
  // observation and the lock is held for less work.
  OverviewSummary summary = overview_summary(s, origin, now_ms());
  return change_document(path, [&](SmartMoneyContextEnvelope& doc) { apply_overview(doc, std::move(summary), s); });
}

std::expected<void, std::string> record_discovery_report_at(const fs::path& path, const RankingReport& report) {
  DiscoverySummary summary = discovery_summary(report);
  return change_document(path, [&](SmartMoneyContextEnvelope& doc) {
    doc.updated_at_ms = later(doc.updated_at_ms, report.generated_at_ms);
    doc.discovery = std::move(summary);
  });
}

std::expected<void, std::string> record_import_at(const fs::path& path, const LastImportSummary& summary) {
  return change_document(path, [&](SmartMoneyContextEnvelope& doc) {
    doc.updated_at_ms = later(doc.updated_at_ms, summary.imported_at_ms);
    doc.last_import = summary;
  });
}

std::expected<void, std::string> record_import_linked_overviews_at(const fs::path& path,
                                                                   std::string_view import_operation_id,
                                                                   std::uint64_t count) {
  return change_document(path, [&](SmartMoneyContextEnvelope& doc) {
    const std::uint64_t now = now_ms();
    // Changes the count only if the last import is still the one named. If another import has
    // replaced it, or there is none, the document is written back unaltered and the call still
    // succeeds.
    if (doc.last_import && doc.last_import->import_operation_id == import_operation_id) {
      doc.last_import->linked_overview_count = count;
      doc.updated_at_ms = later(doc.updated_at_ms, now);
    }
  });
}

}  // namespace detail

std::expected<void, std::string> record_overview_snapshot(const data::SmartMoneySnapshot& snapshot,
                                                          OverviewOrigin origin) {
  return detail::record_overview_snapshot_at(context_path(), snapshot, origin);
}

std::expected<void, std::string> record_discovery_report(const RankingReport& report) {
  return detail::record_discovery_report_at(context_path(), report);
}

// The time of the import is taken here and passed down, so import_summary itself depends on its
// arguments alone.
std::expected<void, std::string> record_import(std::string_view import_operation_id, std::string_view address,
                                               std::string_view note, bool imported,
                                               const std::optional<CandidateHistoryReuse>& history_reuse,
                                               std::uint64_t linked_overview_count,
                                               const std::optional<std::string>& detail) {
  return detail::record_import_at(context_path(),
                                  detail::import_summary(import_operation_id, address, note, imported, history_reuse,
                                                         linked_overview_count, detail, detail::now_ms()));
}

std::expected<void, std::string> record_import_linked_overviews(std::string_view import_operation_id,
                                                                std::uint64_t count) {
  return detail::record_import_linked_overviews_at(context_path(), import_operation_id, count);
}

std::expected<void, std::string> print_context() {
  // Starts as an error because the type needs some value before the lambda assigns the real
  // result.
  std::expected<SmartMoneyContextEnvelope, std::string> doc = std::unexpected(std::string());
  // The lambda reports success even when loading failed, and the load error stays in `doc`.
  // `locked` therefore fails only for a broken lock, and the two cases are told apart below. The
  // lock is released before printing, so slow output does not hold up a recording.
  if (auto locked = detail::with_lock([&]() -> std::expected<void, std::string> {
        doc = load_context_at(context_path());
        return {};
      });
      !locked)
    return locked;
  if (!doc) return std::unexpected(std::move(doc.error()));
  std::string bytes = serialize_context(*doc);
  bytes.push_back('\n');
  // One locked write of the whole text.
  ::flockfile(stdout);
  const std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  // fwrite may merely fill the buffer, so an error such as a full disk can first show up on the
  // flush. Both results are checked for that reason.
  const int flushed = std::fflush(stdout);
  ::funlockfile(stdout);
  if (n != bytes.size() || flushed != 0)
    return std::unexpected("print smart money context: " + std::generic_category().message(errno));
  return {};
}

}  // namespace quillmarch::smart_money::context
