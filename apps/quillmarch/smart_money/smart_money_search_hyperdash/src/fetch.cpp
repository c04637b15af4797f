// The network side of the import: one POST per group with bounded retries, the groups one
// after the other, and the whole import as one task.
#include <charconv>
#include <memory>
#include <string>
#include <utility>

#include <boost/beast/http/status.hpp>

#include <callback_await/callback_await.hpp>
#include <hl_common/http.hpp>
#include <hl_common/ws_asio.hpp>
#include <quillmarch/smart_money_search/hyperdash_asio.hpp>
#include <quillmarch/smart_money_search/log.hpp>
#include <quillmarch/smart_money_search/search_net_asio.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::hyperdash {

namespace asio = boost::asio;
namespace http = hl_common::http;
using callback_await::await_callback;

namespace {

using Piece = std::expected<std::string, hl_common::error::HttpError>;

// "404 Not Found": the status with its standard reason phrase, when it has one.
std::string status_text(unsigned status) {
  namespace bhttp = boost::beast::http;
  const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(status));
  std::string s = std::to_string(status);
  if (!reason.empty() && reason != "<unknown-status>") s += " " + std::string(reason);
  return s;
}

std::string too_large() { return "响应超过 " + std::to_string(kMaxBodyBytes >> 20) + " MiB 上限"; }

// The whole body, or the reason it could not be read. Reading stops as soon as the cap is
// passed, however the body is framed.
asio::awaitable<std::expected<std::string, std::string>> read_body(std::shared_ptr<http::BodyReader> body,
                                                                   const http::Head& head) {
  if (auto length = head.header("Content-Length")) {
    const auto text = unicode_text::trim(*length);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if ((ec == std::errc() && end == text.data() + text.size() && n > kMaxBodyBytes) ||
        ec == std::errc::result_out_of_range) {
      body->close();
      co_return std::unexpected(too_large());
    }
  }
  std::string bytes;
  for (;;) {
    // Once `done` fires the coroutine may resume elsewhere and free this start function:
    // it works on locals.
    auto reading = await_callback<Piece>([body](auto done) {
      auto b = body;
      b->read(std::move(done));
    });
    Piece piece = co_await std::move(reading);
    if (!piece) co_return std::unexpected(piece.error().message);
    if (piece->empty()) break;
    if (piece->size() > kMaxBodyBytes - bytes.size()) {
      body->close();
      co_return std::unexpected(too_large());
    }
    bytes += *piece;
  }
  co_return bytes;
}

Result<std::vector<RawTrader>> read_graphql(std::string_view gid, const std::string& text) {
  auto parsed = json_io::from_text<GraphqlResponse>(text);
  if (!parsed)
    return fail("Hyperdash 分类 " + std::string(gid) + " 未返回合法 GraphQL JSON：" + response_excerpt(text),
                parsed.error().to_string());
  if (!parsed->errors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < parsed->errors.size(); ++i) {
      if (i > 0) joined += "；";
      joined += response_excerpt(parsed->errors[i].message);
    }
    return fail("Hyperdash 分类 " + std::string(gid) + " GraphQL 错误：" + joined);
  }
  if (!parsed->data) return fail("Hyperdash 分类 " + std::string(gid) + " 缺少 data");
  if (parsed->data->getSystemGroupTraders.empty())
    return fail("Hyperdash 公开分类 " + std::string(gid) + " 返回空列表；拒绝用空响应覆盖上一份快照");
  return std::move(parsed->data->getSystemGroupTraders);
}

std::chrono::milliseconds whole_ms(std::chrono::nanoseconds d) {
  return std::chrono::ceil<std::chrono::milliseconds>(d);
}

}  // namespace

asio::awaitable<void> retry_delay(const Timing& timing, std::chrono::nanoseconds base, std::uint64_t attempt) {
  const CancelToken never;
  auto sleeping = sleep_for(timing, whole_ms(retry_pause(base, attempt)), never);
  co_await std::move(sleeping);
}

