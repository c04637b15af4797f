#pragma once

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

// What the server answers to one request.
struct HttpReply {
  int status = 200;
  Headers headers;  // sent as given; Content-Length is set by the server
  std::string body;
  std::chrono::milliseconds delay{0};  // wait this long before answering (or dropping)
  bool drop = false;                   // close the connection without answering

  static HttpReply text(std::string body, int status = 200);  // text/plain
  static HttpReply json(std::string body, int status = 200);  // application/json
  static HttpReply dropped(std::chrono::milliseconds delay = std::chrono::milliseconds{0});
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
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
