#pragma once
// One protocol connection, without a transport: `handle_line` takes one incoming line and
// dispatches it before returning (one message at a time, in arrival order); everything the
// connection writes goes through one ordered queue of bounded size, drained by a writer
// thread of its own into the `write` function given at construction.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>
#include <jsonrpc/jsonrpc.hpp>

namespace acp {

// -32603 "Internal error" with a JSON string in "data": every failure the agent's handlers report.
[[nodiscard]] jsonrpc::Error internal_error(std::string_view text);

class Connection;
struct Outbox;

// Answers one request exactly once, now or later, from any thread. A responder destroyed
// unanswered answers "Internal error" so that no request is left hanging.
class Responder {
 public:
  Responder() = default;
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  ~Responder();
  void result(std::string_view result_json);
  void error(const jsonrpc::Error& error);
  explicit operator bool() const noexcept { return out_ != nullptr; }

 private:
  friend class Connection;
  Responder(std::shared_ptr<Outbox> out, std::string id_json);
  std::shared_ptr<Outbox> out_;
  std::string id_json_;
};

class Connection {
 public:
  // Writes one message text followed by its line feed; returns false when the write failed.
  using Write = std::function<bool(std::string_view line)>;
  // `capacity` bounds the queue: a sender waits for room, nothing is dropped.
  Connection(std::string name, Write write, std::size_t capacity = 1024);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  using RequestHandler = std::function<void(const json_io::JsonValue& params, Responder reply)>;
  using NotificationHandler = std::function<void(const json_io::JsonValue& params)>;
  using CatchAll = std::function<void(std::string_view method, Responder* reply)>;

  // Handlers are offered a message in registration order; a request handler takes only
  // requests and a notification handler only notifications of exactly its method.
  template <class Params>
  void on_request(std::string method, std::function<void(Params, Responder)> handler) {
    add_request(std::move(method), [h = std::move(handler)](const json_io::JsonValue& p, Responder r) mutable {
      auto parsed = json_io::from_value<Params>(p.get());
      if (!parsed) return r.error(invalid_params(parsed.error().to_string()));
      h(std::move(*parsed), std::move(r));
    });
  }
  template <class Params>
  void on_notification(std::string method, std::function<void(Params)> handler) {
    add_notification(std::move(method), [this, h = std::move(handler)](const json_io::JsonValue& p) mutable {
      auto parsed = json_io::from_value<Params>(p.get());
      if (!parsed) return log_dropped(parsed.error().to_string());
      h(std::move(*parsed));
    });
  }
  // Takes what no other handler took; `reply` is null for a notification.
  void on_other(CatchAll handler);

  // Dispatches one incoming line (one message or a batch of them). Any bytes are taken: a
  // line that is not UTF-8 is no JSON and gets the parse error.
  void handle_line(std::string_view line);
  // Answers -32700 for a line too long to read; `prefix` is its beginning.
  void reject_long_line(std::string prefix);

  // Queues a notification; waits while the queue is full. False once the connection is closed.
  bool notify(std::string_view method, std::string_view params_json);

  // Stops taking messages: what is queued is written (for up to `grace`), later sends fail,
  // waiting senders wake.
  void close(std::chrono::milliseconds grace = std::chrono::seconds(1));
  // Stops at once: nothing more is written.
  void abandon();

  [[nodiscard]] static jsonrpc::Error invalid_params(std::string message);

 private:
  friend class Responder;
  void add_request(std::string method, RequestHandler h);
  void add_notification(std::string method, NotificationHandler h);
  void log_dropped(std::string_view why);
  void dispatch(const boost::json::value& message);

  struct Handler {
    std::string method;
    RequestHandler request;
    NotificationHandler notification;
  };
  std::string name_;
  std::vector<Handler> handlers_;
  CatchAll other_;
  std::shared_ptr<Outbox> out_;
};

}  // namespace acp
