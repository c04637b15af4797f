#pragma once
// A panel's live feed: a channel receiver drained on the thread `post` runs its work on (the UI
// thread). One wake-up hands everything waiting to `deliver` as one batch, so a burst costs one
// apply and one repaint. The posted drain holds the state weakly: dropping the returned handle
// ends delivery.
#include <memory>
#include <utility>
#include <vector>

#include <channel/channel.hpp>

namespace quillmarch::panel_rows {

template <class Post, class T, class Deliver>
std::shared_ptr<void> drain_batches(Post post, channel::Receiver<T> rx, Deliver deliver) {
  struct State {
    channel::Receiver<T> rx;
    Deliver deliver;
  };
  auto state = std::make_shared<State>(State{std::move(rx), std::move(deliver)});
  std::weak_ptr<State> weak = state;
  state->rx.set_waker([post = std::move(post), weak] {
    post([weak] {
      auto s = weak.lock();
      if (!s) return;
      std::vector<T> batch;
      while (auto v = s->rx.try_recv()) batch.push_back(std::move(*v));
      if (!batch.empty()) s->deliver(std::move(batch));
    });
  });
  return state;
}

}  // namespace quillmarch::panel_rows
