/*
 * Posts a signed or otherwise prepared JSON envelope to a network's exchange URL and hands the
 * caller either the parsed reply or an HttpError. The shorter overload supplies a shared client
 * and the longer one does the work. A result is checked for transport failure, then status, then
 * valid JSON, and the first check that fails decides the error. What the JSON itself says is not
 * examined.
 */
#include <hl_exchange/exchange.hpp>

#include <json_io/parse.hpp>

#include <boost/beast/http/status.hpp>

namespace hl_exchange {

using hl_common::error::Error;
using hl_common::error::HttpError;

// Built on the first call, which the language makes thread-safe for local statics, and kept until
// the program exits.
HttpPostClient& exchange_client() {
  static const std::unique_ptr<HttpPostClient> client = make_beast_post_client();
  return *client;
}

void exchange_payload(hl_common::Network network, const json_io::JsonValue& envelope, PayloadDone done) {
  exchange_payload(network, envelope, exchange_client(), std::move(done));
}

void exchange_payload(hl_common::Network network, const json_io::JsonValue& envelope,
                      HttpPostClient& client, PayloadDone done) {
  std::string url = hl_common::exchange_url(network);
  std::string body = envelope.to_compact();
  // The callback keeps its own copy of url for the status message, because it may run after this
  // function has returned.
  client.post_json(url, std::move(body),
                   [url, done = std::move(done)](std::expected<HttpResponse, std::string> r) {
                     if (!r) {
                       done(std::unexpected(Error(HttpError{std::move(r.error()), std::nullopt})));
                       return;
                     }
                     if (r->status < 200 || r->status > 299) {
                       const auto reason =
                           boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(r->status));
                       // 503 gives "server", 404 gives "client" and 302 gives "unexpected", as in
                       // "HTTP status server error (503 Service Unavailable)".
                       const char* cls = r->status >= 500 ? "server" : r->status >= 400 ? "client" : "unexpected";
                       done(std::unexpected(Error(HttpError{
                           "HTTP status " + std::string(cls) + " error (" + std::to_string(r->status) + " " +
                               std::string(reason) + ") for url (" + url + ")",
                           std::nullopt})));
                       return;
                     }
                     auto v = json_io::parse_value(r->body);
                     if (!v) {
                       // The ReadError marks a reply that arrived but was not JSON; the two
                       // failures above leave that field empty.
                       done(std::unexpected(Error(HttpError{"error decoding response body: " + v.error(),
                                                            json_io::ReadError{v.error()}})));
                       return;
                     }
                     done(json_io::JsonValue(std::move(*v)));
                   });
}

}  // namespace hl_exchange
