// The fetch engine's clock, its cache worker thread, warning texts and backfill records.
#include <algorithm>
#include <limits>
#include <mutex>
#include <tuple>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <unicode_text/unicode_text.hpp>
#include <worker/worker.hpp>

namespace quillmarch::smart_money {

namespace {

struct TimingState {
  std::mutex mu;
  FetchTiming timing;
};
TimingState& timing_state() {
  static TimingState s;
  return s;
}

}  // namespace

FetchTiming fetch_timing() {
  auto& s = timing_state();
  std::lock_guard lock(s.mu);
  return s.timing;
}
void set_fetch_timing(FetchTiming timing) {
  auto& s = timing_state();
  std::lock_guard lock(s.mu);
  s.timing = std::move(timing);
}
void reset_fetch_timing() { set_fetch_timing(FetchTiming{}); }

std::uint64_t wall_now_ms() {
  auto t = fetch_timing();
  if (t.wall_ms) return t.wall_ms();
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t steady_now_ms() {
  auto t = fetch_timing();
  if (t.steady_ms) return t.steady_ms();
  const auto d = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// ---- cache worker thread ----------------------------------------------------------------

// Synced SQLite writes block for milliseconds: they run here, in order, never on an I/O
// thread. Every write must land, in order, so this queue has no bound: what fills it is the
// fetch engine's requests, which the request budget already paces. The worker lives as long as
// the process (never stopped, never joined: the thread outlives statics).
worker::Worker& cache_worker() {
  static auto* w = new worker::Worker("sm-cache", std::numeric_limits<std::size_t>::max());
  return *w;
}

void run_on_cache_thread(std::function<void()> job) {
  // Never refused: the queue has no bound and the worker never stops.
  (void)cache_worker().post(std::move(job));
}

// ---- warnings ----------------------------------------------------------------------------

namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

constexpr std::string_view kRateLimited = "API过多限流警告";

// "429" as a number of its own: error texts quote URLs, and a port such as 42987 is no
// rate limit.
bool mentions_429(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (auto at = text.find("429"); at != std::string_view::npos; at = text.find("429", at + 1)) {
    const bool before = at > 0 && digit(text[at - 1]);
    const bool after = at + 3 < text.size() && digit(text[at + 3]);
    if (!before && !after) return true;
  }
  return false;
}

}  // namespace

bool is_rate_limited_error(const Error& error) {
  if (const auto* http = error.get_if<hl_common::error::HttpError>(); http && http->status == 429) return true;
  const auto text = error.display();
  return mentions_429(text) || text.find("Too Many Requests") != std::string::npos;
}

void push_warning(std::vector<std::string>& warnings, std::string warning) {
  const auto lower = unicode_text::ascii_lower(warning);
  const bool limited = mentions_429(warning) || lower.find("too many requests") != std::string::npos ||
                       lower.find("rate limit") != std::string::npos ||
                       lower.find("rate-limited") != std::string::npos || lower.find("ratelimit") != std::string::npos;
  if (!limited) {
    warnings.push_back(std::move(warning));
    return;
  }
  const auto colon = warning.find(':');
  const auto label =
      colon == std::string::npos ? std::string_view{} : trim_ascii(std::string_view(warning).substr(0, colon));
  if (label.empty())
    warnings.emplace_back(kRateLimited);
  else
    warnings.push_back(std::string(label) + ": " + std::string(kRateLimited));
}

std::string warning_for_error(std::string_view label, const Error& error) {
  if (is_rate_limited_error(error)) return std::string(label) + ": " + std::string(kRateLimited);
  return std::string(label) + ": " + error.display();
}

// ---- backfill records ----------------------------------------------------------------------

UserFillWindowBatch merge_user_fill_sources(std::vector<Fill> user_fills, std::vector<Fill> twap_fills) {
  UserFillWindowBatch batch;
  batch.user_fills_full = user_fills.size() >= kRowLimit;
  batch.twap_fills_full = twap_fills.size() >= kRowLimit;
  // Of fills with one identity the first one wins (the user fills before the slices). Small
  // keys are sorted instead of the fills, which then move once: identity order, then a stable
  // sort by time and trade id, as a table keyed by identity would give them.
  const std::size_t n = user_fills.size() + twap_fills.size();
  const auto at = [&](std::size_t i) -> Fill& {
    return i < user_fills.size() ? user_fills[i] : twap_fills[i - user_fills.size()];
  };
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(n);
  for (std::size_t i = 0; i < n; ++i) keyed[i] = {data::fill_identity(at(i)), static_cast<std::uint32_t>(i)};
  std::sort(keyed.begin(), keyed.end());
  keyed.erase(std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              keyed.end());
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    const Fill& x = at(a.second);
    const Fill& y = at(b.second);
    return x.time != y.time ? x.time < y.time : x.tid < y.tid;
  });
  batch.fills.reserve(keyed.size());
  for (const auto& k : keyed) batch.fills.push_back(std::move(at(k.second)));
  return batch;
}

