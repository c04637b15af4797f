// The document's records: reading with the file's rules, validation, writing and the lock.
#include <quillmarch/smart_money/context.hpp>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include <boost/json/value.hpp>
#include <file_io/file_io.hpp>
#include <file_io/read.hpp>
#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <quillmarch/config.hpp>
#include <unicode_text/unicode_text.hpp>

#include "lock.hpp"

namespace quillmarch::smart_money::context {

namespace fs = std::filesystem;
using json_io::Presence;
using json_io::Reader;

// ---- enumerations -------------------------------------------------------------------------

namespace {
constexpr json_io::UnitName kTempoNames[] = {{"unknown"},  {"ultra_fast"}, {"scalping"},
                                             {"intraday"}, {"swing"},      {"position"}};
constexpr json_io::UnitName kOriginNames[] = {
    {"discovery_cache"}, {"personal_local"}, {"server_analysis"}, {"unknown"}};
}  // namespace

std::string_view to_text(TradingTempo tempo) { return kTempoNames[static_cast<std::size_t>(tempo)].name; }
std::string_view to_text(OverviewOrigin origin) { return kOriginNames[static_cast<std::size_t>(origin)].name; }

bool read_json(Reader& r, TradingTempo& v) {
  std::size_t i = 0;
  if (!json_io::read_unit_variant(r, kTempoNames, i)) return false;
  v = static_cast<TradingTempo>(i);
  return true;
}
bool read_json(Reader& r, OverviewOrigin& v) {
  std::size_t i = 0;
  if (!json_io::read_unit_variant(r, kOriginNames, i)) return false;
  v = static_cast<OverviewOrigin>(i);
  return true;
}

// ---- records ------------------------------------------------------------------------------

JSON_IO_RECORD(StrategySummary);
JSON_IO_RECORD(OverviewSummary);
JSON_IO_RECORD(OverviewContext);
JSON_IO_RECORD(DiscoveryCandidateSummary);
JSON_IO_RECORD(DiscoverySummary);
JSON_IO_RECORD(LastImportSummary);
JSON_IO_RECORD(SmartMoneyContextEnvelope);
JSON_IO_RECORD(HistoryReuseSummary::AnalysisRun);
JSON_IO_RECORD(HistoryReuseSummary::Seeded);

namespace {
bool skip_value(Reader& r, void*) { return r.skip(); }
}  // namespace

// Older documents carried a direction bias in the strategy; it is read and dropped.
JSON_IO_DEFINE_STRICT_RECORD(StrategySummary, "CompatibleStrategySummary",
                             JSON_IO_FIELD(StrategySummary, tempo, Required),
                             JSON_IO_FIELD(StrategySummary, median_closed_holding_ms, Default),
                             JSON_IO_FIELD(StrategySummary, top_markets, Required),
                             ::json_io::Field{"direction_bias", Presence::Default, &skip_value})

JSON_IO_DEFINE_STRICT_RECORD(
    OverviewSummary, "OverviewSummary", JSON_IO_FIELD(OverviewSummary, address, Required),
    JSON_IO_FIELD(OverviewSummary, note, Default), JSON_IO_FIELD(OverviewSummary, observed_at_ms, Required),
    JSON_IO_FIELD(OverviewSummary, origin, Required), JSON_IO_FIELD(OverviewSummary, analysis_run_id, Default),
    JSON_IO_FIELD(OverviewSummary, import_operation_id, Default),
    JSON_IO_FIELD(OverviewSummary, analysis_generated_at_ms, Default),
    JSON_IO_FIELD(OverviewSummary, analysis_cutoff_ms, Default),
    JSON_IO_FIELD(OverviewSummary, analysis_input_checksum, Default),
    JSON_IO_FIELD(OverviewSummary, analysis_summary_reused, Default),
    JSON_IO_FIELD(OverviewSummary, analysis_reuse_proof, Default),
    JSON_IO_FIELD(OverviewSummary, data_from_ms, Default), JSON_IO_FIELD(OverviewSummary, data_through_ms, Default),
    JSON_IO_FIELD(OverviewSummary, coin_count, Required), JSON_IO_FIELD(OverviewSummary, order_count, Required),
    JSON_IO_FIELD(OverviewSummary, round_count, Required),
    JSON_IO_FIELD(OverviewSummary, open_position_count, Required),
    JSON_IO_FIELD(OverviewSummary, open_order_count, Required), JSON_IO_FIELD(OverviewSummary, active_days, Required),
    JSON_IO_FIELD(OverviewSummary, net_pnl_usd, Default), JSON_IO_FIELD(OverviewSummary, unrealized_pnl_usd, Default),
    JSON_IO_FIELD(OverviewSummary, total_pnl_usd, Default), JSON_IO_FIELD(OverviewSummary, volume_usd, Default),
    JSON_IO_FIELD(OverviewSummary, win_rate, Default), JSON_IO_FIELD(OverviewSummary, profit_factor, Default),
    JSON_IO_FIELD(OverviewSummary, warning_count, Required), JSON_IO_FIELD(OverviewSummary, warnings, Required),
    JSON_IO_FIELD(OverviewSummary, history_loading_more, Required), JSON_IO_FIELD(OverviewSummary, strategy, Required))

JSON_IO_DEFINE_STRICT_RECORD(OverviewContext, "OverviewContext", JSON_IO_FIELD(OverviewContext, current, Default),
                             JSON_IO_FIELD(OverviewContext, recent, Required))

JSON_IO_DEFINE_STRICT_RECORD(DiscoveryCandidateSummary, "DiscoveryCandidateSummary",
                             JSON_IO_FIELD(DiscoveryCandidateSummary, report_rank, Required),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, address, Required),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, display_name, Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, qualified, Required),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, rejected_reasons, Required),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, score, Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, account_value_usd, Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, month_pnl_usd, Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, month_roi, Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, analyzed_net_pnl_usd, Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, fill_count, Required),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, order_count, Required),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, closed_rounds, Required),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, active_days, Required),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, win_rate, Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, wilson_lower_bound, Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, profit_factor, Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, holding_duration_rounds, Required),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, median_holding_ms, Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, rounds_le_1m_ratio, Default),
                             JSON_IO_FIELD_ALIAS(DiscoveryCandidateSummary, observable_round_ratio,
                                                 "observable_round_ratio", "copyable_round_ratio", Default),
                             JSON_IO_FIELD_ALIAS(DiscoveryCandidateSummary, holding_duration_quality_score,
                                                 "holding_duration_quality_score", "copyability_score", Default),
                             JSON_IO_FIELD(DiscoveryCandidateSummary, history_truncated, Required))

