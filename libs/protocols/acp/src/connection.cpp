/*
 * Turns incoming JSON-RPC lines into handler calls and queues what is sent back for one writer
 * thread. handle_line parses a line, splits a batch and gives each message to dispatch, which
 * picks a handler by kind and method and hands a request's handler a Responder. Responders share
 * the Outbox with the connection, so an answer may come after dispatch has returned. Handlers run
 * on the thread that called handle_line, and the handler list is not locked, so handlers must not
 * be registered while a message is being dispatched.
 */
#include <chrono>

#include <boost/json.hpp>

#include <acp/connection.hpp>
#include <json_io/parse.hpp>
#include <json_io/write.hpp>
#include <log_sink/log_sink.hpp>
#include <unicode_text/unicode_text.hpp>
#include <worker/worker.hpp>

namespace acp {

namespace bj = boost::json;

namespace {
constexpr std::string_view kTarget = "acp";
}

// The ordered outgoing queue, on its writer thread; answers may outlive the connection's
// dispatch, so responders share it. A sender waits for room: nothing is dropped while open.
struct Outbox {
  // Each queued line holds the write function, so a writer left behind in a write (a peer
  // that stopped reading) may outlive the outbox.
  std::shared_ptr<const Connection::Write> write;
  worker::Worker writer;

  Outbox(Connection::Write w, std::size_t capacity)
      : write(std::make_shared<const Connection::Write>(std::move(w))), writer("acp-out", capacity) {}

  bool push(std::string text) {
    // The return value tells whether the line was queued, not whether it was written. A write that
    // fails later is only logged, and the lines after it are still tried.
    return writer.post_waiting([write = write, line = std::move(text)] {
      if (!(*write)(line)) log_sink::warn(kTarget, "写出失败（对端可能已断连）");
    });
  }

  // Ends the writer: what is queued is written for up to `grace`, then dropped. A writer
  // still stuck in a write is left behind rather than waited for.
  void stop(std::chrono::milliseconds grace) { writer.stop_within(grace); }
};

jsonrpc::Error internal_error(std::string_view text) {
  return {jsonrpc::code::kInternalError, "Internal error", json_io::JsonValue(bj::value(bj::string(text)))};
}

jsonrpc::Error Connection::invalid_params(std::string message) {
  bj::object data;
  data["error"] = bj::string(message);
  data["phase"] = "deserialization";
  return {jsonrpc::code::kInvalidParams, "Invalid params", json_io::JsonValue(bj::value(std::move(data)))};
}

// ---- Responder -------------------------------------------------------------------------

Responder::Responder(std::shared_ptr<Outbox> out, std::string id_json)
    : out_(std::move(out)), id_json_(std::move(id_json)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // A request still held here is answered before it is overwritten; otherwise its id would be
    // lost and the peer would go on waiting.
    if (out_) error(internal_error("request dropped"));
    // The move empties the source's out_, which marks it as having nothing left to answer, so its
    // destructor sends nothing.
    out_ = std::move(other.out_);
    id_json_ = std::move(other.id_json_);
  }
  return *this;
}

Responder::~Responder() {
  if (out_) error(internal_error("request dropped"));
}

void Responder::result(std::string_view result_json) {
  if (!out_) return;
  // out_ is emptied before the push, so a second result or error, and the destructor, find nothing
  // to send. The local pointer keeps the queue alive during the push even if this responder was
  // its last owner.
  auto out = std::move(out_);
  out_.reset();
  out->push(jsonrpc::result_response(id_json_, result_json));
}

void Responder::error(const jsonrpc::Error& e) {
  if (!out_) return;
  auto out = std::move(out_);
  out_.reset();
  out->push(jsonrpc::error_response(id_json_, e));
}

// ---- Connection ------------------------------------------------------------------------

Connection::Connection(std::string name, Write write, std::size_t capacity)
    : name_(std::move(name)), out_(std::make_shared<Outbox>(std::move(write), capacity)) {}

// Queued lines get the default grace of one second. Responders that outlive the connection still
// hold the Outbox, but their answers are refused from then on.
Connection::~Connection() { close(); }

void Connection::close(std::chrono::milliseconds grace) { out_->stop(grace); }
void Connection::abandon() { out_->stop(std::chrono::milliseconds(0)); }

