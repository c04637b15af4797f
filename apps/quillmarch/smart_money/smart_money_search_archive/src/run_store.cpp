// The stored analysis runs of the archive: immutable checksummed documents, the index of
// each address's latest run and the run pinned per address.
#include <algorithm>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::history_archive {

using model::AnalysisRun;
using model::PerformanceMetrics;

namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }

bool blank(std::string_view s) { return unicode_text::trim(s).empty(); }

// Checks order and uniqueness in one pass, since a repeated value also fails the strict
// comparison. With allow_zero false, {5, 9} passes while {0, 5} and {5, 5} fail; with it true, {0,
// 5} passes too. An empty list passes in both modes.
bool strictly_increasing_nonzero(const std::vector<std::uint64_t>& v, bool allow_zero) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!allow_zero && v[i] == 0) return false;
    if (i > 0 && !(v[i - 1] < v[i])) return false;
  }
  return true;
}

// The order here is string order, not numeric order, so a producer must sort these identities as
// text. Duplicates fail the strict comparison, and an empty list passes.
bool canonical_zero_ids(const std::vector<std::string>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!model::is_zero_fill_identity(v[i])) return false;
    if (i > 0 && !(v[i - 1] < v[i])) return false;
  }
  return true;
}

std::string sql_text(const sqlite::Error& e) { return e.message; }

// Raw column values as SQLite returns them, still signed and unchecked. Every column but the
// checksum and the JSON is held so that the loader can test it or compare it with the parsed
// payload.
struct StoredRow {
  std::int64_t generated_at_ms = 0;
  std::int64_t schema_version = 0;
  std::int64_t engine_version = 0;
  std::string status;
  std::string input_checksum;
  std::string payload_checksum;
  std::string payload_json;
};

// Three outcomes are kept apart: an error when SQLite fails, an empty optional when no row
// matches, and a filled row otherwise. Text columns are copied into owned strings because SQLite's
// column memory does not outlive the statement.
Result<std::optional<StoredRow>> read_run_row(sqlite::Connection& conn, const std::string& address,
                                              std::string_view run_id) {
  const std::string context = "读取候选分析失败: " + address + " run=" + std::string(run_id);
  auto stmt = conn.prepare(
      "SELECT generated_at_ms, schema_version, engine_version, status, input_checksum, payload_checksum, "
      "payload_json FROM smart_money_candidate_analysis_runs WHERE address = ?1 AND run_id = ?2");
  if (!stmt) return fail(context, sql_text(stmt.error()));
  if (auto b = stmt->bind_all(std::string_view(address), run_id); !b) return fail(context, sql_text(b.error()));
  auto row = stmt->step();
  if (!row) return fail(context, sql_text(row.error()));
  if (!*row) return std::optional<StoredRow>{};
  StoredRow r;
  r.generated_at_ms = stmt->column_int64(0);
  r.schema_version = stmt->column_int64(1);
  r.engine_version = stmt->column_int64(2);
  r.status = std::string(stmt->column_text(3));
  r.input_checksum = std::string(stmt->column_text(4));
  r.payload_checksum = std::string(stmt->column_text(5));
  r.payload_json = std::string(stmt->column_text(6));
  return std::optional<StoredRow>(std::move(r));
}

