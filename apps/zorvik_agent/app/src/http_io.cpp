/*
 * Turns the callback-based HTTP client into coroutines and supplies the text helpers for requests
 * and error messages. A request goes through open() on the one shared client, and its body is then
 * pulled piece by piece with read(), on which both read_all() and read_prefix() are built. They
 * differ at the cap: the first fails, the second cuts. The helpers keep no state.
 */
#include <zorvik/http_io.hpp>

#include <functional>
#include <memory>

#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <callback_await/callback_await.hpp>
#include <unicode_text/unicode_text.hpp>

namespace zorvik::net {
namespace asio = boost::asio;

// Model traffic honours the proxy the desktop application (or the user's shell) sets in the
// environment; loopback calls and NO_PROXY hosts go direct.
hl_common::http::Client& client() {
  // Built on the first call, and just once even if several threads arrive together.
  static hl_common::http::Client c([] {
    hl_common::http::Options o;
    o.proxy.mode = hl_common::http::Proxy::Mode::Environment;
    return o;
  }());
  return c;
}

asio::awaitable<std::expected<StreamReply, HttpError>> open(Request request) {
  using R = std::expected<StreamReply, HttpError>;
  // Good for one start only, since the request is moved out of it.
  auto start = [request = std::move(request)](auto deliver) mutable {
    auto handle = std::make_shared<hl_common::CallHandle>(
        client().open(std::move(request), [deliver](R r) mutable { deliver(std::move(r)); }));
    // The returned function shares ownership of the handle, so the call can still be cancelled
    // after the starting lambda has returned.
    return std::function<void()>([handle] { handle->cancel(); });
  };
  R r = co_await callback_await::await_cancellable<R>(std::move(start));
  co_return r;
}

asio::awaitable<std::expected<std::string, HttpError>> read(BodyReader& body) {
  using R = std::expected<std::string, HttpError>;
  // Only a pointer is kept, so the body must outlive the wait. Cancelling closes this reader.
  BodyReader* reader = &body;
  auto start = [reader](auto deliver) mutable {
    reader->read([deliver](R r) mutable { deliver(std::move(r)); });
    return std::function<void()>([reader] { reader->close(); });
  };
  R r = co_await callback_await::await_cancellable<R>(std::move(start));
  co_return r;
}

asio::awaitable<std::expected<std::string, HttpError>> read_all(BodyReader& body, std::size_t cap) {
  std::string out;
  for (;;) {
    auto piece = co_await read(body);
    if (!piece) co_return std::unexpected(piece.error());
    if (piece->empty()) co_return out;
    // Checked before appending, so `out` never grows past the cap. With a cap of 10 and 6 bytes
    // held, a piece of 4 still fits and one of 5 fails.
    if (out.size() + piece->size() > cap) {
      HttpError e;
      e.kind = HttpError::Kind::Body;
      e.message = "reply body exceeds " + std::to_string(cap) + " bytes";
      co_return std::unexpected(e);
    }
    out += *piece;
  }
}

asio::awaitable<std::string> read_prefix(BodyReader& body, std::size_t cap) {
  std::string out;
  while (out.size() < cap) {
    auto piece = co_await read(body);
    if (!piece || piece->empty()) break;
    out += *piece;
  }
  // The last piece may overshoot: with a cap of 8192, 8000 bytes plus a piece of 500 are cut back
  // to 8192.
  if (out.size() > cap) out.resize(cap);
  co_return out;
}

std::string status_text(unsigned status) {
  namespace http = boost::beast::http;
  const auto reason = http::obsolete_reason(http::int_to_status(status));
  std::string s = std::to_string(status);
  // A code Beast does not know gives the number alone, as in "799".
  if (!reason.empty() && reason != "<unknown-status>") s += " " + std::string(reason);
  return s;
}

std::string scrub(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
    text.replace(pos, secret.size(), "[redacted]");
    // Steps over the 10 characters of "[redacted]". Searching the marker again would never end for
    // a secret such as "red", which it contains.
    pos += 10;
  }
  return text;
}

std::string without_userinfo(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed || !parsed->has_userinfo()) return std::string(url);
  // The parse result is a read-only view, so an owning copy is edited.
  boost::urls::url u(*parsed);
  u.remove_userinfo();
  return std::string(u.buffer());
}

// No slash is added, so `path` must bring its own: "a//" and "/b" give "a/b".
std::string join(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

}  // namespace zorvik::net
