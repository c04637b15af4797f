#pragma once
// Wallets imported from a discovery result: their snapshot comes from the pinned analysis
// run in the candidate fill history archive, and importing one pins the run and seeds the fill
// cache with the candidate's downloaded history. All calls block on file and database access.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <quillmarch/smart_money/analysis_run.hpp>

namespace quillmarch::smart_money::discovery {

// The history archive file of the Smart Money search configuration (its defaults when the
// file does not exist), or "读取聪明钱搜索配置 {path} 失败：{cause}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> discovery_history_archive_path();

}  // namespace quillmarch::smart_money::discovery

namespace quillmarch::smart_money {

// Pins a discovery candidate's run: `AnalysisRun` with its order and closed-round counts, or
// `Failed` with the text to show. A run that does not map to a snapshot is never pinned.
CandidateHistoryReuse pin_candidate_analysis_for_overview(std::string_view address, std::string_view note,
                                                          std::string_view run_id,
                                                          std::uint64_t expected_generated_at_ms);
// Seeds the fill cache with the candidate's downloaded history: `Seeded`, `SourceEmpty` or
// `Failed`.
CandidateHistoryReuse reuse_candidate_history_for_overview(std::string_view address);

}  // namespace quillmarch::smart_money
