#pragma once
// The process-wide asynchronous runtime: one I/O context served by two worker threads named
// "hl-io", started on first use and kept for the life of the process. Network clients of the
// exchange (information requests, WebSocket feeds, submissions) run their work here.
#include <functional>

namespace boost::asio {
class io_context;
}

namespace hl_common::runtime {

// The shared context; the first call starts the two worker threads.
boost::asio::io_context& io();

// Runs `fn` on one of the worker threads.
void post(std::function<void()> fn);

// True on one of the runtime's worker threads (blocking there would starve the runtime).
bool on_runtime_thread() noexcept;

}  // namespace hl_common::runtime
