#include <cmath>
#include <system_error>

#include <file_io/file_io.hpp>
#include <json_io/write.hpp>
#include <quillmarch/layout_prefs.hpp>
#include <quillmarch/smart_money_search/state.hpp>

namespace quillmarch::smart_money_search::model {

namespace fs = std::filesystem;

JSON_IO_DEFINE_RECORD(AddressCursor, "AddressCursor", JSON_IO_FIELD(AddressCursor, initialized, Default),
                      JSON_IO_FIELD(AddressCursor, last_fill_time_ms, Default),
                      JSON_IO_FIELD(AddressCursor, recent_tids, Default),
                      JSON_IO_FIELD(AddressCursor, recent_fill_ids, Default))

JSON_IO_DEFINE_RECORD(TradeSignal, "TradeSignal", JSON_IO_FIELD(TradeSignal, address, Default),
                      JSON_IO_FIELD(TradeSignal, address_name, Default), JSON_IO_FIELD(TradeSignal, coin, Default),
                      JSON_IO_FIELD(TradeSignal, oid, Default), JSON_IO_FIELD(TradeSignal, side, Default),
                      JSON_IO_FIELD(TradeSignal, action, Default), JSON_IO_FIELD(TradeSignal, time_ms, Default),
                      JSON_IO_FIELD(TradeSignal, price, Default), JSON_IO_FIELD(TradeSignal, size, Default),
                      JSON_IO_FIELD(TradeSignal, notional, Default))

JSON_IO_DEFINE_RECORD(ConsensusCheckpoint, "ConsensusCheckpoint",
                      JSON_IO_FIELD(ConsensusCheckpoint, sent_at_ms, Default),
                      JSON_IO_FIELD(ConsensusCheckpoint, signature, Default))

JSON_IO_DEFINE_RECORD(
    RankedAddress, "RankedAddress", JSON_IO_FIELD(RankedAddress, address, Default),
    JSON_IO_FIELD(RankedAddress, display_name, Default), JSON_IO_FIELD(RankedAddress, account_value, Default),
    JSON_IO_FIELD(RankedAddress, month_pnl, Default), JSON_IO_FIELD(RankedAddress, month_roi, Default),
    JSON_IO_FIELD(RankedAddress, all_time_pnl, Default), JSON_IO_FIELD(RankedAddress, all_time_roi, Default),
    JSON_IO_FIELD(RankedAddress, metrics, Default), JSON_IO_FIELD(RankedAddress, score, Default),
    JSON_IO_FIELD(RankedAddress, qualified, Default), JSON_IO_FIELD(RankedAddress, rejected_reasons, Default),
    JSON_IO_FIELD(RankedAddress, evaluated_at_ms, Default), JSON_IO_FIELD(RankedAddress, analysis_run_id, Default),
    JSON_IO_FIELD(RankedAddress, analysis_schema_version, Default),
    JSON_IO_FIELD(RankedAddress, analysis_engine_version, Default))

JSON_IO_DEFINE_RECORD(RankingReport, "RankingReport", JSON_IO_FIELD(RankingReport, generated_at_ms, Default),
                      JSON_IO_FIELD(RankingReport, leaderboard_total, Default),
                      JSON_IO_FIELD(RankingReport, eligible_candidates, Default),
                      JSON_IO_FIELD(RankingReport, candidate_pool_size, Default),
                      JSON_IO_FIELD(RankingReport, pool_coverage_count, Default),
                      JSON_IO_FIELD(RankingReport, analysis_batch_size, Default),
                      JSON_IO_FIELD(RankingReport, leaderboard_candidates, Default),
                      JSON_IO_FIELD(RankingReport, qualified_count, Default),
                      JSON_IO_FIELD(RankingReport, addresses, Default))

JSON_IO_DEFINE_STRICT_RECORD(PersistentState, "PersistentState", JSON_IO_FIELD(PersistentState, version, Required),
                             JSON_IO_FIELD(PersistentState, last_search_at_ms, Default),
                             JSON_IO_FIELD(PersistentState, discovered, Default),
                             JSON_IO_FIELD(PersistentState, cursors, Default),
                             JSON_IO_FIELD(PersistentState, recent_signals, Default),
                             JSON_IO_FIELD(PersistentState, consensus_checkpoints, Default))

namespace {

std::string version_message(std::uint32_t version) {
  return "不支持的状态版本 " + std::to_string(version) + "，当前仅支持版本 " + std::to_string(kStateVersion) +
         "；已保留原状态文件";
}

// Creates the folder, then replaces the file through its fixed temporary name: created fresh
// (never through a link), written, synced, renamed over the target, the folder synced.
Result<void> save_text(const fs::path& path, const std::string& text) {
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("创建数据目录失败: " + parent.string(), ec.message());
  }
  const fs::path tmp = temporary_path(path);
  file_io::ReplaceOptions options;
  options.temp_name = tmp.filename().string();
  auto written = file_io::replace_file(path, text, options);
  if (!written) {
    if (written.error().step == "rename") return fail("替换文件失败: " + path.string(), written.error().message());
    return fail("写临时文件失败: " + tmp.string(), written.error().message());
  }
  return {};
}

std::unexpected<Error> not_serializable() {
  return fail("序列化 JSON 失败", "非有限数值写成 null 后无法再读取 (a non-finite number cannot be written)");
}

}  // namespace

