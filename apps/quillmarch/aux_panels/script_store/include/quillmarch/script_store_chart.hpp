#pragma once
// The chart's script interface served by a script store and the script engine: what every
// candlestick chart of the application runs its custom script through.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <quillmarch/kline_panel.hpp>
#include <quillmarch/script_store.hpp>

namespace quillmarch::script_store {

class ChartScripts final : public kline_panel::IndicatorScripts {
 public:
  explicit ChartScripts(Store& store) : store_(store) {}
  bool enabled() override;
  std::uint64_t generation() override;
  std::string source() override;
  // The chart's clock counts whole milliseconds; the report carries the run's own time,
  // measured here to the microsecond, so a 1.2 ms run reads 1.2 ms.
  void set_status(kline_panel::ScriptRunStatus status) override;
  [[nodiscard]] std::expected<kline_panel::ScriptOutput, std::string> run(
      std::string_view source, const kline_panel::ScriptColumns& columns) override;

 private:
  Store& store_;
  std::optional<double> last_run_ms_;
};

// The interface over S(), for the charts of the application.
kline_panel::IndicatorScripts& chart_scripts();

}  // namespace quillmarch::script_store