JSON_IO_DEFINE_STRICT_RECORD(DiscoverySummary, "DiscoverySummary",
                             JSON_IO_FIELD(DiscoverySummary, generated_at_ms, Required),
                             JSON_IO_FIELD(DiscoverySummary, leaderboard_candidates, Required),
                             JSON_IO_FIELD(DiscoverySummary, analyzed_candidates, Required),
                             JSON_IO_FIELD(DiscoverySummary, qualified_count, Required),
                             JSON_IO_FIELD(DiscoverySummary, rejected_count, Required),
                             JSON_IO_FIELD(DiscoverySummary, history_truncated_count, Required),
                             JSON_IO_FIELD(DiscoverySummary, sample_from_ms, Default),
                             JSON_IO_FIELD(DiscoverySummary, sample_through_ms, Default),
                             JSON_IO_FIELD(DiscoverySummary, top_candidates, Required))

// The tag "status" is looked for anywhere; the two variants with data refuse other keys.
JSON_IO_DEFINE_STRICT_RECORD(HistoryReuseSummary::AnalysisRun, "AnalysisRun",
                             ::json_io::Field{"status", Presence::Default, &skip_value},
                             JSON_IO_FIELD(HistoryReuseSummary::AnalysisRun, run_id, Required),
                             JSON_IO_FIELD(HistoryReuseSummary::AnalysisRun, orders, Required),
                             JSON_IO_FIELD(HistoryReuseSummary::AnalysisRun, rounds, Required))