// Reads and checks one stored run; the address is used as given (callers normalise it).
Result<std::optional<AnalysisRun>> load_analysis_run_from_conn(sqlite::Connection& conn, const std::string& address,
                                                               std::string_view run_id) {
  // The address is checked but not normalised here, so an address in another spelling would simply
  // miss its row. Both callers in this file pass the result of normalize_address.
  if (!is_valid_address(address)) return fail("候选分析查询地址非法: " + address);
  if (blank(run_id)) return fail("候选分析查询 run_id 不能为空");
  auto row = read_run_row(conn, address, run_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<AnalysisRun>{};
  const StoredRow& r = **row;
  const std::string id(run_id);
  if (r.status != "complete") return fail("候选分析记录未完成: " + id);
  // The versions are tested on the row's columns before the JSON is parsed, so a payload from an
  // unreadable engine gives a version error rather than a parse error. The comparison uses the
  // signed 64-bit values, so nothing is narrowed before it is known to be in range.
  if (r.schema_version != model::kAnalysisSchemaVersion || r.engine_version < kReadableEngineMin ||
      r.engine_version > kReadableEngineMax)
    return fail("候选分析版本不兼容: schema=" + std::to_string(r.schema_version) +
                " engine=" + std::to_string(r.engine_version) + " readable_engine=" + num(kReadableEngineMin) +
                "..=" + num(kReadableEngineMax) + " run=" + id);
  // The checksum covers the exact stored text, so it must be computed before parsing;
  // re-serialising a parsed run could give different bytes.
  if (analysis::fnv1a64_text(r.payload_json) != r.payload_checksum) return fail("候选分析 payload 校验失败: " + id);
  auto run = json_io::from_text<AnalysisRun>(r.payload_json);
  if (!run) return fail("解析候选分析 payload 失败: " + id, run.error().to_string());
  // A payload can match its checksum and still break the rules between fields, so the checks made
  // at write time run again on every load.
  if (auto v = validate_analysis_run(*run); !v) return std::unexpected(std::move(v.error()));
  auto generated = i64_to_ms(r.generated_at_ms);
  if (!generated) return std::unexpected(std::move(generated.error()));
  // The payload checksum does not cover the other columns. This comparison ties the row's key,
  // time, versions and input checksum to the payload, so a row whose columns were changed on their
  // own is refused.
  if (run->address != address || run->run_id != run_id || run->generated_at_ms != *generated ||
      run->schema_version != model::kAnalysisSchemaVersion ||
      static_cast<std::int64_t>(run->engine_version) != r.engine_version ||
      run->source.input_checksum != r.input_checksum)
    return fail("候选分析列索引与 payload 不一致: " + id);
  return std::optional<AnalysisRun>(std::move(*run));
}

// Keeps one row per address and moves it only forwards or sideways in time. With a stored time of
// 2000, a run from 1000 changes nothing and still returns success, while another run at 2000
// replaces the row. It opens no transaction itself; store_analysis_run calls it inside its own.
Result<void> upsert_latest_analysis_snapshot(sqlite::Connection& conn, const AnalysisRun& run,
                                             const std::string& metrics_json) {
  const std::string context = "更新候选最新分析索引失败: " + run.address;
  auto generated = ms_i64(run.generated_at_ms);
  if (!generated) return std::unexpected(std::move(generated.error()).context(context));
  auto stmt = conn.prepare(
      "INSERT INTO smart_money_candidate_latest_analysis "
      "(address, run_id, generated_at_ms, schema_version, engine_version, metrics_json, updated_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT(address) DO UPDATE SET run_id = excluded.run_id, generated_at_ms = excluded.generated_at_ms, "
      "schema_version = excluded.schema_version, engine_version = excluded.engine_version, "
      "metrics_json = excluded.metrics_json, updated_ms = excluded.updated_ms "
      "WHERE excluded.generated_at_ms >= smart_money_candidate_latest_analysis.generated_at_ms");
  if (!stmt) return fail(context, sql_text(stmt.error()));
  // The run's generation time is bound twice, as generated_at_ms and as updated_ms, so the row
  // holds no wall-clock time.
  auto done = stmt->bind_all(std::string_view(run.address), std::string_view(run.run_id), *generated,
                             static_cast<std::int64_t>(run.schema_version),
                             static_cast<std::int64_t>(run.engine_version), std::string_view(metrics_json), *generated);
  // The statement runs only if binding succeeded, and the check below then reports whichever of
  // the two steps failed.
  if (done) done = stmt->run();
  if (!done) return fail(context, sql_text(done.error()));
  return {};
}

}  // namespace

