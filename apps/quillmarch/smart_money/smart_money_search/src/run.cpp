/*
 * Converts an analysis run and its nested records to and from JSON. Enumerations travel as text:
 * reading looks the text up in an array and turns the index found into the value, and writing
 * indexes the same array, so the order of the names has to match the enumeration values. Records
 * are described by tables that tie a member to its key. The AnalysisRun table at the end ties the
 * parts together, and to_compact_json turns a whole run into one string through it.
 */
#include <array>

#include <json_io/record_io.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace quillmarch::smart_money_search::model {

namespace {

// Reads one of `texts` into the enumeration value of the same index.
template <class E, std::size_t N>
bool read_variant(json_io::Reader& r, E& v, const std::array<std::string_view, N>& texts) {
  // N is taken from the array passed in, so the search and the error message both follow the array
  // when a name is added. The enumeration's own values are not checked against it.
  std::string text;
  // A failed read is passed straight on; v is assigned only after a match, so it keeps its earlier
  // value on every failing path.
  if (!r.read_string(text, "variant identifier")) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) {
      // The match is exact, including case. With kProducerTexts, "server" is found at i = 1 and v
      // becomes the enumeration value 1, while "Server" runs through the loop and ends in the
      // error below.
      v = static_cast<E>(i);
      return true;
    }
  // Reached only when no name matched, so the list is not built for valid input.
  std::string expected;
  // The separator is put before each name but the first: two names give "`local_discovery`,
  // `server`", and a single one gives "`complete`" with no comma.
  for (std::size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(texts[i]) + "`";
  // The message quotes the rejected text and lists the accepted names in array order, in the same
  // wording as the tempo reader in model.cpp.
  return r.fail("unknown variant " + json_io::debug_quoted(text) + ", expected one of " + expected);
}

// With a single name, the only status that can be read or written is the one with value 0. A
// further status needs its text added at the matching index before it can be written.
constexpr std::array<std::string_view, 1> kStatusTexts = {"complete"};
// These texts are what appears in the JSON. Renaming one makes runs written with the old name fail
// to read, and swapping the two makes old text read as the other producer.
constexpr std::array<std::string_view, 2> kProducerTexts = {"local_discovery", "server"};
// Used for reading only. Index 0 is "unknown", so that text gives the enumeration value 0, and
// "balanced" gives 3.
constexpr std::array<std::string_view, 4> kBiasTexts = {"unknown", "long", "short", "balanced"};

}  // namespace

// These overloads only choose the array that belongs to the type. A mismatched array would still
// compile, because read_variant takes the enumeration and the array as independent template
// parameters.
bool read_json(json_io::Reader& r, AnalysisRunStatus& v) { return read_variant(r, v, kStatusTexts); }
bool read_json(json_io::Reader& r, AnalysisProducer& v) { return read_variant(r, v, kProducerTexts); }
// This type has a reader but no writer beside it, in keeping with direction_bias being a read-only
// field in the strategy facts table.
bool read_json(json_io::Reader& r, AnalysisDirectionBias& v) { return read_variant(r, v, kBiasTexts); }
// Indexing is unchecked, so v must be a value that has a text in the array. For the status that
// means 0, which is written as "complete".
void write_json(json_io::Writer& w, AnalysisRunStatus v) { w.string(kStatusTexts[static_cast<std::size_t>(v)]); }
// The reverse of the reader above: value 1 is written as "server", which reads back as 1.
void write_json(json_io::Writer& w, AnalysisProducer v) { w.string(kProducerTexts[static_cast<std::size_t>(v)]); }

// A run is read and written from these tables, in this key order: an optional member without a
// value is written as null; the strategy's direction facts of older runs are read, never written.
JSON_IO_RECORD_IO(AnalysisEngineVersions);
// Each type named in this group has its full table further down. A type that is renamed or removed
// has to change in both places.
JSON_IO_RECORD_IO(AnalysisSource);
JSON_IO_RECORD_IO(AnalysisCoinSummary);
JSON_IO_RECORD_IO(AnalysisAccountSummary);
JSON_IO_RECORD_IO(AnalysisRankingSnapshot);

// In this and the following tables the key is the member's own name, so renaming a member also
// renames its key, and JSON written before would no longer match. JSON_IO_IO_FIELD_KEY separates
// the two: in AnalysisRound the member long_ has the key "long", which cannot be a member name
// because it is a C++ keyword. Moving a line within a table changes the order of keys in the
// written text.
JSON_IO_DEFINE_RECORD_IO(AnalysisRoundStats, "AnalysisRoundStats", JSON_IO_IO_FIELD(AnalysisRoundStats, n, Default),
                         JSON_IO_IO_FIELD(AnalysisRoundStats, win_rate, Default),
                         JSON_IO_IO_FIELD(AnalysisRoundStats, gross_win, Default),
                         JSON_IO_IO_FIELD(AnalysisRoundStats, gross_loss, Default),
                         JSON_IO_IO_FIELD(AnalysisRoundStats, profit_factor, Default),
                         JSON_IO_IO_FIELD(AnalysisRoundStats, avg_duration_ms, Default),
                         JSON_IO_IO_FIELD(AnalysisRoundStats, duration_is_lower_bound, Default))

