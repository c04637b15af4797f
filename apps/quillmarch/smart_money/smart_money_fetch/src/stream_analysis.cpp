// The analysis variant of the history backfill stream: the run's orders, rounds and totals stay
// as the run computed them; only the live tail after its cut-off, the spot fill history and
// the fill cache's progress change.
#include "stream_analysis.hpp"

#include <quillmarch/smart_money/analysis_tail.hpp>
#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace quillmarch::smart_money {

using boost::asio::awaitable;

namespace {

// Separates the backfill stages in the loop below; the first stage starts without it, and the stop
// flag is read again right after each pause.
constexpr std::chrono::milliseconds kAnalysisStagePause{2'000};

// These times are unsigned, so a plain subtraction would wrap to a huge value when b is the
// larger. Here 5 minus 8 gives 0, which as a lower bound simply means the start of time.
std::uint64_t saturating_minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Holds the job in this coroutine's frame until the result is back. Several jobs below capture the
// snapshot by reference, which works because the caller stays suspended on this call and does not
// touch the snapshot meanwhile.
template <class R>
awaitable<R> on_cache_thread_call(std::function<R()> job) {
  auto call = on_cache_thread<R>(std::move(job));
  co_return co_await std::move(call);
}

std::size_t analysis_order_count(const SmartMoneySnapshot& s) {
  std::size_t n = 0;
  for (const auto& [coin, orders] : s.orders_by_coin) n += orders.size();
  return n;
}

// Completeness is tested first, so a backfill that finishes on exactly the last allowed request
// counts as complete and not as paused.
std::uint8_t backfill_stage_state(const UserFillsBackfill& b) {
  if (!b.incomplete()) return data::kHistoryComplete;
  return b.requests >= kRequestCap ? data::kHistoryPaused : data::kHistoryLoading;
}

// The fill cache's progress as the backfill knows it; the run's analytics are left alone.
void take_backfill(SmartMoneySnapshot& s, const UserFillsBackfill& b) {
  // The ids are rebuilt from nothing on each call, so calling this after every window never leaves
  // stale ones behind. The map yields its keys in ascending order, which is why each insert hints
  // at the end.
  s.cached_fill_ids.clear();
  for (const auto& [id, f] : b.fills) s.cached_fill_ids.insert(s.cached_fill_ids.end(), id);
  data::install_analysis_spot_fill_history(s, b.fills);
  s.raw_fill_count = s.cached_fill_ids.size();
}

}  // namespace

// Lays the base over the seed, adds the tail after the cut-off, publishes once from the local
// cache, then fills the cache's gaps one stage at a time and publishes after each. Strings, seed
// and stop flag are taken by value because the coroutine keeps using them across its suspensions.
awaitable<void> fetch_snapshot_stream_analysis(SmartMoneySnapshot seed, data::SnapshotBase base, std::string address,
                                               std::string key, StopFlag cancelled, Network network, std::uint64_t now,
                                               std::uint64_t started) {
  const std::string short_addr = data::short_address(address);
  const std::uint64_t year_ago = saturating_minus(now, kYearMs);
  SmartMoneySnapshot snapshot = data::overlay_snapshot_base(std::move(seed), base);
  data::smart_log("analysis overlay ready address=" + short_addr +
                  " run=" + (snapshot.analysis ? snapshot.analysis->run_id : std::string("-")) + " orders=" +
                  std::to_string(analysis_order_count(snapshot)) + " rounds=" + std::to_string(snapshot.rounds.size()) +
                  " elapsed_ms=" + std::to_string(steady_now_ms() - started));
  if (!snapshot.analysis) co_return;  // the caller starts this variant only with provenance
  // The run already accounts for the cut-off millisecond itself, so the tail starts one later: a
  // cut-off of 1000 gives a window from 1001 up to, but not including, t2.
  const std::uint64_t since = snapshot.analysis->cutoff_ms + 1;

  // Fills after the run: windows of their own, with their own request count.
  const std::uint64_t t2 = wall_now_ms();
  // A cut-off at or past the present clock leaves no tail to ask for.
  if (since < t2) {
    std::map<std::uint64_t, Fill> fills;
    std::uint64_t requests = 0;
    // An empty step makes the window queue skip its per-window callback, so nothing is published
    // while the tail is still partial.
    const WindowStep no_step;
    auto call = fetch_user_fills_interval_adaptive(address, since, t2, fills, requests, cancelled, network, no_step);
    auto got = co_await std::move(call);
    // Cancellation is tested before the error because a cancelled fetch also comes back as an
    // error, and that must not turn into a warning.
    if (cancelled->load()) co_return;
    if (!got) {
      push_warning(snapshot.warnings,
                   warning_for_error("analysis_run 后的新成交补齐失败，实时流继续接管", got.error()));
    } else {
      std::vector<Fill> list;
      list.reserve(fills.size());
      for (auto& [id, f] : fills) list.push_back(std::move(f));
      auto fresh = live::collect_new_cached_fills(snapshot, list);
      // Read before the fresh fills are moved into the store job; afterwards the vector can no
      // longer tell whether there was anything new.
      const bool any_new = !fresh.empty();
      if (any_new) {
        std::function<cache::Result<void>()> store = [address, fresh = std::move(fresh)] {
          return cache::store_uncovered_fills(address, fresh);
        };
        auto stored_call = on_cache_thread_call(std::move(store));
        auto stored = co_await std::move(stored_call);
        // A failed store is only logged: the fills still reach the snapshot below, they are just
        // not kept in the cache.
        if (!stored) data::smart_log("persist fills failed address=" + short_addr + ": " + stored.error());
      }
      live::apply_analysis_fills(snapshot, list, any_new, false);
    }
  }

  {
    // Reads the database on the cache thread so that the runtime thread is not held up by it.
    std::function<bool()> job = [&snapshot, address, year_ago, now] {
      const auto fills = load_cached_fill_map(address, year_ago, now);
      data::install_analysis_spot_fill_history(snapshot, fills);
      data::hydrate_history_cache_from_sqlite(snapshot, now);
      return true;
    };
    auto call = on_cache_thread_call(std::move(job));
    co_await std::move(call);
  }
  {
    // If the history already counts as complete here, this publish is the final one and the
    // backfill below is never started.
    const bool final = snapshot.history_state == data::kHistoryComplete;
    cache_snapshot(key, snapshot, cancelled);
    if (!publish_snapshot(key, address, snapshot, final, cancelled) || final) co_return;
  }

  UserFillsBackfill backfill;
  {
    std::function<UserFillsBackfill()> build = [address, year_ago, now] {
      return UserFillsBackfill::from_cache(address, year_ago, now);
    };
    auto call = on_cache_thread_call(std::move(build));
    backfill = co_await std::move(call);
  }
  // Lives outside the stage loop so that windows settled in one stage are not requested again in
  // the next.
  SettledWindows settled;
  // Runs after each fetched window, in the middle of a stage, so its snapshot is marked as loading
  // and published as not final. The publish result is not used here; the check at the end of the
  // loop is what ends the stream.
  WindowStep step = [&] {
    take_backfill(snapshot, backfill);
    snapshot.history_state = data::kHistoryLoading;
    snapshot.loading_more = true;
    cache_snapshot(key, snapshot, cancelled);
    publish_snapshot(key, address, snapshot, false, cancelled);
  };

  for (bool first = true;; first = false) {
    if (!first) {
      co_await pause_for(kAnalysisStagePause);
      if (cancelled->load()) co_return;
    }
    // The first stage reaches back only to the recent limit, later ones to the full lower bound.
    // With now at 100, a first-stage span of 30 and a lower bound of 40, the first stage looks
    // down to 70 and the others to 40. Each call does a single stage, so a publish follows every
    // gap.
    StageOptions options{first ? std::max(saturating_minus(now, kFirstStageMs), backfill.lower_ms) : backfill.lower_ms,
                         1, first};
    auto stage_call = fetch_user_fills_initial(address, backfill, options, cancelled, network, step, settled);
    auto stage = co_await std::move(stage_call);
    if (!stage) {
      if (cancelled->load()) co_return;
      std::string prefix;
      // When the first stage fails, the view is loaded afresh from the database; a later failure
      // uses the rows the backfill already holds in memory.
      if (first) {
        std::function<bool()> job = [&snapshot, address, year_ago, now] {
          const auto fills = load_cached_fill_map(address, year_ago, now);
          data::install_analysis_spot_fill_history(snapshot, fills);
          data::hydrate_history_cache_from_sqlite(snapshot, now);
          return true;
        };
        auto call = on_cache_thread_call(std::move(job));
        co_await std::move(call);
        snapshot.raw_fill_count = snapshot.cached_fill_ids.size();
        prefix = "本地成交缓存续查暂停，稍后刷新继续";
      } else {
        take_backfill(snapshot, backfill);
        prefix = "本地成交缓存已补到最近约 " + std::to_string(backfill.loaded_days()) + " 天，稍后刷新继续";
      }
      snapshot.history_state = data::kHistoryPaused;
      snapshot.loading_more = false;
      push_warning(snapshot.warnings, warning_for_error(prefix, stage.error()));
      data::smart_log("analysis cache backfill paused address=" + short_addr + ": " + stage.error().display());
      cache_snapshot(key, snapshot, cancelled);
      // Published as final although the history is only paused, because this stream sends nothing
      // more after it.
      publish_snapshot(key, address, snapshot, true, cancelled);
      co_return;
    }
    take_backfill(snapshot, backfill);
    // True in exactly the case where backfill_stage_state reports loading, so the flag and the
    // state set next cannot disagree.
    const bool more = backfill.incomplete() && backfill.requests < kRequestCap;
    snapshot.loading_more = more;
    snapshot.history_state = backfill_stage_state(backfill);
    if (!first) {
      const std::string figures =
          " loaded_days=" + std::to_string(backfill.loaded_days()) + " rows=" + std::to_string(backfill.fills.size()) +
          " requests=" + std::to_string(backfill.requests) + " elapsed_ms=" + std::to_string(steady_now_ms() - started);
      if (!backfill.incomplete())
        data::smart_log("analysis cache backfill done address=" + short_addr + figures);
      else if (backfill.requests >= kRequestCap)
        data::smart_log("analysis cache backfill paused address=" + short_addr + figures);
    }
    cache_snapshot(key, snapshot, cancelled);
    const bool listening = publish_snapshot(key, address, snapshot, !more, cancelled);
    if (!more || !listening) co_return;
  }
}

}  // namespace quillmarch::smart_money
