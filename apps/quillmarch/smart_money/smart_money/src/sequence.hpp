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

// The steps of `sequence_round_fills` over pointers into the caller's fills. `running` is the
// position the fills continue from: none for a coin's first fills; for the fills from a
// millisecond on, the end of the last fill before it (only that carries from one millisecond's
// fills to the next).
std::vector<SequenceStep> sequence_fill_steps(std::vector<const CompactFill*> fills,
                                              std::optional<double> running = std::nullopt);

}  // namespace quillmarch::smart_money::data
