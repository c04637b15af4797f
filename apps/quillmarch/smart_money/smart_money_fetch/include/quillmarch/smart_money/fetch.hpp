#pragma once
// Fetching a wallet's picture: the entry the panels call (one shared fetch per wallet and
// policy, a memory cache of ten seconds, a preview from the fill cache), the publication of
// progress snapshots, and the small records and texts the fetching steps share. The
// coroutine steps themselves are in fetch_asio.hpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/error.hpp>
#include <hl_common/network.hpp>
#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace worker {
class Worker;
}

namespace quillmarch::smart_money {

using hl_common::Network;
using hl_common::error::Error;
using Fill = hl_common::types::Fill;
using data::SmartMoneySnapshot;
using data::SnapshotPolicy;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// ---- time --------------------------------------------------------------------------------

// Every clock and pause of the fetch engine. Tests install virtual time: `pause` then moves
// the virtual clock instead of waiting (the coroutine still yields once).
struct FetchTiming {
  std::function<std::uint64_t()> wall_ms;    // ms since the Unix epoch (0 before it)
  std::function<std::uint64_t()> steady_ms;  // monotonic ms (cache ages, elapsed times)
  std::function<void(std::chrono::milliseconds)> pause;
  // Every metered request waits for room in the process's weight budget.
  bool weight_gate = true;
};
FetchTiming fetch_timing();
void set_fetch_timing(FetchTiming timing);  // for this process; meant for tests and benchmarks
void reset_fetch_timing();
std::uint64_t wall_now_ms();
std::uint64_t steady_now_ms();

// ---- constants ---------------------------------------------------------------------------

inline constexpr std::uint64_t kDayMs = 86'400'000;
inline constexpr std::uint64_t kYearMs = 31'536'000'000;          // 365 days
inline constexpr std::uint64_t kFirstStageMs = 10'368'000'000;    // 120 days
inline constexpr std::uint64_t kBaseHistoryMs = 7'776'000'000;    // 90 days
inline constexpr std::uint64_t kInitialWindowMs = 864'000'000;    // 10 days
inline constexpr std::uint64_t kLargestWindowMs = 2'592'000'000;  // 30 days
inline constexpr std::uint64_t kSplitFloorMs = 300'000;           // 5 minutes
inline constexpr std::size_t kRowLimit = 2'000;
inline constexpr std::uint64_t kRequestCap = 140;
inline constexpr std::uint64_t kSnapshotCacheMs = 10'000;

// ---- warnings ----------------------------------------------------------------------------

// "429" in a status or "Too Many Requests" (exact case) in the text.
bool is_rate_limited_error(const Error& error);
// Appends, rewriting rate-limit texts to "{label}: API过多限流警告".
void push_warning(std::vector<std::string>& warnings, std::string warning);
std::string warning_for_error(std::string_view label, const Error& error);

// ---- backfill records --------------------------------------------------------------------

struct UserFillWindowBatch {
  std::vector<Fill> fills;  // one per identity, by (time, tid)
  std::optional<Error> twap_error;
  bool user_fills_full = false;
  bool twap_fills_full = false;
  bool user_fills_ok = true;
  bool twap_fills_ok = true;
};
UserFillWindowBatch merge_user_fill_sources(std::vector<Fill> user_fills, std::vector<Fill> twap_fills);

struct UserFillsBackfill {
  std::map<std::uint64_t, Fill> fills;  // fill identity -> fill
  std::uint64_t end_ms = 0;
  std::uint64_t covered_from_ms = 0;
  std::uint64_t lower_ms = 0;
  std::uint64_t window_ms = kInitialWindowMs;
  std::uint64_t requests = 0;

  // The cached fills of [lower_ms, now_ms) with the progress the cache's coverage gives
  // (blocking: run it on the cache thread).
  static UserFillsBackfill from_cache(std::string_view address, std::uint64_t lower_ms, std::uint64_t now_ms);

  bool incomplete() const { return covered_from_ms > lower_ms; }
  std::uint64_t loaded_days() const;
  // Recomputes covered_from_ms from the fill cache's coverage (blocking).
  void refresh_progress(std::string_view address);
  // Copies of the gathered fills by time; equal times keep identity order.
  std::vector<Fill> sorted_fills() const;
  // The same order without copies (valid while `fills` is unchanged).
  std::vector<const Fill*> sorted_refs() const;
};
std::vector<std::string> fill_backfill_warnings(const UserFillsBackfill& backfill);
// The wallet's cached fills of [from_ms, to_ms) by identity; empty (and logged) on failure.
std::map<std::uint64_t, Fill> load_cached_fill_map(std::string_view address, std::uint64_t from_ms,
                                                   std::uint64_t to_ms);

// ---- the entry ---------------------------------------------------------------------------

using SnapshotResult = std::variant<SmartMoneySnapshot, std::string>;  // or an error text
struct SnapshotMessage {
  std::string address;  // exactly as the caller passed it
  SnapshotResult result;
};

// The key of the memory cache and the in-flight table: the address with A-Z lower-cased (not
// trimmed), then "|personal" or "|analysis:" and the run id.
std::string snapshot_cache_key(std::string_view address, const SnapshotPolicy& policy);

// Returns at once; the policy step, the cache copy or preview and the join or start of the
// shared fetch run in order on the cache worker thread, never on the caller's.
channel::Receiver<SnapshotMessage> fetch_snapshot_with_cache(Network network, std::string address, std::string note,
                                                             SnapshotPolicy policy, bool force_refresh);

// Sends to every waiting caller; false once nobody listens or after a final publication.
bool publish_snapshot(const std::string& key, const std::string& address, SnapshotResult result, bool final,
                      const StopFlag& cancelled);
void cache_snapshot(const std::string& key, const SmartMoneySnapshot& snapshot, const StopFlag& cancelled);
// Forgets every cached snapshot and cancels every running fetch of one wallet.
void invalidate_snapshot_state(std::string_view address);

// Personal wallets: nothing (fetch normally; the search configuration is not read). Pinned
// wallets: the snapshot of the pinned analysis run (policy.hpp), or the text to show instead.
std::optional<std::variant<SmartMoneySnapshot, std::string>> load_snapshot_for_policy(std::string_view address,
                                                                                      std::string_view note,
                                                                                      const SnapshotPolicy& policy);

// Where the fetch engine runs its blocking cache calls: one named worker thread, in order.
worker::Worker& cache_worker();
void run_on_cache_thread(std::function<void()> job);

// Test hook: how many shared fetches have been started in this process.
std::uint64_t fetches_started();

}  // namespace quillmarch::smart_money

namespace quillmarch::smart_money::data {

// Adds the wallet's cached fill identities of the last 365 days to `cached_fill_ids`; a
// snapshot without analysis whose fills lack some cached fill takes the cached fills in; the
// history state follows the newest missing window. Failures are logged only (blocking).
void hydrate_history_cache_from_sqlite(SmartMoneySnapshot& snapshot, std::uint64_t now_ms);

}  // namespace quillmarch::smart_money::data
