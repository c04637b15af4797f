// The document's records: reading with the file's rules, validation, writing and the lock.
#include <quillmarch/smart_money/context.hpp>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include <file_io/file_io.hpp>
#include <file_io/read.hpp>
#include <json_io/record_io.hpp>
#include <quillmarch/config.hpp>
#include <unicode_text/unicode_text.hpp>

#include "lock.hpp"

namespace quillmarch::smart_money::context {

namespace fs = std::filesystem;
using json_io::Presence;
using json_io::Reader;

// ---- enumerations -------------------------------------------------------------------------

namespace {
// A tempo's numeric value is its index here, both for to_text and for read_json below. The names
// must therefore keep the order of the enumerators, and a new tempo needs its name at the matching
// position. Index 4, for example, is written as "swing", and reading "swing" gives back value 4.
// Changing a spelling makes documents already on disk unreadable.
constexpr json_io::UnitName kTempoNames[] = {{"unknown"},  {"ultra_fast"}, {"scalping"},
                                             {"intraday"}, {"swing"},      {"position"}};
// The same pairing by position as for the tempos: entry 0 is the name of the origin whose value is
// 0.
constexpr json_io::UnitName kOriginNames[] = {
    {"discovery_cache"}, {"personal_local"}, {"server_analysis"}, {"unknown"}};
}  // namespace

// The index is not checked, so the value must be one of the six named tempos. A number cast from
// elsewhere without a check would read past the end of the table.
std::string_view to_text(TradingTempo tempo) { return kTempoNames[static_cast<std::size_t>(tempo)].name; }
std::string_view to_text(OverviewOrigin origin) { return kOriginNames[static_cast<std::size_t>(origin)].name; }

// Looks the text up in the table and turns the position found into the enumerator. On failure `v`
// keeps the value it had, because it is assigned after the lookup has succeeded.
bool read_json(Reader& r, TradingTempo& v) {
  std::size_t i = 0;
  if (!json_io::read_unit_variant(r, kTempoNames, i)) return false;
  v = static_cast<TradingTempo>(i);
  return true;
}
// Works as the tempo reader does, against the origin names; `v` stays untouched when the lookup
// fails.
bool read_json(Reader& r, OverviewOrigin& v) {
  std::size_t i = 0;
  if (!json_io::read_unit_variant(r, kOriginNames, i)) return false;
  v = static_cast<OverviewOrigin>(i);
  return true;
}

// Writes the table's name and not the number, so the text on disk is the very one read_json looks
// up.
void write_json(json_io::Writer& w, TradingTempo v) { w.string(to_text(v)); }
void write_json(json_io::Writer& w, OverviewOrigin v) { w.string(to_text(v)); }

// ---- records ------------------------------------------------------------------------------
// The document is read and written from these tables, in this key order: an optional member
// without a value is written as null, except the analysis identity and proof of an overview and
// the proof of an import, which are left out.

JSON_IO_RECORD_IO(StrategySummary);
JSON_IO_RECORD_IO(OverviewSummary);
JSON_IO_RECORD_IO(OverviewContext);
JSON_IO_RECORD_IO(DiscoveryCandidateSummary);
JSON_IO_RECORD_IO(DiscoverySummary);
JSON_IO_RECORD_IO(LastImportSummary);
JSON_IO_RECORD_IO(SmartMoneyContextEnvelope);
// Declared by hand because the table of LastImportSummary refers to this writer, while its body
// comes later, under "writing". The matching reader needs no such line, since it is defined before
// that table.
void write_json(json_io::Writer& w, const HistoryReuseSummary& h);
JSON_IO_RECORD_IO(ReuseAnalysisRun);
JSON_IO_RECORD_IO(ReuseSeeded);

namespace {
// Consumes a value without storing it, which is why the target pointer is ignored. Listing a key
// with this reader lets a strict record accept the key although no member holds it:
// "direction_bias" in a strategy, and "status" in the variants with data, where the tag has
// already served to choose the variant.
bool skip_value(Reader& r, void*) { return r.skip(); }
}  // namespace

// Older documents carried a direction bias in the strategy; it is read and dropped.
JSON_IO_DEFINE_STRICT_RECORD_IO(StrategySummary, "CompatibleStrategySummary",
                                JSON_IO_IO_FIELD(StrategySummary, tempo, Required),
                                JSON_IO_IO_FIELD(StrategySummary, median_closed_holding_ms, Default),
                                JSON_IO_IO_FIELD(StrategySummary, top_markets, Required),
                                JSON_IO_IO_READ_ONLY_ENTRY(::json_io::Field{"direction_bias", Presence::Default,
                                                                            &skip_value}))

JSON_IO_DEFINE_STRICT_RECORD_IO(
    OverviewSummary, "OverviewSummary", JSON_IO_IO_FIELD(OverviewSummary, address, Required),
    JSON_IO_IO_FIELD(OverviewSummary, note, Default), JSON_IO_IO_FIELD(OverviewSummary, observed_at_ms, Required),
    JSON_IO_IO_FIELD(OverviewSummary, origin, Required),
    JSON_IO_IO_FIELD_OMIT_NONE(OverviewSummary, analysis_run_id, Default),
    JSON_IO_IO_FIELD_OMIT_NONE(OverviewSummary, import_operation_id, Default),
    JSON_IO_IO_FIELD_OMIT_NONE(OverviewSummary, analysis_generated_at_ms, Default),
    JSON_IO_IO_FIELD_OMIT_NONE(OverviewSummary, analysis_cutoff_ms, Default),
    JSON_IO_IO_FIELD_OMIT_NONE(OverviewSummary, analysis_input_checksum, Default),
    JSON_IO_IO_FIELD(OverviewSummary, analysis_summary_reused, Default),
    JSON_IO_IO_FIELD_OMIT_NONE(OverviewSummary, analysis_reuse_proof, Default),
    JSON_IO_IO_FIELD(OverviewSummary, data_from_ms, Default),
    JSON_IO_IO_FIELD(OverviewSummary, data_through_ms, Default),
    JSON_IO_IO_FIELD(OverviewSummary, coin_count, Required), JSON_IO_IO_FIELD(OverviewSummary, order_count, Required),
    JSON_IO_IO_FIELD(OverviewSummary, round_count, Required),
    JSON_IO_IO_FIELD(OverviewSummary, open_position_count, Required),
    JSON_IO_IO_FIELD(OverviewSummary, open_order_count, Required),
    JSON_IO_IO_FIELD(OverviewSummary, active_days, Required), JSON_IO_IO_FIELD(OverviewSummary, net_pnl_usd, Default),
    JSON_IO_IO_FIELD(OverviewSummary, unrealized_pnl_usd, Default),
    JSON_IO_IO_FIELD(OverviewSummary, total_pnl_usd, Default), JSON_IO_IO_FIELD(OverviewSummary, volume_usd, Default),
    JSON_IO_IO_FIELD(OverviewSummary, win_rate, Default), JSON_IO_IO_FIELD(OverviewSummary, profit_factor, Default),
    JSON_IO_IO_FIELD(OverviewSummary, warning_count, Required), JSON_IO_IO_FIELD(OverviewSummary, warnings, Required),
    JSON_IO_IO_FIELD(OverviewSummary, history_loading_more, Required),
    JSON_IO_IO_FIELD(OverviewSummary, strategy, Required))

JSON_IO_DEFINE_STRICT_RECORD_IO(OverviewContext, "OverviewContext", JSON_IO_IO_FIELD(OverviewContext, current, Default),
                                JSON_IO_IO_FIELD(OverviewContext, recent, Required))

// The two ratios are also read under their older names and written under the new ones.
JSON_IO_DEFINE_STRICT_RECORD_IO(
    DiscoveryCandidateSummary, "DiscoveryCandidateSummary",
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, report_rank, Required),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, address, Required),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, display_name, Default),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, qualified, Required),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, rejected_reasons, Required),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, score, Default),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, account_value_usd, Default),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, month_pnl_usd, Default),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, month_roi, Default),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, analyzed_net_pnl_usd, Default),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, fill_count, Required),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, order_count, Required),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, closed_rounds, Required),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, active_days, Required),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, win_rate, Default),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, wilson_lower_bound, Default),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, profit_factor, Default),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, holding_duration_rounds, Required),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, median_holding_ms, Default),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, rounds_le_1m_ratio, Default),
    JSON_IO_IO_ENTRY(DiscoveryCandidateSummary, observable_round_ratio,
                     JSON_IO_FIELD_ALIAS(DiscoveryCandidateSummary, observable_round_ratio, "observable_round_ratio",
                                         "copyable_round_ratio", Default)),
    JSON_IO_IO_ENTRY(DiscoveryCandidateSummary, holding_duration_quality_score,
                     JSON_IO_FIELD_ALIAS(DiscoveryCandidateSummary, holding_duration_quality_score,
                                         "holding_duration_quality_score", "copyability_score", Default)),
    JSON_IO_IO_FIELD(DiscoveryCandidateSummary, history_truncated, Required))

