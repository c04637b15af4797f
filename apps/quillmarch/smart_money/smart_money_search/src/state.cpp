/*
 * Saves and loads the persistent search state and the ranking report as JSON text. The record
 * tables map struct fields to keys. A save first refuses values that could not be read back,
 * renders pretty JSON and hands it to save_text, which replaces the target through a temporary
 * file. Loading runs the other way: a size-limited read, a parse, a version check, then the
 * clearing of fields kept for older files. The state carries a version that must equal
 * kStateVersion on save and on load; the ranking report has none.
 */
#include <cmath>
#include <system_error>

#include <file_io/file_io.hpp>
#include <json_io/record_io.hpp>
#include <quillmarch/layout_prefs.hpp>
#include <quillmarch/smart_money_search/state.hpp>

namespace quillmarch::smart_money_search::model {

namespace fs = std::filesystem;

// The state and rankings files are read and written from these tables, in this key order.
JSON_IO_RECORD_IO(AddressCursor);
JSON_IO_DEFINE_RECORD_IO(AddressCursor, "AddressCursor", JSON_IO_IO_FIELD(AddressCursor, initialized, Default),
                         JSON_IO_IO_FIELD(AddressCursor, last_fill_time_ms, Default),
                         JSON_IO_IO_FIELD(AddressCursor, recent_tids, Default),
                         JSON_IO_IO_FIELD(AddressCursor, recent_fill_ids, Default))

JSON_IO_DEFINE_RECORD(TradeSignal, "TradeSignal", JSON_IO_FIELD(TradeSignal, address, Default),
                      JSON_IO_FIELD(TradeSignal, address_name, Default), JSON_IO_FIELD(TradeSignal, coin, Default),
                      JSON_IO_FIELD(TradeSignal, oid, Default), JSON_IO_FIELD(TradeSignal, side, Default),
                      JSON_IO_FIELD(TradeSignal, action, Default), JSON_IO_FIELD(TradeSignal, time_ms, Default),
                      JSON_IO_FIELD(TradeSignal, price, Default), JSON_IO_FIELD(TradeSignal, size, Default),
                      JSON_IO_FIELD(TradeSignal, notional, Default))

JSON_IO_DEFINE_RECORD(ConsensusCheckpoint, "ConsensusCheckpoint",
                      JSON_IO_FIELD(ConsensusCheckpoint, sent_at_ms, Default),
                      JSON_IO_FIELD(ConsensusCheckpoint, signature, Default))

// A run id of none is written as null.
JSON_IO_DEFINE_RECORD_IO(
    RankedAddress, "RankedAddress", JSON_IO_IO_FIELD(RankedAddress, address, Default),
    JSON_IO_IO_FIELD(RankedAddress, display_name, Default), JSON_IO_IO_FIELD(RankedAddress, account_value, Default),
    JSON_IO_IO_FIELD(RankedAddress, month_pnl, Default), JSON_IO_IO_FIELD(RankedAddress, month_roi, Default),
    JSON_IO_IO_FIELD(RankedAddress, all_time_pnl, Default), JSON_IO_IO_FIELD(RankedAddress, all_time_roi, Default),
    JSON_IO_IO_FIELD(RankedAddress, metrics, Default), JSON_IO_IO_FIELD(RankedAddress, score, Default),
    JSON_IO_IO_FIELD(RankedAddress, qualified, Default), JSON_IO_IO_FIELD(RankedAddress, rejected_reasons, Default),
    JSON_IO_IO_FIELD(RankedAddress, evaluated_at_ms, Default),
    JSON_IO_IO_FIELD(RankedAddress, analysis_run_id, Default),
    JSON_IO_IO_FIELD(RankedAddress, analysis_schema_version, Default),
    JSON_IO_IO_FIELD(RankedAddress, analysis_engine_version, Default))

JSON_IO_RECORD_IO(RankingReport);
JSON_IO_DEFINE_RECORD_IO(RankingReport, "RankingReport", JSON_IO_IO_FIELD(RankingReport, generated_at_ms, Default),
                         JSON_IO_IO_FIELD(RankingReport, leaderboard_total, Default),
                         JSON_IO_IO_FIELD(RankingReport, eligible_candidates, Default),
                         JSON_IO_IO_FIELD(RankingReport, candidate_pool_size, Default),
                         JSON_IO_IO_FIELD(RankingReport, pool_coverage_count, Default),
                         JSON_IO_IO_FIELD(RankingReport, analysis_batch_size, Default),
                         JSON_IO_IO_FIELD(RankingReport, leaderboard_candidates, Default),
                         JSON_IO_IO_FIELD(RankingReport, qualified_count, Default),
                         JSON_IO_IO_FIELD(RankingReport, addresses, Default))

// The signals and checkpoints of older files are read, then dropped: never written.
JSON_IO_RECORD_IO(PersistentState);
// version is the one Required key here: the state's meaning depends on it, so it is not filled in
// by default as the others are.
JSON_IO_DEFINE_STRICT_RECORD_IO(PersistentState, "PersistentState",
                                JSON_IO_IO_FIELD(PersistentState, version, Required),
                                JSON_IO_IO_FIELD(PersistentState, last_search_at_ms, Default),
                                JSON_IO_IO_FIELD(PersistentState, discovered, Default),
                                JSON_IO_IO_FIELD(PersistentState, cursors, Default),
                                JSON_IO_IO_FIELD_READ_ONLY(PersistentState, recent_signals, Default),
                                JSON_IO_IO_FIELD_READ_ONLY(PersistentState, consensus_checkpoints, Default))

namespace {

// Shared by save and load. The text says the existing file was kept, which holds because both
// callers return before writing anything.
std::string version_message(std::uint32_t version) {
  return "不支持的状态版本 " + std::to_string(version) + "，当前仅支持版本 " + std::to_string(kStateVersion) +
         "；已保留原状态文件";
}

// Creates the folder, then replaces the file through its fixed temporary name: created fresh
// (never through a link), written, synced, renamed over the target, the folder synced.
Result<void> save_text(const fs::path& path, const std::string& text) {
  // A bare file name such as "state.json" has an empty parent path, so there is no folder to
  // create.
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    // A folder that already exists is no error: create_directories then leaves ec clear.
    if (ec) return fail("创建数据目录失败: " + parent.string(), ec.message());
  }
  const fs::path tmp = temporary_path(path);
  file_io::ReplaceOptions options;
  // Just the file name is passed on, for a temporary file beside the target; a rename replaces a
  // file in one step only within one filesystem.
  options.temp_name = tmp.filename().string();
  auto written = file_io::replace_file(path, text, options);
  if (!written) {
    // The failed step decides which path the message names: the target when the rename failed, the
    // temporary file for any other step.
    if (written.error().step == "rename") return fail("替换文件失败: " + path.string(), written.error().message());
    return fail("写临时文件失败: " + tmp.string(), written.error().message());
  }
  return {};
}

// JSON has no NaN or infinity. Such a number would be written as null, which does not read back as
// a number, so the save is refused before the old file is touched.
std::unexpected<Error> not_serializable() {
  return fail("序列化 JSON 失败", "非有限数值写成 null 后无法再读取 (a non-finite number cannot be written)");
}

}  // namespace

