#include <cerrno>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <testkit/connection_flood.hpp>

namespace testkit {

ConnectionFlood::ConnectionFlood(std::uint16_t port, int clients, std::string prefix)
    : thread_([this, port, clients, prefix = std::move(prefix)]() mutable { run(port, clients, std::move(prefix)); }) {}

ConnectionFlood::~ConnectionFlood() {
  stop_ = true;
  thread_.join();
}

void ConnectionFlood::run(std::uint16_t port, int clients, std::string prefix) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct Client {
    int fd = -1;
    bool connecting = false;
  };
  std::vector<Client> all(static_cast<std::size_t>(clients));
  auto open = [&](Client& c) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return;
    const int r = ::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno != EINPROGRESS) {
      ::close(c.fd);
      c.fd = -1;  // tried again on the next round
      return;
    }
    c.connecting = true;
  };
  auto drop = [](Client& c) {
    ::close(c.fd);
    c.fd = -1;
  };
  std::vector<pollfd> polled(all.size());
  char sink[4096];
  while (!stop_) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].fd < 0) open(all[i]);
      polled[i] = pollfd{all[i].fd, static_cast<short>(all[i].connecting ? POLLOUT : POLLIN), 0};
    }
    if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
    for (std::size_t i = 0; i < all.size(); ++i) {
      Client& c = all[i];
      if (c.fd < 0 || polled[i].revents == 0) continue;
      if (c.connecting) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) {
          drop(c);
          continue;
        }
        c.connecting = false;
        if (!prefix.empty()) (void)::send(c.fd, prefix.data(), prefix.size(), MSG_NOSIGNAL);
        continue;
      }
      const ssize_t n = ::recv(c.fd, sink, sizeof sink, 0);
      if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      drop(c);
      ++cut_;
    }
  }
  for (auto& c : all)
    if (c.fd >= 0) ::close(c.fd);
}

}  // namespace testkit
