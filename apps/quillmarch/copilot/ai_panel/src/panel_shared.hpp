// What the panel's source files share: the log channel, small string helpers and the event
// pump that delivers a channel's values on the UI thread.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/ai_panel.hpp>
#include <quillmarch/posted_drain.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_panel {

namespace creds = ai_credentials;
namespace ev = ai_data::event;

namespace detail {

inline constexpr std::string_view kLog = "quillmarch::ai_panel";

inline std::string trimmed(std::string_view s) { return std::string(unicode_text::trim(s)); }

// Drains `rx` on the UI thread: every wake-up takes all values already waiting as one batch;
// `closed` is true once, with (or after) the last batch. Dropping the task ends delivery.
template <class T>
Task pump(PanelHost& host, channel::Receiver<T> rx, std::function<void(std::vector<T>, bool closed)> on_batch) {
  auto shared = std::make_shared<std::function<void(std::vector<T>, bool)>>(std::move(on_batch));
  auto handle = posted_drain::drain_batches(
      host.poster(), std::move(rx),
      [shared](std::vector<T> batch) {
        // A copy: the handler may drop the task that owns it.
        auto handler = *shared;
        handler(std::move(batch), false);
      },
      [shared] {
        auto handler = *shared;
        handler({}, true);
      });
  return Task([handle = std::move(handle)]() mutable { handle.reset(); });
}

// As pump, but one call of `on_batch` gets at most `max_items` values, or values whose
// `cost` adds up to `max_cost` (always at least one value); what is left waits for a later turn
// of the UI thread's loop, posted behind whatever else is waiting there (a repaint, input, a
// quit), so a flood is taken in bounded slices. `closed` comes after the last value.
template <class T, class Cost>
Task bounded_pump(PanelHost& host, channel::Receiver<T> rx, std::size_t max_items, std::size_t max_cost, Cost cost,
                  std::function<void(std::vector<T>, bool closed)> on_batch) {
  struct State {
    std::function<void(std::function<void()>)> post;
    std::function<void(std::vector<T>, bool)> handler;
    std::deque<T> backlog;
    std::shared_ptr<void> drain;
    bool scheduled = false;
    bool sender_done = false;
    bool ended = false;
  };
  auto state = std::make_shared<State>();
  state->post = host.poster();
  state->handler = std::move(on_batch);
  std::weak_ptr<State> weak = state;
  // One slice; the state is held weakly, so dropping the task ends delivery at once.
  auto slice = std::make_shared<std::function<void()>>();
  *slice = [weak, max_items, max_cost, cost, again = std::weak_ptr<std::function<void()>>(slice)] {
    auto s = weak.lock();
    if (!s || s->ended) return;
    s->scheduled = false;
    std::vector<T> batch;
    std::size_t spent = 0;
    while (!s->backlog.empty() && batch.size() < max_items && (batch.empty() || spent < max_cost)) {
      spent += cost(s->backlog.front());
      batch.push_back(std::move(s->backlog.front()));
      s->backlog.pop_front();
    }
    const bool last = s->backlog.empty() && s->sender_done;
    if (last) s->ended = true;
    auto handler = s->handler;  // a copy: the handler may drop the task that owns it
    if (!batch.empty()) {
      handler(std::move(batch), false);
      if (s.use_count() == 1) return;
    }
    if (last) {
      handler({}, true);
      return;
    }
    if (!s->backlog.empty() && !s->scheduled) {
      s->scheduled = true;
      if (auto next = again.lock()) s->post([next] { (*next)(); });
    }
  };
  state->drain = posted_drain::drain_batches(
      host.poster(), std::move(rx),
      [weak, slice](std::vector<T> values) {
        auto s = weak.lock();
        if (!s) return;
        for (auto& v : values) s->backlog.push_back(std::move(v));
        if (!s->scheduled) (*slice)();
      },
      [weak, slice] {
        auto s = weak.lock();
        if (!s) return;
        s->sender_done = true;
        if (!s->scheduled) (*slice)();
      });
  return Task([state, slice]() mutable {
    state->ended = true;
    state.reset();
    slice.reset();
  });
}

inline std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

inline bool contains(const std::vector<std::string>& items, std::string_view s) {
  return std::find(items.begin(), items.end(), s) != items.end();
}

inline std::string strip_braces(std::string_view s) {
  while (!s.empty() && (s.front() == '{' || s.front() == '}')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '{' || s.back() == '}')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace detail

using namespace detail;

}  // namespace quillmarch::ai_panel