JSON_IO_DEFINE_RECORD_IO(AnalysisEngineVersions, "AnalysisEngineVersions",
                         JSON_IO_IO_FIELD(AnalysisEngineVersions, orders, Default),
                         JSON_IO_IO_FIELD(AnalysisEngineVersions, rounds, Default),
                         JSON_IO_IO_FIELD(AnalysisEngineVersions, metrics, Default),
                         JSON_IO_IO_FIELD(AnalysisEngineVersions, strategy_facts, Default))

JSON_IO_DEFINE_RECORD_IO(AnalysisCoverageInterval, "AnalysisCoverageInterval",
                         JSON_IO_IO_FIELD(AnalysisCoverageInterval, from_ms, Default),
                         JSON_IO_IO_FIELD(AnalysisCoverageInterval, through_ms, Default),
                         JSON_IO_IO_FIELD(AnalysisCoverageInterval, left_boundary_truncated, Default))

JSON_IO_DEFINE_RECORD_IO(AnalysisCoverageGap, "AnalysisCoverageGap",
                         JSON_IO_IO_FIELD(AnalysisCoverageGap, from_ms, Default),
                         JSON_IO_IO_FIELD(AnalysisCoverageGap, through_ms, Default),
                         JSON_IO_IO_FIELD(AnalysisCoverageGap, reason, Default))

JSON_IO_DEFINE_RECORD_IO(AnalysisSource, "AnalysisSource", JSON_IO_IO_FIELD(AnalysisSource, requested_from_ms, Default),
                         JSON_IO_IO_FIELD(AnalysisSource, requested_through_ms, Default),
                         JSON_IO_IO_FIELD(AnalysisSource, observed_from_ms, Default),
                         JSON_IO_IO_FIELD(AnalysisSource, observed_through_ms, Default),
                         JSON_IO_IO_FIELD(AnalysisSource, fill_count, Default),
                         JSON_IO_IO_FIELD(AnalysisSource, fill_tids, Default),
                         JSON_IO_IO_FIELD(AnalysisSource, fill_ids, Default),
                         JSON_IO_IO_FIELD(AnalysisSource, input_checksum, Default),
                         JSON_IO_IO_FIELD(AnalysisSource, coverage_intervals, Default),
                         JSON_IO_IO_FIELD(AnalysisSource, known_gaps, Default),
                         JSON_IO_IO_FIELD(AnalysisSource, history_truncated, Default))

JSON_IO_DEFINE_RECORD_IO(AnalysisOrder, "AnalysisOrder", JSON_IO_IO_FIELD(AnalysisOrder, time, Default),
                         JSON_IO_IO_FIELD(AnalysisOrder, coin, Default), JSON_IO_IO_FIELD(AnalysisOrder, oid, Default),
                         JSON_IO_IO_FIELD(AnalysisOrder, side, Default),
                         JSON_IO_IO_FIELD(AnalysisOrder, action, Default), JSON_IO_IO_FIELD(AnalysisOrder, px, Default),
                         JSON_IO_IO_FIELD(AnalysisOrder, sz, Default),
                         JSON_IO_IO_FIELD(AnalysisOrder, start_position, Default),
                         JSON_IO_IO_FIELD(AnalysisOrder, end_position, Default),
                         JSON_IO_IO_FIELD(AnalysisOrder, pnl, Default), JSON_IO_IO_FIELD(AnalysisOrder, fee, Default),
                         JSON_IO_IO_FIELD(AnalysisOrder, taker, Default),
                         JSON_IO_IO_FIELD(AnalysisOrder, maker, Default))

JSON_IO_DEFINE_RECORD_IO(
    AnalysisRound, "AnalysisRound", JSON_IO_IO_FIELD(AnalysisRound, coin, Default),
    JSON_IO_IO_FIELD(AnalysisRound, open, Default), JSON_IO_IO_FIELD_KEY(AnalysisRound, long_, "long", Default),
    JSON_IO_IO_FIELD(AnalysisRound, open_time, Default), JSON_IO_IO_FIELD(AnalysisRound, close_time, Default),
    JSON_IO_IO_FIELD(AnalysisRound, order_ids, Default), JSON_IO_IO_FIELD(AnalysisRound, entry, Default),
    JSON_IO_IO_FIELD(AnalysisRound, exit, Default), JSON_IO_IO_FIELD(AnalysisRound, qty, Default),
    JSON_IO_IO_FIELD(AnalysisRound, notional, Default), JSON_IO_IO_FIELD(AnalysisRound, pnl, Default),
    JSON_IO_IO_FIELD(AnalysisRound, fee, Default), JSON_IO_IO_FIELD(AnalysisRound, order_count, Default))