asio::awaitable<Result<std::vector<RawTrader>>> fetch_group(http::Client& client, HyperdashFetchOptions options,
                                                            HyperdashGroupSpec group, const Timing& timing) {
  const std::string gid(group.id);
  const Endpoints ep = endpoints();
  const std::string body = request_body(group.id);
  const std::string referer = page_url(group);
  for (std::uint64_t attempt = 1;; ++attempt) {
    const bool last = attempt >= options.max_attempts;
    http::Request request;
    request.method = "POST";
    request.url = ep.graphql;
    request.headers = {{"Accept", std::string(kAccept)},
                       {"Content-Type", "application/json"},
                       {"Origin", ep.web_origin},
                       {"Referer", referer},
                       {"User-Agent", std::string(kUserAgent)}};
    request.body = body;
    request.waits.connect = std::chrono::milliseconds{0};
    request.waits.total = kRequestTimeout;
    auto req = std::make_shared<http::Request>(std::move(request));
    http::Client* c = &client;
    auto opening = await_callback<http::StreamResult>([c, req](auto done) {
      auto* cl = c;
      auto r = req;
      // The task waits for the answer itself: the call runs to its end without a handle.
      cl->open(std::move(*r), std::move(done)).detach();
    });
    http::StreamResult opened = co_await std::move(opening);
    if (!opened) {
      if (last) co_return fail("请求 Hyperdash 分类 " + gid + " 失败", opened.error().message);
      log_event(log_sink::Level::Warn, kTarget, "Hyperdash 公共分类请求失败，准备有界重试",
                {{"group", gid}, {"attempt", std::to_string(attempt)}, {"error", opened.error().message}});
      auto pausing = retry_delay(timing, options.request_delay, attempt);
      co_await std::move(pausing);
      continue;
    }
    const http::Head head = std::move(opened->head);
    std::shared_ptr<http::BodyReader> reader(std::move(opened->body));
    auto reading = read_body(reader, head);
    auto read = co_await std::move(reading);
    if (!read) co_return fail("读取 Hyperdash 分类 " + gid + " 响应失败", read.error());
    // Outside text: bytes that are not UTF-8 become U+FFFD before anything looks at them.
    const std::string text = lossy_text(*read);
    const unsigned status = head.status;
    if (status < 200 || status > 299) {
      const bool retryable = status == 429 || (status >= 500 && status <= 599);
      if (retryable && !last) {
        log_event(log_sink::Level::Warn, kTarget, "Hyperdash 公共分类响应可重试",
                  {{"group", gid}, {"attempt", std::to_string(attempt)}, {"status", status_text(status)}});
        auto pausing = retry_delay(timing, options.request_delay, attempt);
        co_await std::move(pausing);
        continue;
      }
      co_return fail("Hyperdash 分类 " + gid + " 返回 HTTP " + status_text(status) + "：" + response_excerpt(text) +
                     "；采集器不会绕过验证码或访问控制");
    }
    co_return read_graphql(group.id, text);
  }
}

asio::awaitable<Result<HyperdashFetchOutput>> fetch_public_snapshot(HyperdashFetchOptions options, FetchClock clock) {
  if (options.max_attempts == 0) co_return fail("Hyperdash max_attempts 必须大于 0");
  const auto started = clock.timing.now();
  std::unique_ptr<http::Client> client;
  try {
    http::Options o;
    o.total_timeout = kRequestTimeout;
    o.max_body = kMaxBodyBytes;
    client = std::make_unique<http::Client>(std::move(o));
  } catch (const std::exception& e) {
    co_return fail("创建 Hyperdash 公共页面请求客户端失败", e.what());
  }
  std::vector<FetchedGroup> fetched;
  fetched.reserve(group_table().size());
  const CancelToken never;
  for (const HyperdashGroupSpec& group : group_table()) {
    if (!fetched.empty() && options.request_delay > std::chrono::nanoseconds::zero()) {
      auto pausing = sleep_for(clock.timing, whole_ms(options.request_delay), never);
      co_await std::move(pausing);
    }
    auto fetching = fetch_group(*client, options, group, clock.timing);
    auto rows = co_await std::move(fetching);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    fetched.push_back({std::move(*rows), group});
  }
  auto captured = clock.wall_ms();
  if (!captured) co_return std::unexpected(std::move(captured.error()));
  auto snapshot = build_snapshot(*captured, fetched);
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  auto checked = check_contract(std::move(*snapshot));
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  snapshot = std::move(*checked);
  auto stats = snapshot_stats(*snapshot, fetched);
  if (!stats) co_return std::unexpected(std::move(stats.error()));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.timing.now() - started).count();
  stats->elapsed_ms = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  co_return HyperdashFetchOutput{std::move(*snapshot), std::move(*stats)};
}

}  // namespace quillmarch::smart_money_search::hyperdash
