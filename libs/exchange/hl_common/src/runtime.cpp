#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <openssl/crypto.h>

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

  std::mutex mutex;
  std::condition_variable ended_cv;
  int ended = 0;  // workers whose loop has returned
  std::vector<std::thread> workers;
  bool stopped = false;

  Runtime() {
    for (int i = 0; i < 2; ++i) {
      workers.emplace_back([this] {
        pthread_setname_np(pthread_self(), "hl-io");
        t_on_runtime = true;
        // A handler never throws across here: every task catches at its own edge. Should one
        // slip through, log it and keep serving the others rather than lose a worker.
        for (;;) {
          try {
            ctx.run();
            break;
          } catch (...) {
            detail::log_task_failure("hl_common::runtime", "a task of the runtime", std::current_exception());
          }
        }
        std::lock_guard lock(mutex);
        ++ended;
        ended_cv.notify_all();
      });
    }
  }

  bool stop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!stopped) {
      stopped = true;
      work.reset();
      ctx.stop();
    }
    if (t_on_runtime) return false;
    const int count = static_cast<int>(workers.size());
    if (!ended_cv.wait_for(lock, limit, [&] { return ended == count; })) return false;
    // Both loops have returned: joining only waits for the threads' own exit.
    for (auto& t : workers)
      if (t.joinable()) t.join();
    return true;
  }
};

// Set once the runtime exists, so that stopping it never starts it.
std::atomic<Runtime*> g_started{nullptr};

// A program that ends with the workers still running (a test program, a tool that returns from
// main) would have the TLS library's exit handler tear its tables down under a worker that is
// opening a connection. Exit handlers run last-registered first, so this one, registered once
// the TLS library is set up, stops the workers before that library's handler runs.
void stop_workers_at_exit() { (void)shutdown(std::chrono::seconds(2)); }

Runtime& instance() {
  // Never destroyed: tasks still queued when the workers stop must not meet a destroyed
  // context, and a late post after the stop only queues.
  static Runtime* rt = [] {
    // What a TLS connection sets up first anyway; with no options the call would do nothing.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    std::atexit(stop_workers_at_exit);
    auto* r = new Runtime();
    g_started.store(r);
    return r;
  }();
  return *rt;
}

}  // namespace

boost::asio::io_context& io() { return instance().ctx; }

void post(std::function<void()> fn) { boost::asio::post(instance().ctx, std::move(fn)); }

bool on_runtime_thread() noexcept { return t_on_runtime; }

bool shutdown(std::chrono::milliseconds limit) {
  Runtime* rt = g_started.load();
  return rt == nullptr || rt->stop(limit);
}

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
