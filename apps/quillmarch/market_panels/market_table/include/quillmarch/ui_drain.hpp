#pragma once
// Channel receivers drained on the UI thread for the market panels' live sources. The waker
// runs on the sending thread and only posts; the posted drain holds the state weakly, so
// dropping the returned handle ends delivery at once, even from inside a delivery.
#include <functional>
#include <memory>

#include <channel/channel.hpp>

namespace quillmarch::market_table {

// Runs `fn` later on the UI thread (the application object's thread); dropped when there is
// no application object.
void post_to_ui(std::function<void()> fn);

template <class T, class Deliver, class Closed>
std::shared_ptr<void> drain_on_ui(channel::Receiver<T> rx, Deliver deliver, Closed closed) {
  struct State {
    channel::Receiver<T> rx;
    Deliver deliver;
    Closed closed;
    bool ended = false;
  };
  auto state = std::make_shared<State>(State{std::move(rx), std::move(deliver), std::move(closed)});
  std::weak_ptr<State> weak = state;
  state->rx.set_waker([weak] {
    post_to_ui([weak] {
      auto s = weak.lock();
      if (!s || s->ended) return;
      while (auto v = s->rx.try_recv()) {
        s->deliver(std::move(*v));
        if (s.use_count() == 1 || s->ended) return;
      }
      if (s->rx.is_closed()) {
        s->ended = true;
        s->closed();
      }
    });
  });
  return state;
}

// The first value of a one-shot receiver, or nothing when it closes without one.
template <class T, class Done>
std::shared_ptr<void> first_on_ui(channel::Receiver<T> rx, Done done) {
  auto once = std::make_shared<Done>(std::move(done));
  auto fired = std::make_shared<bool>(false);
  return drain_on_ui(
      std::move(rx),
      [once, fired](T v) {
        if (*fired) return;
        *fired = true;
        (*once)(std::optional<T>(std::move(v)));
      },
      [once, fired] {
        if (*fired) return;
        *fired = true;
        (*once)(std::optional<T>());
      });
}

}  // namespace quillmarch::market_table