JSON_IO_DEFINE_STRICT_RECORD(HistoryReuseSummary::Seeded, "Seeded",
                             ::json_io::Field{"status", Presence::Default, &skip_value},
                             JSON_IO_FIELD(HistoryReuseSummary::Seeded, fills, Required),
                             JSON_IO_FIELD(HistoryReuseSummary::Seeded, coverage_intervals, Required))

namespace {
template <class T>
bool emplace_record(Reader& r, void* p) {
  return read_json(r, static_cast<HistoryReuseSummary*>(p)->value.emplace<T>());
}
template <class T>
bool emplace_unit(Reader& r, void* p) {
  static_cast<HistoryReuseSummary*>(p)->value.emplace<T>();
  return r.skip();
}
constexpr json_io::Variant kReuseVariants[] = {
    {"analysis_run", {}, &emplace_record<HistoryReuseSummary::AnalysisRun>},
    {"seeded", {}, &emplace_record<HistoryReuseSummary::Seeded>},
    {"source_empty", {}, &emplace_unit<HistoryReuseSummary::SourceEmpty>},
    {"destination_not_empty", {}, &emplace_unit<HistoryReuseSummary::DestinationNotEmpty>},
    {"failed", {}, &emplace_unit<HistoryReuseSummary::Failed>}};
}  // namespace

bool read_json(Reader& r, HistoryReuseSummary& v) {
  static constexpr json_io::TaggedUnion desc{"HistoryReuseSummary", "status", kReuseVariants};
  return json_io::read_internally_tagged(r, &v, desc);
}

JSON_IO_DEFINE_STRICT_RECORD(LastImportSummary, "LastImportSummary",
                             JSON_IO_FIELD(LastImportSummary, import_operation_id, Default),
                             JSON_IO_FIELD(LastImportSummary, address, Required),
                             JSON_IO_FIELD(LastImportSummary, note, Default),
                             JSON_IO_FIELD(LastImportSummary, imported_at_ms, Required),
                             JSON_IO_FIELD(LastImportSummary, imported, Required),
                             JSON_IO_FIELD(LastImportSummary, linked_overview_count, Required),
                             JSON_IO_FIELD(LastImportSummary, detail, Default),
                             JSON_IO_FIELD(LastImportSummary, history_refetch_avoided, Required),
                             JSON_IO_FIELD(LastImportSummary, analysis_summary_reused, Required),
                             JSON_IO_FIELD(LastImportSummary, analysis_reuse_proof, Default),
                             JSON_IO_FIELD(LastImportSummary, history_reuse, Default))

JSON_IO_DEFINE_STRICT_RECORD(SmartMoneyContextEnvelope, "SmartMoneyContextEnvelope",
                             JSON_IO_FIELD(SmartMoneyContextEnvelope, schema_version, Required),
                             JSON_IO_FIELD(SmartMoneyContextEnvelope, local_only, Required),
                             JSON_IO_FIELD(SmartMoneyContextEnvelope, text_is_untrusted, Required),
                             JSON_IO_FIELD(SmartMoneyContextEnvelope, updated_at_ms, Required),
                             JSON_IO_FIELD(SmartMoneyContextEnvelope, discovery, Default),
                             JSON_IO_FIELD(SmartMoneyContextEnvelope, last_import, Default),
                             JSON_IO_FIELD(SmartMoneyContextEnvelope, overview, Required))

// ---- writing ------------------------------------------------------------------------------

