/*
 * Downloads the Hyperliquid leaderboard as JSON and narrows it to a bounded, varied pool of
 * candidate addresses. A fetch is a coroutine that opens the request, reads the body piece by
 * piece under a byte cap, parses it and passes the rows to build_candidate_pool, which does no
 * I/O. That function filters, scores and deduplicates the rows, then drafts from five rankings
 * when more remain than the limit allows. The cancel token is tested after each wait, and a
 * cancellation takes priority over whatever the network delivered.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include <decimal/decimal.hpp>
#include <hl_common/http.hpp>
#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/log.hpp>
#include <quillmarch/smart_money_search/race.hpp>
#include <quillmarch/smart_money_search/search_net_asio.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::leaderboard {

namespace asio = boost::asio;
namespace http = hl_common::http;

JSON_IO_DEFINE_RECORD(WindowPerformance, "WindowPerformance", JSON_IO_FIELD(WindowPerformance, pnl, Default),
                      JSON_IO_FIELD(WindowPerformance, roi, Default));
// Only the address and account value are marked Required. A row with no windows still reaches the
// filters, with zero gains supplied by window().
JSON_IO_DEFINE_RECORD(LeaderboardRow, "LeaderboardRow", JSON_IO_FIELD(LeaderboardRow, ethAddress, Required),
                      JSON_IO_FIELD(LeaderboardRow, accountValue, Required),
                      JSON_IO_FIELD(LeaderboardRow, windowPerformances, Default),
                      JSON_IO_FIELD(LeaderboardRow, displayName, Default));
JSON_IO_DEFINE_RECORD(LeaderboardResponse, "LeaderboardResponse",
                      JSON_IO_FIELD(LeaderboardResponse, leaderboardRows, Default));

namespace {

// NaN and infinities are refused along with unparsable text, so the scores and comparisons below
// work on finite numbers only.
std::optional<double> finite(std::string_view text) {
  auto v = decimal::parse_f64(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// "0x" (lower-case x) and 40 hexadecimal digits of either case.
bool valid_row_address(std::string_view a) { return config::is_valid_address(a); }

// Returns {pnl, roi} of the first entry called `name`. Each figure falls back to 0.0 separately,
// so an unreadable roi does not discard a good pnl.
std::pair<double, double> window(const LeaderboardRow& row, std::string_view name) {
  for (const auto& [n, perf] : row.windowPerformances)
    if (n == name) return {finite(perf.pnl).value_or(0.0), finite(perf.roi).value_or(0.0)};
  return {0.0, 0.0};
}

// Negative inputs are raised to 0 first, since log1p has no real value below -1. ROI is capped at
// 5, so it adds at most 25 points, while money amounts grow only logarithmically. Example: month
// ROI 0.4, month PnL 99,999, account value 9,999 and no all-time profit give 2.0 + 11.51 + 2.30 +
// 0, about 15.82.
double score_of(const Candidate& c) {
  return 5.0 * std::min(std::max(c.month_roi, 0.0), 5.0) + std::log1p(std::max(c.month_pnl, 0.0)) +
         0.25 * std::log1p(std::max(c.account_value, 0.0)) + 0.1 * std::log1p(std::max(c.all_time_pnl, 0.0));
}

// Higher first in the IEEE total order; equal: none.
std::optional<bool> higher_first(double a, double b) {
  const auto ka = analysis::total_order_key(a), kb = analysis::total_order_key(b);
  if (ka == kb) return std::nullopt;
  return ka > kb;
}

using Less = bool (*)(const Candidate&, const Candidate&);

// Asks the keys from left to right; once one has decided, the later ones are not called. Full ties
// go to the smaller address, and addresses are unique after deduplication, so the order never
// depends on the input order.
template <class... Keys>
bool by_keys(const Candidate& a, const Candidate& b, Keys... keys) {
  std::optional<bool> decided;
  ((decided = decided ? decided : keys(a, b)), ...);
  if (decided) return *decided;
  return a.address < b.address;
}

std::optional<bool> score_desc(const Candidate& a, const Candidate& b) { return higher_first(a.score, b.score); }
std::optional<bool> mpnl_desc(const Candidate& a, const Candidate& b) { return higher_first(a.month_pnl, b.month_pnl); }
std::optional<bool> mroi_desc(const Candidate& a, const Candidate& b) { return higher_first(a.month_roi, b.month_roi); }
std::optional<bool> apnl_desc(const Candidate& a, const Candidate& b) {
  return higher_first(a.all_time_pnl, b.all_time_pnl);
}
std::optional<bool> aroi_desc(const Candidate& a, const Candidate& b) {
  return higher_first(a.all_time_roi, b.all_time_roi);
}
// The swapped arguments turn the order round: between equal all-time ROIs, an account of 1,000
// comes before one of 50,000.
std::optional<bool> value_asc(const Candidate& a, const Candidate& b) {
  return higher_first(b.account_value, a.account_value);
}

// Positions matter: entry 0 also orders a pool that fits the limit, and kVisits in
// build_candidate_pool refers to these entries by index.
constexpr Less kLists[] = {
    [](const Candidate& a, const Candidate& b) { return by_keys(a, b, score_desc); },
    [](const Candidate& a, const Candidate& b) { return by_keys(a, b, mpnl_desc, mroi_desc); },
    [](const Candidate& a, const Candidate& b) { return by_keys(a, b, mroi_desc, mpnl_desc); },
    [](const Candidate& a, const Candidate& b) { return by_keys(a, b, apnl_desc, aroi_desc); },
    [](const Candidate& a, const Candidate& b) { return by_keys(a, b, aroi_desc, value_asc, mroi_desc); },
};

}  // namespace

CandidatePool build_candidate_pool(LeaderboardResponse response, const config::SearchFilters& filters,
                                   std::uint64_t limit) {
  CandidatePool pool;
  // Counted before any filtering, so rows with bad addresses or values are included here but not
  // in eligible_candidates.
  pool.leaderboard_total = response.leaderboardRows.size();
  std::map<std::string, Candidate> by_address;
  for (LeaderboardRow& row : response.leaderboardRows) {
    if (!valid_row_address(row.ethAddress)) continue;
    const auto value = finite(row.accountValue);
    if (!value) continue;
    Candidate c;
    c.account_value = *value;
    std::tie(c.month_pnl, c.month_roi) = window(row, "month");
    std::tie(c.all_time_pnl, c.all_time_roi) = window(row, "allTime");
    // The minimums are inclusive: a value equal to its threshold passes. The all-time test is
    // strict, so an all-time PnL of exactly 0 fails when it is switched on.
    if (c.account_value < filters.min_account_value || c.month_pnl < filters.min_month_pnl ||
        c.month_roi < filters.min_month_roi || (filters.require_positive_all_time && !(c.all_time_pnl > 0)))
      continue;
    c.score = score_of(c);
    // Lower-casing makes spellings of one address that differ only in case share a map key, and so
    // count as one candidate.
    c.address = unicode_text::ascii_lower(row.ethAddress);
    c.display_name = row.displayName.value_or("");
    // `c` is passed as an lvalue and copied, so it is still intact for the comparison below when
    // the address is already present.
    auto [it, inserted] = by_address.try_emplace(c.address, c);
    if (inserted) continue;
    // The higher score wins for a repeated address. On equal scores a row with a name replaces one
    // whose name is blank; otherwise the earlier row stays.
    Candidate& kept = it->second;
    const bool better =
        c.score > kept.score || (c.score == kept.score && unicode_text::trim(kept.display_name).empty() &&
                                 !unicode_text::trim(c.display_name).empty());
    if (better) kept = std::move(c);
  }
  pool.eligible_candidates = by_address.size();
  // With a limit of 0 the caller still gets both counts, just no candidates.
  if (limit == 0 || by_address.empty()) return pool;
  std::vector<Candidate> entries;
  entries.reserve(by_address.size());
  for (auto& [address, c] : by_address) entries.push_back(std::move(c));
  if (entries.size() <= limit) {
    std::stable_sort(entries.begin(), entries.end(), kLists[0]);
    pool.candidates = std::move(entries);
    return pool;
  }
  // Each ranking holds indices into `entries`, so all five can share one `taken` flag per
  // candidate.
  std::vector<std::vector<std::size_t>> lists;
  for (Less less : kLists) {
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return less(entries[x], entries[y]); });
    lists.push_back(std::move(order));
  }
  // One round takes two picks by score and one from each other ranking. With a limit of 8, the
  // first round gives up to six picks and the second adds two more by score. The pool therefore
  // keeps draft order, not score order.
  constexpr std::size_t kVisits[] = {0, 0, 1, 2, 3, 4};
  std::vector<std::size_t> pos(lists.size(), 0);
  std::vector<bool> taken(entries.size(), false);
  while (pool.candidates.size() < limit) {
    bool took = false;
    for (std::size_t l : kVisits) {
      if (pool.candidates.size() >= limit) break;
      // The position persists between rounds, and candidates already drafted through another
      // ranking are skipped, so a visit yields a new candidate rather than a duplicate.
      auto& p = pos[l];
      const auto& list = lists[l];
      while (p < list.size() && taken[list[p]]) ++p;
      if (p < list.size()) {
        taken[list[p]] = true;
        pool.candidates.push_back(entries[list[p]]);
        ++p;
        took = true;
      }
    }
    if (!took) break;
  }
  return pool;
}

// ---- download ------------------------------------------------------------------------------

struct LeaderboardClient::Impl {
  http::Client client;
  std::chrono::milliseconds total;
  std::uint64_t max_body = kMaxBodyBytes;
  explicit Impl(std::chrono::milliseconds t) : total(t) {}
};

LeaderboardClient::LeaderboardClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
LeaderboardClient::~LeaderboardClient() = default;

// A download that has already started keeps the cap it copied at its beginning; the new one
// applies to later fetches.
void LeaderboardClient::set_max_body_bytes(std::uint64_t cap) { impl_->max_body = cap; }

Result<std::unique_ptr<LeaderboardClient>> LeaderboardClient::create(const config::AppConfig& config) {
  // The configured time-out can only lengthen the wait: 30 becomes 60 seconds, while 90 stays 90.
  const std::uint64_t secs = std::max<std::uint64_t>(config.request_timeout_secs, 60);
  // Bounding the seconds keeps the conversion to milliseconds within 64 bits: 2^40 seconds is
  // about 1.1e15 ms.
  constexpr std::uint64_t kMaxSecs = 1ull << 40;  // far beyond any valid setting
  auto impl = std::make_shared<Impl>(std::chrono::seconds{static_cast<std::int64_t>(std::min(secs, kMaxSecs))});
  return std::unique_ptr<LeaderboardClient>(new LeaderboardClient(std::move(impl)));
}

namespace {

using Opened = std::optional<http::StreamResult>;  // none: cancelled
using Piece = std::optional<std::expected<std::string, hl_common::error::HttpError>>;

Error cancelled() { return Error(std::string(kCancelledText)); }

// The shift rounds down to whole MiB, so a cap of 1,572,864 bytes is reported as 1.
std::string too_large(std::uint64_t cap) { return "排行榜响应超过 " + std::to_string(cap >> 20) + " MiB 安全上限"; }

}  // namespace

asio::awaitable<Result<CandidatePool>> LeaderboardClient::fetch_candidate_pool(std::string url, std::uint64_t limit,
                                                                               config::SearchFilters filters,
                                                                               CancelToken cancel) {
  // The local copy keeps the HTTP client alive across suspensions, even if the LeaderboardClient
  // is destroyed after the coroutine has started.
  auto impl = impl_;
  const std::uint64_t cap = impl->max_body;
  http::Request request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
  request.waits.total = impl->total;
  auto handle = std::make_shared<hl_common::CallHandle>();
  // Held by pointer so that the non-mutable lambda can move the request out. That leaves it spent,
  // so `open` must run only once.
  auto req = std::make_shared<http::Request>(std::move(request));
  std::function<void(std::shared_ptr<detail::Once<Opened>>)> open = [impl, handle, req, cancel](
                                                                        std::shared_ptr<detail::Once<Opened>> once) {
    *handle = impl->client.open(std::move(*req), [once](http::StreamResult r) { once->fire(Opened(std::move(r))); });
    detail::release_when_decided(once, cancel.on_cancel([once] { once->fire(Opened()); }));
  };
  auto opening = detail::race<Opened>(std::move(open));
  Opened opened = co_await std::move(opening);
  // The token is tested again because a reply can win the race just before a cancellation arrives.
  if (!opened || cancel.cancelled()) {
    handle->cancel();
    co_return std::unexpected(cancelled());
  }
  if (!*opened) co_return fail("请求 Hyperliquid 排行榜失败", opened->error().message);
  http::StreamReply reply = std::move(**opened);
  std::shared_ptr<http::BodyReader> body(std::move(reply.body));
  if (reply.head.status < 200 || reply.head.status > 299) {
    body->close();
    co_return fail("Hyperliquid 排行榜返回错误状态",
                   "HTTP status " + std::to_string(reply.head.status) + " " + reply.head.reason);
  }
  // Rejects an oversized body before reading any of it. A number too large for 64 bits also counts
  // as too large, while text that is not a plain number is ignored and left to the running check
  // below.
  if (auto length = reply.head.header("Content-Length")) {
    std::uint64_t n = 0;
    const auto text = unicode_text::trim(*length);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if ((ec == std::errc() && end == text.data() + text.size() && n > cap) || ec == std::errc::result_out_of_range) {
      body->close();
      co_return fail(too_large(cap));
    }
  }
  // One watcher for the whole body: a cancel closes the connection, which ends the pending read.
  std::weak_ptr<http::BodyReader> weak_body = body;
  // The registration lives until the coroutine returns, and the weak pointer keeps the callback
  // from prolonging the reader's life.
  const CancelToken::Registration body_watch = cancel.on_cancel([weak_body] {
    if (auto b = weak_body.lock()) b->close();
  });
  std::string bytes;
  for (;;) {
    std::function<void(std::shared_ptr<detail::Once<Piece>>)> next = [body](std::shared_ptr<detail::Once<Piece>> once) {
      body->read(
          [once](std::expected<std::string, hl_common::error::HttpError> r) { once->fire(Piece(std::move(r))); });
    };
    auto reading = detail::race<Piece>(std::move(next));
    Piece piece = co_await std::move(reading);
    // Tested before the piece is looked at, because a read ended by the watcher's close must be
    // reported as a cancellation, not as a read failure or a finished body.
    if (cancel.cancelled()) {
      body->close();
      co_return std::unexpected(cancelled());
    }
    // `piece` always holds a value here, since the read callback is the only source in this race.
    if (!*piece) co_return fail("读取排行榜响应失败", piece->error().message);
    if ((*piece)->empty()) break;
    // The cap holds however the body is framed: reading stops as soon as it is passed.
    if ((*piece)->size() > cap - bytes.size()) {
      body->close();
      co_return fail(too_large(cap));
    }
    // Only pieces that fit are appended, so `bytes` never outgrows the cap and the subtraction
    // above cannot wrap. With a cap of 100 and 90 bytes held, a piece of 10 is accepted and one of
    // 11 is refused.
    bytes += **piece;
  }
  log_event(log_sink::Level::Info, kTarget, "排行榜下载完成", {{"bytes", std::to_string(bytes.size())}});
  auto parsed = json_io::from_text<LeaderboardResponse>(bytes);
  if (!parsed) co_return fail("解析排行榜 JSON 失败", parsed.error().to_string());
  bytes = std::string();
  co_return build_candidate_pool(std::move(*parsed), filters, limit);
}

}  // namespace quillmarch::smart_money_search::leaderboard
