#pragma once

// Shared plumbing of the loopback servers: one io_context on one named thread, and a
// listening socket on 127.0.0.1 with an ephemeral port.

#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace testkit::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A test fixture that cannot start is of no use; say why and stop the test program.
[[noreturn]] void fatal(std::string_view what, std::string_view detail);

class Loop {
 public:
  Loop();
  ~Loop();

  asio::io_context& context() { return *ioc_; }
  tcp::acceptor& acceptor() { return *acceptor_; }
  std::uint16_t port() const { return port_; }

  // Runs the context on a thread of its own (name at most 15 bytes).
  void start(const char* thread_name);
  // Stops and joins the thread; afterwards no handler runs any more.
  void stop();
  // Destroys the acceptor and the context (and with it every suspended coroutine).
  // Objects holding sockets of this context must be released before.
  void destroy();

 private:
  std::optional<asio::io_context> ioc_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::optional<tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace testkit::detail