JSON_IO_DEFINE_STRICT_RECORD_IO(DiscoverySummary, "DiscoverySummary",
                                JSON_IO_IO_FIELD(DiscoverySummary, generated_at_ms, Required),
                                JSON_IO_IO_FIELD(DiscoverySummary, leaderboard_candidates, Required),
                                JSON_IO_IO_FIELD(DiscoverySummary, analyzed_candidates, Required),
                                JSON_IO_IO_FIELD(DiscoverySummary, qualified_count, Required),
                                JSON_IO_IO_FIELD(DiscoverySummary, rejected_count, Required),
                                JSON_IO_IO_FIELD(DiscoverySummary, history_truncated_count, Required),
                                JSON_IO_IO_FIELD(DiscoverySummary, sample_from_ms, Default),
                                JSON_IO_IO_FIELD(DiscoverySummary, sample_through_ms, Default),
                                JSON_IO_IO_FIELD(DiscoverySummary, top_candidates, Required))

// The tag "status" is looked for anywhere (and written by the union's writer); the two
// variants with data refuse other keys.
JSON_IO_DEFINE_STRICT_RECORD_IO(ReuseAnalysisRun, "AnalysisRun",
                                JSON_IO_IO_READ_ONLY_ENTRY(::json_io::Field{"status", Presence::Default, &skip_value}),
                                JSON_IO_IO_FIELD(ReuseAnalysisRun, run_id, Required),
                                JSON_IO_IO_FIELD(ReuseAnalysisRun, orders, Required),
                                JSON_IO_IO_FIELD(ReuseAnalysisRun, rounds, Required))