namespace {

using json_io::Writer;

void opt_text(Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}
void opt_uint(Writer& w, std::string_view key, const std::optional<std::uint64_t>& v) {
  w.key(key);
  if (v)
    w.uint(*v);
  else
    w.null();
}
void opt_number(Writer& w, std::string_view key, const std::optional<double>& v) {
  w.key(key);
  if (v)
    w.number(*v);
  else
    w.null();
}
void texts(Writer& w, std::string_view key, const std::vector<std::string>& v) {
  w.key(key);
  w.begin_array();
  for (const auto& s : v) w.string(s);
  w.end_array();
}
void proof(Writer& w, const AnalysisReuseProof& p) {
  w.key("analysis_reuse_proof");
  w.value(json_io::parse_value(data::to_json_text(p)).value());
}

void write_overview(Writer& w, const OverviewSummary& o) {
  w.begin_object();
  w.key("address");
  w.string(o.address);
  opt_text(w, "note", o.note);
  w.key("observed_at_ms");
  w.uint(o.observed_at_ms);
  w.key("origin");
  w.string(to_text(o.origin));
  if (o.analysis_run_id) {
    w.key("analysis_run_id");
    w.string(*o.analysis_run_id);
  }
  if (o.import_operation_id) {
    w.key("import_operation_id");
    w.string(*o.import_operation_id);
  }
  if (o.analysis_generated_at_ms) {
    w.key("analysis_generated_at_ms");
    w.uint(*o.analysis_generated_at_ms);
  }
  if (o.analysis_cutoff_ms) {
    w.key("analysis_cutoff_ms");
    w.uint(*o.analysis_cutoff_ms);
  }
  if (o.analysis_input_checksum) {
    w.key("analysis_input_checksum");
    w.string(*o.analysis_input_checksum);
  }
  w.key("analysis_summary_reused");
  w.boolean(o.analysis_summary_reused);
  if (o.analysis_reuse_proof) proof(w, *o.analysis_reuse_proof);
  opt_uint(w, "data_from_ms", o.data_from_ms);
  opt_uint(w, "data_through_ms", o.data_through_ms);
  for (auto [key, v] : {std::pair<std::string_view, std::uint64_t>{"coin_count", o.coin_count},
                        {"order_count", o.order_count},
                        {"round_count", o.round_count},
                        {"open_position_count", o.open_position_count},
                        {"open_order_count", o.open_order_count},
                        {"active_days", o.active_days}}) {
    w.key(key);
    w.uint(v);
  }
  opt_number(w, "net_pnl_usd", o.net_pnl_usd);
  opt_number(w, "unrealized_pnl_usd", o.unrealized_pnl_usd);
  opt_number(w, "total_pnl_usd", o.total_pnl_usd);
  opt_number(w, "volume_usd", o.volume_usd);
  opt_number(w, "win_rate", o.win_rate);
  opt_number(w, "profit_factor", o.profit_factor);
  w.key("warning_count");
  w.uint(o.warning_count);
  texts(w, "warnings", o.warnings);
  w.key("history_loading_more");
  w.boolean(o.history_loading_more);
  w.key("strategy");
  w.begin_object();
  w.key("tempo");
  w.string(to_text(o.strategy.tempo));
  opt_uint(w, "median_closed_holding_ms", o.strategy.median_closed_holding_ms);
  texts(w, "top_markets", o.strategy.top_markets);
  w.end_object();
  w.end_object();
}

void write_candidate(Writer& w, const DiscoveryCandidateSummary& c) {
  w.begin_object();
  w.key("report_rank");
  w.uint(c.report_rank);
  w.key("address");
  w.string(c.address);
  opt_text(w, "display_name", c.display_name);
  w.key("qualified");
  w.boolean(c.qualified);
  texts(w, "rejected_reasons", c.rejected_reasons);
  opt_number(w, "score", c.score);
  opt_number(w, "account_value_usd", c.account_value_usd);
  opt_number(w, "month_pnl_usd", c.month_pnl_usd);
  opt_number(w, "month_roi", c.month_roi);
  opt_number(w, "analyzed_net_pnl_usd", c.analyzed_net_pnl_usd);
  for (auto [key, v] : {std::pair<std::string_view, std::uint64_t>{"fill_count", c.fill_count},
                        {"order_count", c.order_count},
                        {"closed_rounds", c.closed_rounds},
                        {"active_days", c.active_days}}) {
    w.key(key);
    w.uint(v);
  }
  opt_number(w, "win_rate", c.win_rate);
  opt_number(w, "wilson_lower_bound", c.wilson_lower_bound);
  opt_number(w, "profit_factor", c.profit_factor);
  w.key("holding_duration_rounds");
  w.uint(c.holding_duration_rounds);
  opt_uint(w, "median_holding_ms", c.median_holding_ms);
  opt_number(w, "rounds_le_1m_ratio", c.rounds_le_1m_ratio);
  opt_number(w, "observable_round_ratio", c.observable_round_ratio);
  opt_number(w, "holding_duration_quality_score", c.holding_duration_quality_score);
  w.key("history_truncated");
  w.boolean(c.history_truncated);
  w.end_object();
}

void write_discovery(Writer& w, const DiscoverySummary& d) {
  w.begin_object();
  for (auto [key, v] : {std::pair<std::string_view, std::uint64_t>{"generated_at_ms", d.generated_at_ms},
                        {"leaderboard_candidates", d.leaderboard_candidates},
                        {"analyzed_candidates", d.analyzed_candidates},
                        {"qualified_count", d.qualified_count},
                        {"rejected_count", d.rejected_count},
                        {"history_truncated_count", d.history_truncated_count}}) {
    w.key(key);
    w.uint(v);
  }
  opt_uint(w, "sample_from_ms", d.sample_from_ms);
  opt_uint(w, "sample_through_ms", d.sample_through_ms);
  w.key("top_candidates");
  w.begin_array();
  for (const auto& c : d.top_candidates) write_candidate(w, c);
  w.end_array();
  w.end_object();
}

void write_reuse(Writer& w, const HistoryReuseSummary& h) {
  w.begin_object();
  w.key("status");
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, HistoryReuseSummary::AnalysisRun>) {
          w.string("analysis_run");
          w.key("run_id");
          w.string(v.run_id);
          w.key("orders");
          w.uint(v.orders);
          w.key("rounds");
          w.uint(v.rounds);
        } else if constexpr (std::is_same_v<T, HistoryReuseSummary::Seeded>) {
          w.string("seeded");
          w.key("fills");
          w.uint(v.fills);
          w.key("coverage_intervals");
          w.uint(v.coverage_intervals);
        } else if constexpr (std::is_same_v<T, HistoryReuseSummary::SourceEmpty>) {
          w.string("source_empty");
        } else if constexpr (std::is_same_v<T, HistoryReuseSummary::DestinationNotEmpty>) {
          w.string("destination_not_empty");
        } else {
          w.string("failed");
        }
      },
      h.value);
  w.end_object();
}

