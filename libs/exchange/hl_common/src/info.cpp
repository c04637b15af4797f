#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include <hl_common/info.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_common/runtime.hpp>
#include <json_io/parse.hpp>
#include <json_io/value.hpp>
#include <unicode_text/unicode_text.hpp>

#include "call_state.hpp"

namespace hl_common::info {

using error::Error;
using error::HttpError;

namespace {

using unicode_text::trim;
constexpr auto valid_utf8 = unicode_text::is_valid_utf8;

bool has_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    if (c == ':') return true;
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The reason an override value is refused, or none when it is usable.
std::optional<std::string> override_problem(std::string_view text) {
  if (text.empty()) return "must not be empty";
  if (!has_scheme(text)) return "relative URL without a base";
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return "invalid URL: " + parsed.error().message();
  const auto& u = *parsed;
  if (u.has_port() && !u.port().empty()) {
    const auto port = u.port();
    if (port.size() > 5 || std::stoul(std::string(port)) > 65535) return "invalid port number";
  }
  const std::string scheme = lower(u.scheme());
  // Schemes whose URLs always name a host: without one the text is not a valid URL at all.
  const bool needs_host = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  if (needs_host && (!u.has_authority() || u.encoded_host().empty())) return "empty host";
  if (scheme != "http" && scheme != "https") return "must use http or https";
  if (!u.encoded_user().empty() || u.has_password()) return "must not contain URL credentials";
  if (u.has_fragment()) return "must not contain a URL fragment";
  if (u.has_query()) return "must not contain a URL query";
  if (scheme == "http" && !host_is_loopback(u.encoded_host())) return "must use https unless its host is loopback";
  return std::nullopt;
}

std::string official_info_url(Network network) { return endpoints(network).rest_base + "/info"; }

// The request's "type" when the body is an object with a string "type"; else empty.
std::string request_type(std::string_view body) {
  auto v = json_io::parse_value(body);
  if (!v || !v->is_object()) return {};
  const auto* t = v->get_object().if_contains("type");
  if (!t || !t->is_string()) return {};
  return std::string(t->get_string());
}

Error body_error(const std::string& url, std::string cause, std::optional<json_io::ReadError> decode,
                 std::uint16_t status) {
  HttpError e;
  e.message = "error decoding response body from url (" + url + "): " + cause;
  e.decode = std::move(decode);
  e.kind = HttpError::Kind::Body;
  e.status = status;
  return Error(std::move(e));
}

// Turns a successful reply into the caller's value (and meters list replies).
std::optional<Error> finish(const std::string& url, bool official, const std::string& type, const http::Response& reply,
                            const detail::Decoder& decoder, void* out) {
  json_io::ReadError err;
  const auto divisor = rate_meter::info_extra_divisor(type);
  if (!divisor) {
    if (!decoder.from_text(reply.body, out, err)) return body_error(url, err.to_string(), err, reply.status);
    return std::nullopt;
  }
  // A list type read straight from the bytes has the element count at hand.
  if (decoder.list_size && decoder.from_text(reply.body, out, err)) {
    if (official) rate_meter::record(rate_meter::extra_weight(decoder.list_size(out), *divisor));
    return std::nullopt;
  }
  // Otherwise the body is read as a generic value by the same reader's rules, which gives the
  // element count and decides which error a failure is: a body that is not JSON is an HTTP
  // body error, JSON of the wrong shape a Json error. The tree is only for that: it keeps one
  // member of a key given twice and could accept a reply the text reader refused, so a
  // failure from the bytes is never turned into a success.
  auto value = json_io::from_text<json_io::JsonValue>(reply.body);
  if (!value) return body_error(url, value.error().to_string(), value.error(), reply.status);
  const auto& tree = value->get();
  if (official && tree.is_array()) rate_meter::record(rate_meter::extra_weight(tree.get_array().size(), *divisor));
  if (!decoder.list_size) {
    if (!decoder.from_text(reply.body, out, err)) return Error(std::move(err));
    return std::nullopt;
  }
  // The parsed-value reader names the failure as before; should it accept, the text
  // reader's refusal stands.
  json_io::ReadError value_err;
  if (!decoder.from_value(tree, out, value_err)) return Error(std::move(value_err));
  return Error(std::move(err));
}

}  // namespace

std::string_view info_url_variable(Network network) noexcept {
  return network == Network::Mainnet ? "HYPERLIQUID_MAINNET_INFO_URL" : "HYPERLIQUID_TESTNET_INFO_URL";
}

bool host_is_loopback(std::string_view host) {
  if (host.empty()) return false;
  if (host.size() == 9 && lower(host) == "localhost") return true;
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v4()) return addr.to_v4().to_bytes()[0] == 127;
  return addr.to_v6() == boost::asio::ip::address_v6::loopback();
}

