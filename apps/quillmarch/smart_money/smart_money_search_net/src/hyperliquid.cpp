/*
 * Collects one address's fills between two times by requesting page after page, dropping repeats
 * and returning them sorted with a flag for possible gaps. Each page request first takes a slot,
 * which applies the shared request budget and the spacing between requests; it then races its
 * reply against a time-out and the cancel token, and is retried after some failures. The page rule
 * decides from the page's size and latest time where the next request starts. Fetches started on
 * one client share its lock and last request time, so they are spaced against each other too.
 */
#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <variant>

#include <hl_common/info.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_user_fills_by_time/user_fills_by_time.hpp>
#include <quillmarch/smart_money_search/log.hpp>
#include <quillmarch/smart_money_search/race.hpp>
#include <quillmarch/smart_money_search/search_net_asio.hpp>

namespace quillmarch::smart_money_search::hyperliquid {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using Level = log_sink::Level;

// The next page starts at the latest time seen, not one past it, because a full page may have cut
// off fills of that same millisecond; the repeats this brings are dropped through `seen`. With
// cursor 1000, a full page reaching 5000 gives ContinueAt 5000, while a full page lying wholly at
// 1000 gives StalledAt 1000, as asking again from there would make no progress.
PageOutcome merge_history_page(std::vector<Fill>& collected, std::unordered_set<std::string>& seen,
                               std::vector<Fill> page, std::uint64_t cursor) {
  if (page.empty()) return {PageOutcome::Kind::Finished, 0};
  std::uint64_t max = 0;
  for (const Fill& f : page) max = std::max(max, f.time);
  const std::size_t size = page.size();
  for (Fill& f : page)
    if (seen.insert(model::fill_identity(f)).second) collected.push_back(std::move(f));
  // Counts the fills received, not those newly added: a full page made up partly of repeats still
  // means there may be more.
  if (size < kFullPage) return {PageOutcome::Kind::Finished, 0};
  if (max > cursor) return {PageOutcome::Kind::ContinueAt, max};
  return {PageOutcome::Kind::StalledAt, cursor};
}

namespace {

// A first-come asynchronous lock: waiters queue, and a waiter whose cancellation won before
// its turn is skipped.
class AsyncMutex {
 public:
  // True when the caller now owns the lock and must unlock it; false when the cancel won and it
  // owns nothing. The lambda keeps a bare `this`, so the mutex must outlive the wait.
  asio::awaitable<bool> lock(const CancelToken& cancel) {
    std::function<void(std::shared_ptr<detail::Once<bool>>)> start =
        [this, cancel](std::shared_ptr<detail::Once<bool>> once) {
          {
            std::lock_guard guard(mu_);
            if (!locked_) {
              locked_ = true;
              once->fire(true);
            } else {
              waiters_.push_back(once);
            }
          }
          // Registered after the grant or queueing. If the token is already cancelled the callback
          // runs right here: a queued waiter ends with false, but one granted the free lock above
          // keeps it, since the first delivery stands.
          detail::release_when_decided(once, cancel.on_cancel([once] { once->fire(false); }));
        };
    auto waiting = detail::race<bool>(std::move(start));
    const bool granted = co_await std::move(waiting);
    co_return granted;
  }

  // Cancelled waiters stay in the queue until this reaches them; their fire returns false and the
  // next one is tried. On a hand-over `locked_` stays true, so a newcomer cannot slip in ahead of
  // the chosen waiter.
  void unlock() {
    std::lock_guard guard(mu_);
    while (!waiters_.empty()) {
      auto next = std::move(waiters_.front());
      waiters_.pop_front();
      if (next->fire(true)) return;  // ownership passes on
    }
    locked_ = false;
  }

