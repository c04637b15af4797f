#pragma once
// The information request path: where a network's information requests go (the official
// endpoint or the HYPERLIQUID_*_INFO_URL override), the shared information client, and
// `info_post`, through which every information request passes so that requests to the
// official endpoint are metered.
//
// `info_post` returns a Request: a description of one request that sends nothing until it is
// run, either waiting for the outcome (`get`, never on a runtime thread) or with a completion
// function (`start`, which gives a handle that abandons the request when dropped). Running it
// is one HTTP request; nothing is retried.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <hl_common/call.hpp>
#include <hl_common/error.hpp>
#include <hl_common/http.hpp>
#include <hl_common/network.hpp>
#include <json_io/read.hpp>
#include <json_io/write.hpp>

namespace json_io {
class JsonValue;
}

namespace hl_common::info {

// The URL information requests of `network` are sent to: the override variable's value,
// trimmed, when set and valid; the official base followed by "/info" when unset.
[[nodiscard]] std::expected<std::string, error::Error> resolved_info_url(Network network);

// Whether the resolved URL is byte for byte the official information URL.
[[nodiscard]] std::expected<bool, error::Error> info_targets_official(Network network);

// Whether a URL's host (as the URL parser gives it, brackets of an IPv6 address allowed) is
// "localhost" in any case, an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
bool host_is_loopback(std::string_view host);

// The name of a network's override variable.
std::string_view info_url_variable(Network network) noexcept;

// The shared information client (connect time-out 10 s, total 30 s), built on first use.
http::Client& client();

namespace detail {

// How a reply becomes the caller's type; `out` points at a std::optional<T>.
struct Decoder {
  bool (*from_text)(std::string_view text, void* out, json_io::ReadError& err);
  bool (*from_value)(const boost::json::value& value, void* out, json_io::ReadError& err);
  // For a list type: the element count of a decoded value (that many array elements were
  // read); null for other types.
  std::size_t (*list_size)(const void* out);
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
std::size_t list_size(const void* out) {
  return (*static_cast<const std::optional<T>*>(out))->size();
}

template <class T>
bool decode_text(std::string_view text, void* out, json_io::ReadError& err) {
  auto r = json_io::from_text<T>(text);
  if (!r) {
    err = std::move(r.error());
    return false;
  }
  static_cast<std::optional<T>*>(out)->emplace(std::move(*r));
  return true;
}

template <class T>
bool decode_value(const boost::json::value& value, void* out, json_io::ReadError& err) {
  auto r = json_io::from_value<T>(value);
  if (!r) {
    err = std::move(r.error());
    return false;
  }
  static_cast<std::optional<T>*>(out)->emplace(std::move(*r));
  return true;
}

template <class T>
constexpr auto list_size_for() -> std::size_t (*)(const void*) {
  if constexpr (IsVector<T>::value)
    return &list_size<T>;
  else
    return nullptr;
}

template <class T>
inline constexpr Decoder decoder_for{&decode_text<T>, &decode_value<T>, list_size_for<T>()};

using Done = std::function<void(std::optional<error::Error>)>;

// Runs one request: `done` gets none after the reply was decoded into `out`, or the error.
CallHandle post(Network network, std::string body, const Decoder& decoder, void* out, Done done);
std::optional<error::Error> post_blocking(Network network, std::string body, const Decoder& decoder, void* out);

// The compact text of a body value.
std::string compact(const json_io::JsonValue& body);

}  // namespace detail

template <class T>
class Request {
 public:
  using Value = T;
  using Result = std::expected<T, error::Error>;

  Request(Network network, std::string body) : network_(network), body_(std::move(body)) {}

  Network network() const noexcept { return network_; }
  // The compact JSON text that will be posted.
  const std::string& body() const noexcept { return body_; }

  // Sends the request and waits for its outcome. On a runtime thread it fails at once
  // (NotSent) instead of blocking the runtime.
  Result get() && {
    std::optional<T> out;
    if (auto err = detail::post_blocking(network_, std::move(body_), detail::decoder_for<T>, &out))
      return std::unexpected(std::move(*err));
    return std::move(*out);
  }

  // Sends the request; `done` runs once on a runtime thread unless the handle is dropped or
  // cancelled first.
  [[nodiscard]] CallHandle start(std::function<void(Result)> done) && {
    auto out = std::make_shared<std::optional<T>>();
    void* slot = out.get();
    return detail::post(network_, std::move(body_), detail::decoder_for<T>, slot,
                        [out, done = std::move(done)](std::optional<error::Error> err) {
                          if (err)
                            done(std::unexpected(std::move(*err)));
                          else
                            done(std::move(**out));
                        });
  }

 private:
  Network network_;
  std::string body_;
};

// One information request whose reply reads as T. The body is any JSON text (in practice an
// object whose "type" names the request); it is posted as given.
template <class T>
Request<T> info_post(Network network, std::string body) {
  return Request<T>(network, std::move(body));
}

template <class T>
Request<T> info_post(Network network, const json_io::JsonValue& body) {
  return Request<T>(network, detail::compact(body));
}

// Writes the members every time-range request body begins with: "type", `key` with its
// text, "startTime", and "endTime" when one is given.
void write_time_range(json_io::Writer& w, std::string_view type, std::string_view key, std::string_view value,
                      std::uint64_t start_time, std::optional<std::uint64_t> end_time);

// The body of a per-user request on one perpetual venue: {"type":…,"user":…} with "dex"
// only when a venue is named.
std::string user_venue_body(std::string_view type, std::string_view user, std::optional<std::string_view> dex);

}  // namespace hl_common::info
