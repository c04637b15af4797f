#pragma once
// The analysis runs that a rankings report selects, read from the candidate fill archive and
// checked against the report entry by entry.
#include <filesystem>
#include <vector>

#include <quillmarch/smart_money_search/error.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <quillmarch/smart_money_search/state.hpp>

namespace quillmarch::smart_money_search::catalog::report {

// The stored runs in report order; the first faulty entry fails the whole call. With
// `qualified_only`, entries that are not qualified are skipped unchecked.
[[nodiscard]] Result<std::vector<model::AnalysisRun>> load_analysis_runs_for_report(
    const model::RankingReport& report, const std::filesystem::path& archive_path, bool qualified_only);

}  // namespace quillmarch::smart_money_search::catalog::report