// Shared by the write path and the load path. A stricter rule added here therefore also applies to
// runs already stored, and those that break it can no longer be loaded or pinned.
Result<void> validate_analysis_run(const AnalysisRun& run) {
  if (normalize_address(run.address) != run.address || !is_valid_address(run.address))
    return fail("候选分析地址必须是规范化 EVM 地址: " + run.address);
  if (run.schema_version != model::kAnalysisSchemaVersion)
    return fail("不兼容的候选分析 schema: " + num(run.schema_version) + " != " + num(model::kAnalysisSchemaVersion));
  const auto& e = run.engines;
  const std::uint32_t v = run.engine_version;
  // The four component engines must all equal the aggregate version, so a run mixing versions is
  // refused even when each one is readable by itself.
  if (v < kReadableEngineMin || v > kReadableEngineMax || e.orders != v || e.rounds != v || e.metrics != v ||
      e.strategy_facts != v)
    return fail("不兼容的候选分析引擎版本: aggregate=" + num(v) + " orders=" + num(e.orders) +
                " rounds=" + num(e.rounds) + " metrics=" + num(e.metrics) + " facts=" + num(e.strategy_facts) +
                " readable=" + num(kReadableEngineMin) + "..=" + num(kReadableEngineMax));
  if (blank(run.run_id) || run.run_id.size() > 256) return fail("候选分析 run_id 为空或过长");
  const auto& src = run.source;
  // The generation time is the end of the requested data window, not the moment of computation.
  // Zero is refused, so an unset time cannot pass by matching an unset window end.
  if (run.generated_at_ms == 0 || run.generated_at_ms != src.requested_through_ms)
    return fail("候选分析截止时间不一致: generated=" + num(run.generated_at_ms) +
                " source_through=" + num(src.requested_through_ms));
  if (src.requested_from_ms > run.generated_at_ms) return fail("候选分析请求窗口起点晚于终点");
  if (blank(src.input_checksum)) return fail("候选分析缺少输入校验和");
  constexpr std::string_view kMetricsMismatch = "候选分析 metrics 超出输入来源或截断状态不一致";
  // Fills are identified in two lists, by numeric tid or by a string identity for zero tids. Three
  // tids and two string identities give 5, which is the fill_count that version 3 requires.
  const std::uint64_t identities = src.fill_tids.size() + src.fill_ids.size();
  // Only version 3 takes this branch; any other readable version falls under the older rules
  // below, where string identities are not allowed. A change to the readable range has to take
  // this test into account.
  if (v == 3) {
    if (src.fill_count != identities)
      return fail("候选分析 fill_count 与非零 TID/零 TID 身份总数不一致: " + num(src.fill_count) +
                  " != " + num(identities));
    if (!strictly_increasing_nonzero(src.fill_tids, false))
      return fail("当前候选分析 fill_tids 必须非零、严格递增且无重复");
    if (!canonical_zero_ids(src.fill_ids)) return fail("当前候选分析 fill_ids 必须是规范零 TID 身份、严格递增且无重复");
    // Metrics may cover fewer fills than the source lists, but not more: with 5 identities, 4 is
    // accepted and 6 is refused. The older branch demands equality instead.
    if (run.metrics.fill_count > identities) return fail(std::string(kMetricsMismatch));
  } else {
    if (!src.fill_ids.empty()) return fail("旧版候选分析不应包含 fill_ids");
    if (src.fill_count != src.fill_tids.size())
      return fail("候选分析 fill_count 与旧版去重 tid 数不一致: " + num(src.fill_count) +
                  " != " + num(src.fill_tids.size()));
    // Older runs have no separate list for zero tids, so a single 0 may stand at the head of
    // fill_tids. Strict ordering still rules out a second one.
    if (!strictly_increasing_nonzero(src.fill_tids, true)) return fail("候选分析 fill_tids 必须严格递增且无重复");
    if (run.metrics.fill_count != src.fill_tids.size()) return fail(std::string(kMetricsMismatch));
  }
  if (run.metrics.history_truncated != src.history_truncated) return fail(std::string(kMetricsMismatch));
  // The order total is recounted from the lists themselves. Two coins with 2 and 3 orders give 5,
  // and both the metrics and the account summary must say 5.
  std::uint64_t orders = 0;
  for (const auto& [coin, list] : run.orders_by_coin) orders += list.size();
  if (orders != run.metrics.order_count || orders != run.account_summary.order_count)
    return fail("候选分析订单数不一致: payload=" + num(orders) + " metrics=" + num(run.metrics.order_count) +
                " summary=" + num(run.account_summary.order_count));
  // Each list must sit under its own coin's key and be sorted by time, then by oid. (100, 7)
  // followed by (100, 9) passes and the reverse fails; equal pairs are accepted. The ok flag also
  // stops the loop at the first bad entry.
  for (const auto& [coin, list] : run.orders_by_coin) {
    bool ok = !blank(coin);
    for (std::size_t i = 0; ok && i < list.size(); ++i) {
      if (list[i].coin != coin) ok = false;
      if (i + 1 < list.size() && std::pair(list[i].time, list[i].oid) > std::pair(list[i + 1].time, list[i + 1].oid))
        ok = false;
    }
    if (!ok) return fail("候选分析币种订单索引损坏: " + coin);
  }
  // Rounds still open are left out of the count, so four rounds with one open must be reported as
  // 3 in both places.
  const auto closed = static_cast<std::uint64_t>(
      std::count_if(run.rounds.begin(), run.rounds.end(), [](const auto& r) { return !r.open; }));
  if (closed != run.metrics.closed_rounds || closed != run.account_summary.round_count)
    return fail("候选分析闭合回合数不一致: payload=" + num(closed) + " metrics=" + num(run.metrics.closed_rounds) +
                " summary=" + num(run.account_summary.round_count));
  // Only the sizes are compared here; the coin names in the summaries are not matched against the
  // keys of orders_by_coin.
  if (run.coin_summaries.size() != run.account_summary.coin_count ||
      run.coin_summaries.size() != run.orders_by_coin.size())
    return fail("候选分析币种汇总数量不一致");
  // An interval that starts and ends at the same millisecond is valid. The same holds for gaps,
  // which must also carry a reason.
  for (const auto& iv : src.coverage_intervals)
    if (iv.from_ms > iv.through_ms) return fail("候选分析覆盖区间起点晚于终点");
  for (const auto& gap : src.known_gaps)
    if (gap.from_ms > gap.through_ms || blank(gap.reason)) return fail("候选分析缺口记录损坏");
  return {};
}