JSON_IO_DEFINE_STRICT_RECORD_IO(ReuseSeeded, "Seeded",
                                JSON_IO_IO_READ_ONLY_ENTRY(::json_io::Field{"status", Presence::Default, &skip_value}),
                                JSON_IO_IO_FIELD(ReuseSeeded, fills, Required),
                                JSON_IO_IO_FIELD(ReuseSeeded, coverage_intervals, Required))

namespace {
// Makes T the active alternative first and then reads the members straight into it. The pointer
// must be the HistoryReuseSummary that read_json passes to the union reader. If a member fails to
// parse, the alternative stays active and partly filled, so a caller has to drop the whole value
// on failure.
template <class T>
bool emplace_record(Reader& r, void* p) {
  return read_json(r, static_cast<HistoryReuseSummary*>(p)->value.emplace<T>());
}
// For alternatives without data: activates T and steps over the value. Other keys beside the tag
// are therefore tolerated here, unlike in the two variants that read a record.
template <class T>
bool emplace_unit(Reader& r, void* p) {
  static_cast<HistoryReuseSummary*>(p)->value.emplace<T>();
  return r.skip();
}
// This table serves both directions. The reader finds an entry by its tag, and write_json picks
// one by the variant's index(), so the entries must stand in the order of the alternatives of
// HistoryReuseSummary::value. Entry 1 is "seeded": if another alternative moved to index 1, it
// would be written under that tag and read back as something else.
constexpr json_io::Variant kReuseVariants[] = {
    {"analysis_run", {}, &emplace_record<HistoryReuseSummary::AnalysisRun>},
    {"seeded", {}, &emplace_record<HistoryReuseSummary::Seeded>},
    {"source_empty", {}, &emplace_unit<HistoryReuseSummary::SourceEmpty>},
    {"destination_not_empty", {}, &emplace_unit<HistoryReuseSummary::DestinationNotEmpty>},
    {"failed", {}, &emplace_unit<HistoryReuseSummary::Failed>}};
}  // namespace

// Reads the "status" tag and hands `v`, as an untyped pointer, to the function of the matching
// entry. The two emplace helpers cast that pointer back, so it has to be the address of the
// HistoryReuseSummary itself.
bool read_json(Reader& r, HistoryReuseSummary& v) {
  static constexpr json_io::TaggedUnion desc{"HistoryReuseSummary", "status", kReuseVariants};
  return json_io::read_internally_tagged(r, &v, desc);
}

