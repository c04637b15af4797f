// The runtime's workers: a task that throws is logged, and the worker goes on serving; at quit
// the workers stop and are waited for.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <hl_common/runtime.hpp>
#include <log_sink/log_sink.hpp>

namespace {

TEST(Runtime, AThrowingTaskIsLoggedAndTheWorkersKeepServing) {
  std::mutex mu;
  std::vector<std::string> lines;
  std::promise<void> logged;
  log_sink::set_sink([&](log_sink::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mu);
    lines.push_back(std::string(log_sink::level_name(level)) + " " + std::string(target) + ": " + std::string(message));
    if (lines.size() == 2) logged.set_value();
  });
  hl_common::runtime::post([] { throw std::runtime_error("boom"); });
  hl_common::runtime::post([] { throw 42; });
  logged.get_future().get();
  log_sink::set_sink({});

  std::promise<bool> served;
  hl_common::runtime::post([&] { served.set_value(hl_common::runtime::on_runtime_thread()); });
  EXPECT_TRUE(served.get_future().get());

  std::lock_guard lock(mu);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ERROR hl_common::runtime: a task of the runtime failed: boom",
                       "ERROR hl_common::runtime: a task of the runtime failed: unknown exception",
                   }));
}

using namespace std::chrono_literals;

// Threads of this process named "hl-io".
int io_workers() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    if (name == "hl-io") ++n;
  }
  return n;
}

// The count once it has come down to `n`, or after two seconds: a thread that has ended may
// stay listed for a moment.
int io_workers_settled(int n) {
  int now = io_workers();
  for (int i = 0; i < 200 && now != n; ++i) {
    std::this_thread::sleep_for(10ms);
    now = io_workers();
  }
  return now;
}

// A failed check in a child process: its text goes to standard error, where the parent's
// report shows it, and the child ends with status 1.
bool g_failed = false;
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  g_failed = true;
}

// The task at work when the program stops the runtime ends before the stop returns; no worker
// is left afterwards, a task posted later never runs, and a second stop finds nothing to do.
void shutdown_waits_for_the_task_at_work() {
  std::promise<void> started;
  std::atomic<bool> finished{false};
  hl_common::runtime::post([&] {
    started.set_value();
    std::this_thread::sleep_for(300ms);
    finished = true;
  });
  started.get_future().wait();
  check(io_workers_settled(2) == 2, "two workers before the stop");
  check(hl_common::runtime::shutdown(10s), "the stop reports both workers ended");
  check(finished, "the task at work ended before the stop returned");
  check(io_workers_settled(0) == 0, "no worker after the stop");
  std::atomic<bool> late{false};
  hl_common::runtime::post([&] { late = true; });
  std::this_thread::sleep_for(100ms);
  check(!late, "a task posted after the stop does not run");
  check(hl_common::runtime::shutdown(10s), "a second stop finds nothing to do");
}

// A worker cannot wait for itself, and a task still busy at the limit is reported, not waited
// for without end; once it ends, a later stop finds both workers gone.
void shutdown_reports_a_worker_still_busy() {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> blocking;
  std::promise<bool> from_worker;
  hl_common::runtime::post([&, released] {
    blocking.set_value();
    released.wait();
  });
  blocking.get_future().wait();
  hl_common::runtime::post([&] { from_worker.set_value(hl_common::runtime::shutdown(10s)); });
  check(!from_worker.get_future().get(), "a stop on a worker does not wait for itself");
  check(!hl_common::runtime::shutdown(100ms), "a worker busy at the limit is reported");
  check(io_workers_settled(1) == 1, "the idle worker ended, the busy one still runs");
  release.set_value();
  check(hl_common::runtime::shutdown(10s), "a later stop finds both workers ended");
  check(io_workers_settled(0) == 0, "no worker after the later stop");
}

// Stopping a runtime that never started starts nothing.
void shutdown_before_start_starts_nothing() {
  check(hl_common::runtime::shutdown(10ms), "a stop before any start succeeds");
  check(io_workers() == 0, "the stop started no worker");
}

// Each in a process of its own: the runtime is process-wide and stays stopped.
TEST(RuntimeDeathTest, ShutdownStopsAndWaitsForTheWorkers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (auto* run : {&shutdown_waits_for_the_task_at_work, &shutdown_reports_a_worker_still_busy,
                    &shutdown_before_start_starts_nothing}) {
    EXPECT_EXIT(
        {
          run();
          std::fflush(stderr);
          std::_Exit(g_failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A program that returns from main while a worker is inside the TLS library: the workers are
// stopped before that library's exit handler frees its tables, so the program ends cleanly.
TEST(RuntimeDeathTest, ExitWhileAWorkerIsInTheTlsLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> rounds{0};
        std::function<void()> round = [&] {
          SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
          if (ctx) {
            SSL_CTX_set_default_verify_paths(ctx);
            SSL_CTX_free(ctx);
          }
          ++rounds;
          hl_common::runtime::post(round);
        };
        hl_common::runtime::post(round);
        hl_common::runtime::post(round);
        while (rounds < 20) std::this_thread::sleep_for(1ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