// Storing is idempotent: the same run_id with an identical payload succeeds again, while a
// different payload under that id is an error. The run row and the latest-run row are committed
// together or not at all.
Result<void> FillArchive::store_analysis_run(const AnalysisRun& run) const {
  const auto& e = run.engines;
  constexpr std::uint32_t cur = model::kAnalysisEngineVersion;
  // Narrower than validate_analysis_run, which accepts the whole readable range: older runs can be
  // read but not written.
  if (run.engine_version != cur || e.orders != cur || e.rounds != cur || e.metrics != cur || e.strategy_facts != cur)
    return fail("候选分析写入必须使用当前引擎: aggregate=" + num(run.engine_version) + " orders=" + num(e.orders) +
                " rounds=" + num(e.rounds) + " metrics=" + num(e.metrics) + " facts=" + num(e.strategy_facts) +
                " expected=" + num(cur));
  if (auto v = validate_analysis_run(run); !v) return v;
  const std::string address = normalize_address(run.address);
  // Serialisation and checksum come before the transaction, so the write lock is not held during
  // that work. The repeat check compares this text byte for byte, so it relies on equal runs
  // serialising identically.
  const std::string payload = model::to_compact_json(run);
  const std::string metrics = model::to_compact_json(run.metrics);
  const std::string payload_checksum = analysis::fnv1a64_text(payload);
  auto generated = ms_i64(run.generated_at_ms);
  if (!generated) return std::unexpected(std::move(generated.error()));

  auto conn = open();
  if (!conn) return std::unexpected(std::move(conn.error()));
  // An immediate transaction takes SQLite's write lock at the start, so no other writer can insert
  // the same run_id between the lookup and the insert.
  auto tx = sqlite::Transaction::begin(*conn, sqlite::Transaction::Kind::Immediate);
  if (!tx) return fail("开启候选分析写入事务失败: " + path().string(), sql_text(tx.error()));

  const std::string check_context = "检查候选分析 run_id 失败: " + run.run_id;
  auto find = conn->prepare(
      "SELECT payload_checksum, payload_json FROM smart_money_candidate_analysis_runs "
      "WHERE address = ?1 AND run_id = ?2");
  if (!find) return fail(check_context, sql_text(find.error()));
  if (auto b = find->bind_all(std::string_view(address), std::string_view(run.run_id)); !b)
    return fail(check_context, sql_text(b.error()));
  auto existing = find->step();
  if (!existing) return fail(check_context, sql_text(existing.error()));
  if (*existing) {
    // The checksum is compared first as a quick test, but the full text decides, because two
    // different payloads can share a checksum.
    if (find->column_text(0) != payload_checksum || find->column_text(1) != payload)
      return fail("候选分析 run_id 已存在但 payload 不同，拒绝覆盖: " + run.run_id);
    // Resetting ends the SELECT, so it does not keep a read open across the following write and
    // commit.
    find->reset();
    // The latest-run row is refreshed even for a repeat, which restores it if it is absent; a
    // newer run already there stays in place.
    if (auto r = upsert_latest_analysis_snapshot(*conn, run, metrics); !r) return r;
    if (auto c = tx->commit(); !c) return fail("提交候选分析幂等事务失败: " + path().string(), sql_text(c.error()));
    return {};
  }
  find->reset();
  const std::string insert_context = "写入候选分析产物失败: " + run.run_id;
  auto insert = conn->prepare(
      "INSERT INTO smart_money_candidate_analysis_runs (address, run_id, generated_at_ms, schema_version, "
      "engine_version, status, input_checksum, payload_checksum, payload_json, created_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'complete', ?6, ?7, ?8, ?9)");
  if (!insert) return fail(insert_context, sql_text(insert.error()));
  // The engine column is bound from the current version, which the first check has shown to equal
  // the run's own. created_at_ms receives the generation time, as updated_ms does in the
  // latest-run row.
  auto done = insert->bind_all(std::string_view(address), std::string_view(run.run_id), *generated,
                               static_cast<std::int64_t>(run.schema_version), static_cast<std::int64_t>(cur),
                               std::string_view(run.source.input_checksum), std::string_view(payload_checksum),
                               std::string_view(payload), *generated);
  if (done) done = insert->run();
  if (!done) return fail(insert_context, sql_text(done.error()));
  if (auto r = upsert_latest_analysis_snapshot(*conn, run, metrics); !r) return r;
  if (auto c = tx->commit(); !c) return fail("提交候选分析写入失败: " + path().string(), sql_text(c.error()));
  return {};
}

