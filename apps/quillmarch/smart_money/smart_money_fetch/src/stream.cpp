// The history backfill stream: the base picture first, then a year of fills window by window,
// with a published snapshot after every stored window and every stage.
#include <algorithm>

#include <decimal/decimal.hpp>
#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch_asio.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <quillmarch/smart_money/twap.hpp>

#include "stream_analysis.hpp"
#include "tables.hpp"

namespace quillmarch::smart_money {

using boost::asio::awaitable;

namespace {

// Fetches a wallet's current state, then loads its fills of the last year stage by stage,
// publishing a fuller picture as each window is stored. Rows known from earlier are merged into
// the base before the running TWAPs are derived from it. A seed with an analysis is handed to a
// separate stream at that point; other wallets go on to the backfill. Each backfill picture is
// cached before it is published, since publishing moves it away and a final publication sets the
// stop flag. The run ends when history is complete, paused, cancelled or without listeners.
constexpr std::uint64_t kTwapPages = 16;
constexpr std::chrono::milliseconds kTwapPagePause{200};
constexpr std::chrono::milliseconds kStagePause{2'000};

// Subtracts without wrapping below zero: minus(9, 5) is 4 and minus(5, 9) is 0.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// Adds slice fills to the given TWAPs in place, page by page. `complete` tells whether the last
// page was reached; if not, the executed sizes cover just the pages read so far.
awaitable<Outcome<TwapProgress>> load_active_twap_slice_progress(std::string address,
                                                                 std::map<std::uint64_t, data::ActiveTwap>& twaps,
                                                                 std::uint64_t t1, StopFlag cancelled,
                                                                 Network network) {
  if (twaps.empty()) co_return TwapProgress{0, true};
  std::uint64_t cursor = UINT64_MAX;
  // One query serves all running TWAPs, so it has to begin at the earliest start among them.
  for (const auto& [id, twap] : twaps) cursor = std::min(cursor, twap.state.timestamp);
  if (cursor > t1) co_return TwapProgress{0, false};
  TwapProgress progress{0, false};
  for (;;) {
    if (cancelled->load()) co_return std::unexpected(Error::closed());
    // Reaching the page limit is not an error. What was applied so far stays, and the caller adds
    // a warning.
    if (progress.pages >= kTwapPages) co_return progress;
    const std::string label = "activeTwapProgress";
    auto call = fetch_twap_slices_source_with_retry(label, address, cursor, t1 + 1, cancelled, network);
    auto page = co_await std::move(call);
    if (!page) co_return std::unexpected(std::move(page.error()));
    ++progress.pages;
    data::apply_active_twap_slice_fills(twaps, *page);
    // A page with fewer rows than the limit is the last one. A full page may have more behind it,
    // even if it happens to end exactly there.
    if (page->size() < kRowLimit) {
      progress.complete = true;
      co_return progress;
    }
    std::uint64_t latest = 0;
    for (const auto& s : *page) latest = std::max(latest, s.fill.time);
    // A full page whose latest row is no later than the cursor would be requested again without
    // end, so the loop stops here as incomplete.
    if (latest <= cursor) co_return progress;
    // Rows sharing that millisecond may have been cut off by the page limit. If the cursor was
    // 1000 and the latest row is at 1500, the next page starts at 1500, and rows of 1500 can
    // arrive twice.
    cursor = latest;  // the next page starts at that millisecond again
    co_await pause_for(kTwapPagePause);
  }
}

namespace {

// The pointers lead into the map, which must outlive them and keep its entries. The order is by
// fill id, not by time.
std::vector<const Fill*> values_of(const std::map<std::uint64_t, Fill>& fills) {
  std::vector<const Fill*> out;
  out.reserve(fills.size());
  for (const auto& [id, f] : fills) out.push_back(&f);
  return out;
}

std::size_t order_count(const SmartMoneySnapshot& s) {
  std::size_t n = 0;
  for (const auto& [coin, orders] : s.orders_by_coin) n += orders.size();
  return n;
}

// The state a stage leaves the history in.
std::uint8_t stage_state(const UserFillsBackfill& b) {
  // Completeness is tested first, so a backfill that closes its last gap with the last permitted
  // request is complete, not paused.
  if (!b.incomplete()) return data::kHistoryComplete;
  return b.requests >= kRequestCap ? data::kHistoryPaused : data::kHistoryLoading;
}

// True in exactly the case where stage_state gives loading, so a picture marked as loading is one
// the stream will follow up.
bool more_after(const UserFillsBackfill& b) { return b.incomplete() && b.requests < kRequestCap; }

template <class R>
awaitable<R> cached(std::function<R()> job) {
  auto call = on_cache_thread<R>(std::move(job));
  co_return co_await std::move(call);
}

}  // namespace

// The parameters are taken by value and live in the coroutine frame, so they stay valid across the
// awaits after the spawning lambda has returned.
awaitable<void> fetch_snapshot_stream_inner(std::optional<SmartMoneySnapshot> seed, std::string address,
                                            std::string note, std::string key, StopFlag cancelled, Network network) {
  const std::string short_addr = data::short_address(address);
  const std::uint64_t started = steady_now_ms();
  data::smart_log("fetch start address=" + short_addr + " note=" + note);
  // Read once, so that the year's lower bound, the cache queries and the backfill all refer to the
  // same span, however long the run takes.
  const std::uint64_t now = wall_now_ms();
  const std::uint64_t year_ago = minus(now, kYearMs);

  // 1. Carried rows: the seed's, the cache's TWAP history and the last cached snapshot's.
  std::vector<data::SmartHistoricalOrder> carried_orders;
  std::vector<hl_twap_history::TwapHistoryRow> carried_twaps;
  if (seed) {
    carried_orders = seed->historical_orders;
    carried_twaps = seed->twap_history;
  }
  {
    // The job runs on the cache thread while this coroutine waits, so it captures the address by
    // value.
    std::function<cache::Result<std::vector<hl_twap_history::TwapHistoryRow>>()> job = [address] {
      return cache::load_twap_history(address);
    };
    auto rows_call = cached(std::move(job));
    auto rows = co_await std::move(rows_call);
    if (rows)
      data::merge_twap_history_rows(carried_twaps, std::move(*rows));
    else
      data::smart_log("sqlite TWAP history load failed address=" + short_addr + ": " + rows.error());
  }
  // The memory entry is read here, before this run replaces it through cache_snapshot.
  if (auto last = cached_snapshot_rows(key)) {
    data::merge_historical_order_rows(carried_orders, last->historical_orders);
    data::merge_twap_history_rows(carried_twaps, last->twap_history);
  }

  auto base_call = fetch_snapshot_base(address, minus(now, kBaseHistoryMs), network, cancelled);
  data::SnapshotBase base = co_await std::move(base_call);
  data::merge_historical_order_rows(base.extras.historical_orders, carried_orders);
  {
    // The fetched rows are moved aside first, because the next line overwrites their place with
    // the carried ones. They are then merged on top.
    auto fetched = std::move(base.twap_history);
    base.twap_history = std::move(carried_twaps);
    data::merge_twap_history_rows(base.twap_history, std::move(fetched));
  }
  // Derived after the merge, so a TWAP known just from carried rows is considered too.
  base.active_twaps = data::active_twaps_from_history(base.twap_history);

  // TWAP progress of the running TWAPs.
  {
    const std::uint64_t t1 = wall_now_ms();
    auto call = load_active_twap_slice_progress(address, base.active_twaps, t1, cancelled, network);
    auto progress = co_await std::move(call);
    if (!progress) {
      // Closed means the fetch was stopped, and it ends without a message. Other errors cost just
      // the TWAP progress: they become a warning and the run continues.
      if (progress.error().kind() == Error::Kind::Closed) co_return;
      auto w = warning_for_error("TWAP进度分段查询失败", progress.error());
      data::smart_log(w + " address=" + short_addr + ": " + progress.error().display());
      push_warning(base.extras.warnings, std::move(w));
    } else {
      double executed = 0;
      for (auto& [id, twap] : base.active_twaps) {
        data::expose_slice_execution_progress(twap);
        // A size that cannot be parsed is left out of the sum, which is used for the log line
        // alone.
        if (auto v = decimal::parse_f64(twap.state.executedSz)) executed += *v;
      }
      data::smart_log(
          "active TWAP progress address=" + short_addr + " plans=" + std::to_string(base.active_twaps.size()) +
          " pages=" + std::to_string(progress->pages) + " complete=" + (progress->complete ? "true" : "false") +
          " executed_sz=" + data::fmt_num(executed));
      if (!progress->complete) push_warning(base.extras.warnings, "TWAP进度尚未完整同步，当前显示已确认的最低执行量");
    }
  }
  {
    std::function<cache::Result<void>()> job = [address, rows = base.twap_history, cancelled] {
      return cache::store_twap_history(address, rows, wall_now_ms(), *cancelled);
    };
    auto stored_call = cached(std::move(job));
    auto stored = co_await std::move(stored_call);
    // A failed store is logged and the run goes on; the rows are still in the base.
    if (!stored) data::smart_log("sqlite TWAP history store failed address=" + short_addr + ": " + stored.error());
  }
  if (cancelled->load()) co_return;
  if (seed && seed->analysis) {
    // Seed and base are moved away here, so nothing after this call may use them; the co_return
    // below ensures that.
    auto analysis = fetch_snapshot_stream_analysis(std::move(*seed), std::move(base), address, key, cancelled, network,
                                                   now, started);
    co_await std::move(analysis);
    co_return;
  }

  // 3. The first snapshot, from the base and the cached fills; never cached.
  {
    std::function<std::map<std::uint64_t, Fill>()> load = [address, year_ago, now] {
      return load_cached_fill_map(address, year_ago, now);
    };
    auto fills_call = cached(std::move(load));
    auto fills = co_await std::move(fills_call);
    std::vector<std::string> warnings;
    std::uint8_t state = data::kHistoryLoading;
    if (!fills.empty()) {
      std::function<cache::Result<std::optional<cache::Interval>>()> gap_job = [address, year_ago, now] {
        return cache::latest_missing_window(address, year_ago, now, kInitialWindowMs);
      };
      auto gap_call = cached(std::move(gap_job));
      auto gap = co_await std::move(gap_call);
      // Complete needs a lookup that worked and found no window. A failed lookup or a found window
      // both give loading.
      state = gap && !*gap ? data::kHistoryComplete : data::kHistoryLoading;
    } else {
      warnings.emplace_back("成交历史持续加载中，先显示持仓/委托/资产快照");
    }
    auto first = data::snapshot_from_fills(address, note, values_of(fills), base, warnings, state);
    // False here means that nobody is listening any more or that the fetch was replaced, so the
    // backfill is not started.
    if (!publish_snapshot(key, address, std::move(first), false, cancelled)) co_return;
  }

  // The backfill of the last 365 days.
  UserFillsBackfill backfill;
  {
    std::function<UserFillsBackfill()> build = [address, year_ago, now] {
      return UserFillsBackfill::from_cache(address, year_ago, now);
    };
    auto backfill_call = cached(std::move(build));
    backfill = co_await std::move(backfill_call);
  }
  // Passed to each stage call below, so its contents carry over from one stage to the next.
  SettledWindows settled;
  // Captures by reference. This works because the locals sit in this coroutine's frame and the
  // stage calls that use the step are awaited inside it.
  WindowStep step = [&] {
    auto s = data::snapshot_from_fills(address, note, backfill.sorted_refs(), base, {}, data::kHistoryLoading);
    cache_snapshot(key, s, cancelled);
    // The result can be ignored: when the last listener has gone, publish_snapshot sets the stop
    // flag, which the stage call was given too.
    publish_snapshot(key, address, std::move(s), false, cancelled);
  };

  // The first stage covers the recent span alone, so useful history appears early. The maximum
  // keeps it from reaching below the backfill's own lower bound.
  StageOptions first_stage{std::max(minus(now, kFirstStageMs), backfill.lower_ms), 1, true};
  auto stage_call = fetch_user_fills_initial(address, backfill, first_stage, cancelled, network, step, settled);
  auto stage = co_await std::move(stage_call);
  if (!stage) {
    // A stopped fetch has no listeners to inform, so it ends without caching or publishing.
    if (cancelled->load()) co_return;
    auto w = warning_for_error("成交历史续查暂停，已保留本地成交与基础快照，稍后刷新继续", stage.error());
    std::function<std::map<std::uint64_t, Fill>()> load = [address, year_ago, now] {
      return load_cached_fill_map(address, year_ago, now);
    };
    auto fills_call = cached(std::move(load));
    // The fills are read again from the cache instead of the backfill object, so the paused
    // picture shows what is stored locally.
    auto fills = co_await std::move(fills_call);
    auto s = data::snapshot_from_fills(address, note, values_of(fills), base, {w}, data::kHistoryPaused);
    data::smart_log("fetch partial address=" + short_addr + " fill initial failed: " + stage.error().display());
    cache_snapshot(key, s, cancelled);
    // Final, although history is incomplete: it closes the fetch, and a later refresh has to start
    // a new one.
    publish_snapshot(key, address, std::move(s), true, cancelled);
    co_return;
  }

  // The first pass skips the pause and the request, because the first stage has already run. It
  // just publishes that stage's outcome.
  for (bool first_round = true;; first_round = false) {
    if (!first_round) {
      co_await pause_for(kStagePause);
      if (cancelled->load()) co_return;
      // Later stages may go down to the backfill's full lower bound instead of the first stage's
      // recent limit.
      StageOptions next{backfill.lower_ms, 1, false};
      auto next_call = fetch_user_fills_initial(address, backfill, next, cancelled, network, step, settled);
      auto next_stage = co_await std::move(next_call);
      if (!next_stage) {
        if (cancelled->load()) co_return;
        const std::string prefix =
            "成交历史续载暂停，已显示最近约 " + std::to_string(backfill.loaded_days()) + " 天，刷新后继续";
        auto w = warning_for_error(prefix, next_stage.error());
        auto s = data::snapshot_from_fills(address, note, backfill.sorted_refs(), base, {w}, data::kHistoryPaused);
        data::smart_log("fetch paused address=" + short_addr + ": " + next_stage.error().display());
        cache_snapshot(key, s, cancelled);
        publish_snapshot(key, address, std::move(s), true, cancelled);
        co_return;
      }
    }
    // With gaps left and requests at kRequestCap, `more` is false and the state is paused, so that
    // picture goes out as final. With requests to spare, it goes out as loading and the loop
    // continues.
    const bool more = more_after(backfill);
    auto s = data::snapshot_from_fills(address, note, backfill.sorted_refs(), base, fill_backfill_warnings(backfill),
                                       stage_state(backfill));
    if (!backfill.incomplete())
      data::smart_log(
          "fetch done address=" + short_addr + " coins=" + std::to_string(s.coin_summaries.size()) +
          " orders=" + std::to_string(order_count(s)) + " open=" + std::to_string(s.open_orders.size()) +
          " history=" + std::to_string(s.historical_orders.size()) +
          " funding=" + std::to_string(s.ledger_rows.size()) + " assets=" + std::to_string(s.asset_summaries.size()) +
          " warnings=" + std::to_string(s.warnings.size()) + " requests=" + std::to_string(backfill.requests) +
          " elapsed_ms=" + std::to_string(steady_now_ms() - started));
    // Must come before the publication, which moves `s` away and, when final, sets the flag that
    // makes cache_snapshot return early.
    cache_snapshot(key, s, cancelled);
    const bool listening = publish_snapshot(key, address, std::move(s), !more, cancelled);
    if (!more || !listening) co_return;
  }
}

}  // namespace quillmarch::smart_money