fs::path temporary_path(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

bool all_finite(const RankedAddress& a) {
  for (double v : {a.account_value, a.month_pnl, a.month_roi, a.all_time_pnl, a.all_time_roi, a.score})
    if (!std::isfinite(v)) return false;
  return all_finite(a.metrics);
}

void write_json(json_io::Writer& w, const RankedAddress& a) {
  w.begin_object();
  w.key("address");
  w.string(a.address);
  w.key("display_name");
  w.string(a.display_name);
  const std::pair<std::string_view, double> leaderboard[] = {{"account_value", a.account_value},
                                                             {"month_pnl", a.month_pnl},
                                                             {"month_roi", a.month_roi},
                                                             {"all_time_pnl", a.all_time_pnl},
                                                             {"all_time_roi", a.all_time_roi}};
  for (const auto& [k, v] : leaderboard) {
    w.key(k);
    w.number(v);
  }
  w.key("metrics");
  write_json(w, a.metrics);
  w.key("score");
  w.number(a.score);
  w.key("qualified");
  w.boolean(a.qualified);
  w.key("rejected_reasons");
  w.begin_array();
  for (const auto& r : a.rejected_reasons) w.string(r);
  w.end_array();
  w.key("evaluated_at_ms");
  w.uint(a.evaluated_at_ms);
  w.key("analysis_run_id");
  if (a.analysis_run_id)
    w.string(*a.analysis_run_id);
  else
    w.null();
  w.key("analysis_schema_version");
  w.uint(a.analysis_schema_version);
  w.key("analysis_engine_version");
  w.uint(a.analysis_engine_version);
  w.end_object();
}

std::string to_json(const PersistentState& s) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  w.begin_object();
  w.key("version");
  w.uint(s.version);
  w.key("last_search_at_ms");
  w.uint(s.last_search_at_ms);
  w.key("discovered");
  w.begin_array();
  for (const auto& a : s.discovered) write_json(w, a);
  w.end_array();
  w.key("cursors");
  w.begin_object();
  for (const auto& [address, c] : s.cursors) {
    w.key(address);
    w.begin_object();
    w.key("initialized");
    w.boolean(c.initialized);
    w.key("last_fill_time_ms");
    w.uint(c.last_fill_time_ms);
    w.key("recent_tids");
    w.begin_array();
    for (auto t : c.recent_tids) w.uint(t);
    w.end_array();
    w.key("recent_fill_ids");
    w.begin_array();
    for (const auto& id : c.recent_fill_ids) w.string(id);
    w.end_array();
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return out;
}

std::string to_json(const RankingReport& r) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  w.begin_object();
  const std::pair<std::string_view, std::uint64_t> counts[] = {{"generated_at_ms", r.generated_at_ms},
                                                               {"leaderboard_total", r.leaderboard_total},
                                                               {"eligible_candidates", r.eligible_candidates},
                                                               {"candidate_pool_size", r.candidate_pool_size},
                                                               {"pool_coverage_count", r.pool_coverage_count},
                                                               {"analysis_batch_size", r.analysis_batch_size},
                                                               {"leaderboard_candidates", r.leaderboard_candidates},
                                                               {"qualified_count", r.qualified_count}};
  for (const auto& [k, v] : counts) {
    w.key(k);
    w.uint(v);
  }
  w.key("addresses");
  w.begin_array();
  for (const auto& a : r.addresses) write_json(w, a);
  w.end_array();
  w.end_object();
  return out;
}

Result<void> RankingReport::save(const fs::path& path) const {
  for (const auto& a : addresses)
    if (!all_finite(a)) return not_serializable();
  return save_text(path, to_json(*this));
}

Result<void> PersistentState::save(const fs::path& path) const {
  if (version != kStateVersion) return fail(version_message(version));
  for (const auto& a : discovered)
    if (!all_finite(a)) return not_serializable();
  return save_text(path, to_json(*this));
}

// The discovered addresses with their metrics: tens of MiB for the largest searches.
constexpr std::size_t kStateMaxBytes = 256u << 20;

Result<PersistentState> PersistentState::load(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return PersistentState{};
  std::string text, why;
  if (layout_prefs::read_text_file(path, kStateMaxBytes, text, why) != layout_prefs::ReadOutcome::Ok) {
    if (why.empty()) why = std::make_error_code(std::errc::no_such_file_or_directory).message();
    return fail("读取状态失败: " + path.string(), why);
  }
  auto parsed = json_io::from_text<PersistentState>(text);
  if (!parsed) return fail("状态文件损坏，请先保留现场再处理: " + path.string(), parsed.error().to_string());
  if (parsed->version != kStateVersion) return fail(version_message(parsed->version));
  parsed->recent_signals.clear();
  parsed->consensus_checkpoints.clear();
  return std::move(*parsed);
}

}  // namespace quillmarch::smart_money_search::model