 private:
  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::shared_ptr<detail::Once<bool>>> waiters_;
};

// Unlocks on each way out of the scope, early error returns included; create it only once the lock
// is really held.
struct Unlock {
  AsyncMutex* m;
  ~Unlock() { m->unlock(); }
};

std::string hl_error_text(const hl_common::error::Error& e) { return e.display(); }

Error cancelled() { return Error(std::string(kCancelledText)); }

std::string ms_text(std::uint64_t v) { return std::to_string(v); }

}  // namespace

struct HyperliquidClient::Impl {
  milliseconds spacing;
  milliseconds timeout;  // zero: no limit
  std::size_t max_fills = kMaxHistoryFills;
  Timing timing;
  AsyncMutex last_request_lock;
  // Empty until the first slot is given, so the first request is not delayed by spacing.
  std::optional<std::chrono::steady_clock::time_point> last_request;  // guarded by the lock

  // Holds the lock through its sleeps, so waiting fetches get their slots one after another. It is
  // released on return, before the request is sent: spacing runs from slot to slot, and requests
  // slower than the spacing may overlap.
  asio::awaitable<Result<void>> wait_for_slot(const CancelToken& cancel) {
    auto locking = last_request_lock.lock(cancel);
    const bool locked = co_await std::move(locking);
    if (!locked) {
      // The grant may still arrive after the cancel won; nothing is owed then, as a lost
      // race never took the lock.
      co_return std::unexpected(cancelled());
    }
    Unlock unlock{&last_request_lock};
    auto official = hl_common::info::info_targets_official(hl_common::Network::Mainnet);
    if (!official) co_return fail("读取 Hyperliquid Info 路由失败", hl_error_text(official.error()));
    // Taken after the lock is won, so time spent queueing does not count towards the budget wait
    // limit.
    const auto start = timing.now();
    if (*official) {
      for (;;) {
        const std::uint32_t used = hl_common::rate_meter::used_last_minute();
        if (used <= kBudgetThreshold) break;
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(timing.now() - start).count();
        // Whole seconds, rounded down: at 74.9 s the value is 74 and the wait goes on; at 75 it
        // fails. A usage of exactly 880 has already passed above.
        if (waited > static_cast<long long>(kBudgetWaitLimitSecs) - 1)
          co_return fail("REST 权重在 " + std::to_string(kBudgetWaitLimitSecs) +
                         " 秒内未恢复（当前进程最近一分钟已用 " + std::to_string(used) + "）");
        log_event(Level::Info, kTarget, "Hyperliquid REST 权重接近上限，发现任务等待额度恢复",
                  {{"used_weight", std::to_string(used)}});
        auto nap = sleep_for(timing, milliseconds{1000}, cancel);
        const bool slept = co_await std::move(nap);
        if (!slept) co_return std::unexpected(cancelled());
      }
    }
    if (last_request) {
      const auto since = timing.now() - *last_request;
      if (since < spacing) {
        // Rounded up, as a remainder of 0.4 ms cut to zero would let the request go before the
        // spacing is over.
        const auto rest = std::chrono::ceil<milliseconds>(spacing - since);
        auto nap = sleep_for(timing, rest, cancel);
        const bool slept = co_await std::move(nap);
        if (!slept) co_return std::unexpected(cancelled());
      }
    }
    last_request = timing.now();
    co_return Result<void>{};
  }

  struct TimedOut {};
  struct Cancelled {};
  using Outcome = std::variant<std::expected<std::vector<Fill>, hl_common::error::Error>, TimedOut, Cancelled>;