// The operation id is not a required key, yet import_ok refuses an empty one. A document whose id
// comes out empty thus gets through parsing and is turned down by validate_context instead.
JSON_IO_DEFINE_STRICT_RECORD_IO(LastImportSummary, "LastImportSummary",
                                JSON_IO_IO_FIELD(LastImportSummary, import_operation_id, Default),
                                JSON_IO_IO_FIELD(LastImportSummary, address, Required),
                                JSON_IO_IO_FIELD(LastImportSummary, note, Default),
                                JSON_IO_IO_FIELD(LastImportSummary, imported_at_ms, Required),
                                JSON_IO_IO_FIELD(LastImportSummary, imported, Required),
                                JSON_IO_IO_FIELD(LastImportSummary, linked_overview_count, Required),
                                JSON_IO_IO_FIELD(LastImportSummary, detail, Default),
                                JSON_IO_IO_FIELD(LastImportSummary, history_refetch_avoided, Required),
                                JSON_IO_IO_FIELD(LastImportSummary, analysis_summary_reused, Required),
                                JSON_IO_IO_FIELD_OMIT_NONE(LastImportSummary, analysis_reuse_proof, Default),
                                JSON_IO_IO_FIELD(LastImportSummary, history_reuse, Default))

JSON_IO_DEFINE_STRICT_RECORD_IO(SmartMoneyContextEnvelope, "SmartMoneyContextEnvelope",
                                JSON_IO_IO_FIELD(SmartMoneyContextEnvelope, schema_version, Required),
                                JSON_IO_IO_FIELD(SmartMoneyContextEnvelope, local_only, Required),
                                JSON_IO_IO_FIELD(SmartMoneyContextEnvelope, text_is_untrusted, Required),
                                JSON_IO_IO_FIELD(SmartMoneyContextEnvelope, updated_at_ms, Required),
                                JSON_IO_IO_FIELD(SmartMoneyContextEnvelope, discovery, Default),
                                JSON_IO_IO_FIELD(SmartMoneyContextEnvelope, last_import, Default),
                                JSON_IO_IO_FIELD(SmartMoneyContextEnvelope, overview, Required))

// ---- writing ------------------------------------------------------------------------------

// The tag first (from the reader's list of variants, in the variant's order), then the
// variant's members.
void write_json(json_io::Writer& w, const HistoryReuseSummary& h) {
  // index() selects the tag by position, which is the reason the table's order is fixed. A value
  // holding the third alternative has index 2 and is written as "source_empty".
  const std::string_view tag = kReuseVariants[h.value.index()].tag;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The alternatives with members pass themselves on, so that their record tables write
        // those members after the tag; the others write the tag alone. A new alternative with data
        // must be added to this condition, or its members would be silently left out.
        if constexpr (std::is_same_v<T, ReuseAnalysisRun> || std::is_same_v<T, ReuseSeeded>)
          json_io::write_variant(w, "status", tag, v);
        else
          json_io::write_variant(w, "status", tag, nullptr, {});
      },
      h.value);
}

// Turns the document into indented text without checking it. write_context_at validates before
// calling this, and print_context passes a document that load_context_at returned. No line end is
// added here; print_context appends its own.
std::string serialize_context(const SmartMoneyContextEnvelope& doc) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, doc);
  return out;
}

// ---- validation ---------------------------------------------------------------------------

namespace {

// At most `bound` characters and no control character.
bool text_ok(std::string_view s, std::size_t bound) {
  // The bound counts characters and not bytes, in step with the recording side, which shortens
  // text by code points. Counting bytes would refuse a name in a multi-byte script that had just
  // been cut to its permitted length.
  return unicode_text::char_count(s) <= bound && !unicode_text::has_control(s);
}
// An absent text passes, and so does one that is present but empty; just length and control
// characters are judged.
bool opt_text_ok(const std::optional<std::string>& s, std::size_t bound) { return !s || text_ok(*s, bound); }
// An absent number passes. Infinity and NaN do not, because JSON has no notation for them.
bool finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }
// The import id is the one member of a proof that is checked here.
bool proof_ok(const std::optional<AnalysisReuseProof>& p) { return !p || opt_text_ok(p->import_operation_id, 128); }
// Limits the number of entries as well as the length of each. An empty list passes.
bool texts_ok(const std::vector<std::string>& v, std::size_t count, std::size_t bound) {
  if (v.size() > count) return false;
  for (const auto& s : v)
    if (!text_ok(s, bound)) return false;
  return true;
}

