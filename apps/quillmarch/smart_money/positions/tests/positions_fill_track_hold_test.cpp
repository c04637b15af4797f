#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/positions/fill_track_hold.hpp>

namespace {

namespace pos = quillmarch::smart_money::positions;

// One-shot timers on a test clock; a timer whose handle is dropped never fires.
struct Timers {
  struct Entry {
    std::uint64_t due;
    std::function<void()> fn;
    std::weak_ptr<void> alive;
  };
  std::uint64_t now = 0;
  std::vector<Entry> entries;

  std::shared_ptr<void> start(std::uint64_t delay, std::function<void()> fn) {
    auto token = std::make_shared<int>(0);
    entries.push_back({now + delay, std::move(fn), token});
    return token;
  }
  void advance(std::uint64_t ms) {
    const std::uint64_t end = now + ms;
    for (;;) {
      std::size_t best = entries.size();
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].due <= end && (best == entries.size() || entries[i].due < entries[best].due)) best = i;
      if (best == entries.size()) break;
      Entry e = std::move(entries[best]);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(best));
      now = e.due;
      if (!e.alive.expired()) e.fn();
    }
    now = end;
  }
};

struct HoldFixture {
  Timers timers;
  pos::ListScroll handle;
  std::optional<pos::ListMeasure> measure = pos::ListMeasure{100, 10'000};
  int notifies = 0;
  std::shared_ptr<pos::FillTrackHold> hold = pos::FillTrackHold::create(
      [this](std::uint64_t d, std::function<void()> fn) { return timers.start(d, std::move(fn)); },
      [this](float y) { return pos::page_uniform_scroll_toward(handle, measure, y); }, [this] { ++notifies; });
};

TEST(PositionsFillTrackHold, PagesAtOnceThenAfter350msThenEvery90ms) {
  HoldFixture f;
  f.hold->press(100);  // the end of a 100 px viewport over 10,000 px
  EXPECT_DOUBLE_EQ(f.handle.offset_px, 76);
  EXPECT_EQ(f.notifies, 1);
  f.timers.advance(349);
  EXPECT_DOUBLE_EQ(f.handle.offset_px, 76);
  f.timers.advance(1);
  EXPECT_DOUBLE_EQ(f.handle.offset_px, 152);
  f.timers.advance(89);
  EXPECT_DOUBLE_EQ(f.handle.offset_px, 152);
  f.timers.advance(1);
  EXPECT_DOUBLE_EQ(f.handle.offset_px, 228);
  // Held to the end: 131 steps in all, then the task ends by itself.
  f.timers.advance(90 * 200);
  EXPECT_DOUBLE_EQ(f.handle.offset_px, 9'900);
  EXPECT_EQ(f.notifies, 131);
  EXPECT_FALSE(f.hold->holding());
}

TEST(PositionsFillTrackHold, ReleaseNewerPressAndDropEndIt) {
  {
    HoldFixture f;  // released before 350 ms: only the first page
    f.hold->press(100);
    f.timers.advance(200);
    f.hold->release();
    f.timers.advance(2'000);
    EXPECT_DOUBLE_EQ(f.handle.offset_px, 76);
    EXPECT_EQ(f.hold->generation(), 2U);
  }
  {
    HoldFixture f;  // a newer press toward the top replaces the older hold
    f.handle.offset_px = 5'000;
    f.hold->press(100);
    f.hold->press(24);  // target 0
    f.timers.advance(350 + 90 * 100);
    EXPECT_DOUBLE_EQ(f.handle.offset_px, 0);
  }
  {
    HoldFixture f;  // the panel dropped: the pending repeat finds nothing
    f.hold->press(100);
    const auto fired_before = f.notifies;
    std::weak_ptr<pos::FillTrackHold> weak = f.hold;
    f.hold.reset();
    EXPECT_TRUE(weak.expired());
    f.timers.advance(2'000);
    EXPECT_EQ(f.notifies, fired_before);
  }
  {
    HoldFixture f;  // no track (content fits): nothing moves, nothing is scheduled
    f.measure = pos::ListMeasure{100, 90};
    f.hold->press(80);
    EXPECT_EQ(f.notifies, 0);
    EXPECT_TRUE(f.timers.entries.empty());
  }
}

}  // namespace
