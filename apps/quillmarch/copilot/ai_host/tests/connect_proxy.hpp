#pragma once
// A loopback HTTP proxy for tests: CONNECT tunnels and absolute-form requests, Basic
// credentials checked (407 otherwise), and host names mapped to 127.0.0.1 so a request for a
// made-up host can only arrive through it. Given a certificate, clients reach it over TLS
// (an https:// proxy) and tunnels run inside that session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <optional>

#include <testkit/http_server.hpp>

namespace host_test {

class ConnectProxy {
 public:
  // `auth`: the expected Proxy-Authorization value, empty for none.
  // `tls`: the certificate clients see; none for a plain-http proxy.
  ConnectProxy(std::string auth, std::map<std::string, std::string> host_map,
               std::optional<testkit::Certificate> tls = std::nullopt)
      : auth_(std::move(auth)), map_(std::move(host_map)) {
    if (tls) {
      std::signal(SIGPIPE, SIG_IGN);  // TLS writes go through write(2), which raises it
      ctx_ = SSL_CTX_new(TLS_server_method());
      BIO* cb = BIO_new_mem_buf(tls->cert_pem.data(), static_cast<int>(tls->cert_pem.size()));
      BIO* kb = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
      X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
      EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
      SSL_CTX_use_certificate(ctx_, cert);
      SSL_CTX_use_PrivateKey(ctx_, key);
      X509_free(cert);
      EVP_PKEY_free(key);
      BIO_free(cb);
      BIO_free(kb);
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { accept_loop(); });
  }
  // Ends every open connection and waits for its thread.
  ~ConnectProxy() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    accept_.join();
    ::close(fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lk(m_);
      for (int s : open_) ::shutdown(s, SHUT_RDWR);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    if (ctx_) SSL_CTX_free(ctx_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> request_lines() {
    std::lock_guard lk(m_);
    return lines_;
  }
  // TLS handshakes the client gave up on (TLS mode).
  int failed_handshakes() const { return failed_handshakes_; }

 private:
  static bool send_all(int fd, std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  static int dial(const std::string& ip, int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
  // The client's side of a connection: the socket, or the TLS session on it.
  struct Peer {
    int fd = -1;
    SSL* ssl = nullptr;
    ssize_t recv(char* b, std::size_t n) { return ssl ? SSL_read(ssl, b, static_cast<int>(n)) : ::recv(fd, b, n, 0); }
    bool send(std::string_view s) {
      if (!ssl) return send_all(fd, s);
      while (!s.empty()) {
        const int n = SSL_write(ssl, s.data(), static_cast<int>(s.size()));
        if (n <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    }
    // Bytes already decrypted and waiting, which poll(2) cannot see.
    bool pending() const { return ssl && SSL_pending(ssl) > 0; }
  };
  static void pump(Peer& a, int b) {
    char buf[16384];
    for (;;) {
      pollfd p[2] = {{a.fd, POLLIN, 0}, {b, POLLIN, 0}};
      bool from_a = a.pending();
      if (!from_a) {
        if (::poll(p, 2, 10000) <= 0) return;
        from_a = (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      }
      if (from_a) {
        const ssize_t n = a.recv(buf, sizeof buf);
        if (n <= 0 || !send_all(b, std::string_view(buf, static_cast<std::size_t>(n)))) return;
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(b, buf, sizeof buf, 0);
        if (n <= 0 || !a.send(std::string_view(buf, static_cast<std::size_t>(n)))) return;
      }
    }
  }
  void accept_loop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lk(m_);
      open_.push_back(c);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  std::string mapped(const std::string& host) {
    auto it = map_.find(host);
    return it == map_.end() ? host : it->second;
  }
  void track(int s, bool add) {
    std::lock_guard lk(m_);
    if (add)
      open_.push_back(s);
    else
      open_.erase(std::remove(open_.begin(), open_.end(), s), open_.end());
  }
  void finish(int s) {
    track(s, false);
    ::close(s);
  }
  void serve(int c) {
    Peer peer{c, nullptr};
    if (ctx_) {
      peer.ssl = SSL_new(ctx_);
      SSL_set_fd(peer.ssl, c);
      if (SSL_accept(peer.ssl) != 1)
        ++failed_handshakes_;  // the client refused the certificate
      else
        serve(peer);
      SSL_free(peer.ssl);
      return finish(c);
    }
    serve(peer);
    finish(c);
  }
  // Serves one client connection; the caller closes it.
  void serve(Peer& peer) {
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && peer.recv(&ch, 1) == 1) head.push_back(ch);
    if (head.find("\r\n\r\n") == std::string::npos) return;  // closed early
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lk(m_);
      lines_.push_back(line);
    }
    std::string given;
    if (auto p = head.find("Proxy-Authorization: "); p != std::string::npos)
      given = head.substr(p + 21, head.find("\r\n", p) - p - 21);
    if (!auth_.empty() && given != auth_) {
      peer.send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1) return;
    const std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string authority = target;
    if (method != "CONNECT") {
      if (!target.starts_with("http://")) return;
      authority = target.substr(7);
      authority = authority.substr(0, authority.find('/'));
    }
    const auto colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    const int port = colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1));
    const int up = dial(mapped(host), port);
    if (up < 0) {
      peer.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    track(up, true);
    if (method == "CONNECT")
      peer.send("HTTP/1.1 200 Connection established\r\n\r\n");
    else
      send_all(up, head);  // forwarded as received, absolute form included
    pump(peer, up);
    finish(up);
  }

  std::string auth_;
  std::map<std::string, std::string> map_;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<int> failed_handshakes_{0};
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_;
  std::mutex m_;
  std::vector<std::thread> workers_;
  std::vector<int> open_;  // sockets of live connections
  std::vector<std::string> lines_;
};

}  // namespace host_test
