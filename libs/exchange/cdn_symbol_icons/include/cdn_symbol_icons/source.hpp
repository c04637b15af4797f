#pragma once
// The coin-icon source: the icon set compiled into the program first, then the icon folder of
// the exchange's web application over HTTP, and after a transport failure one more try through
// a blocking loader on a worker thread. Every SVG text it hands out has been repaired
// (svg_repair.hpp); bodies above 1 MiB count as no icon.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <hl_common/error.hpp>

namespace cdn_symbol_icons::error {

// A failed fetch: the HTTP client's error.
class Error {
 public:
  explicit Error(hl_common::error::HttpError http) : http_(std::move(http)) {}
  // "图标 HTTP 请求失败: " and the client's text.
  std::string display() const;
  // The reply's status, when one was received.
  std::optional<std::uint16_t> status() const;
  [[nodiscard]] const hl_common::error::HttpError& http() const { return http_; }

 private:
  hl_common::error::HttpError http_;
};

}  // namespace cdn_symbol_icons::error

namespace cdn_symbol_icons::source {

// Icons larger than this are no icons: a bigger body is neither buffered nor rasterised.
inline constexpr std::size_t kMaxIconBytes = std::size_t{1} << 20;
// Origin of the exchange's web application, whose "coins" folder holds the icons.
inline constexpr const char* kDefaultBaseUrl = "https://app.hyperliquid.xyz";

// SVG text, or none when the source has no icon; an error when the network failed.
using FetchResult = std::expected<std::optional<std::string>, error::Error>;

// A blocking loader: URL in, bytes or nothing out.
using BlockingLoader = std::function<std::optional<std::string>(const std::string& url)>;

struct SourceOptions {
  std::string base_url = kDefaultBaseUrl;
  std::chrono::milliseconds connect_timeout{3'000};
  std::chrono::milliseconds total_timeout{8'000};
  BlockingLoader loader;  // empty: fetch_svg_blocking
};

class CoinIconSource {
 public:
  CoinIconSource();  // the defaults above
  explicit CoinIconSource(SourceOptions options);
  ~CoinIconSource();
  CoinIconSource(const CoinIconSource&) = delete;
  CoinIconSource& operator=(const CoinIconSource&) = delete;

  const std::string& base_url() const;
  // The repaired SVG of the icon from the compiled-in set, if it has one.
  std::optional<std::string> load_embedded(std::string_view name) const;
  // The icon of `name`: embedded, else over HTTP; `done` runs once, on a runtime thread or the
  // loader's worker. Safe to call for many names at once.
  void fetch(std::string name, std::function<void(FetchResult)> done) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The compiled-in icon set ("coins/<stem>.svg"). This build ships no icon files, so every
// lookup finds nothing and icons come from the network.
std::optional<std::string_view> get_embedded(std::string_view path);

// After a transport failure: runs `loader` on a worker thread; repaired bytes when it returns
// SVG-looking bytes of at most kMaxIconBytes, otherwise `cause` as the error.
void recover_network_failure(std::string url, hl_common::error::HttpError cause, BlockingLoader loader,
                             std::function<void(FetchResult)> done);

// The default blocking loader: a GET through an HTTP client of its own (same time-outs and
// size cap); the bytes unchanged when they look like an SVG document.
std::optional<std::string> fetch_svg_blocking(const std::string& url);

// Skips a UTF-8 byte-order mark, white space and an XML declaration; then "<svg" in any case.
bool looks_like_svg(std::string_view bytes);

}  // namespace cdn_symbol_icons::source
