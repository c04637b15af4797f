#pragma once
// A host with a hand-driven clock and timers, and a source whose pages the test answers.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quillmarch/news_panel.hpp>

namespace news_fakes {

namespace np = quillmarch::news_panel;

class ManualHost final : public np::NewsHost {
 public:
  void repaint() override { ++repaints; }
  np::TaskHandle after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto pending = std::make_shared<std::function<void()>>(std::move(fn));
    timers_.push_back({mono + delay.count(), seq_++, pending});
    return pending;
  }
  std::int64_t monotonic_ms() override { return mono; }
  std::int64_t wall_ms() override { return wall; }

  // Moves both clocks on by `ms`, running every timer that falls due on the way, in order.
  void advance(std::int64_t ms) {
    const std::int64_t end = mono + ms;
    for (;;) {
      std::erase_if(timers_, [](const Timer& t) { return t.fn.expired(); });
      auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
      });
      if (next == timers_.end() || next->due > end) break;
      wall += next->due - mono;
      mono = next->due;
      auto fn = next->fn.lock();
      timers_.erase(next);
      auto run = std::move(*fn);
      run();
    }
    wall += end - mono;
    mono = end;
  }

  std::int64_t mono = 5'000'000;
  std::int64_t wall = 1'700'000'000'000;
  int repaints = 0;

 private:
  struct Timer {
    std::int64_t due;
    std::uint64_t seq;
    std::weak_ptr<std::function<void()>> fn;
  };
  std::vector<Timer> timers_;
  std::uint64_t seq_ = 0;
};

class ScriptedSource final : public np::NewsSource {
 public:
  struct Request {
    std::uint64_t offset;
    std::function<void(np::PageOutcome)> done;
  };
  void fetch_page(std::uint64_t offset, std::function<void(np::PageOutcome)> done) override {
    requests.push_back({offset, std::move(done)});
  }
  np::TaskHandle start_realtime(supabase_news::EventSender events) override {
    senders.push_back(std::move(events));
    auto alive = std::make_shared<int>(0);
    tasks.push_back(alive);
    return alive;
  }
  // Answers the oldest open request.
  void answer(np::PageOutcome outcome) {
    auto r = std::move(requests.front());
    requests.erase(requests.begin());
    r.done(std::move(outcome));
  }
  std::size_t running_tasks() const {
    return static_cast<std::size_t>(std::count_if(tasks.begin(), tasks.end(), [](auto& w) { return !w.expired(); }));
  }

  std::vector<Request> requests;
  std::vector<supabase_news::EventSender> senders;
  std::vector<std::weak_ptr<int>> tasks;
};

// A row created `secs` seconds after 2025-01-01T00:00:00Z.
inline supabase_news::SupabaseMessage row(std::int64_t id, int secs, std::string symbol = "", std::string tags = "",
                                          std::string ai_status = "done") {
  supabase_news::SupabaseMessage m;
  m.id = id;
  m.summary = "【headline " + std::to_string(id) + "】body";
  m.symbol = std::move(symbol);
  m.tags = std::move(tags);
  m.ai_status = std::move(ai_status);
  const int h = secs / 3600, mi = secs / 60 % 60, s = secs % 60;
  char buf[40];
  std::snprintf(buf, sizeof buf, "2025-01-01T%02d:%02d:%02dZ", h, mi, s);
  m.created_at = buf;
  return m;
}

// Rows with ids from `first` down, one second apart, newest first.
inline std::vector<supabase_news::SupabaseMessage> page(std::int64_t first, int count) {
  std::vector<supabase_news::SupabaseMessage> out;
  for (int i = 0; i < count; ++i) out.push_back(row(first - i, static_cast<int>(first - i)));
  return out;
}

}  // namespace news_fakes