std::expected<std::string, Error> resolved_info_url(Network network) {
  const std::string_view variable = info_url_variable(network);
  const char* raw = std::getenv(std::string(variable).c_str());
  if (!raw) return official_info_url(network);
  const std::string_view text(raw);
  if (!valid_utf8(text))
    return std::unexpected(
        Error::invalid_info_url(std::string(variable), "environment variable was not valid unicode"));
  const auto trimmed = trim(text);
  if (auto problem = override_problem(trimmed))
    return std::unexpected(Error::invalid_info_url(std::string(variable), std::move(*problem)));
  return std::string(trimmed);
}

std::expected<bool, Error> info_targets_official(Network network) {
  auto url = resolved_info_url(network);
  if (!url) return std::unexpected(std::move(url.error()));
  return *url == official_info_url(network);
}

http::Client& client() {
  static http::Client c([] {
    http::Options o;
    o.connect_timeout = std::chrono::seconds(10);
    o.total_timeout = std::chrono::seconds(30);
    o.build_failure_text = "build Hyperliquid info HTTP client";
    return o;
  }());
  return c;
}

namespace detail {

std::string compact(const json_io::JsonValue& body) { return body.to_compact(); }

CallHandle post(Network network, std::string body, const Decoder& decoder, void* out, Done done) {
  auto fail_now = [&](Error e) {
    auto state = std::make_shared<hl_common::detail::CallState>();
    runtime::post([state, done = std::move(done), e = std::move(e)]() mutable {
      if (state->try_finish()) done(std::move(e));
    });
    return CallHandle(state);
  };
  auto official = info_targets_official(network);
  if (!official) return fail_now(std::move(official.error()));
  auto url = resolved_info_url(network);
  if (!url) return fail_now(std::move(url.error()));

  std::string type = request_type(body);
  // Counted before sending, and kept even when the request then fails.
  if (*official) rate_meter::record(rate_meter::info_weight(type));

  const Decoder* dec = &decoder;
  return client().post_json(
      *url, std::move(body),
      [url = *url, official = *official, type = std::move(type), dec, out, done = std::move(done)](http::Result r) {
        if (!r) {
          done(Error(std::move(r.error())));
          return;
        }
        done(finish(url, official, type, *r, *dec, out));
      });
}

std::optional<Error> post_blocking(Network network, std::string body, const Decoder& decoder, void* out) {
  if (runtime::on_runtime_thread()) {
    HttpError e;
    e.message = "a blocking information request cannot wait on an I/O runtime thread";
    e.kind = HttpError::Kind::NotSent;
    return Error(std::move(e));
  }
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::optional<Error> result;
  auto handle = post(network, std::move(body), decoder, out, [&](std::optional<Error> err) {
    std::lock_guard lock(mu);
    result = std::move(err);
    ready = true;
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return ready; });
  handle.detach();
  return result;
}

}  // namespace detail

void write_time_range(json_io::Writer& w, std::string_view type, std::string_view key, std::string_view value,
                      std::uint64_t start_time, std::optional<std::uint64_t> end_time) {
  w.key("type");
  w.string(type);
  w.key(key);
  w.string(value);
  w.key("startTime");
  w.uint(start_time);
  if (end_time) {
    w.key("endTime");
    w.uint(*end_time);
  }
}

std::string user_venue_body(std::string_view type, std::string_view user, std::optional<std::string_view> dex) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string(type);
  w.key("user");
  w.string(user);
  if (dex) {
    w.key("dex");
    w.string(*dex);
  }
  w.end_object();
  return body;
}

}  // namespace hl_common::info
