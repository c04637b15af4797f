// Bar replay: the shown copy of the candles up to the cursor, and its ticker.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <quillmarch/kline_panel.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

// Plays the candles back by cutting a copy of the series at a cursor. The controls and replay_tick
// change the cursor, then call rebuild_replay_bars for the copy and repin_replay_view to put the
// newest shown bar back in view, in that order. Candles stay whole underneath, so leaving replay
// needs no reload. The cursor is the index of the last shown bar, and playback stops when it
// reaches the last candle.
void KlinePanel::rebuild_replay_bars() {
  ++series_revision;
  if (!replay) {
    replay_bars.reset();
    return;
  }
  // The cursor bar is included: cursor 9 over 100 candles shows ten bars. The minimum guards
  // against a cursor beyond the series.
  const std::size_t c = std::min(candles->size(), replay->cursor + 1);
  replay_bars = std::make_shared<const std::vector<KlineBar>>(candles->begin(), candles->begin() + c);
}

void KlinePanel::repin_replay_view() {
  price_range.reset();
  scroll_x = latest_position(visible_bars);
  sync_discrete_view();
}

// The start is raised to kReplayMinCursor first and cut to the last candle second, so a series
// shorter than that minimum still gets a valid cursor. Playback begins paused.
void KlinePanel::enter_replay(std::size_t index) {
  const std::size_t n = candles->size();
  if (n == 0) return;
  // Steps are timed on the monotonic clock so that a wall clock set back cannot stall playback.
  replay = ReplayState{std::min(std::max(index, kReplayMinCursor), n - 1), host_.monotonic_ms(), 1, false};
  rebuild_replay_bars();
  repin_replay_view();
  replay_task = host_.start_timer(kReplayTickMs, [weak = std::weak_ptr<KlinePanel*>(alive_)] {
    if (auto self = weak.lock()) (*self)->replay_tick();
  });
  host_.repaint();
}

void KlinePanel::replay_tick() {
  if (!replay) {
    replay_task.reset();
    return;
  }
  if (!replay->playing) return;
  const std::size_t n = candles->size();
  if (replay->cursor + 1 >= n) {
    replay->playing = false;
    return;
  }
  const std::int64_t now = host_.monotonic_ms();
  const std::int64_t step = kReplayStepMs[std::min<std::size_t>(replay->speed, std::size(kReplayStepMs) - 1)];
  // A late tick advances one bar and restarts the wait from now. With a step of 500 ms and the
  // last step at 1000, a tick at 2600 moves one bar, not three.
  if (now - replay->last_step_ms < step) return;
  replay->last_step_ms = now;
  replay->cursor += 1;
  // Stops on reaching the last candle, so the play state is right without waiting for another
  // tick.
  if (replay->cursor + 1 >= n) replay->playing = false;
  rebuild_replay_bars();
  repin_replay_view();
  host_.repaint();
}

void KlinePanel::exit_replay() {
  replay.reset();
  replay_bars.reset();
  replay_task.reset();
  price_range.reset();
  follow_latest = true;
  scroll_x = latest_position(visible_bars);
  sync_discrete_view();
  host_.repaint();
}

void KlinePanel::replay_back() {
  if (replay) {
    replay->playing = false;
    // Stepping back may go below kReplayMinCursor, down to the first candle; that minimum applies
    // only on entry.
    if (replay->cursor > 0) --replay->cursor;
  }
  rebuild_replay_bars();
  repin_replay_view();
  host_.repaint();
}

void KlinePanel::replay_play() {
  if (replay) {
    if (replay->cursor + 1 < candles->size()) {
      replay->playing = !replay->playing;
      // Restarts the wait, so time spent paused does not count and the first bar comes after a
      // full step.
      replay->last_step_ms = host_.monotonic_ms();
    } else {
      replay->playing = false;
    }
  }
  host_.repaint();
}

void KlinePanel::replay_forward() {
  if (replay) {
    replay->playing = false;
    if (replay->cursor + 1 < candles->size()) ++replay->cursor;
  }
  rebuild_replay_bars();
  repin_replay_view();
  host_.repaint();
}

void KlinePanel::replay_speed() {
  if (replay) replay->speed = static_cast<std::uint8_t>((replay->speed + 1) % std::size(kReplayStepMs));
  host_.repaint();
}

void KlinePanel::replay_seek(double fraction) {
  const std::size_t n = candles->size();
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  // Maps the fraction onto indices 0 to n - 1: with 101 candles, 0.25 gives index 25 and 1.0 gives
  // 100. Fewer than two candles give 0.
  const std::size_t target = n >= 2 ? static_cast<std::size_t>(std::round(f * static_cast<double>(n - 1))) : 0;
  if (replay) {
    replay->playing = false;
    replay->cursor = n == 0 ? 0 : std::min(target, n - 1);
  }
  rebuild_replay_bars();
  repin_replay_view();
  host_.repaint();
}

}  // namespace quillmarch::kline_panel
