#pragma once
// A channel receiver drained, or a watch receiver's changes carried, where `post` runs its work
// (the UI thread for the panels' live sources). The waker runs on the sending thread and only
// posts; the posted drain holds the state weakly, so dropping the returned handle ends delivery
// at once, even from inside a delivery in the middle of a burst.
#include <memory>
#include <utility>
#include <vector>

#include <channel/channel.hpp>

namespace quillmarch::posted_drain {

// `post(fn)` runs `fn` later on the draining thread. `deliver(value)` gets each value in
// order; `closed()` runs once when the sender side has closed and every value is delivered.
template <class Post, class T, class Deliver, class Closed>
std::shared_ptr<void> drain(Post post, channel::Receiver<T> rx, Deliver deliver, Closed closed) {
  struct State {
    channel::Receiver<T> rx;
    Deliver deliver;
    Closed closed;
    bool ended = false;
  };
  auto state = std::make_shared<State>(State{std::move(rx), std::move(deliver), std::move(closed)});
  std::weak_ptr<State> weak = state;
  state->rx.set_waker([post = std::move(post), weak] {
    post([weak] {
      auto s = weak.lock();
      if (!s || s->ended) return;
      while (auto v = s->rx.try_recv()) {
        s->deliver(std::move(*v));
        // The handle was dropped by the delivery, or a drain nested in it already ended.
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

// As drain, but one wake-up hands everything waiting to `deliver` as one batch, so a burst
// costs the panel one apply and one repaint. `closed()` runs once after the last batch when the
// sender side has closed (not when the handle was dropped by a delivery).
template <class Post, class T, class Deliver, class Closed>
std::shared_ptr<void> drain_batches(Post post, channel::Receiver<T> rx, Deliver deliver, Closed closed) {
  struct State {
    channel::Receiver<T> rx;
    Deliver deliver;
    Closed closed;
    bool ended = false;
  };
  auto state = std::make_shared<State>(State{std::move(rx), std::move(deliver), std::move(closed)});
  std::weak_ptr<State> weak = state;
  state->rx.set_waker([post = std::move(post), weak] {
    post([weak] {
      auto s = weak.lock();
      if (!s || s->ended) return;
      std::vector<T> batch;
      while (auto v = s->rx.try_recv()) batch.push_back(std::move(*v));
      const bool done = s->rx.is_closed();
      if (!batch.empty()) {
        s->deliver(std::move(batch));
        if (s.use_count() == 1 || s->ended) return;
      }
      if (done) {
        s->ended = true;
        s->closed();
      }
    });
  });
  return state;
}

// The same without an interest in the channel's end.
template <class Post, class T, class Deliver>
std::shared_ptr<void> drain_batches(Post post, channel::Receiver<T> rx, Deliver deliver) {
  return drain_batches(std::move(post), std::move(rx), std::move(deliver), [] {});
}

// A watch receiver's changes carried to where `post` runs its work: a change posts one call of
// `changed()` there, after the value is marked seen. The waker stays quiet from a change until
// the posted call marks it seen, so a burst before that call runs is one call. The posted call
// holds the state weakly: once the handle is dropped, even a change already posted calls nothing.
template <class Post, class T, class Changed>
std::shared_ptr<void> watch(Post post, channel::WatchReceiver<T> rx, Changed changed) {
  struct State {
    channel::WatchReceiver<T> rx;
    Changed changed;
  };
  auto state = std::make_shared<State>(State{std::move(rx), std::move(changed)});
  std::weak_ptr<State> weak = state;
  state->rx.set_waker([post = std::move(post), weak] {
    post([weak] {
      auto s = weak.lock();
      if (!s) return;
      s->rx.borrow_and_update();  // re-arms the waker for the next change
      s->changed();
    });
  });
  return state;
}

}  // namespace quillmarch::posted_drain