  // Sends one request and returns whichever comes first: its result, the time-out or the cancel.
  // Failures of the request itself travel inside the first alternative.
  asio::awaitable<Outcome> send(const std::string& address, std::uint64_t start_ms, std::uint64_t end_ms,
                                const CancelToken& cancel) {
    auto request = hl_user_fills_by_time::user_fills_by_time_with_options(hl_common::Network::Mainnet, address,
                                                                          start_ms, end_ms, true);
    auto req = std::make_shared<decltype(request)>(std::move(request));
    const milliseconds limit = timeout;
    const Timing* t = &timing;
    // Whichever source wins, the others are disarmed at once: a request that lost is
    // abandoned, and the time-out timer of a request that got its answer stops instead of
    // waking the process when its time would have come.
    std::function<void(std::shared_ptr<detail::Once<Outcome>>)> start =
        [req, limit, t, cancel](std::shared_ptr<detail::Once<Outcome>> once) {
          auto call = std::make_shared<hl_common::CallHandle>(
              std::move(*req).start([once](auto r) { once->fire(Outcome(std::move(r))); }));
          // Also keeps the call handle alive while the race is open, since the Once holds this
          // callback.
          once->on_decided([call] { call->cancel(); });
          if (limit.count() > 0) once->on_decided(t->sleep(limit, [once] { once->fire(Outcome(TimedOut{})); }));
          detail::release_when_decided(once, cancel.on_cancel([once] { once->fire(Outcome(Cancelled{})); }));
        };
    auto waiting = detail::race<Outcome>(std::move(start));
    Outcome out = co_await std::move(waiting);
    co_return out;
  }

  // Each attempt, retries included, takes a fresh slot. A failure to get a slot is not retried.
  asio::awaitable<Result<std::vector<Fill>>> fetch_page(const std::string& address, std::uint64_t start_ms,
                                                        std::uint64_t end_ms, const CancelToken& cancel) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      auto slot_wait = wait_for_slot(cancel);
      auto slot = co_await std::move(slot_wait);
      if (!slot) {
        // A cancel is reported with its plain text, without the context added to other slot
        // errors.
        if (cancel.cancelled()) co_return std::unexpected(cancelled());
        co_return std::unexpected(std::move(slot.error()).context("等待 Hyperliquid REST 额度失败: " + address));
      }
      log_event(Level::Debug, kTarget, "请求用户成交",
                {{"address", address},
                 {"start_ms", ms_text(start_ms)},
                 {"end_ms", ms_text(end_ms)},
                 {"attempt", std::to_string(attempt)}});
      auto sending = send(address, start_ms, end_ms, cancel);
      Outcome out = co_await std::move(sending);
      // The second test discards a reply that won the race when the token has been cancelled by
      // now.
      if (std::holds_alternative<Cancelled>(out) || cancel.cancelled()) co_return std::unexpected(cancelled());
      // Grows with the attempt: 2 s after the first failure, 4 s after the second; for status 429
      // it becomes 10 s and 20 s.
      std::uint64_t wait_ms = 2000ull * static_cast<std::uint64_t>(attempt);
      if (std::holds_alternative<TimedOut>(out)) {
        const std::string timeout_text = "请求超过 " + std::to_string(timeout.count()) + " 毫秒未完成";
        if (attempt >= kAttempts) co_return fail("用户成交请求超时: " + address, timeout_text);
        log_event(Level::Warn, kTarget, "用户成交请求超时，等待后重试",
                  {{"address", address}, {"attempt", std::to_string(attempt)}, {"wait_ms", ms_text(wait_ms)}});
      } else {
        auto& r = std::get<0>(out);
        if (r) {
          log_event(Level::Debug, kTarget, "用户成交请求完成",
                    {{"address", address}, {"fills", std::to_string(r->size())}});
          co_return std::move(*r);
        }
        const auto* http = r.error().get_if<hl_common::error::HttpError>();
        if (http && http->kind == hl_common::error::HttpError::Kind::Status) {
          // Status 429 and 500 to 599 are retried, as are errors without a status; other statuses
          // fail at once.
          if (http->status == 429)
            wait_ms = 10000ull * static_cast<std::uint64_t>(attempt);
          else if (http->status < 500 || http->status > 599)
            co_return fail("查询用户成交失败: " + address, hl_error_text(r.error()));
        }
        if (attempt >= kAttempts) co_return fail("查询用户成交失败: " + address, hl_error_text(r.error()));
        log_event(Level::Warn, kTarget, "用户成交请求失败，等待后重试",
                  {{"address", address},
                   {"attempt", std::to_string(attempt)},
                   {"wait_ms", ms_text(wait_ms)},
                   {"error", hl_error_text(r.error())}});
      }
      // The slot lock is free during this pause, so other fetches on the client can go ahead.
      auto nap = sleep_for(timing, milliseconds{static_cast<milliseconds::rep>(wait_ms)}, cancel);
      const bool slept = co_await std::move(nap);
      if (!slept) co_return std::unexpected(cancelled());
    }
    co_return fail("查询用户成交失败: " + address);  // not reached: the third attempt returns
  }
};

