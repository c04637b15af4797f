#include "loop.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <pthread.h>

namespace testkit::detail {

void fatal(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "testkit: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

Loop::Loop() {
  ioc_.emplace(1);
  // Keeps run() from returning while no handler is pending.
  work_.emplace(ioc_->get_executor());
  boost::system::error_code ec;
  acceptor_.emplace(*ioc_);
  // Port 0 lets the kernel choose; the chosen number is read back below.
  tcp::endpoint ep{asio::ip::make_address_v4("127.0.0.1"), 0};
  acceptor_->open(ep.protocol(), ec);
  if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_->bind(ep, ec);
  if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) port_ = acceptor_->local_endpoint(ec).port();
  if (ec) fatal("cannot listen on 127.0.0.1", ec.message());
}

Loop::~Loop() {
  stop();
  destroy();
}

void Loop::start(const char* thread_name) {
  thread_ = std::thread([this, name = std::string(thread_name)] {
    // Linux limits a thread name to 15 bytes plus the terminator.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      ioc_->run();
    } catch (const std::exception& e) {
      fatal("server thread failed", e.what());
    }
  });
}

void Loop::stop() {
  if (!thread_.joinable()) return;
  work_.reset();
  ioc_->stop();
  thread_.join();
}

void Loop::destroy() {
  acceptor_.reset();
  ioc_.reset();
}

}  // namespace testkit::detail
