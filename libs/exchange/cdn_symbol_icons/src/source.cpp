/*
 * Finds a coin's SVG in up to three steps. fetch first asks load_embedded, then sends an HTTP
 * request, and on a transport failure hands the address to recover_network_failure, which runs the
 * blocking loader on a worker thread. Each step passes its text through
 * normalize_invalid_svg_values, and "no icon" is a successful empty result, distinct from an
 * error.
 */
#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <cdn_symbol_icons/naming.hpp>
#include <cdn_symbol_icons/source.hpp>
#include <cdn_symbol_icons/svg_repair.hpp>
#include <hl_common/http.hpp>
#include <worker/detached.hpp>

namespace cdn_symbol_icons::error {

std::string Error::display() const { return "图标 HTTP 请求失败: " + http_.message; }

std::optional<std::uint16_t> Error::status() const {
  // Status 0 stands for a failure without a reply.
  if (http_.status == 0) return std::nullopt;
  return http_.status;
}

}  // namespace cdn_symbol_icons::error

namespace cdn_symbol_icons::source {

namespace {

using hl_common::error::HttpError;

hl_common::http::Options client_options(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  hl_common::http::Options o;
  o.connect_timeout = connect;
  o.total_timeout = total;
  // The cap makes an oversized body fail in the client; fetch turns that failure into "no icon".
  o.max_body = kMaxIconBytes;
  o.build_failure_text = "build icon HTTP client";
  return o;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Settings and client shared by all fetches of one source. An empty loader is replaced here by
// fetch_svg_blocking, so the recovery step always has something to call.
struct CoinIconSource::Impl {
  std::string base_url;
  hl_common::http::Client client;
  BlockingLoader loader;
  Impl(SourceOptions o)
      : base_url(std::move(o.base_url)),
        client(client_options(o.connect_timeout, o.total_timeout)),
        loader(o.loader ? std::move(o.loader) : BlockingLoader(fetch_svg_blocking)) {}
};

CoinIconSource::CoinIconSource() : CoinIconSource(SourceOptions{}) {}
CoinIconSource::CoinIconSource(SourceOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}
CoinIconSource::~CoinIconSource() = default;

const std::string& CoinIconSource::base_url() const { return impl_->base_url; }

// The result points into static data, not into path, so callers may pass a temporary string, as
// load_embedded does.
std::optional<std::string_view> get_embedded(std::string_view path) {
  static constexpr std::string_view kFolder = "coins/";
  if (path.size() < kFolder.size() || !path.starts_with(kFolder)) return std::nullopt;
  std::string file(path.substr(kFolder.size()));
  std::replace(file.begin(), file.end(), '\\', '/');
  // (file name, SVG bytes), sorted by name in byte order; empty in this build.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 0> kIcons{};
  // The binary search relies on the table being sorted by name; an unsorted entry could be missed.
  const auto it = std::lower_bound(kIcons.begin(), kIcons.end(), std::string_view(file),
                                   [](const auto& e, std::string_view n) { return e.first < n; });
  // The end test must come first, since it also covers an empty table, where there is no entry to
  // compare.
  if (it == kIcons.end() || it->first != file) return std::nullopt;
  return it->second;
}

std::optional<std::string> CoinIconSource::load_embedded(std::string_view name) const {
  // Two names borrow the icon of another listing. This affects the embedded lookup only; fetch
  // builds its address from the name it was given.
  if (name == "TSLAX_spot") name = "cash:TSLA";
  if (name == "xyz:META") name = "cash:META";
  const auto bytes = get_embedded("coins/" + naming::icon_file_stem(name) + ".svg");
  if (!bytes) return std::nullopt;
  return normalize_invalid_svg_values(std::string(*bytes));
}

void CoinIconSource::fetch(std::string name, std::function<void(FetchResult)> done) const {
  // An embedded hit calls done on the caller's thread before fetch returns, so a caller must not
  // hold a lock that done needs.
  if (auto svg = load_embedded(name)) return done(std::move(*svg));
  std::string url = naming::icon_url_with_base(impl_->base_url, name);
  // The callback owns copies of url and loader and does not capture this, so it reads no member of
  // the source when it runs.
  auto handle =
      impl_->client.get(url, [url, loader = impl_->loader, done = std::move(done)](hl_common::http::Result r) mutable {
        if (r) {
          // A successful reply can still be an HTML page, so anything not declared as SVG counts
          // as no icon.
          if (!content_type_is_svg(r->content_type)) return done(std::optional<std::string>());
          return done(normalize_invalid_svg_values(std::move(r->body)));
        }
        switch (r.error().kind) {
          case HttpError::Kind::Status:  // any status outside 200..299: no icon
          case HttpError::Kind::Body:    // above the size cap: no icon
            return done(std::optional<std::string>());
          default:  // not sent, cut off or timed out: one more try through the blocking loader
            return recover_network_failure(std::move(url), std::move(r.error()), std::move(loader), std::move(done));
        }
      });
  handle.detach();
}

void recover_network_failure(std::string url, HttpError cause, BlockingLoader loader,
                             std::function<void(FetchResult)> done) {
  // cause and done are copied, not moved, because the catch below still needs them when the thread
  // cannot be started. url and loader are not needed again.
  auto job = [url = std::move(url), cause, loader = std::move(loader), done]() mutable {
    std::optional<std::string> bytes;
    // An exception leaving a detached thread would end the program, so a throwing loader counts as
    // one that found nothing. done is called outside the try.
    try {
      bytes = loader(url);
    } catch (...) {
      bytes.reset();
    }
    // The size is checked again because a custom loader need not respect the client's cap.
    if (bytes && bytes->size() <= kMaxIconBytes && looks_like_svg(*bytes))
      return done(normalize_invalid_svg_values(std::move(*bytes)));
    done(std::unexpected(error::Error(std::move(cause))));
  };
  try {
    worker::run_detached("icon-loader", std::move(job));
  } catch (const std::system_error&) {
    done(std::unexpected(error::Error(std::move(cause))));
  }
}

std::optional<std::string> fetch_svg_blocking(const std::string& url) {
  // A client of its own with fixed time-outs, equal to the defaults of SourceOptions; values set
  // there do not reach this call. With the defaults, a failing name has two budgets of 8 s, one
  // after the other.
  hl_common::http::Client client(client_options(std::chrono::milliseconds(3'000), std::chrono::milliseconds(8'000)));
  auto r = client.get_blocking(url);
  if (!r || !looks_like_svg(r->body)) return std::nullopt;
  return std::move(r->body);
}

// Only a prefix is examined, so a comment or DOCTYPE before "<svg" gives false.
bool looks_like_svg(std::string_view b) {
  if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  const auto skip_space = [&] {
    while (!b.empty() && is_space(static_cast<unsigned char>(b.front()))) b.remove_prefix(1);
  };
  skip_space();
  if (b.starts_with("<?xml")) {
    const auto end = b.find("?>");
    // An XML declaration that never closes leaves no place where the root element could begin.
    if (end == std::string_view::npos) return false;
    b.remove_prefix(end + 2);
    skip_space();
  }
  if (b.size() < 4) return false;
  static constexpr std::string_view kTag = "<svg";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = b[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTag[i]) return false;
  }
  return true;
}

}  // namespace cdn_symbol_icons::source
