// Fill bookkeeping of a snapshot from the local fill cache.
#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace quillmarch::smart_money::data {

// Brings a snapshot's fill ids, count and history state in line with what the local fill cache
// holds for the last year. If the fills cannot be read, the snapshot keeps what it has and is
// marked as loading. Snapshots built from an analysis run get the ids and the state, but their own
// fills are left as they are.
void hydrate_history_cache_from_sqlite(SmartMoneySnapshot& s, std::uint64_t now_ms) {
  const std::uint64_t from = now_ms > kYearMs ? now_ms - kYearMs : 0;
  const std::uint64_t to = now_ms == UINT64_MAX ? now_ms : now_ms + 1;  // the range includes now
  auto fills = cache::load_fills(s.address, from, to);
  if (!fills) {
    smart_log("sqlite cache hydrate failed address=" + short_address(s.address) + ": " + fills.error());
    if (!s.analysis) s.cached_fill_ids.insert(s.fill_ids.begin(), s.fill_ids.end());
    s.raw_fill_count = s.cached_fill_ids.size();
    s.history_state = kHistoryLoading;
    s.loading_more = true;
    return;
  }
  auto gap = cache::latest_missing_window(s.address, from, to, kInitialWindowMs);
  std::vector<std::uint64_t> ids;
  ids.reserve(fills->size());
  for (const auto& f : *fills) ids.push_back(fill_identity(f));
  s.cached_fill_ids.insert(ids.begin(), ids.end());
  if (!s.analysis && !fills->empty()) {
    // One cached fill the snapshot lacks is enough: cached ids 1 and 2 against a snapshot holding
    // 1 trigger the merge.
    const bool lacking =
        s.fill_ids.empty() || s.fills.empty() || std::any_of(ids.begin(), ids.end(), [&](std::uint64_t id) {
          return !s.fill_ids.contains(id) || !s.fills.contains(id);
        });
    if (lacking) {
      auto cached = snapshot_from_cached_fills(s.address, s.note, *fills, false);
      LiveStateChanges changes;
      changes.fills = true;
      merge_live_state_changes(cached, s, changes);
    }
    s.cached_fill_ids.insert(s.fill_ids.begin(), s.fill_ids.end());
  }
  // Starts as true so that a failed coverage lookup reads as loading, not as complete.
  bool missing = true;
  if (!gap)
    smart_log("sqlite cache coverage hydrate failed address=" + short_address(s.address) + ": " + gap.error());
  else
    missing = gap->has_value();
  s.raw_fill_count = s.cached_fill_ids.size();
  s.history_state = missing ? kHistoryLoading : kHistoryComplete;
  s.loading_more = missing;
}

}  // namespace quillmarch::smart_money::data
