// What the panel's source files share: the log channel, small string helpers and the event
// pump that delivers a channel's values on the UI thread.
#pragma once

#include <algorithm>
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