HyperliquidClient::HyperliquidClient(milliseconds request_spacing, milliseconds request_timeout, Timing timing)
    : impl_(std::make_shared<Impl>()) {
  impl_->spacing = request_spacing;
  impl_->timeout = request_timeout;
  impl_->timing = std::move(timing);
}

HyperliquidClient::~HyperliquidClient() = default;

void HyperliquidClient::set_max_history_fills(std::size_t cap) { impl_->max_fills = cap; }

std::unique_ptr<HyperliquidClient> HyperliquidClient::from_config(const config::AppConfig& config, Timing timing) {
  // Tests by division before multiplying, so the product cannot overflow: 30 seconds with factor
  // 1000 gives 30000 ms.
  const auto clamp_ms = [](std::uint64_t v, std::uint64_t factor) {
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<milliseconds::rep>::max());
    if (v != 0 && v > kMax / factor) return milliseconds{0};  // overflowing the clock: no limit
    return milliseconds{static_cast<milliseconds::rep>(v * factor)};
  };
  milliseconds spacing = clamp_ms(config.request_spacing_ms, 1);
  return std::make_unique<HyperliquidClient>(spacing, clamp_ms(config.request_timeout_secs, 1000), std::move(timing));
}

asio::awaitable<Result<FillHistory>> HyperliquidClient::fetch_history(std::string address, std::uint64_t start_ms,
                                                                      std::uint64_t end_ms, CancelToken cancel) {
  // Keeps the lock, clock and settings alive across suspensions even if the client is destroyed,
  // because the inner coroutines hold only a bare `this`. The body starts when first awaited, so
  // the client must still exist then.
  auto impl = impl_;  // the client outlives none of its fetches' steps
  std::vector<Fill> collected;
  std::unordered_set<std::string> seen;
  std::uint64_t cursor = start_ms;
  bool truncated = false;
  // The cursor grows on each further round, by ContinueAt or by one millisecond after a stall, so
  // the loop cannot repeat a request forever. An error on a later page discards what was
  // collected.
  for (;;) {
    auto paging = impl->fetch_page(address, cursor, end_ms, cancel);
    auto page = co_await std::move(paging);
    if (!page) co_return std::unexpected(std::move(page.error()));
    const PageOutcome outcome = merge_history_page(collected, seen, std::move(*page), cursor);
    if (collected.size() >= kTruncationCount) truncated = true;
    // Checked after merging, so the list may briefly exceed the cap by one page; exactly the cap
    // is accepted.
    if (collected.size() > impl->max_fills)
      co_return fail("查询用户成交失败: " + address, "成交数超过 " + std::to_string(impl->max_fills) + " 条安全上限");
    if (outcome.kind == PageOutcome::Kind::ContinueAt) {
      cursor = outcome.at;
      continue;
    }
    if (outcome.kind == PageOutcome::Kind::StalledAt) {
      truncated = true;
      // Passing this test means `at` is below `end_ms`, so adding one below cannot wrap round.
      if (outcome.at >= end_ms) break;
      log_event(Level::Warn, kTarget, "用户成交分页卡在同一毫秒，保留缺口标记并继续采集右侧成交",
                {{"address", address}, {"stalled_ms", ms_text(outcome.at)}, {"next_cursor", ms_text(outcome.at + 1)}});
      cursor = outcome.at + 1;
      continue;
    }
    break;
  }
  seen.clear();
  model::sort_fills(collected);
  co_return FillHistory{std::move(collected), truncated};
}

}  // namespace quillmarch::smart_money_search::hyperliquid
