#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Holds a streamed reply at a step until released (from any thread).
class StreamGate {
 public:
  void release() { released_.store(true); }
  bool released() const { return released_.load(); }

 private:
  std::atomic<bool> released_{false};
};

// One step of a streamed (chunked) reply body; each is flushed as it is written.
struct StreamStep {
  enum class Kind { Bytes, Pause, End, Cut, Hold };
  Kind kind = Kind::Bytes;
  std::string bytes;                   // Bytes: one chunk
  std::chrono::milliseconds pause{0};  // Pause
  std::shared_ptr<StreamGate> gate;    // Hold

  static StreamStep data(std::string bytes) { return {Kind::Bytes, std::move(bytes), {}, {}}; }
  static StreamStep wait(std::chrono::milliseconds ms) { return {Kind::Pause, {}, ms, {}}; }
  // The last chunk: the body ends cleanly (also after the last step when none ends it).
  static StreamStep end() { return {Kind::End, {}, {}, {}}; }
  // Closes the connection before the last chunk: the body is cut short.
  static StreamStep cut() { return {Kind::Cut, {}, {}, {}}; }
  static StreamStep hold(std::shared_ptr<StreamGate> g) { return {Kind::Hold, {}, {}, std::move(g)}; }
};

// What the server answers to one request.
struct HttpReply {
  int status = 200;
  Headers headers;  // sent as given; Content-Length is set by the server
  std::string body;
  std::chrono::milliseconds delay{0};  // wait this long before answering (or dropping)
  bool drop = false;                   // close the connection without answering
  // When set, the body is sent chunked, step by step, instead of `body`.
  std::optional<std::vector<StreamStep>> stream;

  static HttpReply text(std::string body, int status = 200);  // text/plain
  static HttpReply json(std::string body, int status = 200);  // application/json
  static HttpReply dropped(std::chrono::milliseconds delay = std::chrono::milliseconds{0});
  static HttpReply streamed(std::vector<StreamStep> steps, std::string content_type = "text/event-stream",
                            int status = 200);
};

// One request as the server received it.
struct HttpRequest {
  std::string method;
  std::string target;
  Headers headers;  // in arrival order
  std::string body;
  std::size_t connection = 0;  // index of the connection it came on (0 = first)

  // First header with this name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// A fresh self-signed certificate for 127.0.0.1 (also its own trust anchor) and its key, as
// PEM: what the TLS mode serves, for other loopback TLS peers a test builds. Trust anchors are
// found by subject, so two trusted at once need different common names.
struct Certificate {
  std::string cert_pem;
  std::string key_pem;
};
Certificate make_certificate(std::string_view common_name = "127.0.0.1");

// Plain HTTP/1.1 server on 127.0.0.1 with an ephemeral port. It runs on its own thread
// from construction until destruction. Every method may be called from any thread.
//
// Reply lookup, first match wins: the handler (when set and it returns a reply), a reply
// for the exact request body, a reply for method + target, the default reply (404 with
// body "no canned reply" unless set).
class HttpServer {
 public:
  using Handler = std::function<std::optional<HttpReply>(const HttpRequest&)>;

  HttpServer();
  // TLS mode: the same server behind TLS, with a self-signed certificate for 127.0.0.1 made
  // when the server starts. Clients trust it by pointing SSL_CERT_FILE at certificate_pem()
  // written to a file.
  struct Tls {};
  explicit HttpServer(Tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:PORT", "https://..." in TLS mode
  // The certificate in PEM form (TLS mode; empty otherwise).
  std::string certificate_pem() const;

  void reply_to_body(std::string body, HttpReply reply);
  void reply_to(std::string method, std::string target, HttpReply reply);
  void set_default_reply(HttpReply reply);
  // Called on the server thread; it must not call back into this server's wait functions.
  void set_handler(Handler handler);

  // Recorded requests in arrival order; clear_requests() empties this list only.
  std::vector<HttpRequest> requests() const;
  // Requests received since start, clear_requests() notwithstanding.
  std::size_t request_count() const;
  void clear_requests();
  // True once request_count() >= n.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;
  std::size_t connection_count() const;
  // Streamed replies that saw the client close the connection before they were over.
  std::size_t streams_closed_by_client() const;
  bool wait_for_client_close(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