// Reads only the small index table, without touching the full payloads. One bad row fails the
// whole call rather than being skipped, so a caller never receives a partial map. An empty table
// gives an empty map.
Result<std::map<std::string, LatestAnalysisSnapshot>> FillArchive::latest_analysis_snapshots() const {
  auto conn = open();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto stmt = conn->prepare(
      "SELECT address, run_id, generated_at_ms, schema_version, engine_version, metrics_json "
      "FROM smart_money_candidate_latest_analysis");
  if (!stmt) return fail("准备读取候选最新分析索引失败", sql_text(stmt.error()));
  std::map<std::string, LatestAnalysisSnapshot> out;
  bool first = true;
  for (;;) {
    auto row = stmt->step();
    // The flag only chooses the message: a failure on the first step is reported as a failed
    // query, a later one as a failed read.
    if (!row) return fail(first ? "查询候选最新分析索引失败" : "读取候选最新分析索引失败", sql_text(row.error()));
    first = false;
    if (!*row) break;
    LatestAnalysisSnapshot s;
    s.address = std::string(stmt->column_text(0));
    s.run_id = std::string(stmt->column_text(1));
    const std::int64_t generated = stmt->column_int64(2);
    const std::int64_t schema = stmt->column_int64(3);
    const std::int64_t engine = stmt->column_int64(4);
    // The range checks come before the casts to 32 bits below; casting first could wrap an
    // out-of-range value into an acceptable one.
    if (!is_valid_address(s.address) || schema != model::kAnalysisSchemaVersion || engine < kReadableEngineMin ||
        engine > kReadableEngineMax)
      return fail("候选最新分析索引版本或地址损坏: " + s.address);
    auto metrics = json_io::from_text<PerformanceMetrics>(stmt->column_text(5));
    if (!metrics) return fail("解析候选最新分析指标失败: " + s.address, metrics.error().to_string());
    auto ms = i64_to_ms(generated);
    if (!ms) return std::unexpected(std::move(ms.error()));
    s.generated_at_ms = *ms;
    s.schema_version = static_cast<std::uint32_t>(schema);
    s.engine_version = static_cast<std::uint32_t>(engine);
    s.metrics = std::move(*metrics);
    // The key is copied out first because the snapshot, including its address, is moved into the
    // map by the next call.
    std::string key = s.address;
    out.insert_or_assign(std::move(key), std::move(s));
  }
  return out;
}

