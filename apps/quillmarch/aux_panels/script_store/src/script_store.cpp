/*
 * Keeps one script state behind a mutex and adapts it to the charts' interface. A real change of
 * source or switch bumps the generation and restarts the run count, while each report is counted
 * and replaces the one before. Charts come in through ChartScripts, where run() times the engine
 * and the set_status() after it puts that time in the report.
 */
#include <quillmarch/script_store.hpp>

#include <chrono>

#include <quillmarch/indicator_script.hpp>
#include <quillmarch/script_store_chart.hpp>

namespace quillmarch::script_store {

std::string Store::source() const {
  std::lock_guard lock(mutex_);
  return state_.source;
}

void Store::set_source(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (text == state_.source) return;
  state_.source.assign(text);
  ++state_.generation;
  // Only the counter restarts; the previous report, with its old count, stays readable until the
  // next one is written.
  state_.runs = 0;
}

bool Store::enabled() const {
  std::lock_guard lock(mutex_);
  return state_.enabled;
}

void Store::set_enabled(bool on) {
  std::lock_guard lock(mutex_);
  if (on == state_.enabled) return;
  state_.enabled = on;
  ++state_.generation;
  state_.runs = 0;
}

std::uint64_t Store::generation() const {
  std::lock_guard lock(mutex_);
  return state_.generation;
}

RunStatus Store::status() const {
  std::lock_guard lock(mutex_);
  return state_.status;
}

void Store::set_status(RunStatus status) {
  std::lock_guard lock(mutex_);
  // Counting comes before stamping, so the first report after a change carries runs = 1.
  ++state_.runs;
  status.runs = state_.runs;
  state_.status = std::move(status);
}

Store& S() {
  static Store store;
  return store;
}

std::string source() { return S().source(); }
void set_source(std::string_view text) { S().set_source(text); }
bool enabled() { return S().enabled(); }
void set_enabled(bool on) { S().set_enabled(on); }
std::uint64_t generation() { return S().generation(); }
RunStatus status() { return S().status(); }
void set_status(RunStatus status) { S().set_status(std::move(status)); }

// ---- the chart's interface --------------------------------------------------------------------

bool ChartScripts::enabled() { return store_.enabled(); }
std::uint64_t ChartScripts::generation() { return store_.generation(); }
std::string ChartScripts::source() { return store_.source(); }

void ChartScripts::set_status(kline_panel::ScriptRunStatus status) {
  RunStatus report;
  report.prints = std::move(status.logs);
  report.error = std::move(status.error);
  report.plots = status.plots;
  report.bars = status.bars;
  // The measured time is used once: the reset below makes a report without a new run() fall back
  // to the chart's run_ms.
  report.elapsed_ms = last_run_ms_.value_or(status.run_ms);
  report.throttle_ms = status.throttle_ms;
  last_run_ms_.reset();
  store_.set_status(std::move(report));
}

std::expected<kline_panel::ScriptOutput, std::string> ChartScripts::run(std::string_view source,
                                                                        const kline_panel::ScriptColumns& columns) {
  const auto started = std::chrono::steady_clock::now();
  auto out = indicator_script::run(source, columns);
  // Taken before the error check, so a failing run is timed too.
  last_run_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!out) return std::unexpected(out.error().message());
  return std::move(*out);
}

kline_panel::IndicatorScripts& chart_scripts() {
  // S() finishes first, so the store is destroyed after scripts, which refers to it.
  static ChartScripts scripts(S());
  return scripts;
}

}  // namespace quillmarch::script_store
