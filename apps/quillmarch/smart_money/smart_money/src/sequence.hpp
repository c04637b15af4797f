#pragma once
// The fill ordering of one coin without copying the fills.
#include <optional>
#include <vector>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

struct SequenceStep {
  const CompactFill* fill = nullptr;
  std::optional<double> expected_start;
  bool start_mismatch = false;
};

// The steps of `sequence_round_fills` over pointers into the caller's fills.
std::vector<SequenceStep> sequence_fill_steps(std::vector<const CompactFill*> fills);

}  // namespace quillmarch::smart_money::data