// The bounds for texts are those discovery_summary cuts to: 128 for the address, 80 for the name,
// and four reasons of 160 characters. If a bound shrinks here and not there, a report with a
// longer text can no longer be recorded.
bool candidate_ok(const DiscoveryCandidateSummary& c) {
  if (!text_ok(c.address, 128) || !opt_text_ok(c.display_name, 80) || !texts_ok(c.rejected_reasons, 4, 160))
    return false;
  // Pointers let one loop cover the optional numbers without copying them. A new floating-point
  // member of the candidate has to be added to this list, or a non-finite value in it goes
  // unnoticed until it is written.
  for (const auto* v : {&c.score, &c.account_value_usd, &c.month_pnl_usd, &c.month_roi, &c.analyzed_net_pnl_usd,
                        &c.win_rate, &c.wilson_lower_bound, &c.profit_factor, &c.rounds_le_1m_ratio,
                        &c.observable_round_ratio, &c.holding_duration_quality_score})
    if (!finite(*v)) return false;
  return true;
}

bool import_ok(const LastImportSummary& i) {
  // The id is what later records compare to find this import again, both when linked overviews are
  // counted and when an analysis proves that it reused the import. An empty id could not tell one
  // import from another, so it is refused.
  if (i.import_operation_id.empty() || !text_ok(i.import_operation_id, 128)) return false;
  if (!text_ok(i.address, 128) || !opt_text_ok(i.note, 120) || !opt_text_ok(i.detail, 160)) return false;
  // Of the alternatives, the analysis run is the one with a text to check, its run id. get_if
  // gives null for the others, and they pass.
  if (i.history_reuse)
    if (auto* run = std::get_if<HistoryReuseSummary::AnalysisRun>(&i.history_reuse->value);
        run && !text_ok(run->run_id, 512))
      return false;
  return proof_ok(i.analysis_reuse_proof);
}

// Checks texts, lists and floating-point numbers; counts and timestamps are taken as they are. The
// bounds repeat those of overview_summary, with one difference: the run id is copied there without
// being cut, so an id of more than 512 characters makes the write fail here and is not shortened.
bool overview_ok(const OverviewSummary& o) {
  return text_ok(o.address, 128) && opt_text_ok(o.note, 120) && opt_text_ok(o.analysis_run_id, 512) &&
         opt_text_ok(o.import_operation_id, 128) && opt_text_ok(o.analysis_input_checksum, 256) &&
         proof_ok(o.analysis_reuse_proof) && texts_ok(o.strategy.top_markets, 5, 48) && texts_ok(o.warnings, 5, 160) &&
         overview_numbers_are_finite(o);
}

}  // namespace

// Stands outside the unnamed namespace and so can be called from other files, as well as by
// overview_ok above. A number that is absent counts as finite, so an overview without any figures
// passes.
bool overview_numbers_are_finite(const OverviewSummary& o) {
  return finite(o.net_pnl_usd) && finite(o.unrealized_pnl_usd) && finite(o.total_pnl_usd) && finite(o.volume_usd) &&
         finite(o.win_rate) && finite(o.profit_factor);
}

// Applies the same rules after a load and before a write, so that what is written can be loaded
// again. The first broken rule ends the check and gives the message. The version is tested first
// because the limits that follow belong to this version of the document.
std::expected<void, std::string> validate_context(const SmartMoneyContextEnvelope& doc) {
  if (doc.schema_version != kContextSchemaVersion)
    return std::unexpected("unsupported smart money context schema " + std::to_string(doc.schema_version) +
                           "; expected " + std::to_string(kContextSchemaVersion));
  // Both markers must be true. They are fixed statements about the document and not settings: a
  // document with either one switched off is refused on reading and on writing.
  if (!doc.local_only) return std::unexpected(std::string("smart money context must remain local_only"));
  if (!doc.text_is_untrusted)
    return std::unexpected(std::string("smart money context text must remain marked untrusted"));
  // The limit concerns the earlier overviews alone; the current one is held separately and comes
  // on top. Exactly kRecentLimit entries are allowed.
  if (doc.overview.recent.size() > kRecentLimit)
    return std::unexpected(std::string("smart money context recent overview limit exceeded"));
  // A document without a discovery is valid. The size is checked before the entries, so an
  // overlong list is refused without looking at each candidate.
  if (doc.discovery) {
    if (doc.discovery->top_candidates.size() > kCandidateLimit)
      return std::unexpected(std::string("smart money context discovery candidate limit exceeded"));
    for (const auto& c : doc.discovery->top_candidates)
      if (!candidate_ok(c))
        return std::unexpected(std::string("smart money context contains an invalid or oversized discovery field"));
  }
  // The message speaks of an oversized field, but import_ok also fails on an empty operation id or
  // a control character.
  if (doc.last_import && !import_ok(*doc.last_import))
    return std::unexpected(std::string("smart money context contains an oversized import field"));
  // The current overview and the recent ones share a single message, so their results are gathered
  // in one flag. A missing current overview is not an error.
  bool overview_bad = doc.overview.current && !overview_ok(*doc.overview.current);
  // Once the flag is set, the short circuit skips the check for the remaining entries.
  for (const auto& o : doc.overview.recent) overview_bad = overview_bad || !overview_ok(o);
  if (overview_bad)
    return std::unexpected(std::string("smart money context contains an invalid or oversized overview field"));
  return {};
}

