/*
 * Resolves the entries of a ranking report to their archived analysis runs and returns those in
 * report order. Each entry considered is checked for version and duplicates, then its run is
 * loaded and compared with what the report claims. The first mismatch fails the whole call, so a
 * caller never gets a partial list.
 */
#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include <quillmarch/smart_money_search/catalog/report.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::catalog::report {

namespace {

// Lowers ASCII letters only: " 0xAbC " becomes "0xabc", and other bytes stay as they are.
std::string lowered_trimmed(std::string_view address) {
  std::string out(unicode_text::trim(address));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Result<std::vector<model::AnalysisRun>> load_analysis_runs_for_report(const model::RankingReport& report,
                                                                      const std::filesystem::path& archive_path,
                                                                      bool qualified_only) {
  std::vector<model::AnalysisRun> out;
  std::set<std::pair<std::string, std::string>> seen;
  const history_archive::FillArchive archive(archive_path);
  for (const auto& entry : report.addresses) {
    // Skipped entries are not validated at all, so a missing run id there causes no error.
    if (qualified_only && !entry.qualified) continue;
    if (!entry.analysis_run_id) return fail("排行榜候选缺少 analysis_run_id: " + entry.address);
    const std::string& run_id = *entry.analysis_run_id;
    const std::string tag = "address=" + entry.address + " run=" + run_id;
    if (entry.analysis_schema_version != 1 || entry.analysis_engine_version != 3)
      return fail("排行榜候选分析版本不兼容: " + tag);
    const std::string address = lowered_trimmed(entry.address);
    // Keyed on the normalised address, so two spellings that differ in case clash for one run id.
    // One address with two different runs is accepted.
    if (!seen.emplace(address, run_id).second) return fail("排行榜重复引用同一分析运行: " + tag);
    auto stored = archive.load_analysis_run_for_report(entry.address, run_id, entry.evaluated_at_ms);
    if (!stored) return std::unexpected(std::move(stored.error()).context("加载排行榜精确分析运行失败: " + tag));
    // A failed load was handled above; this is a load that succeeded but found no run.
    if (!*stored) return fail("排行榜引用的分析运行不存在: " + tag);
    model::AnalysisRun& run = **stored;
    // The run must carry the normalised address, not the report's spelling.
    if (run.run_id != run_id || run.address != address) return fail("归档返回的分析运行身份不一致: " + tag);
    const auto& e = run.engines;
    if (run.schema_version != 1 || run.engine_version != 3 || e.orders != 3 || e.rounds != 3 || e.metrics != 3 ||
        e.strategy_facts != 3)
      return fail("排行榜声明的分析版本与不可变运行不一致: " + tag);
    // Scores are compared by bit pattern: 0.0 and -0.0 are different rankings.
    if (run.ranking.qualified != entry.qualified ||
        std::bit_cast<std::uint64_t>(run.ranking.score) != std::bit_cast<std::uint64_t>(entry.score) ||
        run.ranking.rejected_reasons != entry.rejected_reasons)
      return fail("排行榜候选资格/分数/拒绝原因与不可变分析运行不一致: " + tag);
    out.push_back(std::move(run));
  }
  return out;
}

}  // namespace quillmarch::smart_money_search::catalog::report
