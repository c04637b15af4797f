/*
 * Exercises the worker library with real threads: a job reports back through a captured variable,
 * promise or atomic, and the test reads it after a synchronising step. That step is drain(), a
 * join inside stop(), or a future, and it is what lets plain vectors and bools be shared without a
 * lock. Tests that need a full queue or a stuck job first park the thread in a gate job, wait
 * until it has been entered, and only then post more. The last tests cover the detached thread and
 * the coroutine bridge.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <worker/detached.hpp>
#include <worker/run_there.hpp>
#include <worker/worker.hpp>

namespace {

// Holds the worker's thread inside a job until released, so the queue behind it fills.
struct WorkerGate {
  // Good for one hold() only, since a promise can be set once.
  std::promise<void> entered;
  std::promise<void> release;
  // Initialised from `release`, so it must stay declared after it.
  std::shared_future<void> released{release.get_future().share()};
  bool hold(worker::Worker& w) {
    // The job keeps a bare `this`, so the gate has to outlive the job.
    return w.post([this] {
      entered.set_value();
      released.wait();
    });
  }
};

TEST(Worker, RunsJobsInOrderOnItsNamedThread) {
  worker::Worker w("a-long-worker-thread-name");
  EXPECT_EQ(w.name(), "a-long-worker-t");
  std::vector<int> order;
  std::string thread_name;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(w.post([&order, i] { order.push_back(i); }));
  ASSERT_TRUE(w.post([&thread_name] {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    thread_name = buf;
  }));
  // Reading `order` and `thread_name` below is race-free only after this wait.
  w.drain();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(thread_name, "a-long-worker-t");
}

TEST(Worker, RefusesBeyondItsCapacityAndAfterStop) {
  worker::Worker w("bounded", 3);
  WorkerGate gate;
  ASSERT_TRUE(gate.hold(w));
  // Without this wait the held job could still take one of the three places, and the third post
  // below would be refused.
  gate.entered.get_future().wait();  // the held job has left the queue
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.post([&ran] { ++ran; }));
  EXPECT_FALSE(w.post([&ran] { ran += 100; }));  // the fourth waiting job
  // Must come before stop(), which joins the thread and would otherwise wait forever on the held
  // job.
  gate.release.set_value();
  w.stop();  // the queued jobs still run
  EXPECT_EQ(ran.load(), 3);
  EXPECT_FALSE(w.post([&ran] { ran += 100; }));
  EXPECT_EQ(ran.load(), 3);
}

TEST(Worker, PostWaitingWaitsForRoomAndFailsOnceStopped) {
  worker::Worker w("waiting", 1);
  WorkerGate gate;
  ASSERT_TRUE(gate.hold(w));
  gate.entered.get_future().wait();
  std::vector<int> ran;
  ASSERT_TRUE(w.post_waiting([&ran] { ran.push_back(1); }));  // fills the queue
  std::atomic<bool> queued{false};
  std::thread sender([&] {
    queued = w.post_waiting([&ran] { ran.push_back(2); });  // waits for the held job
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(queued.load());
  gate.release.set_value();
  // Joined before stop(), because a sender still waiting for room at the stop would get false.
  sender.join();
  EXPECT_TRUE(queued.load());
  w.stop();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(w.post_waiting([&ran] { ran.push_back(3); }));
}

TEST(Worker, StopWithinDropsWhatIsLeftAndLeavesAStuckJobBehind) {
  // Shared with the job, because the detached thread may still be using the gate after the test
  // body has returned.
  auto gate = std::make_shared<WorkerGate>();
  std::atomic<int> ran{0};
  {
    worker::Worker w("stuck");
    ASSERT_TRUE(w.post([gate] {
      gate->entered.set_value();
      gate->released.wait();
    }));
    gate->entered.get_future().wait();
    ASSERT_TRUE(w.post([&ran] { ++ran; }));
    w.stop_within(std::chrono::milliseconds(20));  // returns though the job is still running
    EXPECT_FALSE(w.post([&ran] { ++ran; }));
  }
  gate->release.set_value();
  EXPECT_EQ(ran.load(), 0);  // the queued job was dropped unrun
}

TEST(Worker, StopWithinRunsTheQueuedJobsInTime) {
  worker::Worker w("in-time");
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.post([&ran, i] { ran.push_back(i); }));
  // The ten seconds are only an upper limit: the wait ends once the queue is empty and no job is
  // running.
  w.stop_within(std::chrono::seconds(10));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(Worker, AThrowingJobDoesNotStopTheNextOnes) {
  worker::Worker w("throws");
  bool after = false;
  ASSERT_TRUE(w.post([] { throw std::runtime_error("boom"); }));
  // Not a std::exception, so it takes the worker's catch-all branch.
  ASSERT_TRUE(w.post([] { throw 7; }));
  ASSERT_TRUE(w.post([&after] { after = true; }));
  w.drain();
  EXPECT_TRUE(after);
}

TEST(Worker, StopFromItsOwnJobLetsTheThreadEnd) {
  auto w = std::make_shared<worker::Worker>("self-stop");
  std::promise<void> stopped;
  ASSERT_TRUE(w->post([w, &stopped] {
    // On the worker's own thread this detaches instead of joining, so the call returns and the
    // promise can be set.
    w->stop();
    stopped.set_value();
  }));
  stopped.get_future().wait();
  EXPECT_FALSE(w->post([] {}));
  w.reset();  // the last owner may be the job's capture: dropping it must not join itself
}

TEST(RunDetached, RunsTheJobOnAThreadOfTheGivenName) {
  std::promise<std::string> seen;
  auto got = seen.get_future();
  worker::run_detached("a-name-longer-than-fifteen", [&seen] {
    // Larger than 16 bytes, so the cut comes from the thread's name and not from this buffer.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.set_value(name);
  });
  EXPECT_EQ(got.get(), "a-name-longer-t");  // the first 15 bytes
}

TEST(Worker, RunThereResumesWithTheResultOrNoneWhenRefused) {
  worker::Worker w("run-there", 1);
  boost::asio::io_context io;
  // The outer optional tells whether the coroutine got this far, the inner one is run_there's own
  // answer.
  std::optional<std::optional<std::thread::id>> ran_on;
  std::optional<std::optional<int>> refused;
  const auto io_thread = std::this_thread::get_id();
  std::optional<std::thread::id> resumed_on;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto job = worker::run_there(w, [] { return std::this_thread::get_id(); });
        ran_on = co_await std::move(job);
        resumed_on = std::this_thread::get_id();
        w.stop();
        auto late = worker::run_there(w, [] { return 1; });
        refused = co_await std::move(late);
      },
      boost::asio::detached);
  // Runs the coroutine on the test's thread, which is why `resumed_on` must equal `io_thread`.
  io.run();
  ASSERT_TRUE(ran_on && *ran_on);
  EXPECT_NE(**ran_on, io_thread);
  EXPECT_EQ(resumed_on, io_thread);
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->has_value());
}

}  // namespace