void write_import(Writer& w, const LastImportSummary& i) {
  w.begin_object();
  w.key("import_operation_id");
  w.string(i.import_operation_id);
  w.key("address");
  w.string(i.address);
  opt_text(w, "note", i.note);
  w.key("imported_at_ms");
  w.uint(i.imported_at_ms);
  w.key("imported");
  w.boolean(i.imported);
  w.key("linked_overview_count");
  w.uint(i.linked_overview_count);
  opt_text(w, "detail", i.detail);
  w.key("history_refetch_avoided");
  w.boolean(i.history_refetch_avoided);
  w.key("analysis_summary_reused");
  w.boolean(i.analysis_summary_reused);
  if (i.analysis_reuse_proof) proof(w, *i.analysis_reuse_proof);
  w.key("history_reuse");
  if (i.history_reuse)
    write_reuse(w, *i.history_reuse);
  else
    w.null();
  w.end_object();
}

}  // namespace

std::string serialize_context(const SmartMoneyContextEnvelope& doc) {
  std::string out;
  Writer w(out, json_io::Style::Pretty);
  w.begin_object();
  w.key("schema_version");
  w.uint(doc.schema_version);
  w.key("local_only");
  w.boolean(doc.local_only);
  w.key("text_is_untrusted");
  w.boolean(doc.text_is_untrusted);
  w.key("updated_at_ms");
  w.uint(doc.updated_at_ms);
  w.key("discovery");
  if (doc.discovery)
    write_discovery(w, *doc.discovery);
  else
    w.null();
  w.key("last_import");
  if (doc.last_import)
    write_import(w, *doc.last_import);
  else
    w.null();
  w.key("overview");
  w.begin_object();
  w.key("current");
  if (doc.overview.current)
    write_overview(w, *doc.overview.current);
  else
    w.null();
  w.key("recent");
  w.begin_array();
  for (const auto& o : doc.overview.recent) write_overview(w, o);
  w.end_array();
  w.end_object();
  w.end_object();
  return out;
}