// ---- the file -----------------------------------------------------------------------------

fs::path context_path() { return config::config_dir() / "smart_money" / "smart_money_context.json"; }

// Goes from cheap to costly: inspect, compare the size, read with a limit, parse, validate. A
// failure at any step returns a message and leaves the file as it was. No lock is taken here;
// change_document and print_context call this from inside with_lock.
std::expected<SmartMoneyContextEnvelope, std::string> load_context_at(const fs::path& path) {
  const std::string shown = path.string();
  struct stat st {};
  // Only a file that is not there reads as the default document: one that cannot be inspected
  // (a link loop, no permission) is an error, never an empty history.
  if (::stat(path.c_str(), &st) != 0) {
    // This is how the first recording starts: it gets a default document, changes it and writes
    // it. The default is returned without validation, and write_context_at checks it before it
    // reaches the disk.
    if (errno == ENOENT) return SmartMoneyContextEnvelope{};
    return std::unexpected("inspect smart money context " + shown + ": " + std::generic_category().message(errno));
  }
  // Refuses an oversized file before any of it is read. A file of exactly kContextMaxBytes is
  // still accepted, as it is on the writing side.
  if (static_cast<std::uint64_t>(st.st_size) > kContextMaxBytes)
    return std::unexpected("smart money context exceeds " + std::to_string(kContextMaxBytes) +
                           " bytes; preserve it before recovery (" + shown + ")");
  // Never more than the limit is read, whatever the file grew to since its size was read.
  auto bytes = file_io::read_file(path, kContextMaxBytes);
  // The file can grow after its size was taken, so the reader may hit the limit even though the
  // check above passed. That case gets the same message as an oversized file; other read errors
  // name their own cause.
  if (!bytes) {
    if (bytes.error().kind == file_io::ReadError::Kind::TooLarge)
      return std::unexpected("smart money context exceeds " + std::to_string(kContextMaxBytes) +
                             " bytes; preserve it before recovery (" + shown + ")");
    return std::unexpected("read smart money context " + shown + ": " + bytes.error().message());
  }
  // Parsing is strict, so a key that the tables do not know also ends here as a damaged document,
  // along with broken JSON. Nothing is repaired or dropped, because a later write would make such
  // a loss permanent.
  auto doc = json_io::from_text<SmartMoneyContextEnvelope>(*bytes);
  if (!doc)
    return std::unexpected("smart money context is damaged; preserve it before recovery (" + shown +
                           "): " + doc.error().to_string());
  // Well-formed JSON can still break the document's rules, for example with too many recent
  // overviews. The validator's message is passed on unchanged, without the path.
  if (auto ok = validate_context(*doc); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*doc);
}

// Everything that can be refused is refused before the disk is touched, so an invalid or oversized
// document leaves the earlier file in place. Like the loader it takes no lock; change_document
// holds it around both.
std::expected<void, std::string> write_context_at(const fs::path& path, const SmartMoneyContextEnvelope& doc) {
  if (auto ok = validate_context(doc); !ok) return ok;
  const std::string bytes = serialize_context(doc);
  // The size is known only after serialization. Without this check a document could be saved that
  // load_context_at then refuses, and every later recording would fail, since each one starts with
  // a load.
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

// The lock is a local static, so it is created on first use, and C++ makes that creation safe when
// several threads arrive together. Every caller gets the same object, which is what makes the
// mutex and the flag shared.
ContextLock& context_lock() {
  static ContextLock lock;
  return lock;
}

// Sets the flag without taking the mutex, which works because the flag is atomic. From then on
// with_lock returns its error without running the operation.
void poison_lock_for_tests() { context_lock().poisoned.store(true); }
// Within these files this is the one place that clears the flag. Otherwise a broken lock stays
// broken for the life of the process.
void reset_lock_for_tests() { context_lock().poisoned.store(false); }

}  // namespace detail

}  // namespace quillmarch::smart_money::context
