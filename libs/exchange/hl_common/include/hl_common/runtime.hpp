#pragma once
// The process-wide asynchronous runtime: one I/O context served by two worker threads named
// "hl-io", started on first use and kept until the program stops it at quit. Network clients
// of the exchange (information requests, WebSocket feeds, submissions) run their work here.
#include <chrono>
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

// Stops the workers at quit and waits up to `limit` for both to end: a task running now
// finishes, nothing queued or posted later runs (the context stays, stopped). A program calls
// it before it returns from main, so that no task is still inside the TLS library or a static
// object while the process's exit handlers tear those down. True when no worker runs any more
// (also when the runtime never started, or was stopped before); false when a worker was still
// busy at the limit, or when called on a worker thread, which cannot wait for itself.
bool shutdown(std::chrono::milliseconds limit);

}  // namespace hl_common::runtime
