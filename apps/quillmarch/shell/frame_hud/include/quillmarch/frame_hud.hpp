#pragma once
// The frame-time overlay: its process-wide switches, the paint timer that panels put around
// a paint, the per-label paint totals, the frame statistics, one window's overlay state (the
// ring of frame intervals and its one-line label) and the scene report written when the
// overlay is switched off. The Qt view of the overlay is in frame_hud_overlay.hpp.
//
// The switches and the paint totals may be used from any thread; a FrameHud belongs to its
// window and is used on the main thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::frame_hud {

// The overlay switch, off at start.
bool enabled();
void set_enabled(bool on);

// Read when a workspace creates its canvas: view caching off, for rendering measurements.
bool view_cache_disabled();
void set_view_cache_disabled(bool disabled);

// "Set" for the overlay's environment switches: present, not empty and not exactly "0".
bool env_switch_on(const std::optional<std::string>& value);

// No-pin mode (QUILLMARCH_FRAMEHUD_NOPIN, read once on first use): no frames are forced,
// only real paints are recorded.
bool nopin();

using Clock = std::chrono::steady_clock;

// Times one paint or render step under a static label. With the switch off its end costs a
// clock reading and a flag test; with it on, the elapsed time is added to the label's
// totals under the one lock.
class PaintTimer {
 public:
  explicit PaintTimer(const char* label) noexcept : label_(label), start_(Clock::now()) {}
  ~PaintTimer();
  PaintTimer(const PaintTimer&) = delete;
  PaintTimer& operator=(const PaintTimer&) = delete;

 private:
  const char* label_;
  Clock::time_point start_;
};

// One label's paint totals, in milliseconds.
struct PaintTotal {
  std::string label;
  std::uint32_t count = 0;
  float total_ms = 0;
  float max_ms = 0;
  friend bool operator==(const PaintTotal&, const PaintTotal&) = default;
};

// Adds one timing to a label's totals when the switch is on (what a PaintTimer does at its
// end).
void record_paint(std::string_view label, float elapsed_ms);
// Takes every total out of the shared list (leaving it empty), in first-seen order.
std::vector<PaintTotal> take_paint_totals();

// Frame statistics over a list of intervals (ms).
struct Stats {
  std::size_t total = 0;  // number of intervals
  float median = 0;       // also the estimated period
  float p99 = 0;
  float max = 0;
  std::size_t dropped = 0;  // intervals above 1.5 × median
  double rate = 0;          // 1000 / median, per second
};
// None for an empty list. Median and p99 are the sorted values at positions ceil(n·q) − 1.
std::optional<Stats> stats(std::span<const float> intervals);

// The overlay's line: "采样中…" without statistics.
std::string label_text(const std::optional<Stats>& s);

// The scene report's whole text, each line ending in a line feed.
std::string report_text(const Stats& s, const std::vector<PaintTotal>& totals, bool nopin_mode);

// "quillmarch-framehud-<unix seconds>-<seq>.txt".
std::string report_file_name(std::int64_t unix_seconds, std::uint32_t seq);
// The next report number (process-wide, starting at 0).
std::uint32_t next_dump_seq();

// Where reports go: the user's private folder (created 0700, never a planted link or another
// user's folder). The name of that folder.
inline constexpr std::string_view kReportFolder = "quillmarch";

// Writes one report on a background thread into the private folder under a fresh file name
// (created exclusively, never through a link) and records the outcome in the event log
// under "framehud". The future gives the path written, or none on failure; dropping it
// does not wait.
std::future<std::optional<std::filesystem::path>> dump(std::string text);

// One window's overlay state.
class FrameHud {
 public:
  static constexpr std::size_t kRing = 4096;
  static constexpr std::chrono::milliseconds kLabelEvery{250};

  explicit FrameHud(std::function<Clock::time_point()> now = &Clock::now);

  // A render while the switch is on: records the interval since the previous render (none
  // for the first), and recomputes the label when it is 250 ms old or older.
  void render_on();
  // A render while the switch is off: when the ring holds samples, empties it and gives the
  // report text (taking the shared paint totals). The instants are cleared either way, so
  // the next period starts without an interval.
  std::optional<std::string> render_off(bool nopin_mode);

  const std::string& label() const { return label_; }
  // The samples in the ring: all 4096 once wrapped, else those written so far.
  std::span<const float> samples() const;

 private:
  std::function<Clock::time_point()> now_;
  std::unique_ptr<float[]> ring_;
  std::size_t pos_ = 0;
  bool wrapped_ = false;
  std::optional<Clock::time_point> last_render_;
  std::optional<Clock::time_point> last_label_;
  std::string label_;
};

}  // namespace quillmarch::frame_hud
