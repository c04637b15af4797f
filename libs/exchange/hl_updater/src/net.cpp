// Manifest and artifact requests over the streamed HTTP client, with redirects followed here.
#include <charconv>
#include <memory>
#include <utility>

#include <boost/url.hpp>

#include <hl_updater/net.hpp>

namespace hl_updater {

namespace http = hl_common::http;

namespace {

// Runs one GET, follows redirects itself and gathers the body into one string under a byte cap.
// start opens a request; on_head either starts again at the redirect target or hands over to
// read_more, which asks for piece after piece until an empty one ends the body. Results and errors
// leave through finish. The pending callbacks hold a shared_ptr to the Fetch, so it must be made
// with make_shared and lives as long as a request or read needs it.
struct Fetch : std::enable_shared_from_this<Fetch> {
  http::Client* client = nullptr;
  http::Waits waits;
  std::uint64_t cap = 0;          // most body bytes taken
  bool cap_is_too_large = false;  // artifact: past the cap is TooLarge, else an HTTP error
  // Counts down across the whole chain: with 2, two redirects are followed and the third is an
  // error.
  int redirects_left = 0;
  std::function<void(std::expected<std::string, UpdateError>)> done;
  std::unique_ptr<http::BodyReader> body;
  std::string bytes;

  // Moves done out before calling it, so a second finish reports nothing and the callback may drop
  // its own state.
  void finish(std::expected<std::string, UpdateError> r) {
    if (body) body->close();
    auto d = std::move(done);
    done = nullptr;
    if (d) d(std::move(r));
  }

  void start(std::string url) {
    http::Request req;
    req.method = "GET";
    req.url = std::move(url);
    req.waits = waits;
    auto self = shared_from_this();
    // Copied before req is moved away; on_head needs it to resolve a relative Location.
    const std::string base = req.url;
    client->open(std::move(req), [self, base](http::StreamResult r) { self->on_head(base, std::move(r)); }).detach();
  }

  void on_head(const std::string& base, http::StreamResult r) {
    if (!r) return finish(std::unexpected(UpdateError::http(r.error().message)));
    body = std::move(r->body);
    const auto& head = r->head;
    // 304 is no redirect, so it falls through to the status check and ends as an HTTP error.
    if (head.status >= 300 && head.status < 400 && head.status != 304) {
      auto loc = head.header("Location");
      if (!loc) return finish(std::unexpected(UpdateError::http("重定向缺少 Location")));
      if (redirects_left <= 0) return finish(std::unexpected(UpdateError::http("重定向次数过多")));
      --redirects_left;
      auto b = boost::urls::parse_uri(base);
      auto ref = boost::urls::parse_uri_reference(*loc);
      if (!b || !ref) return finish(std::unexpected(UpdateError::http("重定向地址无效")));
      boost::urls::url next;
      // A relative target is taken against the URL just asked: "b.json" answered for /x/a.json
      // becomes /x/b.json.
      if (auto rr = boost::urls::resolve(*b, *ref, next); !rr)
        return finish(std::unexpected(UpdateError::http("重定向地址无效")));
      if (next.scheme() != "https" && next.scheme() != "http")
        return finish(std::unexpected(UpdateError::http("重定向地址无效")));
      body->close();
      body.reset();
      return start(std::string(next.buffer()));
    }
    if (head.status < 200 || head.status > 299)
      return finish(std::unexpected(UpdateError::http("HTTP status " + std::to_string(head.status) +
                                                      (head.reason.empty() ? "" : " " + head.reason))));
    // Refuses an oversized body before reading it. A length equal to the cap passes, and read_more
    // still counts what arrives, as the header may be absent.
    if (auto len = head.header("Content-Length")) {
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
      if (ec == std::errc{} && p == len->data() + len->size() && n > cap)
        return finish(std::unexpected(cap_is_too_large ? UpdateError::too_large()
                                                       : UpdateError::http("body larger than " + std::to_string(cap))));
      if (ec == std::errc{} && n <= cap) bytes.reserve(n);
    }
    read_more();
  }

  void read_more() {
    auto self = shared_from_this();
    body->read([self](std::expected<std::string, hl_common::error::HttpError> piece) {
      if (!piece) return self->finish(std::unexpected(UpdateError::http(piece.error().message)));
      if (piece->empty()) return self->finish(std::move(self->bytes));
      // Checked before appending, so bytes never grows past cap: with a cap of 10 and 8 held, a
      // piece of 2 is taken and one of 3 is refused.
      if (self->bytes.size() + piece->size() > self->cap)
        return self->finish(std::unexpected(self->cap_is_too_large
                                                ? UpdateError::too_large()
                                                : UpdateError::http("body larger than " + std::to_string(self->cap))));
      self->bytes += *piece;
      self->read_more();
    });
  }
};

}  // namespace

void fetch_manifest(http::Client& client, std::string url,
                    std::function<void(std::expected<Manifest, UpdateError>)> done, NetLimits limits) {
  auto f = std::make_shared<Fetch>();
  // Only the address is kept, so the client must outlive the request.
  f->client = &client;
  f->waits.connect = limits.connect;
  f->waits.head = limits.manifest_total;
  f->waits.idle = limits.manifest_total;
  f->waits.total = limits.manifest_total;
  f->cap = limits.manifest_max_bytes;
  f->redirects_left = limits.max_redirects;
  f->done = [done = std::move(done)](std::expected<std::string, UpdateError> r) {
    if (!r) return done(std::unexpected(std::move(r.error())));
    done(parse_manifest(*r));
  };
  f->start(std::move(url));
}

void download(http::Client& client, std::string url, std::function<void(std::expected<std::string, UpdateError>)> done,
              NetLimits limits) {
  auto f = std::make_shared<Fetch>();
  f->client = &client;
  f->waits.connect = limits.connect;
  // Sets no total wait, unlike fetch_manifest: a large artifact may take long as long as data
  // keeps coming.
  f->waits.head = limits.download_idle;
  f->waits.idle = limits.download_idle;
  f->cap = limits.artifact_max_bytes;
  f->cap_is_too_large = true;
  f->redirects_left = limits.max_redirects;
  f->done = std::move(done);
  f->start(std::move(url));
}

}  // namespace hl_updater