JSON_IO_DEFINE_RECORD_IO(AnalysisCoinSummary, "AnalysisCoinSummary",
                         JSON_IO_IO_FIELD(AnalysisCoinSummary, coin, Default),
                         JSON_IO_IO_FIELD(AnalysisCoinSummary, realized_pnl, Default),
                         JSON_IO_IO_FIELD(AnalysisCoinSummary, fee, Default),
                         JSON_IO_IO_FIELD(AnalysisCoinSummary, volume, Default),
                         JSON_IO_IO_FIELD(AnalysisCoinSummary, order_count, Default),
                         JSON_IO_IO_FIELD(AnalysisCoinSummary, round_stats, Default))

JSON_IO_DEFINE_RECORD_IO(AnalysisAccountSummary, "AnalysisAccountSummary",
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, first_time, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, last_time, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, coin_count, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, order_count, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, realized_pnl, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, total_fee, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, net_pnl, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, volume, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, active_days, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, round_count, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, win_rate, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, profit_factor, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, gross_win, Default),
                         JSON_IO_IO_FIELD(AnalysisAccountSummary, gross_loss, Default))

JSON_IO_DEFINE_RECORD_IO(AnalysisStrategyFacts, "AnalysisStrategyFacts",
                         JSON_IO_IO_FIELD(AnalysisStrategyFacts, tempo, Default),
                         JSON_IO_IO_FIELD(AnalysisStrategyFacts, median_closed_holding_ms, Default),
                         JSON_IO_IO_FIELD(AnalysisStrategyFacts, top_markets, Default),
                         JSON_IO_IO_FIELD(AnalysisStrategyFacts, taker_ratio, Default),
                         JSON_IO_IO_FIELD_READ_ONLY(AnalysisStrategyFacts, direction_bias, Default),
                         JSON_IO_IO_FIELD_READ_ONLY(AnalysisStrategyFacts, long_closed_rounds, Default),
                         JSON_IO_IO_FIELD_READ_ONLY(AnalysisStrategyFacts, short_closed_rounds, Default))

JSON_IO_DEFINE_RECORD_IO(AnalysisRankingSnapshot, "AnalysisRankingSnapshot",
                         JSON_IO_IO_FIELD(AnalysisRankingSnapshot, score, Default),
                         JSON_IO_IO_FIELD(AnalysisRankingSnapshot, qualified, Default),
                         JSON_IO_IO_FIELD(AnalysisRankingSnapshot, rejected_reasons, Default))

JSON_IO_DEFINE_RECORD_IO(
    AnalysisRun, "AnalysisRun", JSON_IO_IO_FIELD(AnalysisRun, schema_version, Default),
    JSON_IO_IO_FIELD(AnalysisRun, engine_version, Default), JSON_IO_IO_FIELD(AnalysisRun, engines, Default),
    JSON_IO_IO_FIELD(AnalysisRun, run_id, Default), JSON_IO_IO_FIELD(AnalysisRun, address, Default),
    JSON_IO_IO_FIELD(AnalysisRun, address_name, Default), JSON_IO_IO_FIELD(AnalysisRun, generated_at_ms, Default),
    JSON_IO_IO_FIELD(AnalysisRun, status, Default), JSON_IO_IO_FIELD(AnalysisRun, producer, Default),
    JSON_IO_IO_FIELD(AnalysisRun, source, Default), JSON_IO_IO_FIELD(AnalysisRun, orders_by_coin, Default),
    JSON_IO_IO_FIELD(AnalysisRun, rounds, Default), JSON_IO_IO_FIELD(AnalysisRun, metrics, Default),
    JSON_IO_IO_FIELD(AnalysisRun, account_summary, Default), JSON_IO_IO_FIELD(AnalysisRun, coin_summaries, Default),
    JSON_IO_IO_FIELD(AnalysisRun, strategy_facts, Default), JSON_IO_IO_FIELD(AnalysisRun, ranking, Default))

std::string to_compact_json(const AnalysisRun& run) {
  // Starts empty and receives the whole run through the writer, so the returned string holds
  // nothing but this run.
  std::string out;
  json_io::Writer w(out);
  // Follows the AnalysisRun table from schema_version to ranking. The read-only strategy facts are
  // left out, so a run read from older text that has direction_bias, long_closed_rounds or
  // short_closed_rounds comes out without them. The output is therefore not always the text the
  // run was read from, which matters if the two are compared or hashed.
  write_json(w, run);
  return out;
}

}  // namespace quillmarch::smart_money_search::model
