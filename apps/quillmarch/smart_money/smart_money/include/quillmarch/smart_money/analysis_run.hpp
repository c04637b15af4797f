#pragma once
// A wallet snapshot built straight from a stored discovery analysis run, after checking that
// the run is complete, consistent and of a version this client reads; and the outcome record
// of reusing a discovery candidate's analysis and history.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <quillmarch/smart_money/records.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace quillmarch::smart_money {

// What reusing a discovery candidate came to.
struct CandidateHistoryReuse {
  struct AnalysisRun {  // the run was pinned
    std::string run_id;
    std::uint64_t orders = 0;
    std::uint64_t rounds = 0;  // closed rounds
    friend bool operator==(const AnalysisRun&, const AnalysisRun&) = default;
  };
  struct Seeded {  // the overview's fill cache was offered that many fills and ranges
    std::uint64_t fills = 0;
    std::uint64_t coverage_intervals = 0;
    friend bool operator==(const Seeded&, const Seeded&) = default;
  };
  struct SourceEmpty {
    friend bool operator==(const SourceEmpty&, const SourceEmpty&) = default;
  };
  struct DestinationNotEmpty {
    friend bool operator==(const DestinationNotEmpty&, const DestinationNotEmpty&) = default;
  };
  struct Failed {  // the text is shown to the user
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<AnalysisRun, Seeded, SourceEmpty, DestinationNotEmpty, Failed> value;
  friend bool operator==(const CandidateHistoryReuse&, const CandidateHistoryReuse&) = default;
};

}  // namespace quillmarch::smart_money

namespace quillmarch::smart_money::data {

// The newest algorithm version this client reads.
inline constexpr std::uint32_t kCurrentAnalysisEngine = 3;

// The run as a snapshot, or the text of the first check it fails. `expected_generated_at_ms`
// is the generation time the discovery listing named; it becomes the snapshot's cut-off.
[[nodiscard]] std::expected<SmartMoneySnapshot, std::string> snapshot_from_analysis_run(
    const smart_money_search::model::AnalysisRun& run, std::string_view address, std::string_view run_id,
    std::uint64_t expected_generated_at_ms, std::string_view note);

}  // namespace quillmarch::smart_money::data