// Swaps the last extension: "data/state.json" gives "data/state.json.tmp", and "state" without an
// extension gives "state.json.tmp". Targets in one folder that differ only in their extension
// share a temporary name.
fs::path temporary_path(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

// Checks the address's own doubles, then its metrics through the overload for that type. A new
// floating-point field of RankedAddress has to join this list, or a NaN in it would reach the file
// as null.
bool all_finite(const RankedAddress& a) {
  for (double v : {a.account_value, a.month_pnl, a.month_roi, a.all_time_pnl, a.all_time_roi, a.score})
    if (!std::isfinite(v)) return false;
  return all_finite(a.metrics);
}

// Does not test for non-finite numbers itself; save does that before calling it.
std::string to_json(const PersistentState& s) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, s);
  return out;
}

std::string to_json(const RankingReport& r) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, r);
  return out;
}

// All addresses are checked before the disk is touched, so one bad number leaves the previous
// report in place.
Result<void> RankingReport::save(const fs::path& path) const {
  for (const auto& a : addresses)
    if (!all_finite(a)) return not_serializable();
  return save_text(path, to_json(*this));
}

// Refuses a state whose version was changed in memory, since load would reject the file it
// produced.
Result<void> PersistentState::save(const fs::path& path) const {
  if (version != kStateVersion) return fail(version_message(version));
  for (const auto& a : discovered)
    if (!all_finite(a)) return not_serializable();
  return save_text(path, to_json(*this));
}

// The discovered addresses with their metrics: tens of MiB for the largest searches.
constexpr std::size_t kStateMaxBytes = 256u << 20;

// A path that cannot be found gives a default state, so a first run starts empty. Once the path is
// seen to exist, failures are returned as errors and not as an empty state, which a later save
// would write over the old data.
Result<PersistentState> PersistentState::load(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return PersistentState{};
  std::string text, why;
  if (layout_prefs::read_text_file(path, kStateMaxBytes, text, why) != layout_prefs::ReadOutcome::Ok) {
    // The status call saw the file, so a failed read without a reason is reported as the file
    // having gone since.
    if (why.empty()) why = std::make_error_code(std::errc::no_such_file_or_directory).message();
    return fail("读取状态失败: " + path.string(), why);
  }
  auto parsed = json_io::from_text<PersistentState>(text);
  if (!parsed) return fail("状态文件损坏，请先保留现场再处理: " + path.string(), parsed.error().to_string());
  // Checked after the whole text has parsed, so a file of another version that does not fit the
  // table is reported as damaged, not as unsupported.
  if (parsed->version != kStateVersion) return fail(version_message(parsed->version));
  parsed->recent_signals.clear();
  parsed->consensus_checkpoints.clear();
  // *parsed is an lvalue, so without std::move the discovered addresses and cursors would be
  // copied.
  return std::move(*parsed);
}

}  // namespace quillmarch::smart_money_search::model
