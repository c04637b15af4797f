#pragma once
// A coroutine's loop over a receiver's items and a periodic tick, whichever comes first:
//
//   co_await channel::drain_or_tick(rx, channel::Ticking<D>{...}, on_item, on_tick);
//
// Every item waiting is handed on, in order, before the tick is looked at; the loop ends when
// the channel is closed and drained, or when a handler answers false. Run it on a strand (or
// a one-thread executor): the receiver's waker cuts the current wait short through the
// coroutine's executor, and a wake-up that lands while no wait is pending makes the next turn
// look again instead of waiting. The waker is taken off again when the loop ends, however it
// ends: it holds a timer of the coroutine's executor, which must not outlive that executor's
// context through a receiver that does.
//
// This header includes Asio: include it from .cpp files only.
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <channel/channel.hpp>

namespace channel {

// What follows a tick that fell due late (a handler ran long, or the task waited longer).
enum class MissedTicks {
  Skip,     // the ticks missed are dropped; the next stays on the period's grid
  Restart,  // the next tick is one period after the late one
};

// The tick of a drain. `D` is a steady-clock duration; `now` tells the time in it (a clock
// that tests may fake). The first tick falls one period after the start.
template <class D>
struct Ticking {
  std::function<D()> now;
  D period;
  MissedTicks missed = MissedTicks::Skip;
  // The longest single wait, asked before each one (a loop that must look at a clock that is
  // not the timer's own); none by default.
  std::function<D()> longest_wait = [] { return D::max(); };
};

template <class T, class D, class OnItem, class OnTick>
boost::asio::awaitable<void> drain_or_tick(Receiver<T>& rx, Ticking<D> ticking, OnItem on_item, OnTick on_tick) {
  struct Wake {
    explicit Wake(const boost::asio::any_io_executor& ex) : timer(ex) {}
    boost::asio::steady_timer timer;  // touched on the executor only
    bool woken = false;               // likewise
  };
  struct TakeWakerOff {
    Receiver<T>& rx;
    ~TakeWakerOff() { rx.set_waker({}); }
  };
  const auto ex = co_await boost::asio::this_coro::executor;
  auto wake = std::make_shared<Wake>(ex);
  const TakeWakerOff take_waker_off{rx};
  rx.set_waker([wake, ex] {
    boost::asio::post(ex, [wake] {
      wake->woken = true;
      wake->timer.cancel();
    });
  });
  D next = ticking.now() + ticking.period;
  for (;;) {
    while (auto item = rx.try_recv()) {
      if (!on_item(std::move(*item))) co_return;
    }
    if (rx.is_closed()) co_return;
    const D now = ticking.now();
    if (now >= next) {
      if (!on_tick()) co_return;
      if (ticking.missed == MissedTicks::Skip) {
        while (next <= now) next += ticking.period;
      } else {
        next = now + ticking.period;
      }
    }
    if (wake->woken) {
      wake->woken = false;
      continue;
    }
    wake->timer.expires_after(std::min<D>(ticking.longest_wait(), next - now));
    boost::system::error_code ec;  // cancelled: an item arrived, or the channel ended
    auto wait = wake->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_await std::move(wait);
  }
}

}  // namespace channel
