// The frame's indicator set and custom-script plots, cached over the shown series. The script
// is throttled while only the newest close moves: a live feed changes it many times a second.
#include <algorithm>
#include <array>

#include <quillmarch/event_log.hpp>
#include <quillmarch/kline_panel.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

namespace {

class ScriptsOff final : public IndicatorScripts {
 public:
  bool enabled() override { return false; }
  std::uint64_t generation() override { return 0; }
  std::string source() override { return {}; }
  void set_status(ScriptRunStatus) override {}
  std::expected<ScriptOutput, std::string> run(std::string_view, const ScriptColumns&) override {
    return std::unexpected(std::string());
  }
};

// A run time above the maximum is replaced by the maximum before the multiplication, so a huge
// value is never multiplied. The clamp then keeps the result between the two limits.
std::int64_t throttle_ms(std::int64_t run_ms) {
  const std::int64_t scaled = run_ms > kScriptThrottleMaxMs ? kScriptThrottleMaxMs : run_ms * kScriptThrottleFactor;
  return std::clamp(scaled, kScriptThrottleMinMs, kScriptThrottleMaxMs);
}

}  // namespace

// One shared instance lives for the whole program, so callers may keep the reference.
IndicatorScripts& scripts_off() {
  static ScriptsOff off;
  return off;
}

std::shared_ptr<const kline_indicators::IndicatorSet> KlinePanel::indicator_set() {
  const auto& bars = shown();
  const BarKey key = bar_key(bars);
  if (indicator_cache && indicator_cache->key == key) return indicator_cache->set;
  std::vector<double> closes(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) closes[i] = bars[i].close;
  // Slots that ma_slots does not fill keep period 0, and slots beyond the fourth are not read.
  std::array<std::size_t, 4> periods{};
  for (std::size_t i = 0; i < periods.size() && i < ma_slots.size(); ++i)
    periods[i] = static_cast<std::size_t>(ma_slots[i].period);
  auto set = std::make_shared<kline_indicators::IndicatorSet>();
  kline_indicators::indicator_set(closes, periods, *set);
  // The cache gets a new set instead of changing the old one, so a caller still holding the
  // earlier pointer keeps consistent data.
  indicator_cache = IndicatorCache{key, std::move(set)};
  return indicator_cache->set;
}

ScriptPlots KlinePanel::script_plots(IndicatorScripts& scripts) {
  static const ScriptPlots kNone = std::make_shared<const std::vector<indicator_script::Plot>>();
  const auto& bars = shown();
  const std::size_t n = bars.size();
  // Leaves the cache untouched, so switching scripts back on with the same bars and generation
  // reuses the old plots.
  if (!scripts.enabled() || n == 0) return kNone;
  const std::uint64_t g = scripts.generation();
  const BarKey key = bar_key(bars);
  if (script_cache && script_cache->key == key && script_cache->generation == g) return script_cache->plots;
  // Same script, bar count and end times mean that the difference lies inside the existing bars. A
  // new bar, an older page or an edited script fails this test and runs at once. With a throttle
  // of 500 ms and a run that ended at 10000, a call at 10300 gets the old plots and one at 10500
  // runs again.
  if (script_cache && script_cache->generation == g && script_cache->key.n == key.n &&
      script_cache->key.first_open == key.first_open && script_cache->key.last_open == key.last_open) {
    // Only the forming bar moved: the previous result stays until the throttle has passed.
    if (script_last_run_at && host_.monotonic_ms() - *script_last_run_at < throttle_ms(script_last_run_ms))
      return script_cache->plots;
  }

  std::vector<double> open(n), high(n), low(n), close(n), volume(n);
  for (std::size_t i = 0; i < n; ++i) {
    open[i] = bars[i].open;
    high[i] = bars[i].high;
    low[i] = bars[i].low;
    close[i] = bars[i].close;
    volume[i] = bars[i].volume;
  }
  const std::string source = scripts.source();
  const std::int64_t started = host_.monotonic_ms();
  auto result = scripts.run(source, ScriptColumns{open, high, low, close, volume});
  const std::int64_t ended = host_.monotonic_ms();
  script_last_run_ms = std::max<std::int64_t>(ended - started, 0);
  // The wait counts from the end of the run, so a slow script still leaves a full pause before the
  // next one.
  script_last_run_at = ended;
  const double run_ms = static_cast<double>(script_last_run_ms);
  const double throttle = static_cast<double>(throttle_ms(script_last_run_ms));

  ScriptPlots plots;
  // A failure is cached as an empty list under the same key, so a broken script does not run and
  // log again on every frame.
  if (!result) {
    event_log::push(event_log::EventLevel::Error, "script", result.error());
    scripts.set_status({{}, result.error(), 0, n, run_ms, throttle});
    plots = kNone;
  } else {
    for (const auto& line : result->prints) event_log::push(event_log::EventLevel::Info, "script", line);
    // The plot count is read here because the next statement moves the plots out of the result.
    scripts.set_status({result->prints, std::nullopt, result->plots.size(), n, run_ms, throttle});
    plots = std::make_shared<const std::vector<indicator_script::Plot>>(std::move(result->plots));
  }
  script_cache = ScriptCache{key, g, plots};
  return plots;
}

}  // namespace quillmarch::kline_panel
