#pragma once
// The series functions of the chart's indicator scripts: sma, stdev, highest, lowest, ema and
// rsi over an array and an integer period. Each reads its input afresh for every window, as
// written, and charges the run for all it does before or while it does it: every bar it
// converts and writes (and the result the run later frees) up front, every value a window
// reads as it reads it, so a run that spends its whole operation budget on them ends about as
// soon as a loop of plain statements does, at any bar count.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <script_lang/engine.hpp>

namespace script_lang::series {

// Work is counted in units, 64 to an operation, like the engine's own work.
inline constexpr std::uint64_t kWorkPerOperation = 64;
// Converting one element of a script array to a float (the input of every call, and of plot).
inline constexpr std::uint64_t kConvertWork = 32;
// One element of a result: its float, the script value made of it in a fresh array, and its
// release when the script drops the array.
inline constexpr std::uint64_t kResultWork = 32;
// One value read inside a window (a period of p reads p values per bar, stdev twice).
inline constexpr std::uint64_t kReadWork = 4;

// Counts `units` of work against the run; false once the run may not go on (the function
// then returns at once and its result is dropped).
using Charge = std::function<bool(std::uint64_t units)>;

// Each writes one value per input value into `out`, NaN where there is none; false when
// stopped by `charge`. The work of the bars (converting and writing) is the caller's to charge;
// these charge their window reads (kReadWork each).
bool sma(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);
bool stdev(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);
bool highest(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);
bool lowest(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);
bool ema(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);
bool rsi(std::span<const double> x, std::int64_t period, std::vector<double>& out, const Charge& charge);

// A script array as floats: floats as they are, integers to the nearest float, anything else
// NaN. Charges kConvertWork per element before it reads any; false when that passes the limit.
bool to_floats(NativeContext& ctx, const Value& array, std::vector<double>& out);

// Registers the six functions, each of (array, i64), on `engine`.
void register_functions(Engine& engine);

}  // namespace script_lang::series