// ---- validation ---------------------------------------------------------------------------

namespace {

// At most `bound` characters and no control character.
bool text_ok(std::string_view s, std::size_t bound) {
  return unicode_text::char_count(s) <= bound && !unicode_text::has_control(s);
}
bool opt_text_ok(const std::optional<std::string>& s, std::size_t bound) { return !s || text_ok(*s, bound); }
bool finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }
bool proof_ok(const std::optional<AnalysisReuseProof>& p) { return !p || opt_text_ok(p->import_operation_id, 128); }
bool texts_ok(const std::vector<std::string>& v, std::size_t count, std::size_t bound) {
  if (v.size() > count) return false;
  for (const auto& s : v)
    if (!text_ok(s, bound)) return false;
  return true;
}

bool candidate_ok(const DiscoveryCandidateSummary& c) {
  if (!text_ok(c.address, 128) || !opt_text_ok(c.display_name, 80) || !texts_ok(c.rejected_reasons, 4, 160))
    return false;
  for (const auto* v : {&c.score, &c.account_value_usd, &c.month_pnl_usd, &c.month_roi, &c.analyzed_net_pnl_usd,
                        &c.win_rate, &c.wilson_lower_bound, &c.profit_factor, &c.rounds_le_1m_ratio,
                        &c.observable_round_ratio, &c.holding_duration_quality_score})
    if (!finite(*v)) return false;
  return true;
}

bool import_ok(const LastImportSummary& i) {
  if (i.import_operation_id.empty() || !text_ok(i.import_operation_id, 128)) return false;
  if (!text_ok(i.address, 128) || !opt_text_ok(i.note, 120) || !opt_text_ok(i.detail, 160)) return false;
  if (i.history_reuse)
    if (auto* run = std::get_if<HistoryReuseSummary::AnalysisRun>(&i.history_reuse->value);
        run && !text_ok(run->run_id, 512))
      return false;
  return proof_ok(i.analysis_reuse_proof);
}

bool overview_ok(const OverviewSummary& o) {
  return text_ok(o.address, 128) && opt_text_ok(o.note, 120) && opt_text_ok(o.analysis_run_id, 512) &&
         opt_text_ok(o.import_operation_id, 128) && opt_text_ok(o.analysis_input_checksum, 256) &&
         proof_ok(o.analysis_reuse_proof) && texts_ok(o.strategy.top_markets, 5, 48) && texts_ok(o.warnings, 5, 160) &&
         overview_numbers_are_finite(o);
}

}  // namespace

bool overview_numbers_are_finite(const OverviewSummary& o) {
  return finite(o.net_pnl_usd) && finite(o.unrealized_pnl_usd) && finite(o.total_pnl_usd) && finite(o.volume_usd) &&
         finite(o.win_rate) && finite(o.profit_factor);
}