std::uint64_t UserFillsBackfill::loaded_days() const {
  return end_ms > covered_from_ms ? (end_ms - covered_from_ms) / kDayMs : 0;
}

UserFillsBackfill UserFillsBackfill::from_cache(std::string_view address, std::uint64_t lower_ms,
                                                std::uint64_t now_ms) {
  UserFillsBackfill b;
  b.fills = load_cached_fill_map(address, lower_ms, now_ms);
  b.end_ms = now_ms;
  b.covered_from_ms = now_ms;
  b.lower_ms = lower_ms;
  b.window_ms = kInitialWindowMs;
  b.refresh_progress(address);
  return b;
}

void UserFillsBackfill::refresh_progress(std::string_view address) {
  auto ranges = cache::coverage_intervals(address, lower_ms, end_ms);
  if (!ranges) {
    data::smart_log("sqlite cache coverage progress failed address=" + data::short_address(address) + ": " +
                    ranges.error());
    return;
  }
  std::uint64_t b = end_ms;
  for (auto it = ranges->rbegin(); it != ranges->rend(); ++it) {
    if (it->second < b) break;
    b = std::min(b, it->first);
  }
  covered_from_ms = b;
}

std::vector<const Fill*> UserFillsBackfill::sorted_refs() const {
  // Time order, equal times in identity order: the identities are distinct, so sorting (time,
  // identity) keys gives that order without reading the fills again.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, const Fill*>> keyed;
  keyed.reserve(fills.size());
  for (const auto& [id, f] : fills) keyed.emplace_back(f.time, id, &f);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::vector<const Fill*> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(std::get<2>(k));
  return out;
}

std::vector<Fill> UserFillsBackfill::sorted_fills() const {
  std::vector<Fill> out;
  out.reserve(fills.size());
  for (const Fill* f : sorted_refs()) out.push_back(*f);
  return out;
}

std::vector<std::string> fill_backfill_warnings(const UserFillsBackfill& backfill) {
  if (!backfill.incomplete()) return {};
  const auto days = std::to_string(backfill.loaded_days());
  if (backfill.requests >= kRequestCap)
    return {"成交历史续载已暂停，已加载最近约 " + days + " 天，本轮达到请求上限，刷新后继续"};
  return {"成交历史持续加载中，已加载最近约 " + days + " 天，后台继续补全"};
}

std::map<std::uint64_t, Fill> load_cached_fill_map(std::string_view address, std::uint64_t from_ms,
                                                   std::uint64_t to_ms) {
  std::map<std::uint64_t, Fill> out;
  auto fills = cache::load_fills(address, from_ms, to_ms);
  if (!fills) {
    data::smart_log("sqlite cache load fills failed address=" + data::short_address(address) + ": " + fills.error());
    return out;
  }
  for (auto& f : *fills) {
    const auto id = data::fill_identity(f);
    out.insert_or_assign(id, std::move(f));
  }
  return out;
}

}  // namespace quillmarch::smart_money
