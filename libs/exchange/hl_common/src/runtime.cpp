#include <exception>
#include <string>
#include <thread>

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <hl_common/runtime.hpp>
#include <log_sink/log_sink.hpp>

#include "task_failure.hpp"

namespace hl_common::runtime {

namespace {

thread_local bool t_on_runtime = false;

struct Runtime {
  boost::asio::io_context ctx{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ctx.get_executor()};

  Runtime() {
    for (int i = 0; i < 2; ++i) {
      std::thread t([this] {
        pthread_setname_np(pthread_self(), "hl-io");
        t_on_runtime = true;
        // A handler never throws across here: every task catches at its own edge. Should one
        // slip through, log it and keep serving the others rather than lose a worker.
        for (;;) {
          try {
            ctx.run();
            return;
          } catch (...) {
            detail::log_task_failure("hl_common::runtime", "a task of the runtime", std::current_exception());
          }
        }
      });
      t.detach();
    }
  }
};

Runtime& instance() {
  // Never destroyed: the workers run until the process ends, and tasks still queued at exit
  // must not meet a destroyed context.
  static Runtime* rt = new Runtime();
  return *rt;
}

}  // namespace

boost::asio::io_context& io() { return instance().ctx; }

void post(std::function<void()> fn) { boost::asio::post(instance().ctx, std::move(fn)); }

bool on_runtime_thread() noexcept { return t_on_runtime; }

namespace detail {

void log_task_failure(std::string_view target, std::string_view task, std::exception_ptr failure) noexcept {
  try {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {}
    std::string line(task);
    line += " failed: ";
    line += what;
    log_sink::error(target, line);
  } catch (...) {
    // Out of memory while describing the failure: nothing more can be done for it.
  }
}

}  // namespace detail

}  // namespace hl_common::runtime