void Connection::add_request(std::string method, RequestHandler h) {
  // One of the two functions is left empty, and dispatch tells request handlers from notification
  // handlers by which one is set.
  handlers_.push_back({std::move(method), std::move(h), {}});
}
void Connection::add_notification(std::string method, NotificationHandler h) {
  handlers_.push_back({std::move(method), {}, std::move(h)});
}
void Connection::on_other(CatchAll handler) { other_ = std::move(handler); }

void Connection::log_dropped(std::string_view why) {
  std::string line = name_;
  line += ": 通知参数无法解析，丢弃: ";
  line += why;
  log_sink::warn(kTarget, line);
}

bool Connection::notify(std::string_view method, std::string_view params_json) {
  return out_->push(jsonrpc::notification(method, params_json));
}

void Connection::reject_long_line(std::string prefix) {
  bj::object data;
  // The prefix may be cut in the middle of a multi-byte character, so it is made valid UTF-8
  // before it goes into the answer.
  data["line"] = bj::string(unicode_text::to_valid_utf8(prefix));
  out_->push(jsonrpc::error_response(
      jsonrpc::kNullId, {jsonrpc::code::kParseError, "Parse error", json_io::JsonValue(bj::value(std::move(data)))}));
}

void Connection::handle_line(std::string_view line) {
  auto parsed = json_io::parse_value(line);
  if (!parsed) {
    // The line is echoed as text: bytes that are not UTF-8 (which no JSON text holds) are
    // replaced, so the answer itself stays a well-formed message.
    bj::object data;
    data["line"] = bj::string(unicode_text::to_valid_utf8(line));
    out_->push(jsonrpc::error_response(
        jsonrpc::kNullId, {jsonrpc::code::kParseError, "Parse error", json_io::JsonValue(bj::value(std::move(data)))}));
    return;
  }
  if (parsed->is_array()) {
    const auto& batch = parsed->get_array();
    // An empty batch gets a single error with a null id, and the loop below then has nothing to
    // do.
    if (batch.empty())
      out_->push(jsonrpc::error_response(jsonrpc::kNullId, {jsonrpc::code::kInvalidRequest, "Invalid request", {}}));
    // Elements are handled in order and independently: in a batch of the number 1 and a request,
    // the 1 gets "Invalid request" with a null id and the request is still dispatched. An array
    // inside a batch is not opened but refused in the same way.
    for (const auto& m : batch) dispatch(m);
    return;
  }
  dispatch(*parsed);
}

void Connection::dispatch(const bj::value& message) {
  const auto invalid = [&](std::string_view id) {
    out_->push(jsonrpc::error_response(id, {jsonrpc::code::kInvalidRequest, "Invalid request", {}}));
  };
  if (!message.is_object()) return invalid(jsonrpc::kNullId);
  const jsonrpc::Envelope env = jsonrpc::read_envelope(message.get_object());
  switch (env.kind) {
    case jsonrpc::Kind::kInvalid: return invalid(env.id_json);
    // The connection has no call for sending requests, so a response can match nothing; it is
    // logged at debug level and not answered.
    case jsonrpc::Kind::kResponse: {
      std::string line = name_;
      line += ": 收到对端应答（无待决请求），丢弃: id ";
      line += env.id_json;
      log_sink::write(log_sink::Level::Debug, kTarget, line);
      return;
    }
    case jsonrpc::Kind::kRequest:
    case jsonrpc::Kind::kNotification: break;
  }
  const bool request = env.kind == jsonrpc::Kind::kRequest;
  const json_io::JsonValue params = env.params ? json_io::JsonValue(*env.params) : json_io::JsonValue();
  for (auto& h : handlers_) {
    if (h.method != env.method) continue;
    // The first match ends the search, so a later handler for the same method and kind is not
    // reached. A request whose method has only a notification handler passes it by and ends up
    // with the catch-all.
    if (request && h.request) return h.request(params, Responder(out_, env.id_json));
    if (!request && h.notification) return h.notification(params);
  }
  if (request) {
    // The catch-all may move the responder out through the pointer and answer later. If it neither
    // does so nor answers, the destructor reports "request dropped" at the end of this block.
    Responder reply(out_, env.id_json);
    if (other_)
      other_(env.method, &reply);
    else
      reply.error(internal_error("unhandled message"));
  } else if (other_) {
    // A notification has no id to answer, so the catch-all gets a null reply; without a catch-all
    // the message is dropped silently.
    other_(env.method, nullptr);
  }
}

}  // namespace acp
