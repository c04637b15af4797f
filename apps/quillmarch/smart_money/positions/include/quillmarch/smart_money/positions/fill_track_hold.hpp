#pragma once
// Press-and-hold paging on the fills list's scroll track: a page at once, then, while the
// button is held, a page after 350 ms and one every 90 ms until the press point is reached.
// A release, a newer press or dropping the hold (the panel going away) ends it.
#include <cstdint>
#include <functional>
#include <memory>

#include <quillmarch/smart_money/positions/scroll_track.hpp>

namespace quillmarch::smart_money::positions {

class FillTrackHold : public std::enable_shared_from_this<FillTrackHold> {
 public:
  // A one-shot timer; dropping the handle cancels it.
  using StartTimer = std::function<std::shared_ptr<void>(std::uint64_t delay_ms, std::function<void()> fn)>;
  // One paging step toward `y` (it writes the list's scroll handle).
  using Step = std::function<PageStep(float y)>;

  static std::shared_ptr<FillTrackHold> create(StartTimer timer, Step step, std::function<void()> notify);

  // A press that passed the track's hit rule, at `y` within the list.
  void press(float y);
  void release();
  std::uint64_t generation() const { return generation_; }
  bool holding() const { return task_ != nullptr; }

 private:
  FillTrackHold(StartTimer timer, Step step, std::function<void()> notify);
  void schedule(std::uint64_t delay_ms, std::uint64_t generation, float y);

  StartTimer timer_;
  Step step_;
  std::function<void()> notify_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<void> task_;
};

}  // namespace quillmarch::smart_money::positions
