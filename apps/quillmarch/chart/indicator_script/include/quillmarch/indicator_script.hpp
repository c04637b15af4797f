#pragma once
// The custom indicator script: one run of the user's script over the bar series of a chart.
// A run is stateless: a fresh engine each time, nothing kept between runs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmarch::indicator_script {

// One plot of the script: a named series with one optional value per bar of the series the
// script ran over.
struct Plot {
  std::string name;
  std::vector<std::optional<double>> values;
  std::uint8_t color = 0;  // 0: automatic by position; otherwise a slot of the plot palette
  friend bool operator==(const Plot&, const Plot&) = default;
};

// The bar series of a run, one value per bar, oldest first; all five of one length.
struct ScriptInputs {
  std::span<const double> open, high, low, close, volume;
};

struct ScriptOutput {
  std::vector<Plot> plots;          // in the order of the plot calls, at most MAX_PLOTS
  std::vector<std::string> prints;  // one per print call, at most MAX_PRINT_LINES (+ a count)
};

// The limits of a run.
// The script the editor starts with: a Bollinger band of period 20 and width 2 (273 bytes).
inline constexpr std::string_view SAMPLE_SCRIPT =
    "// 布林带（20, 2σ）—— 改了之后点「运行」\n"
    "let basis = sma(close, 20);\n"
    "let dev = stdev(close, 20);\n"
    "\n"
    "plot(\"basis\", basis, 1);\n"
    "plot(\"upper\", basis.map(|v, i| v + 2.0 * dev[i]), 2);\n"
    "plot(\"lower\", basis.map(|v, i| v - 2.0 * dev[i]), 2);\n"
    "\n"
    "print(\"bars = \" + n);\n";

inline constexpr std::uint64_t MAX_OPERATIONS = 5'000'000;
inline constexpr std::size_t MAX_PLOTS = 12;
inline constexpr std::size_t MAX_STRING_LEN = 100'000;
inline constexpr std::size_t MAX_ARRAY_LEN = 1'000'000;
inline constexpr std::size_t MAX_EXPR_DEPTH = 64;
inline constexpr std::size_t MAX_FN_EXPR_DEPTH = 64;
inline constexpr std::size_t MAX_CALL_DEPTH = 64;
// Bytes of data the script holds at one time: many arrays under the array limit would
// otherwise exhaust memory.
inline constexpr std::size_t MAX_LIVE_BYTES = std::size_t{64} << 20;
// The chart logs every printed line on the UI thread: a run keeps this many lines and bytes,
// and one last line counting those it dropped.
inline constexpr std::size_t MAX_PRINT_LINES = 1'000;
inline constexpr std::size_t MAX_PRINT_BYTES = std::size_t{1} << 20;

struct ScriptError {
  struct Syntax {
    std::string message;  // the engine's text, "Syntax error: …" with its position
    std::uint32_t line = 0;
  };
  struct Runtime {
    std::string message;
  };
  struct TooManyOperations {};
  struct PlotLength {
    std::string name;
    std::size_t points = 0;
    std::size_t bars = 0;
  };
  struct TooManyPlots {
    std::size_t count = 0;
  };
  std::variant<Syntax, Runtime, TooManyOperations, PlotLength, TooManyPlots> error;

  // The Chinese text shown to the user.
  std::string message() const;
};

// Compiles and runs `source` over the series. The scripts sees `open`, `high`, `low`, `close`,
// `volume` (arrays of floats) and `n` (the bar count), and the functions sma, stdev, highest,
// lowest, ema, rsi (series, integer period) and plot (name, series[, colour]).
[[nodiscard]] std::expected<ScriptOutput, ScriptError> run(std::string_view source, const ScriptInputs& inputs);

}  // namespace quillmarch::indicator_script
