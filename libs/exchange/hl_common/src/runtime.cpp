#include <thread>

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <hl_common/runtime.hpp>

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
        // slip through, keep serving the others rather than lose a worker.
        for (;;) {
          try {
            ctx.run();
            return;
          } catch (...) {}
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

}  // namespace hl_common::runtime
