#include <string>
#include <utility>

#include <hl_common/exchange.hpp>
#include <hl_common/http.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_exchange/exchange.hpp>
#include <json_io/parse.hpp>

namespace hl_exchange {

using hl_common::error::Error;
using hl_common::error::HttpError;

hl_common::CallHandle exchange_payload(hl_common::Network network, const json_io::JsonValue& envelope,
                                       PayloadDone done) {
  return exchange_payload(network, envelope, hl_common::exchange::client(), std::move(done));
}

hl_common::CallHandle exchange_payload(hl_common::Network network, const json_io::JsonValue& envelope,
                                       hl_common::http::Client& client, PayloadDone done) {
  // The action endpoint cannot be redirected by the user, so every submission goes to the
  // exchange itself and counts against its budget. Counted before sending and kept when the
  // request then fails: the exchange may have seen it.
  hl_common::rate_meter::record(hl_common::rate_meter::exchange_weight(envelope));

  std::string url = hl_common::exchange_url(network);
  std::string body = envelope.to_compact();
  return client.post_json(url, std::move(body), [url, done = std::move(done)](hl_common::http::Result r) {
    if (!r) {
      done(std::unexpected(Error(std::move(r.error()))));
      return;
    }
    auto v = json_io::parse_value(r->body);
    if (!v) {
      HttpError e;
      e.message = "error decoding response body from url (" + url + "): " + v.error();
      e.decode = json_io::ReadError{v.error()};
      e.kind = HttpError::Kind::Body;
      e.status = r->status;
      done(std::unexpected(Error(std::move(e))));
      return;
    }
    done(json_io::JsonValue(std::move(*v)));
  });
}

}  // namespace hl_exchange
