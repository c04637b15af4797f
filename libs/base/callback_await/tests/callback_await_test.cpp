#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <callback_await/callback_await.hpp>

namespace {

namespace asio = boost::asio;

// An io_context run by one thread of its own for the length of a test.
class Runner {
 public:
  Runner() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Runner() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& io() { return io_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

struct Seen {
  std::string value;
  std::thread::id resumed_on;
};

TEST(CallbackAwait, ValueFromAnotherThreadResumesOnTheCoroutinesOwnThread) {
  Runner r;
  std::thread worker;
  auto body = [&]() -> asio::awaitable<Seen> {
    auto wait = callback_await::await_callback<std::string>([&](auto deliver) {
      worker = std::thread([deliver] { EXPECT_TRUE(deliver(std::string("from the worker"))); });
    });
    std::string v = co_await std::move(wait);
    co_return Seen{v, std::this_thread::get_id()};
  };
  auto seen = asio::co_spawn(r.io(), body(), asio::use_future).get();
  worker.join();
  EXPECT_EQ(seen.value, "from the worker");
  EXPECT_EQ(seen.resumed_on, r.id());
}

// A value that is there before the coroutine suspends (delivered inside `start`) is not lost
// and does not resume the coroutine inside `start`; the first of several deliveries wins.
TEST(CallbackAwait, ValueDeliveredBeforeTheAwaitAndOnlyTheFirstDeliveryCounts) {
  Runner r;
  std::atomic<bool> inside_start{false};
  bool resumed_inside_start = true;
  bool second = true;
  auto body = [&]() -> asio::awaitable<int> {
    auto wait = callback_await::await_callback<int>([&](auto deliver) {
      inside_start = true;
      EXPECT_TRUE(deliver(1));
      second = deliver(2);
      inside_start = false;
    });
    int v = co_await std::move(wait);
    resumed_inside_start = inside_start.load();
    co_return v;
  };
  EXPECT_EQ(asio::co_spawn(r.io(), body(), asio::use_future).get(), 1);
  EXPECT_FALSE(second);
  EXPECT_FALSE(resumed_inside_start);
}

// The cases of a cancellable wait: cancelled while the operation runs, cancelled while
// `start` is still running, and a value that comes first.
TEST(CallbackAwait, CancellableWaitAbandonsTheOperationOnlyWhenCancelledFirst) {
  enum class When { WhileRunning, InsideStart, AfterValue };
  for (When when : {When::WhileRunning, When::InsideStart, When::AfterValue}) {
    SCOPED_TRACE(static_cast<int>(when));
    Runner r;
    asio::cancellation_signal signal;
    std::atomic<int> abandoned{0};
    std::function<bool(int)> keep;  // the operation's completion, held as a client would
    std::promise<void> started;
    bool late = true;
    bool abandoned_before_start_returned = false;
    auto body = [&]() -> asio::awaitable<int> {
      auto wait = callback_await::await_cancellable<int>([&](auto deliver) {
        keep = deliver;
        if (when == When::InsideStart) signal.emit(asio::cancellation_type::terminal);
        if (when == When::AfterValue) deliver(7);
        abandoned_before_start_returned = abandoned.load() != 0;
        started.set_value();
        return std::function<void()>([&] { ++abandoned; });
      });
      int v = co_await std::move(wait);
      co_return v;
    };
    auto fut = asio::co_spawn(r.io(), body(), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
    started.get_future().wait();
    if (when == When::AfterValue) {
      EXPECT_EQ(fut.get(), 7);
      asio::post(r.io(), [&] { signal.emit(asio::cancellation_type::terminal); });
      std::promise<void> flushed;
      asio::post(r.io(), [&] { flushed.set_value(); });
      flushed.get_future().wait();
      EXPECT_EQ(abandoned.load(), 0);
      continue;
    }
    if (when == When::WhileRunning) asio::post(r.io(), [&] { signal.emit(asio::cancellation_type::terminal); });
    try {
      fut.get();
      ADD_FAILURE() << "the cancelled wait ended with a value";
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
    EXPECT_EQ(abandoned.load(), 1);
    EXPECT_FALSE(abandoned_before_start_returned);
    late = keep(8);
    EXPECT_FALSE(late);
  }
}

// A tracked wait keeps a loop that runs until it has nothing left to do going until the
// worker's value comes.
TEST(CallbackAwait, TrackedWaitKeepsTheLoopRunningUntilTheValueComes) {
  asio::io_context io;
  std::thread worker;
  auto body = [&]() -> asio::awaitable<int> {
    auto wait = callback_await::await_callback<int, callback_await::Work::Tracked>([&](auto deliver) {
      worker = std::thread([deliver] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        deliver(5);
      });
    });
    int v = co_await std::move(wait);
    co_return v;
  };
  auto fut = asio::co_spawn(io, body(), asio::use_future);
  io.run();
  worker.join();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(fut.get(), 5);
}

}  // namespace
