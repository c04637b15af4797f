// The runtime's workers: a task that throws is logged, and the worker goes on serving.
#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
