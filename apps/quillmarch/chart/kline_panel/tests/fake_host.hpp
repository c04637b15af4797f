#pragma once
// Test doubles of the chart panel's host and sources: timers fire as the test advances time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/kline_panel.hpp>

namespace kline_panel_testing {

using quillmarch::kline_panel::ChartHost;
using quillmarch::kline_panel::HistorySource;
using quillmarch::kline_panel::TaskHandle;

class FakeHost : public ChartHost {
 public:
  std::vector<std::function<void()>> frames;
  int repaints = 0;
  std::int64_t wall = 1'700'000'000'000;
  std::int64_t mono = 1'000'000;

  void request_next_frame(std::function<void()> fn) override { frames.push_back(std::move(fn)); }
  void repaint() override { ++repaints; }
  std::int64_t wall_ms() override { return wall; }
  std::int64_t monotonic_ms() override { return mono; }

  TaskHandle start_timer(std::int64_t period_ms, std::function<void()> fn) override {
    auto t = std::make_shared<Timer>(Timer{period_ms, mono + period_ms, std::move(fn)});
    timers_.push_back(t);
    return t;
  }

  void run_frame() {
    auto pending = std::move(frames);
    frames.clear();
    for (auto& f : pending) f();
  }

  // Moves both clocks forward, firing every live timer whose time comes, in time order.
  void advance(std::int64_t ms) {
    const std::int64_t target = mono + ms;
    for (;;) {
      std::shared_ptr<Timer> next;
      for (const auto& w : timers_)
        if (auto t = w.lock(); t && t->due <= target && (!next || t->due < next->due)) next = t;
      if (!next) break;
      wall += next->due - mono;
      mono = next->due;
      next->due += next->period;
      next->fn();
    }
    wall += target - mono;
    mono = target;
  }

  std::size_t live_timers() const {
    std::size_t n = 0;
    for (const auto& w : timers_) n += !w.expired();
    return n;
  }

 private:
  struct Timer {
    std::int64_t period;
    std::int64_t due;
    std::function<void()> fn;
  };
  std::vector<std::weak_ptr<Timer>> timers_;
};

class FakeHistory : public HistorySource {
 public:
  struct Request {
    std::string coin, interval;
    std::int64_t end_ms;
    std::function<void(quillmarch::kline_panel::HistoryResult)> done;
    std::weak_ptr<void> handle;
  };
  std::vector<Request> requests;
  TaskHandle fetch_history(std::string_view coin, std::string_view interval, std::int64_t end_ms,
                           std::function<void(quillmarch::kline_panel::HistoryResult)> done) override {
    auto handle = std::make_shared<int>(0);
    requests.push_back({std::string(coin), std::string(interval), end_ms, std::move(done), handle});
    return handle;
  }
  // Delivers request i's result unless its handle was dropped; false when it was.
  bool deliver(std::size_t i, quillmarch::kline_panel::HistoryResult result) {
    if (requests.at(i).handle.expired()) return false;
    requests[i].done(std::move(result));
    return true;
  }
};

}  // namespace kline_panel_testing
