#include <quillmarch/smart_money_search/race.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using quillmarch::smart_money_search::detail::Once;
using quillmarch::smart_money_search::detail::race;

// Knows whether the copy the start function holds is still alive.
struct Probe {
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  Probe() = default;
  Probe(const Probe&) : alive(std::make_shared<std::atomic<bool>>(true)) {}
  ~Probe() { alive->store(false); }
};

// A start function keeps using what it captured after its Once fired, while the awaiting
// coroutine resumes on another thread of the pool: those captures must outlive the call.
TEST(SearchRace, StartCapturesOutliveAResumeOnAnotherThread) {
  asio::thread_pool pool(2);
  for (int round = 0; round < 20; ++round) {
    auto still_alive = std::make_shared<std::atomic<bool>>(true);
    Probe probe;
    auto task = [](Probe probe, std::shared_ptr<std::atomic<bool>> still_alive) -> asio::awaitable<int> {
      std::function<void(std::shared_ptr<Once<int>>)> start = [probe, still_alive](std::shared_ptr<Once<int>> once) {
        const auto alive = probe.alive;
        once->fire(7);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!alive->load()) still_alive->store(false);
      };
      auto waiting = race<int>(std::move(start));
      const int v = co_await std::move(waiting);
      co_return v;
    };
    auto done = asio::co_spawn(pool, task(probe, still_alive), asio::use_future);
    EXPECT_EQ(done.get(), 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(still_alive->load()) << "round " << round;
  }
  pool.join();
}

}  // namespace
