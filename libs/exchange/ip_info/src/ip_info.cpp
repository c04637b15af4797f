#include <array>
#include <memory>
#include <vector>

#include <arpa/inet.h>

#include <hl_common/http.hpp>
#include <ip_info/ip_info.hpp>
#include <unicode_text/unicode_text.hpp>

namespace ip_info {

namespace http = hl_common::http;

hl_common::http::Client& client() {
  static http::Client* c = [] {
    http::Options o;
    o.connect_timeout = kTimeout;
    o.total_timeout = kTimeout;
    o.max_body = kMaxReplyBytes;
    o.build_failure_text = "build 公网 IP 探测 HTTP client";
    return new http::Client(o);
  }();
  return *c;
}

std::optional<std::string> valid_ip(std::string_view text) {
  const std::string s(unicode_text::trim(text));
  if (s.empty()) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  std::array<char, INET6_ADDRSTRLEN> out{};
  for (int family : {AF_INET, AF_INET6}) {
    if (::inet_pton(family, s.c_str(), bytes.data()) != 1) continue;
    if (!::inet_ntop(family, bytes.data(), out.data(), out.size())) return std::nullopt;
    return std::string(out.data());
  }
  return std::nullopt;
}

std::optional<std::string> parse_cloudflare_trace(std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("ip=")) return valid_ip(line.substr(3));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

std::optional<std::string> parse_ipip(std::string_view text) {
  static constexpr std::string_view kMarker = "当前 IP：";
  const auto at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kMarker.size());
  std::size_t n = 0;
  while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '.' || rest[n] == ':')) ++n;
  return valid_ip(rest.substr(0, n));
}

namespace {

enum class Reader { Plain, Trace, Ipip };

struct Source {
  std::string url;
  Reader reader;
  bool browser_agent = false;
};

std::optional<std::string> read_reply(Reader r, std::string_view body) {
  switch (r) {
    case Reader::Plain: return valid_ip(body);
    case Reader::Trace: return parse_cloudflare_trace(body);
    case Reader::Ipip: return parse_ipip(body);
  }
  return std::nullopt;
}

void read_body(std::shared_ptr<http::BodyReader> body, std::shared_ptr<std::string> acc,
               std::function<void(std::optional<std::string>)> done) {
  auto* reader = body.get();
  reader->read([body = std::move(body), acc,
                done = std::move(done)](std::expected<std::string, hl_common::error::HttpError> piece) mutable {
    if (!piece) return done(std::nullopt);
    if (piece->empty()) return done(std::move(*acc));
    if (acc->size() + piece->size() > kMaxReplyBytes) {
      body->close();
      return done(std::nullopt);
    }
    acc->append(*piece);
    read_body(std::move(body), std::move(acc), std::move(done));
  });
}

// One source: the address it gives, or none.
void ask(const Source& source, Done done) {
  http::Request req;
  req.method = "GET";
  req.url = source.url;
  if (source.browser_agent) req.headers = {{"User-Agent", "Mozilla/5.0"}};
  req.waits.connect = kTimeout;
  req.waits.total = kTimeout;
  auto call =
      client().open(std::move(req), [reader = source.reader, done = std::move(done)](http::StreamResult r) mutable {
        if (!r) return done(std::nullopt);
        std::shared_ptr<http::BodyReader> body = std::move(r->body);
        if (r->head.status < 200 || r->head.status > 299) {
          body->close();
          return done(std::nullopt);
        }
        read_body(std::move(body), std::make_shared<std::string>(),
                  [reader, done = std::move(done)](std::optional<std::string> text) {
                    done(text ? read_reply(reader, *text) : std::nullopt);
                  });
      });
  call.detach();
}

std::string join(std::string_view origin, std::string_view path) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return std::string(origin) + std::string(path);
}

void ask_from(std::shared_ptr<const std::vector<Source>> list, std::size_t i, Done done) {
  if (i >= list->size()) return done(std::nullopt);
  ask((*list)[i], [list, i, done = std::move(done)](std::optional<std::string> ip) mutable {
    if (ip) return done(std::move(ip));
    ask_from(std::move(list), i + 1, std::move(done));
  });
}

}  // namespace

void fetch_ipip(const Sources& sources, Done done) { ask({join(sources.ipip, "/"), Reader::Ipip}, std::move(done)); }

void fetch_public_ip(const Sources& sources, Done done) {
  auto list = std::make_shared<const std::vector<Source>>(std::vector<Source>{
      {join(sources.echo, "/"), Reader::Plain},
      {join(sources.trace, "/cdn-cgi/trace"), Reader::Trace},
      {join(sources.echo_ip, "/ip"), Reader::Plain, true},
      {join(sources.ipip, "/"), Reader::Ipip},
  });
  ask_from(std::move(list), 0, std::move(done));
}

}  // namespace ip_info
