#pragma once
// Channel receivers drained, and watch receivers' changes carried, on the UI thread for the
// market panels' live sources (see posted_drain for how a dropped handle ends delivery).
#include <functional>
#include <memory>
#include <utility>

#include <channel/channel.hpp>
#include <quillmarch/posted_drain.hpp>
#include <ui_baseui/post.hpp>

namespace quillmarch::market_table {

using ui_baseui::post_to_ui;

template <class T, class Deliver, class Closed>
std::shared_ptr<void> drain_on_ui(channel::Receiver<T> rx, Deliver deliver, Closed closed) {
  return posted_drain::drain([](std::function<void()> fn) { post_to_ui(std::move(fn)); }, std::move(rx),
                             std::move(deliver), std::move(closed));
}

// Each change of a watch receiver as one call of `changed` on the UI thread.
template <class T, class Changed>
std::shared_ptr<void> watch_on_ui(channel::WatchReceiver<T> rx, Changed changed) {
  return posted_drain::watch([](std::function<void()> fn) { post_to_ui(std::move(fn)); }, std::move(rx),
                             std::move(changed));
}

// The first value of a one-shot receiver, or nothing when it closes without one.
template <class T, class Done>
std::shared_ptr<void> first_on_ui(channel::Receiver<T> rx, Done done) {
  return posted_drain::first([](std::function<void()> fn) { post_to_ui(std::move(fn)); }, std::move(rx),
                             std::move(done));
}

}  // namespace quillmarch::market_table
