/*
 * Keeps the process-wide feed timing and the two replaceable clocks behind one mutex, and builds
 * the feeds' coroutine waits on that timing. Readers copy a value out under the lock, so a change
 * takes effect at the next read and not in a wait already under way. The receiver-aware waits cut
 * their time into slices and ask gone() between them.
 */
#include <chrono>
#include <exception>
#include <mutex>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <log_sink/log_sink.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/feed_runtime_asio.hpp>

namespace quillmarch::feed_runtime {

namespace {

std::mutex g_mutex;
FeedTiming g_timing;
std::function<std::int64_t()> g_wall;
std::function<std::int64_t()> g_steady;

std::int64_t system_now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A system clock set before 1970 gives a negative count, which becomes 0.
  return ms < 0 ? 0 : ms;
}

}  // namespace

FeedTiming feed_timing() {
  std::lock_guard lk(g_mutex);
  return g_timing;
}

void set_feed_timing(FeedTiming timing) {
  std::lock_guard lk(g_mutex);
  g_timing = timing;
}

void reset_feed_timing() { set_feed_timing(FeedTiming{}); }

std::int64_t now_ms() {
  std::function<std::int64_t()> f;
  {
    std::lock_guard lk(g_mutex);
    f = g_wall;
  }
  // Called after the lock is released, so a replaced clock may itself use the functions here
  // without deadlocking on g_mutex. Its value is returned as it is, without the clamp at 0.
  return f ? f() : system_now_ms();
}

std::int64_t steady_ms() {
  std::function<std::int64_t()> f;
  {
    std::lock_guard lk(g_mutex);
    f = g_steady;
  }
  if (f) return f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Both clocks are replaced together: giving only wall_ms puts the steady clock back to the
// system's.
void set_clock(std::function<std::int64_t()> wall_ms, std::function<std::int64_t()> steady) {
  std::lock_guard lk(g_mutex);
  g_wall = std::move(wall_ms);
  g_steady = std::move(steady);
}

void reset_clock() { set_clock({}, {}); }

void spawn(std::function<boost::asio::awaitable<void>()> task) {
  boost::asio::co_spawn(hl_common::runtime::io(), std::move(task), [](std::exception_ptr e) {
    // A null pointer means the task ended normally; rethrowing is how the error text is reached.
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log_sink::error("quillmarch::market_data", std::string("a feed task failed: ") + ex.what());
    } catch (...) {
      log_sink::error("quillmarch::market_data", "a feed task failed");
    }
  });
}

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> sleep_while(std::chrono::milliseconds delay, const std::function<bool()>& gone) {
  // The floor of 1 ms keeps the loop finite: with a slice of 0, `left` would never shrink.
  const auto slice = std::max(feed_timing().receiver_check, std::chrono::milliseconds{1});
  auto left = delay;
  while (left.count() > 0) {
    if (gone()) co_return false;
    // The last slice may be shorter: a 50 ms delay with a 20 ms check waits 20, 20 and 10.
    const auto step = std::min(left, slice);
    co_await sleep_for(step);
    left -= step;
  }
  // Asks once more, as the receiver may have gone during the last slice. A delay of 0 or less
  // comes straight here.
  co_return !gone();
}

boost::asio::awaitable<std::optional<std::optional<hl_common::ws::DataItem>>> next_while(
    hl_common::ws::WsSubscription& sub, const std::function<bool()>& gone) {
  const auto slice = std::max(feed_timing().receiver_check, std::chrono::milliseconds{1});
  for (;;) {
    if (gone()) co_return std::nullopt;
    auto r = co_await hl_common::ws::next_data_for(sub, slice);
    // An empty r means only that the slice passed without an item. An item, or the empty inner
    // optional that marks the connection's end, goes to the caller.
    if (r) co_return std::optional<std::optional<hl_common::ws::DataItem>>(std::move(*r));
  }
}

boost::asio::awaitable<void> close(hl_common::ws::WsSubscription sub) {
  if (!sub) co_return;
  co_await hl_common::ws::shutdown(std::move(sub));
}

}  // namespace quillmarch::feed_runtime