Result<std::optional<AnalysisRun>> FillArchive::load_analysis_run_for_report(
    std::string_view address, std::string_view run_id, std::uint64_t expected_generated_at_ms) const {
  // A load never writes: without an archive there is no row, and none is created.
  std::error_code ec;
  // Only a definite "does not exist" returns empty. If the existence test itself fails, control
  // goes on to open(), so the problem is not passed off as a missing run.
  if (!std::filesystem::exists(path(), ec) && !ec) return std::optional<AnalysisRun>{};
  auto conn = open();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto run = load_analysis_run_from_conn(*conn, normalize_address(address), run_id);
  // Errors and a missing run both go back unchanged; the time check below needs a loaded run.
  if (!run || !*run) return run;
  // The id alone is not enough: the run must also have the cut-off time the report recorded, or
  // the report would show figures from another data window.
  if ((*run)->generated_at_ms != expected_generated_at_ms)
    return fail("候选分析截止时间与排行榜不一致: run=" + num((*run)->generated_at_ms) +
                " report=" + num(expected_generated_at_ms) + " id=" + std::string(run_id));
  return run;
}

// Pins a run only after it has passed the full load checks and the time comparison, then returns
// that same run, so the caller needs no second read.
Result<AnalysisRun> FillArchive::pin_selected_analysis_run(std::string_view address, std::string_view run_id,
                                                           std::uint64_t expected_generated_at_ms,
                                                           std::uint64_t pinned_at_ms) const {
  const std::string addr = normalize_address(address);
  auto conn = open();
  if (!conn) return std::unexpected(std::move(conn.error()));
  // The write lock is taken before the load, so the run that was checked cannot be changed by
  // another connection before the pin is committed.
  auto tx = sqlite::Transaction::begin(*conn, sqlite::Transaction::Kind::Immediate);
  if (!tx) return fail("开启候选分析选择事务失败: " + path().string(), sql_text(tx.error()));
  auto loaded = load_analysis_run_from_conn(*conn, addr, run_id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // A missing run is an error here, unlike in load_analysis_run_for_report, because a pin must
  // refer to a stored run.
  if (!*loaded) return fail("排行榜引用的候选分析不存在: address=" + addr + " run=" + std::string(run_id));
  AnalysisRun run = std::move(**loaded);
  if (run.generated_at_ms != expected_generated_at_ms)
    return fail("候选分析选择截止时间不一致: expected=" + num(expected_generated_at_ms) +
                " actual=" + num(run.generated_at_ms) + " run=" + std::string(run_id));
  auto expected = ms_i64(expected_generated_at_ms);
  if (!expected) return std::unexpected(std::move(expected.error()));
  auto pinned = ms_i64(pinned_at_ms);
  if (!pinned) return std::unexpected(std::move(pinned.error()));
  const std::string context = "固定概览候选分析失败: " + addr;
  // This upsert has no time condition, unlike the latest-run one: pinning a run from 1000 replaces
  // a pin on a run from 2000. The choice belongs to the caller, and each address keeps one pin.
  auto stmt = conn->prepare(
      "INSERT INTO smart_money_selected_analysis_runs (address, run_id, generated_at_ms, pinned_at_ms) "
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(address) DO UPDATE SET run_id = excluded.run_id, "
      "generated_at_ms = excluded.generated_at_ms, pinned_at_ms = excluded.pinned_at_ms");
  if (!stmt) return fail(context, sql_text(stmt.error()));
  auto done = stmt->bind_all(std::string_view(addr), run_id, *expected, *pinned);
  if (done) done = stmt->run();
  if (!done) return fail(context, sql_text(done.error()));
  if (auto c = tx->commit(); !c) return fail("提交候选分析选择失败: " + path().string(), sql_text(c.error()));
  return run;
}

}  // namespace quillmarch::smart_money_search::history_archive
