#pragma once
// The HTTP client under the exchange clients: JSON POSTs over HTTP/1.1 with TLS that always
// verifies the peer (SNI and host-name check), keep-alive connections reused per host,
// bounded waits and a cap on the reply size. Runs on the process-wide runtime.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_common/call.hpp>
#include <hl_common/error.hpp>

namespace hl_common::http {

// Which proxy a client's requests go through.
struct Proxy {
  enum class Mode : std::uint8_t {
    None,         // straight to the server; neither the environment nor the system is asked
    Given,        // every request through `url`
    Environment,  // HTTPS_PROXY / HTTP_PROXY (or their lower-case forms) by the request's
                  // scheme, except hosts NO_PROXY names and the loopback interface
  };
  Mode mode = Mode::None;
  // Given: "http://[user[:password]@]host[:port]" (or https://); the user name and password,
  // percent-decoded, are sent as Basic credentials to the proxy. https requests go through a
  // CONNECT tunnel, http requests in absolute form. A proxy that refuses the credentials gives
  // a NotSent error with status 407.
  std::string url;
};

struct Options {
  // Resolving, connecting and the TLS handshake together; zero means no limit of its own.
  std::chrono::milliseconds connect_timeout{10'000};
  // From the start of connecting to the end of the reply body; zero means none.
  std::chrono::milliseconds total_timeout{30'000};
  // Replies with a larger body are refused rather than buffered.
  std::size_t max_body = std::size_t{64} << 20;
  // Idle connections older than this are not reused.
  std::chrono::milliseconds idle_timeout{50'000};
  // Idle connections kept per host.
  std::size_t max_idle_per_host = 16;
  // Prefix of the error when the TLS set-up cannot be built (e.g. no trust store).
  std::string build_failure_text = "build HTTP client";
  Proxy proxy;
};

// A reply with a success status (200..299).
struct Response {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> content_type;  // the Content-Type header, when the reply has one
};

using Result = std::expected<Response, error::HttpError>;

// Waits of one streamed request; zero means no limit of its own.
struct Waits {
  // Resolving, connecting and the TLS handshake together.
  std::chrono::milliseconds connect{10'000};
  // From the start of sending to the end of the reply head.
  std::chrono::milliseconds head{0};
  // Between two pieces of the body.
  std::chrono::milliseconds idle{0};
  // From the start of connecting to the end of the body.
  std::chrono::milliseconds total{0};
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request whose reply body is read piece by piece as it arrives.
struct Request {
  std::string method = "POST";
  std::string url;
  // Sent in this order after Host (and Content-Length when there is a body). A name must be
  // a header token and a value visible ASCII, space or tab; anything else is refused before
  // a byte is sent.
  Headers headers;
  std::string body;
  Waits waits;
};

// The head of a reply, whatever its status.
struct Head {
  std::uint16_t status = 0;
  std::string reason;  // as the server wrote it
  Headers headers;     // in arrival order

  // The first header with this name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The body of a streamed reply. A piece is read only when asked for, so a slow reader holds
// the socket rather than memory. Dropping the reader before the body has ended closes the
// connection; a body read to its end hands the connection back for reuse.
class BodyReader {
 public:
  struct State;
  explicit BodyReader(std::shared_ptr<State> state);
  ~BodyReader();
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // The next piece: non-empty bytes, or an empty text once the body has ended cleanly. `done`
  // runs once, on a runtime thread. One read at a time.
  void read(std::function<void(std::expected<std::string, error::HttpError>)> done);
  // Closes the connection at once; a pending read completes with an error.
  void close();

 private:
  std::shared_ptr<State> state_;
};

struct StreamReply {
  Head head;
  std::unique_ptr<BodyReader> body;
};

using StreamResult = std::expected<StreamReply, error::HttpError>;

class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // POSTs `body` with content type "application/json" to `url` (http or https). `done` runs
  // once, on a runtime thread, with the reply or the error; a status outside 200..299 is an
  // error of kind Status and its body is not read. One call is one attempt: no retries.
  CallHandle post_json(std::string url, std::string body, std::function<void(Result)> done);

  // The same, waiting for the outcome. Refused (NotSent) on a runtime thread.
  Result post_json_blocking(std::string url, std::string body);
  // GETs `url` without extra headers; otherwise as post_json.
  CallHandle get(std::string url, std::function<void(Result)> done);
  // The same, waiting for the outcome. Refused (NotSent) on a runtime thread.
  Result get_blocking(std::string url);

  // Sends `request` and hands over the reply head with a reader of its body, for any status
  // (the caller reads an error body as far as it wants to). `done` runs once, on a runtime
  // thread; cancelling the handle before then closes the connection. No retries.
  CallHandle open(Request request, std::function<void(StreamResult)> done);

  // Idle connections currently kept for reuse.
  std::size_t idle_connections() const;

  const Options& options() const noexcept;

  struct Impl;

 private:
  CallHandle start(std::string url, std::string body, bool get, std::function<void(Result)> done);
  Result start_blocking(std::string url, std::string body, bool get);
  std::shared_ptr<Impl> impl_;
};

}  // namespace hl_common::http
