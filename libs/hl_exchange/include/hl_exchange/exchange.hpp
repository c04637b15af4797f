#pragma once
// Submission of a signed envelope to the exchange's action endpoint.
//
// The HTTP transport is an interface so that the submission steps can run over the shared
// exchange client in the application and over any other client in tests.
#include <hl_common/error.hpp>
#include <hl_common/network.hpp>
#include <json_io/value.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace hl_exchange {

struct HttpResponse {
  unsigned status = 0;
  std::string body;
};

// Posts JSON bodies. Implementations call `done` once per request, on a thread of their
// own; requests still pending when the client is destroyed are abandoned.
class HttpPostClient {
 public:
  using Done = std::function<void(std::expected<HttpResponse, std::string>)>;
  virtual ~HttpPostClient() = default;
  // POSTs `body` (content type "application/json") to `url`; an error is the client's text.
  virtual void post_json(std::string url, std::string body, Done done) = 0;
};

// A client over Beast with its own I/O thread: HTTPS verifies the peer's certificate and
// host name (with SNI); plain HTTP is used only when the URL says "http". No time-out of
// its own: callers that need one apply it.
std::unique_ptr<HttpPostClient> make_beast_post_client();

// The process-wide exchange client, built on first use and shared by every submission.
HttpPostClient& exchange_client();

using PayloadDone = std::function<void(std::expected<json_io::JsonValue, hl_common::error::Error>)>;

// POSTs the envelope to the network's exchange URL and hands the parsed JSON reply to
// `done` unchanged (the exchange's own verdict is for the caller to read). A send failure,
// a status outside 200..299 (body not read) and a body that is not JSON all give `Http`.
// One attempt, never retried. (The request-weight meter, once the exchange client has one,
// records the envelope's weight here before the request goes out.)
void exchange_payload(hl_common::Network network, const json_io::JsonValue& envelope, PayloadDone done);
void exchange_payload(hl_common::Network network, const json_io::JsonValue& envelope,
                      HttpPostClient& client, PayloadDone done);

}  // namespace hl_exchange
