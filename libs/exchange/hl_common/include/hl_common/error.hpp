#pragma once
// The one error value of the exchange client. Every caller of the client handles it and
// shows its display text; the client itself never retries.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <json_io/read.hpp>

namespace hl_common::error {

// What the HTTP client reports: its own text, and the reader's error when the failure was
// decoding a reply body (then that error is the cause).
struct HttpError {
  // Where the request got to before it failed. Callers that must not send twice (an order)
  // tell "not sent" from "outcome unknown" by this, never by the message text.
  enum class Kind : std::uint8_t {
    Other,           // not classified
    NotSent,         // failed before any byte of the request left: address, connect, TLS
    OutcomeUnknown,  // the request was (partly) sent and no complete reply came back: the
                     // server may have acted on it (time-out or connection lost)
    Status,          // a complete reply with a status outside 200..299
    Body,            // a successful status whose body could not be read, was too large or
                     // did not decode
  };

  std::string message;
  std::optional<json_io::ReadError> decode;
  Kind kind = Kind::Other;
  bool timed_out = false;    // the failure was one of the client's time-outs
  std::uint16_t status = 0;  // the reply's status code, when one was received

  bool not_sent() const noexcept { return kind == Kind::NotSent; }
  bool outcome_unknown() const noexcept { return kind == Kind::OutcomeUnknown; }
};

struct WsError {
  std::string message;
};

using JsonError = json_io::ReadError;

struct Closed {};

struct Protocol {
  std::string text;
};

struct InvalidInfoUrl {
  std::string variable;  // name of the environment variable whose value was refused
  std::string reason;
};

class Error {
 public:
  enum class Kind { Http, Ws, Json, Closed, Protocol, InvalidInfoUrl };
  using Payload = std::variant<HttpError, WsError, JsonError, Closed, Protocol, InvalidInfoUrl>;

  Error(HttpError e) : p_(std::move(e)) {}
  Error(WsError e) : p_(std::move(e)) {}
  Error(JsonError e) : p_(std::move(e)) {}
  Error(Closed e) : p_(e) {}
  Error(Protocol e) : p_(std::move(e)) {}
  Error(InvalidInfoUrl e) : p_(std::move(e)) {}

  [[nodiscard]] static Error closed() { return Error(Closed{}); }
  [[nodiscard]] static Error protocol(std::string text) { return Error(Protocol{std::move(text)}); }
  [[nodiscard]] static Error invalid_info_url(std::string variable, std::string reason) {
    return Error(InvalidInfoUrl{std::move(variable), std::move(reason)});
  }

  Kind kind() const noexcept { return static_cast<Kind>(p_.index()); }
  const Payload& payload() const noexcept { return p_; }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&p_);
  }

  // "HTTP 请求失败: …", "WebSocket 错误: …", "JSON 解析失败: …", "连接已关闭", "协议错误: …",
  // "Info 端点 URL 无效（VAR）: reason".
  std::string display() const;
  // "Http(…)", "Ws(…)", "Json(…)", "Closed", "Protocol(\"…\")",
  // "InvalidInfoUrl { variable: \"…\", reason: \"…\" }".
  std::string debug() const;
  // The wrapped library error's text for Http, Ws and Json; none for the others.
  std::optional<std::string> cause() const;

 private:
  Payload p_;
};

}  // namespace hl_common::error