std::expected<void, std::string> validate_context(const SmartMoneyContextEnvelope& doc) {
  if (doc.schema_version != kContextSchemaVersion)
    return std::unexpected("unsupported smart money context schema " + std::to_string(doc.schema_version) +
                           "; expected " + std::to_string(kContextSchemaVersion));
  if (!doc.local_only) return std::unexpected(std::string("smart money context must remain local_only"));
  if (!doc.text_is_untrusted)
    return std::unexpected(std::string("smart money context text must remain marked untrusted"));
  if (doc.overview.recent.size() > kRecentLimit)
    return std::unexpected(std::string("smart money context recent overview limit exceeded"));
  if (doc.discovery) {
    if (doc.discovery->top_candidates.size() > kCandidateLimit)
      return std::unexpected(std::string("smart money context discovery candidate limit exceeded"));
    for (const auto& c : doc.discovery->top_candidates)
      if (!candidate_ok(c))
        return std::unexpected(std::string("smart money context contains an invalid or oversized discovery field"));
  }
  if (doc.last_import && !import_ok(*doc.last_import))
    return std::unexpected(std::string("smart money context contains an oversized import field"));
  bool overview_bad = doc.overview.current && !overview_ok(*doc.overview.current);
  for (const auto& o : doc.overview.recent) overview_bad = overview_bad || !overview_ok(o);
  if (overview_bad)
    return std::unexpected(std::string("smart money context contains an invalid or oversized overview field"));
  return {};
}

// ---- the file -----------------------------------------------------------------------------

fs::path context_path() { return config::config_dir() / "smart_money" / "smart_money_context.json"; }

std::expected<SmartMoneyContextEnvelope, std::string> load_context_at(const fs::path& path) {
  const std::string shown = path.string();
  struct stat st {};
  // Only a file that is not there reads as the default document: one that cannot be inspected
  // (a link loop, no permission) is an error, never an empty history.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return SmartMoneyContextEnvelope{};
    return std::unexpected("inspect smart money context " + shown + ": " + std::generic_category().message(errno));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kContextMaxBytes)
    return std::unexpected("smart money context exceeds " + std::to_string(kContextMaxBytes) +
                           " bytes; preserve it before recovery (" + shown + ")");
  // Never more than the limit is read, whatever the file grew to since its size was read.
  auto bytes = file_io::read_file(path, kContextMaxBytes);
  if (!bytes) {
    if (bytes.error().kind == file_io::ReadError::Kind::TooLarge)
      return std::unexpected("smart money context exceeds " + std::to_string(kContextMaxBytes) +
                             " bytes; preserve it before recovery (" + shown + ")");
    return std::unexpected("read smart money context " + shown + ": " + bytes.error().message());
  }
  auto doc = json_io::from_text<SmartMoneyContextEnvelope>(*bytes);
  if (!doc)
    return std::unexpected("smart money context is damaged; preserve it before recovery (" + shown +
                           "): " + doc.error().to_string());
  if (auto ok = validate_context(*doc); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*doc);
}

std::expected<void, std::string> write_context_at(const fs::path& path, const SmartMoneyContextEnvelope& doc) {
  if (auto ok = validate_context(doc); !ok) return ok;
  const std::string bytes = serialize_context(doc);
  if (bytes.size() > kContextMaxBytes)
    return std::unexpected("smart money context exceeds " + std::to_string(kContextMaxBytes) +
                           " bytes after serialization");
  // Created owner-only: the temporary file is made 0600 and renamed into place, so the
  // document is never readable by others, not even for a moment. The mode is never changed
  // by path afterwards: a path can be swapped for a link between the rename and a chmod.
  file_io::ReplaceOptions options;
  options.mode = 0600;
  if (auto written = file_io::atomic_write(path, bytes, options); !written)
    return std::unexpected("write smart money context " + path.string() + ": " + written.error());
  return {};
}

// ---- the lock -----------------------------------------------------------------------------

namespace detail {

ContextLock& context_lock() {
  static ContextLock lock;
  return lock;
}

void poison_lock_for_tests() { context_lock().poisoned.store(true); }
void reset_lock_for_tests() { context_lock().poisoned.store(false); }

}  // namespace detail

}  // namespace quillmarch::smart_money::context
