#pragma once
// A raw loopback client standing in for the browser: connects, sends bytes as given (in
// pieces when asked), and reads the answer until the server closes.
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvik_test {

inline int connect_loopback(std::uint16_t port, bool v6 = false) {
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void send_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server sends until it closes (or 10 s pass): "" for a close without answer.
inline std::string read_to_close(int fd) {
  std::string out;
  char b[4096];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out + "<timeout>";
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) return out;
    out.append(b, static_cast<std::size_t>(n));
  }
}

// One request: the pieces are sent with a short pause between them; gives the answer.
inline std::string exchange(std::uint16_t port, std::vector<std::string> pieces, bool v6 = false) {
  const int fd = connect_loopback(port, v6);
  if (fd < 0) return "<no connection>";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send_all(fd, pieces[i]);
  }
  std::string out = read_to_close(fd);
  ::close(fd);
  return out;
}

inline std::string get(std::uint16_t port, std::string_view target, bool v6 = false) {
  return exchange(port, {"GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n"}, v6);
}

// The value of a query parameter of a URL (still percent-encoded).
inline std::string query_value(std::string_view url, std::string_view key) {
  const std::string k = std::string(key) + "=";
  for (std::size_t pos = url.find('?'); pos != std::string_view::npos; pos = url.find('&', pos + 1)) {
    std::string_view rest = url.substr(pos + 1);
    if (rest.starts_with(k)) {
      rest.remove_prefix(k.size());
      return std::string(rest.substr(0, rest.find('&')));
    }
  }
  return {};
}

}  // namespace zorvik_test
