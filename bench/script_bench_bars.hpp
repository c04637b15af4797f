#pragma once
// The bars the indicator script benchmarks run over: a slow wave with a small sawtooth on it,
// each bar a point wide around its close, with volumes that vary a little.
#include <cmath>
#include <cstddef>
#include <vector>

#include <quillmarch/indicator_script.hpp>

namespace script_bench {

struct Bars {
  std::vector<double> open, high, low, close, volume;
  explicit Bars(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const double c = 100 + 10 * std::sin(static_cast<double>(i) / 17) + static_cast<double>(i % 7) * 0.1;
      open.push_back(c - 0.5);
      high.push_back(c + 1);
      low.push_back(c - 1);
      close.push_back(c);
      volume.push_back(1000 + static_cast<double>(i % 13));
    }
  }
  quillmarch::indicator_script::ScriptInputs inputs() const { return {open, high, low, close, volume}; }
};

}  // namespace script_bench
