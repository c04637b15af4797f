/*
 * Repeats a paging step while a press lasts: the press steps at once, then each timer callback
 * steps and arms the next, until a step does not move or reaches its goal, or a release ends it.
 */
#include <quillmarch/smart_money/positions/fill_track_hold.hpp>

namespace quillmarch::smart_money::positions {

std::shared_ptr<FillTrackHold> FillTrackHold::create(StartTimer timer, Step step, std::function<void()> notify) {
  // The object must be owned by a shared_ptr, because schedule calls weak_from_this.
  return std::shared_ptr<FillTrackHold>(new FillTrackHold(std::move(timer), std::move(step), std::move(notify)));
}

FillTrackHold::FillTrackHold(StartTimer timer, Step step, std::function<void()> notify)
    : timer_(std::move(timer)), step_(std::move(step)), notify_(std::move(notify)) {}

void FillTrackHold::press(float y) {
  // A callback armed by an earlier press carries the old number and returns without stepping.
  ++generation_;
  task_.reset();
  const PageStep first = step_(y);
  if (!first.moved) return;
  notify_();
  if (!first.reached) schedule(kHoldFirstDelayMs, generation_, y);
}

void FillTrackHold::release() {
  ++generation_;
  task_.reset();
}

void FillTrackHold::schedule(std::uint64_t delay_ms, std::uint64_t generation, float y) {
  // The timer reaches the hold only weakly: a dropped panel ends the paging.
  std::weak_ptr<FillTrackHold> weak = weak_from_this();
  task_ = timer_(delay_ms, [weak, generation, y] {
    const auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    const PageStep s = self->step_(y);
    if (s.moved) self->notify_();
    // A step that moves and reaches has already notified before the chain stops here.
    if (!s.moved || s.reached) {
      self->task_.reset();
      return;
    }
    self->schedule(kHoldRepeatMs, generation, y);
  });
}

}  // namespace quillmarch::smart_money::positions
