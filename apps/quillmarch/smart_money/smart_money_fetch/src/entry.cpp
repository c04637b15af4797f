// The snapshot entry: the memory cache, the in-flight table of shared fetches, publication
// to every waiting caller, invalidation, and the policy step.
#include <mutex>

#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch_asio.hpp>
#include <quillmarch/smart_money/fill_chart_orders.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <unicode_text/unicode_text.hpp>

#include "tables.hpp"

namespace quillmarch::smart_money {

namespace {

// Answers a request for a wallet's snapshot from the quickest source at hand, and starts or joins
// a network fetch when that is not enough. The caller gets a channel at once; the cache thread
// then sends what is already known and, unless an error or a complete memory copy ended the
// request, files the sender in the in-flight table. The spawned stream reports back through
// cache_snapshot and publish_snapshot under the same key. Each fetch has its own stop flag, which
// also identifies it, so a replaced or invalidated fetch can no longer publish.
struct CachedSnapshot {
  SmartMoneySnapshot snapshot;
  std::uint64_t stored_at = 0;  // steady ms
};

struct InFlightLoad {
  std::vector<channel::Sender<SnapshotMessage>> senders;
  // Serves as stop signal and as identity: two fetches under one key hold different flag objects,
  // and comparing the pointers tells them apart.
  StopFlag cancelled;
};

// Two tables, each with its own lock; no code path holds both at once.
struct Tables {
  std::mutex cache_mu;
  std::map<std::string, CachedSnapshot> cache;
  std::mutex flight_mu;
  std::map<std::string, InFlightLoad> in_flight;
  std::atomic<std::uint64_t> started{0};
};
Tables& tables() {
  static Tables t;
  return t;
}

// The result is a view into the argument, so it must not outlive the string it came from.
std::string_view trim_address(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Finding the key is not enough, since a forced restart files a new fetch under the same key. The
// flag pointer must match as well.
bool owns(const std::string& key, const StopFlag& cancelled) {
  auto& t = tables();
  std::lock_guard lock(t.flight_mu);
  auto it = t.in_flight.find(key);
  return it != t.in_flight.end() && it->second.cancelled == cancelled;
}

}  // namespace

// Case does not matter, but the policy does: "0xAB" gives "0xab|personal", or "0xab|analysis:r1"
// when pinned to run r1. The '|' after the address is what invalidate_snapshot_state looks for.
std::string snapshot_cache_key(std::string_view address, const SnapshotPolicy& policy) {
  std::string key = unicode_text::ascii_lower(address);
  if (const auto* pinned = std::get_if<SnapshotPolicy::PinnedAnalysis>(&policy.value))
    key += "|analysis:" + pinned->run_id;
  else
    key += "|personal";
  return key;
}

// The entry's age is not checked. A picture too old to answer a request can still lend its order
// and TWAP rows to the next fetch.
std::optional<CarriedRows> cached_snapshot_rows(const std::string& key) {
  auto& t = tables();
  std::lock_guard lock(t.cache_mu);
  auto it = t.cache.find(key);
  if (it == t.cache.end()) return std::nullopt;
  return CarriedRows{it->second.snapshot.historical_orders, it->second.snapshot.twap_history};
}

// Returns true while the fetch has a reason to go on: it still owns the key, somebody listens and
// this was not the final picture.
bool publish_snapshot(const std::string& key, const std::string& address, SnapshotResult result, bool final,
                      const StopFlag& cancelled) {
  if (cancelled->load()) return false;
  // Worked out here, off the UI thread, for every listener at once (fill_chart_orders.hpp).
  if (auto* s = std::get_if<SmartMoneySnapshot>(&result)) data::carry_fill_chart_orders(*s);
  auto& t = tables();
  std::lock_guard lock(t.flight_mu);
  auto it = t.in_flight.find(key);
  // The flag test above ran without the lock. The fetch may have been replaced or invalidated
  // while the chart orders were worked out, so ownership is checked again here.
  if (it == t.in_flight.end() || it->second.cancelled != cancelled) return false;
  auto& senders = it->second.senders;
  // Every listener gets its own copy; the last one takes the result itself.
  std::vector<channel::Sender<SnapshotMessage>> kept;
  kept.reserve(senders.size());
  for (std::size_t i = 0; i < senders.size(); ++i) {
    // Moving any earlier would leave the remaining listeners with an emptied result. With three
    // senders, the first two get copies and the third gets the original.
    const bool last = i + 1 == senders.size();
    // A sender whose send returns false is not kept, so the list shrinks to those still listening.
    if (senders[i].send(SnapshotMessage{address, last ? std::move(result) : result}))
      kept.push_back(std::move(senders[i]));
  }
  senders = std::move(kept);
  if (senders.empty() || final) {
    // Once this is set, cache_snapshot under this flag does nothing. A final picture must
    // therefore be cached before it is published.
    cancelled->store(true);
    t.in_flight.erase(it);
    return false;
  }
  return true;
}

void cache_snapshot(const std::string& key, const SmartMoneySnapshot& snapshot, const StopFlag& cancelled) {
  if (cancelled->load() || !owns(key, cancelled)) return;
  auto& t = tables();
  // The entry's previous picture goes before the new copy is made: a year of fills makes both
  // large, and a backfill replaces the entry after every window.
  std::optional<CachedSnapshot> previous;
  {
    std::lock_guard lock(t.cache_mu);
    if (auto it = t.cache.find(key); it != t.cache.end()) {
      // Moved out rather than destroyed here, so that freeing the large picture happens at the
      // reset below, after the lock is released.
      previous = std::move(it->second);
      t.cache.erase(it);
    }
  }
  previous.reset();
  // The copy is made without the lock. Until it is inserted, a reader finds no entry for this key
  // and treats it as a miss.
  CachedSnapshot fresh{snapshot, steady_now_ms()};
  std::lock_guard lock(t.cache_mu);
  t.cache.insert_or_assign(key, std::move(fresh));
}

void invalidate_snapshot_state(std::string_view address) {
  const std::string a = unicode_text::ascii_lower(trim_address(address));
  const auto matches = [&](const std::string& key) {
    // The separator test keeps longer addresses out: "0xab" matches "0xab|personal" but not
    // "0xabc|personal". Personal and pinned entries of one address go together.
    return key == a || (key.size() > a.size() && key.compare(0, a.size(), a) == 0 && key[a.size()] == '|');
  };
  auto& t = tables();
  {
    std::lock_guard lock(t.cache_mu);
    std::erase_if(t.cache, [&](const auto& kv) { return matches(kv.first); });
  }
  std::vector<InFlightLoad> dropped;
  {
    std::lock_guard lock(t.flight_mu);
    for (auto it = t.in_flight.begin(); it != t.in_flight.end();) {
      if (matches(it->first)) {
        it->second.cancelled->store(true);
        dropped.push_back(std::move(it->second));
        it = t.in_flight.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The senders go (and the callers' channels close) outside the lock.
}

std::uint64_t fetches_started() { return tables().started.load(); }

namespace {

// Steps 2 to 6 of the entry, on the cache worker thread.
void enter(Network network, std::string address, std::string note, SnapshotPolicy policy, bool force_refresh,
           channel::Sender<SnapshotMessage> tx) {
  const std::string key = snapshot_cache_key(address, policy);
  const std::string short_addr = data::short_address(address);
  std::optional<SmartMoneySnapshot> seed;
  // No answer means a personal wallet, which goes on to the caches below. An error text ends the
  // request without a fetch. A snapshot is sent at once and then seeds the fetch.
  if (auto answer = load_snapshot_for_policy(address, note, policy)) {
    if (auto* error = std::get_if<std::string>(&*answer)) {
      tx.send(SnapshotMessage{address, *error});
      return;
    }
    seed = std::get<SmartMoneySnapshot>(std::move(*answer));
    data::hydrate_history_cache_from_sqlite(*seed, wall_now_ms());
    data::carry_fill_chart_orders(*seed);
    tx.send(SnapshotMessage{address, *seed});
  }

  bool hit = false;
  if (!force_refresh && !seed) {
    std::optional<CachedSnapshot> entry;
    {
      auto& t = tables();
      std::lock_guard lock(t.cache_mu);
      if (auto it = t.cache.find(key); it != t.cache.end()) entry = it->second;
    }
    const std::uint64_t now = steady_now_ms();
    // The first comparison protects the unsigned subtraction, which would wrap to a huge age if
    // stored_at were later than now. An age of exactly kSnapshotCacheMs still counts as fresh.
    if (entry && now >= entry->stored_at && now - entry->stored_at <= kSnapshotCacheMs) {
      hit = true;
      data::smart_log("snapshot cache hit address=" + short_addr);
      auto copy = std::move(entry->snapshot);
      const std::string trimmed(trim_address(address));
      // The key ignores the note and the letter case, so the stored picture may carry those of an
      // earlier request. The present caller's values replace them.
      copy.address = trimmed;
      copy.account.address = trimmed;
      copy.note = note;
      copy.account.note = note;
      // Whether the stored picture was complete is decided before hydration: the cache cannot
      // cover the seconds since that fetch, so a hydrated copy would always read as loading and
      // a complete snapshot would never be answered from memory. It keeps its state.
      const bool complete = copy.history_state == data::kHistoryComplete &&
                            std::none_of(copy.warnings.begin(), copy.warnings.end(), [](const std::string& w) {
                              return w.starts_with("clearinghouseState failed address=");
                            });
      data::hydrate_history_cache_from_sqlite(copy, wall_now_ms());
      if (complete) {
        copy.history_state = data::kHistoryComplete;
        copy.loading_more = false;
      }
      data::carry_fill_chart_orders(copy);
      tx.send(SnapshotMessage{address, std::move(copy)});
      // An incomplete picture is shown but does not settle the request. The code goes on to the
      // fetch, and `hit` keeps the preview below from being sent after it.
      if (complete) return;
    }
  }

  if (!force_refresh && !seed && !hit) {
    const std::uint64_t now = wall_now_ms();
    const std::uint64_t from = now > kYearMs ? now - kYearMs : 0;
    auto fills = cache::load_fills(address, from, now);
    if (!fills) {
      data::smart_log("sqlite cache preload failed address=" + short_addr + ": " + fills.error());
    } else if (!fills->empty()) {
      auto gap = cache::latest_missing_window(address, from, now, kInitialWindowMs);
      // A failed lookup counts as a gap: an error or a found window gives true, and a successful
      // lookup without a window gives false.
      const bool loading_more = !gap || gap->has_value();
      auto preview = data::snapshot_from_cached_fills(address, note, *fills, loading_more);
      std::size_t orders = 0;
      for (const auto& [coin, list] : preview.orders_by_coin) orders += list.size();
      data::smart_log("sqlite snapshot cache hit address=" + short_addr + " orders=" + std::to_string(orders) +
                      " loading_more=" + (loading_more ? "true" : "false"));
      data::carry_fill_chart_orders(preview);
      tx.send(SnapshotMessage{address, std::move(preview)});
    }
  }

  StopFlag cancelled;
  std::vector<InFlightLoad> replaced;
  {
    auto& t = tables();
    std::lock_guard lock(t.flight_mu);
    auto it = t.in_flight.find(key);
    // The new waiter receives what the running fetch publishes from now on; no second fetch
    // starts.
    if (!force_refresh && it != t.in_flight.end()) {
      data::smart_log("snapshot join in-flight address=" + short_addr);
      it->second.senders.push_back(std::move(tx));
      return;
    }
    InFlightLoad load;
    load.senders.push_back(std::move(tx));
    load.cancelled = std::make_shared<std::atomic<bool>>(false);
    if (it != t.in_flight.end()) {
      // A forced restart: the old fetch stops publishing and its waiters move to the new one.
      it->second.cancelled->store(true);
      for (auto& s : it->second.senders) load.senders.push_back(std::move(s));
      // emplace does not overwrite an existing key, so without this erase the new load would not
      // be filed and its fetch could not publish.
      t.in_flight.erase(it);
    }
    // Taken before the load is moved into the table, because the move leaves load.cancelled null.
    cancelled = load.cancelled;
    t.in_flight.emplace(key, std::move(load));
  }
  ++tables().started;
  feed_runtime::spawn([seed = std::move(seed), address, note, key, cancelled, network]() {
    return fetch_snapshot_stream_inner(seed, address, note, key, cancelled, network);
  });
}

}  // namespace

// Returns before any lookup is done. The lambda is mutable so that it can move its captures on
// into enter.
channel::Receiver<SnapshotMessage> fetch_snapshot_with_cache(Network network, std::string address, std::string note,
                                                             SnapshotPolicy policy, bool force_refresh) {
  auto [tx, rx] = channel::unbounded<SnapshotMessage>();
  run_on_cache_thread([network, address = std::move(address), note = std::move(note), policy = std::move(policy),
                       force_refresh, tx = std::move(tx)]() mutable {
    enter(network, std::move(address), std::move(note), std::move(policy), force_refresh, std::move(tx));
  });
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(rx);
}

}  // namespace quillmarch::smart_money
