#pragma once
// A TLS front for window_cpu_bench: listens on a loopback port, ends TLS with a given
// certificate and passes the plain bytes to another loopback port and back. The real program
// has no address override for the exchange's WebSocket, so the bench resolves the exchange's
// host name to 127.0.0.1 and serves its wss:// port here, in front of the plain loopback feed.
// Included by window_cpu_bench.cpp alone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <thread>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <testkit/http_server.hpp>

#include "loopback_connect.hpp"

namespace bench_tls {

class TlsFront {
 public:
  // Serves `listen_port` (0: any free port) in front of `to_port`; ok() is false when the
  // port or the certificate could not be taken.
  TlsFront(std::uint16_t listen_port, std::uint16_t to_port, const testkit::Certificate& cert) : to_port_(to_port) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
    BIO* kb = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
    X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    const bool keyed = x && k && SSL_CTX_use_certificate(ctx_, x) == 1 && SSL_CTX_use_PrivateKey(ctx_, k) == 1;
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cb);
    BIO_free(kb);
    fd_ = keyed ? bench_net::listen_loopback(listen_port, 64, port_) : -1;
    if (fd_ < 0) {
      std::perror("tls front");
      return;
    }
    std::thread([this] { accept_loop(); }).detach();
  }
  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  // One connection on one thread: the client's socket is non-blocking after the handshake, so
  // that a read finding only part of a record (or no application data) never holds up the
  // feed's direction.
  void serve(int c) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    const int b = SSL_accept(ssl) == 1 ? bench_net::connect_loopback(to_port_) : -1;
    if (b >= 0) {
      ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) | O_NONBLOCK);
      const auto write_all = [&](const char* p, int n) {
        for (;;) {
          const int r = SSL_write(ssl, p, n);
          if (r > 0) return true;
          const int e = SSL_get_error(ssl, r);
          if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return false;
          pollfd q{c, static_cast<short>(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
          ::poll(&q, 1, 1000);
        }
      };
      char buf[16384];
      for (bool open = true; open;) {
        pollfd p[2] = {{c, POLLIN, 0}, {b, POLLIN, 0}};
        if (SSL_pending(ssl) == 0 && ::poll(p, 2, -1) < 0) break;
        if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
          const int n = SSL_read(ssl, buf, sizeof buf);
          if (n > 0) {
            open = ::send(b, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
          } else {
            const int e = SSL_get_error(ssl, n);
            open = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
          }
        }
        if (open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t n = ::read(b, buf, sizeof buf);
          open = n > 0 && write_all(buf, static_cast<int>(n));
        }
      }
      ::close(b);
    }
    SSL_free(ssl);
    ::close(c);
  }

  void accept_loop() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) std::thread([this, c] { serve(c); }).detach();
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t to_port_;
};

}  // namespace bench_tls
