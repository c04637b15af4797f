// Fill window fetching: the retry rule, the two-source window, the paced window queue with
// halving and paging, and the stage that finds the newest gap of the fill cache.
#include <algorithm>
#include <array>
#include <deque>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <channel/asio.hpp>

#include <boost/json.hpp>
#include <hl_common/rate_meter.hpp>
#include <hl_user_fills_by_time/user_fills_by_time.hpp>
#include <hl_user_twap_slice_fills/request.hpp>
#include <json_io/parse.hpp>
#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch_asio.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <quillmarch/smart_money/weight_budget.hpp>

namespace quillmarch::smart_money {

namespace asio = boost::asio;
using asio::awaitable;
using hl_user_twap_slice_fills::TwapSliceFill;

namespace {

std::string short_of(std::string_view address) { return data::short_address(address); }

Error closed() { return Error::closed(); }

// Waits before the second, third and fourth attempt, indexed by attempt number minus one. An
// ordinary failure costs at most 26 seconds of waiting, a rate-limited one 50. The table length
// must match the attempt limit in with_retry.
constexpr std::array<std::uint64_t, 3> kBackoffMs{3'000, 8'000, 15'000};
constexpr std::array<std::uint64_t, 3> kRateLimitedBackoffMs{5'000, 15'000, 30'000};
constexpr std::chrono::milliseconds kWindowPause{2'000};

}  // namespace

// ---- time and weight ---------------------------------------------------------------------

awaitable<void> pause_for(std::chrono::milliseconds delay) {
  auto ex = co_await asio::this_coro::executor;
  const auto timing = fetch_timing();
  // A pause hook takes the place of the real timer, so no wall time passes.
  if (timing.pause) {
    timing.pause(delay);
    // Virtual time: still yield once, so a loop of pauses never starves the runtime.
    co_await asio::post(ex, asio::use_awaitable);
    co_return;
  }
  asio::steady_timer timer(ex, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Prices a request at its worst case: the base weight of its type plus, for types charged by rows,
// the extra for a full reply of kRowLimit rows. The real row count is not known before the reply
// arrives.
std::uint32_t largest_weight(std::string_view body) {
  std::string type;
  if (auto v = json_io::parse_value(body); v && v->is_object())
    if (const auto* t = v->get_object().if_contains("type"); t && t->is_string()) type = std::string(t->get_string());
  std::uint32_t w = hl_common::rate_meter::info_weight(type);
  if (auto divisor = hl_common::rate_meter::info_extra_divisor(type))
    w += hl_common::rate_meter::extra_weight(kRowLimit, *divisor);
  return w;
}

// The coroutine counterpart of wait_for_weight: it suspends between tries where the other blocks
// its thread. It returns the weight actually reserved, which is 0 when the gate is off, and that
// value is what release_weight should be given. The stop flag is held by reference and must
// outlive the wait.
awaitable<Outcome<std::uint32_t>> reserve_weight(std::uint32_t weight, const std::atomic<bool>& stop) {
  if (!fetch_timing().weight_gate) co_return 0u;
  auto& budget = fetch::shared_weight_budget();
  if (weight > budget.limit()) co_return std::unexpected(Error::protocol(std::string(fetch::kBudgetExhausted)));
  std::chrono::seconds waited{0};
  for (;;) {
    // The order is stop, try, then time limit, so a last try is made after the full wait. With a
    // limit of 3 seconds the tries fall at 0, 1, 2 and 3 seconds.
    if (stop.load()) co_return std::unexpected(closed());
    if (budget.try_reserve(weight)) co_return weight;
    // Waiting sends nothing; the request fails as rate limited once the wait is too long.
    if (waited >= fetch::kBudgetWaitLimit)
      co_return std::unexpected(Error::protocol(std::string(fetch::kBudgetExhausted)));
    co_await pause_for(std::chrono::seconds{1});
    waited += std::chrono::seconds{1};
  }
}

void release_weight(std::uint32_t weight) {
  // Zero means nothing was reserved, so the shared budget is left untouched.
  if (weight) fetch::shared_weight_budget().release(weight);
}

// ---- retry -------------------------------------------------------------------------------

bool retryable(const Error& error) {
  // Dropped connections are worth another try, and so are HTTP replies with status 0, 429 or 5xx.
  // A 503 is retried, while a 404 or a protocol error such as an exhausted budget goes straight
  // back to the caller.
  switch (error.kind()) {
    case Error::Kind::Ws:
    case Error::Kind::Closed: return true;
    case Error::Kind::Http: {
      const auto status = error.get_if<hl_common::error::HttpError>()->status;
      return status == 0 || status == 429 || (status >= 500 && status <= 599);
    }
    default: return false;
  }
}

namespace {

// Takes a factory rather than a ready call because an awaitable can be awaited only once, and each
// attempt needs a new one. At most four requests go out, with three waits between them.
template <class T, class Make>
awaitable<Outcome<std::vector<T>>> with_retry(std::string label, std::string address, std::uint64_t start_ms,
                                              std::uint64_t end_ms, StopFlag cancelled, Make make) {
  for (std::size_t attempt = 1;; ++attempt) {
    // Tested before every attempt, which also catches a cancellation that arrived during the
    // backoff, since the pause itself is not interrupted.
    if (cancelled->load()) co_return std::unexpected(closed());
    auto call = budgeted(make(), *cancelled);
    auto reply = co_await std::move(call);
    if (reply) co_return reply;
    // Giving up after the fourth failure also keeps the table index below within its three
    // entries.
    if (!retryable(reply.error()) || attempt > 3) co_return reply;
    const auto& table = is_rate_limited_error(reply.error()) ? kRateLimitedBackoffMs : kBackoffMs;
    const std::uint64_t wait = table[attempt - 1];
    data::smart_log(label + " retry address=" + short_of(address) + " attempt=" + std::to_string(attempt) +
                    " wait_ms=" + std::to_string(wait) + " start=" + std::to_string(start_ms) +
                    " end=" + std::to_string(end_ms) + " err=" + reply.error().display());
    co_await pause_for(std::chrono::milliseconds(wait));
  }
}

}  // namespace

awaitable<Outcome<std::vector<Fill>>> fetch_user_fills_source_with_retry(std::string label, std::string address,
                                                                         std::uint64_t start_ms, std::uint64_t end_ms,
                                                                         StopFlag cancelled, Network network) {
  // Captures everything by value, so each retry can build the same request again.
  auto make = [network, address, start_ms, end_ms] {
    return hl_user_fills_by_time::user_fills_by_time_with_options(network, address, start_ms, end_ms, std::nullopt);
  };
  auto run = with_retry<Fill>(std::move(label), address, start_ms, end_ms, std::move(cancelled), std::move(make));
  co_return co_await std::move(run);
}

awaitable<Outcome<std::vector<TwapSliceFill>>> fetch_twap_slices_source_with_retry(
    std::string label, std::string address, std::uint64_t start_ms, std::uint64_t end_ms, StopFlag cancelled,
    Network network) {
  auto make = [network, address, start_ms, end_ms] {
    return hl_user_twap_slice_fills::user_twap_slice_fills_by_time(network, address, start_ms, end_ms);
  };
  auto run =
      with_retry<TwapSliceFill>(std::move(label), address, start_ms, end_ms, std::move(cancelled), std::move(make));
  co_return co_await std::move(run);
}

// ---- one window ----------------------------------------------------------------------------

namespace {

// Gives 0 for an empty list. The result matters only for a source that came back full, where it
// marks the start of the next page.
std::uint64_t last_time(const std::vector<Fill>& fills) {
  std::uint64_t t = 0;
  for (const auto& f : fills) t = std::max(t, f.time);
  return t;
}

// Where the next page of a full window starts: the last row's millisecond again, for the
// source(s) that came back full.
struct PageEnds {
  std::uint64_t user = 0;
  std::uint64_t twap = 0;
};

// Asks the two sources one after the other for the same window and merges them. A failure of the
// first ends the window. A failure of the second still yields a batch, with the error carried
// inside it, so run_queue can store the rows it has before it reports the failure.
awaitable<Outcome<std::pair<UserFillWindowBatch, PageEnds>>> window_with_ends(std::string address, std::uint64_t s,
                                                                              std::uint64_t e, StopFlag cancelled,
                                                                              Network network) {
  const std::string user_label = "userFillsByTime";
  auto user_call = fetch_user_fills_source_with_retry(user_label, address, s, e, cancelled, network);
  auto user = co_await std::move(user_call);
  if (!user) co_return std::unexpected(std::move(user.error()));
  // Taken now because the rows are moved into the merge further down.
  PageEnds ends{last_time(*user), 0};
  const std::string twap_label = "userTwapSliceFillsByTime";
  auto slice_call = fetch_twap_slices_source_with_retry(twap_label, address, s, e, cancelled, network);
  auto slices = co_await std::move(slice_call);
  if (!slices) {
    auto batch = merge_user_fill_sources(std::move(*user), {});
    batch.twap_fills_ok = false;
    batch.twap_error = std::move(slices.error());
    co_return std::make_pair(std::move(batch), ends);
  }
  std::vector<Fill> twap_fills;
  twap_fills.reserve(slices->size());
  for (auto& slice : *slices) twap_fills.push_back(std::move(slice.fill));
  ends.twap = last_time(twap_fills);
  co_return std::make_pair(merge_user_fill_sources(std::move(*user), std::move(twap_fills)), ends);
}

}  // namespace

// Drops the page ends for callers that want a single window. Success here does not mean both
// sources answered: the caller has to look at twap_fills_ok and twap_error.
awaitable<Outcome<UserFillWindowBatch>> fetch_user_fills_window_with_retry(std::string address, std::uint64_t start_ms,
                                                                           std::uint64_t end_ms, StopFlag cancelled,
                                                                           Network network) {
  auto call = window_with_ends(std::move(address), start_ms, end_ms, std::move(cancelled), network);
  auto r = co_await std::move(call);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return std::move(r->first);
}

// ---- settled windows -------------------------------------------------------------------------

void SettledWindows::add(std::uint64_t start, std::uint64_t end) {
  // Empty and reversed ranges are ignored. Merging after each add keeps the list in the order trim
  // relies on, with the newest range at the back.
  if (end <= start) return;
  ranges.emplace_back(start, end);
  ranges = cache::merge_intervals(std::move(ranges));
}

// Returns the newest part of [start, end) not yet settled, at most max_span long. With [50, 80)
// settled, a call for 0 to 100 and a span of 30 gives [80, 100). With [70, 100) settled instead,
// the top is cut to 70 and the result is [40, 70).
std::optional<std::pair<std::uint64_t, std::uint64_t>> SettledWindows::trim(std::uint64_t start, std::uint64_t end,
                                                                            std::uint64_t max_span) const {
  // Walk the settled ranges from the newest: the first uncovered stretch below `end` wins.
  std::uint64_t hi = end;
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    // This range lies wholly at or above the current top, so it takes nothing away.
    if (it->first >= hi) continue;
    // The range ends below the top, so the stretch just under the top is open and older ranges
    // cannot change that.
    if (it->second < hi) break;
    hi = it->first;  // [first, hi) is settled
    if (hi <= start) return std::nullopt;
  }
  if (hi <= start) return std::nullopt;
  std::uint64_t lo = start;
  // The open stretch must not run down into an older settled range, so its lower edge rises to the
  // nearest such end below the top.
  for (const auto& r : ranges)
    if (r.second <= hi && r.second > lo) lo = r.second;
  // An overlong stretch keeps its newest end, since gaps are filled from the newest backwards.
  if (hi - lo > max_span) lo = hi - max_span;
  if (lo >= hi) return std::nullopt;
  return std::make_pair(lo, hi);
}

// ---- the window queue --------------------------------------------------------------------------

namespace {

struct QueuedWindow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t cover_from = 0;  // a page of a full short window covers from its window's start
};

// A window's store runs on the cache thread while the next window is fetched; its outcome is
// taken before the next store starts and before the queue returns (the cache thread runs its
// jobs in order, so a later gap query always sees the stored window).
struct PendingStore {
  channel::Receiver<cache::Result<void>> outcome;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool active = false;
};

// Hands the rows to the cache thread and returns at once with a receiver for the outcome. The job
// owns copies of all it uses, including the shared stop flag, so it can outlast the coroutine that
// started it.
PendingStore launch_store(std::string address, std::uint64_t s, std::uint64_t e, std::vector<Fill> fills, bool fill_cov,
                          bool twap_cov, StopFlag cancelled) {
  auto [tx, rx] = channel::unbounded<cache::Result<void>>();
  run_on_cache_thread([address = std::move(address), s, e, fills = std::move(fills), fill_cov, twap_cov, cancelled,
                       tx = std::move(tx)] {
    tx.send(cache::store_fill_window_at_with_coverage(cache::db_path(), address, s, e, fills, wall_now_ms(), fill_cov,
                                                      twap_cov, *cancelled));
  });
  return PendingStore{std::move(rx), s, e, true};
}

// Waits for a running store, if there is one. The active flag is cleared before the wait, so an
// outcome is taken only once and a second call does nothing. A failure is logged and not returned,
// because the fetched rows are still in memory.
awaitable<void> finish_store(PendingStore& pending, const std::string& address, SettledWindows* settled) {
  if (!pending.active) co_return;
  pending.active = false;
  auto wait = channel::recv(pending.outcome);
  auto got = co_await std::move(wait);
  if (got && *got) co_return;
  // No message at all means the sending side went away before the store reported.
  const std::string why = got ? got->error() : std::string("cache worker gone");
  data::smart_log("sqlite cache store fills failed address=" + short_of(address) +
                  " start=" + std::to_string(pending.start) + " end=" + std::to_string(pending.end) + ": " + why);
  // The cache cannot hold this window: this run takes it as done rather than ask again.
  if (settled) settled->add(pending.start, pending.end);
}

awaitable<Outcome<std::uint64_t>> run_queue(std::string address, std::uint64_t start_ms, std::uint64_t end_ms,
                                            std::map<std::uint64_t, Fill>& fills, std::uint64_t& requests,
                                            StopFlag cancelled, Network network, const WindowStep& step,
                                            SettledWindows* settled, PendingStore& pending);

awaitable<Outcome<std::uint64_t>> run_queue(std::string address, std::uint64_t start_ms, std::uint64_t end_ms,
                                            std::map<std::uint64_t, Fill>& fills, std::uint64_t& requests,
                                            StopFlag cancelled, Network network, const WindowStep& step,
                                            SettledWindows* settled, PendingStore& pending) {
  if (start_ms >= end_ms) co_return 0u;
  // Starts with the whole interval as one window; halves and further pages are added as full
  // replies show that they are needed.
  std::deque<QueuedWindow> queue{{start_ms, end_ms, start_ms}};
  std::uint64_t added = 0;
  while (!queue.empty()) {
    const QueuedWindow w = queue.front();
    queue.pop_front();
    if (cancelled->load()) co_return std::unexpected(closed());
    // Reaching the cap is not an error: the rows so far are returned and the remaining windows are
    // dropped. A caller can tell this case only from the request counter it passed in.
    if (requests >= kRequestCap) co_return added;
    if (w.start >= w.end) continue;

    // Counts windows rather than network calls: one step here covers both sources and their
    // retries.
    ++requests;
    auto call = window_with_ends(address, w.start, w.end, cancelled, network);
    auto fetched = co_await std::move(call);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    auto& batch = fetched->first;
    const PageEnds ends = fetched->second;

    const bool full = batch.user_fills_full || batch.twap_fills_full;
    // A full reply may be cut short, so the window is asked again in smaller parts. Above the
    // floor it is halved; at or below it, halving stops and paging takes over. With a five-minute
    // floor, a full ten-minute window becomes two of five, and a half that is still full is paged.
    const bool split = (w.end - w.start > kSplitFloorMs) && full;
    const bool page = !split && full;
    const bool paged = w.cover_from != w.start;
    // A source covers the window only if it answered and was not full. Claiming a cut-short reply
    // as covered would hide the missing rows from later gap queries.
    bool fill_cov = batch.user_fills_ok && !batch.user_fills_full;
    bool twap_cov = batch.twap_fills_ok && !batch.twap_fills_full;
    std::uint64_t cover_start = w.start;
    // Say the window 100 to 400 comes back full with its last row at 250. The next page runs from
    // 250 to 400 with cover_from still 100. If that page is not full, the whole of 100 to 400 is
    // recorded as covered; if it is, no coverage is claimed yet.
    if (paged) {
      // A page claims its whole window once the paging has run out, never before.
      const bool done = !full && batch.user_fills_ok && batch.twap_fills_ok;
      fill_cov = twap_cov = done;
      cover_start = w.cover_from;
    }

    for (const auto& f : batch.fills) {
      // Windows are half-open, so a row at the boundary between two halves belongs to the newer
      // one alone.
      if (f.time < w.start || f.time >= w.end) continue;
      // Counts only identities new to the map. A page repeats the last millisecond of the one
      // before, and those rows must not count twice.
      if (fills.try_emplace(data::fill_identity(f), f).second) ++added;
    }

    // Must come before pending is overwritten, or the outcome of the previous store would be lost
    // along with its settled range.
    auto previous = finish_store(pending, address, settled);
    co_await std::move(previous);
    // The rows are moved away here, so the loop that copies them into the map has to run first.
    pending = launch_store(address, cover_start, w.end, std::move(batch.fills), fill_cov, twap_cov, cancelled);
    if (step) step();
    // Reported only after the store has been launched, so the user fills of this window reach the
    // cache even though the run stops here.
    if (batch.twap_error) co_return std::unexpected(std::move(*batch.twap_error));

    if (split) {
      const std::uint64_t mid = w.start + (w.end - w.start) / 2;
      // The newer half is queued ahead of the older one. For 0 to 600 the halves are [300, 600)
      // and [0, 300), which meet at 300 without gap or overlap.
      queue.push_back({mid, w.end, mid});
      queue.push_back({w.start, mid, w.start});
    } else if (page) {
      // A full window of at most five minutes is paged on from its last row's millisecond.
      std::uint64_t next = UINT64_MAX;
      // The earlier end of the full sources is taken. With user fills ending at 200 and slices at
      // 300, the next page starts at 200; starting at 300 would skip user rows, while the repeated
      // slices are dropped by identity. A source that was not full has no rows left and is not
      // considered.
      if (batch.user_fills_full) next = std::min(next, ends.user);
      if (batch.twap_fills_full) next = std::min(next, ends.twap);
      // The next page must start later than this one, otherwise the same request would repeat
      // without end.
      if (next > w.start && next < w.end) {
        // Put at the front so that a window is paged to its end, and its coverage claimed, before
        // any other window is begun.
        queue.push_front({next, w.end, w.cover_from});
      } else {
        // Every row of the page sits on one millisecond: paging cannot advance, so the
        // window is settled for this run instead of being asked again and again.
        data::smart_log("userFillsByTime page stuck address=" + short_of(address) +
                        " start=" + std::to_string(w.start) + " end=" + std::to_string(w.end));
        if (settled) settled->add(w.cover_from, w.end);
      }
    }
    // The pause only separates requests; none follows the last window.
    if (!queue.empty()) co_await pause_for(kWindowPause);
  }
  co_return added;
}

}  // namespace

awaitable<Outcome<std::uint64_t>> fetch_user_fills_interval_adaptive(
    std::string address, std::uint64_t start_ms, std::uint64_t end_ms, std::map<std::uint64_t, Fill>& fills,
    std::uint64_t& requests, StopFlag cancelled, Network network, const WindowStep& step, SettledWindows* settled) {
  // Kept outside run_queue so that its last store is still awaited when the queue returns early
  // through an error, a cancellation or the request cap.
  PendingStore pending;
  auto queue = run_queue(address, start_ms, end_ms, fills, requests, cancelled, network, step, settled, pending);
  auto result = co_await std::move(queue);
  auto last = finish_store(pending, address, settled);
  co_await std::move(last);
  co_return result;
}

// ---- the stage ---------------------------------------------------------------------------------

namespace {

using Gap = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// The newest gap of the cache inside [lower, hi) that this run has not settled.
cache::Result<Gap> newest_gap(const std::string& address, std::uint64_t lower, std::uint64_t hi, std::uint64_t span,
                              const SettledWindows& settled) {
  // If the gap the cache reports is wholly settled, the search goes on below its start. With [80,
  // 100) reported and settled, the next query ends at 80. The guard bounds the number of queries
  // should the top ever fail to move down.
  for (int guard = 0; guard < 10'000 && hi > lower; ++guard) {
    auto gap = cache::latest_missing_window(address, lower, hi, span);
    if (!gap) return std::unexpected(gap.error());
    if (!*gap) return Gap{};
    if (auto open = settled.trim((*gap)->first, (*gap)->second, span)) return Gap{*open};
    hi = (*gap)->first;
  }
  return Gap{};
}

}  // namespace

// Each stage finds the newest gap, fetches it, adapts the window size and reads the new progress
// back from the cache. Rows go straight into the caller's backfill, so those fetched before an
// error or a cancellation remain available to it.
awaitable<Outcome<void>> fetch_user_fills_initial(std::string address, UserFillsBackfill& backfill,
                                                  StageOptions options, StopFlag cancelled, Network network,
                                                  const WindowStep& step, SettledWindows& settled) {
  if (cancelled->load()) co_return std::unexpected(closed());
  std::uint64_t stages = 0;
  const std::uint64_t lower = options.lower_ms;
  while (backfill.requests < kRequestCap && stages < options.largest_stage_count) {
    // The settled windows are copied into the job, so the cache thread never shares them with this
    // coroutine.
    std::function<cache::Result<Gap>()> job = [address, lower, end = backfill.end_ms, span = backfill.window_ms,
                                               settled] { return newest_gap(address, lower, end, span, settled); };
    auto query = on_cache_thread<cache::Result<Gap>>(std::move(job));
    auto found = co_await std::move(query);
    Gap gap;
    if (!found) {
      data::smart_log("sqlite cache missing window failed address=" + short_of(address) + ": " + found.error());
      // Without an answer from the cache, the window just below the known coverage is used
      // instead. With coverage from 500, a window of 100 and a lower bound of 450, that is [450,
      // 500) rather than [400, 500).
      const std::uint64_t hi = backfill.covered_from_ms;
      const std::uint64_t lo = std::max(hi > backfill.window_ms ? hi - backfill.window_ms : 0, lower);
      if (lo < hi) gap = settled.trim(lo, hi, backfill.window_ms);
    } else {
      gap = *found;
    }
    if (!gap) {
      // No gap is left down to the lower bound, so coverage reaches at least that far. The minimum
      // keeps an already lower value from being raised.
      backfill.covered_from_ms = std::min(backfill.covered_from_ms, lower);
      break;
    }
    auto run = fetch_user_fills_interval_adaptive(address, gap->first, gap->second, backfill.fills, backfill.requests,
                                                  cancelled, network, step, &settled);
    auto rows = co_await std::move(run);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    // A window without new rows doubles the next one, up to the largest size, so quiet periods are
    // crossed with few requests. The first new row brings it back to the initial size. Rows
    // already held in the map count as none.
    backfill.window_ms = *rows == 0 ? std::min(2 * backfill.window_ms, kLargestWindowMs) : kInitialWindowMs;

    // Only covered_from_ms changes; a bare copy keeps the cache call off the runtime thread.
    auto probe = std::make_shared<UserFillsBackfill>();
    probe->end_ms = backfill.end_ms;
    probe->covered_from_ms = backfill.covered_from_ms;
    probe->lower_ms = backfill.lower_ms;
    // The shared pointer keeps the copy alive for as long as the job needs it, and only the
    // resulting number comes back to the runtime thread.
    std::function<std::uint64_t()> refresh = [address, probe] {
      probe->refresh_progress(address);
      return probe->covered_from_ms;
    };
    auto refreshing = on_cache_thread<std::uint64_t>(std::move(refresh));
    backfill.covered_from_ms = co_await std::move(refreshing);
    ++stages;
    data::smart_log(
        "userFillsByTime stage address=" + short_of(address) + " gap_start=" + std::to_string(gap->first) +
        " gap_end=" + std::to_string(gap->second) + " loaded_days=" + std::to_string(backfill.loaded_days()) +
        " rows=" + std::to_string(backfill.fills.size()) + " requests=" + std::to_string(backfill.requests));
    // Tested after the progress is updated, so a cancelled run still leaves the backfill
    // consistent with the stage it has just finished.
    if (cancelled->load()) co_return std::unexpected(closed());
  }
  if (options.closing_log)
    data::smart_log(
        "userFillsByTime initial address=" + short_of(address) + " rows=" + std::to_string(backfill.fills.size()) +
        " requests=" + std::to_string(backfill.requests) + " loaded_days=" + std::to_string(backfill.loaded_days()));
  co_return Outcome<void>{};
}

}  // namespace quillmarch::smart_money
