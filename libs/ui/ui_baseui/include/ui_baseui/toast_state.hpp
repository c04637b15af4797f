#pragma once
// The list logic of toasts: adding and updating in place, lifetimes, pausing while the toast
// area is pointed at, closing and removal. No window system; the manager drives it with the
// current instant.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ui_baseui {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = std::chrono::milliseconds;

inline constexpr Duration kDefaultLifetime{5000};
inline constexpr Duration kCloseDelay{200};
inline constexpr Duration kTickPeriod{100};
inline constexpr std::size_t kMaxVisible = 3;

enum class ToastKind : std::uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3, Loading = 4 };

struct ToastSpec {
  std::string title;
  std::optional<std::string> id;
  std::optional<std::string> message;
  std::optional<Duration> duration;  // none: 5 s; zero: never expires
  ToastKind kind = ToastKind::Info;
};

struct Toast {
  std::string id;
  std::string title;
  std::optional<std::string> message;
  ToastKind kind = ToastKind::Info;
  std::optional<Instant> closed_at;
  std::optional<Instant> deadline;
  std::optional<Duration> remaining;
  std::uint64_t seq = 0;
  std::uint64_t version = 0;
  bool closing = false;
  bool hidden = false;
};

struct TickOutcome {
  std::vector<std::string> removed;
  bool changed = false;
};

class ToastState {
 public:
  std::vector<Toast> toasts;  // newest first
  std::uint64_t next_id = 0;
  std::uint64_t next_seq = 0;

  std::string add(const ToastSpec& desc, Instant now);
  TickOutcome tick(Instant now);
  // The first open entry with this id starts closing; false when there is none.
  bool close(const std::string& id, Instant now);
  // Converts the timers; false when the value did not change.
  bool set_paused(bool paused, Instant now);
  bool paused() const { return paused_; }

  // Pausing by hover. Each toast area holds the pause while the pointer is over it; an area
  // that goes away (its window closed while hovered) must release its hold, so a vanished
  // area can never keep every toast paused.
  bool set_hovered(std::uint64_t area, bool hovered, Instant now);
  bool release_area(std::uint64_t area, Instant now) { return set_hovered(area, false, now); }

 private:
  void apply_visible_limit();
  bool paused_ = false;
  std::set<std::uint64_t> hover_areas_;
};

// Depth of each entry for drawing: walking from the oldest, open entries get 0, 1, 2 ...;
// closing entries 0. Same order as `toasts`; hidden entries also get a depth but are not drawn.
std::vector<std::size_t> toast_depths(const std::vector<Toast>& toasts);

}  // namespace ui_baseui
