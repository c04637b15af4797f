#pragma once
// The six series functions. Each reads its input afresh for every window, as written, and
// charges its reading to the run: `charge(k)` counts k operations and says whether the run
// may go on; when it may not, the function returns at once (its result is then dropped).
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quillmarch::indicator_script::series {

using Charge = std::function<bool(std::uint64_t)>;

// Each returns one value per input value, NaN where there is none; false when stopped.
bool sma(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);
bool stdev(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);
bool highest(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);
bool lowest(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);
bool ema(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);
bool rsi(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);

}  // namespace quillmarch::indicator_script::series
