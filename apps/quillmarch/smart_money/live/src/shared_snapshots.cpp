#include <quillmarch/smart_money/live/shared_snapshots.hpp>

#include <array>
#include <map>
#include <mutex>
#include <string>

#include <quillmarch/smart_money/live/apply.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::live {

namespace {

using data::SmartMoneySnapshot;

// Enough for the updates of several bursts: the panels fold one delivered update within the
// same turn of the loop.
constexpr std::size_t kFolds = 16;

struct Fold {
  std::weak_ptr<SmartMoneySnapshot> input;
  std::weak_ptr<const LiveUpdate> update;
  std::weak_ptr<SmartMoneySnapshot> output;
  std::pair<bool, std::uint8_t> result{false, kCategoryNothing};
};

struct Store {
  std::mutex mutex;
  std::array<Fold, kFolds> folds{};
  std::size_t next = 0;
  // The address in lower case -> the newest snapshot of it a panel installed or folded.
  std::map<std::string, std::weak_ptr<SmartMoneySnapshot>, std::less<>> latest;
};

Store& store() {
  static Store s;
  return s;
}

bool same_twap_rows(const std::vector<hl_twap_history::TwapHistoryRow>& a,
                    const std::vector<hl_twap_history::TwapHistoryRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].time != b[i].time || a[i].twapId != b[i].twapId || !(a[i].state == b[i].state) ||
        a[i].status.status != b[i].status.status || !(a[i].status.extra == b[i].status.extra))
      return false;
  return true;
}

bool same_chart_orders(const decltype(SmartMoneySnapshot::fill_chart_orders)& a,
                       const decltype(SmartMoneySnapshot::fill_chart_orders)& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first) return false;
    if (i->second == j->second) continue;
    if (!i->second || !j->second || *i->second != *j->second) return false;
  }
  return true;
}

}  // namespace

// A field added to the snapshot must be compared here too, or two panels could share a
// snapshot that differs in it: the record's size on this toolchain stands for its field list.
// `account_fold` is left out: it is worked out from `orders_by_coin`, which is compared;
// `round_fold` too: it is worked out from `rounds`, which is compared, and is taken only for the
// very list it was made for; so is `round_facts`: facts of the chunks of `rounds`, read only for
// the very chunks they were worked out from.
static_assert(sizeof(SmartMoneySnapshot) == 1904,
              "SmartMoneySnapshot changed: compare every field in same_snapshot, then set its new size here");

bool same_snapshot(const SmartMoneySnapshot& a, const SmartMoneySnapshot& b) {
  // The cheap and most telling fields first.
  return a.raw_fill_count == b.raw_fill_count && a.history_state == b.history_state &&
         a.loading_more == b.loading_more && a.fills.size() == b.fills.size() && a.address == b.address &&
         a.note == b.note && a.account == b.account && a.fill_ids == b.fill_ids &&
         a.cached_fill_ids == b.cached_fill_ids && a.orders_by_coin == b.orders_by_coin && a.positions == b.positions &&
         a.coin_summaries == b.coin_summaries && a.rounds == b.rounds && a.twap_rounds == b.twap_rounds &&
         same_twap_rows(a.twap_history, b.twap_history) && a.active_twaps == b.active_twaps &&
         a.live_twap_dexes == b.live_twap_dexes && a.pending_twap_slice_fills == b.pending_twap_slice_fills &&
         a.open_orders == b.open_orders && a.historical_orders == b.historical_orders &&
         a.ledger_rows == b.ledger_rows && a.asset_summaries == b.asset_summaries && a.spot_assets == b.spot_assets &&
         a.warnings == b.warnings && a.fill_ids_by_coin == b.fill_ids_by_coin &&
         same_chart_orders(a.fill_chart_orders, b.fill_chart_orders) &&
         a.spot_balance_authority == b.spot_balance_authority && a.perp_dexes == b.perp_dexes &&
         a.market_universes == b.market_universes && a.analysis == b.analysis && a.fills == b.fills;
}

SnapshotPtr adopt_snapshot(SnapshotPtr fresh) {
  if (!fresh) return fresh;
  Store& s = store();
  const std::string key = unicode_text::ascii_lower(fresh->address);
  SnapshotPtr held;
  {
    std::lock_guard lock(s.mutex);
    std::erase_if(s.latest, [](const auto& e) { return e.second.expired(); });
    if (auto it = s.latest.find(key); it != s.latest.end()) held = it->second.lock();
  }
  // Compared outside the lock: only the main thread changes snapshots, and a held one never.
  if (held && held != fresh && same_snapshot(*held, *fresh)) return held;
  std::lock_guard lock(s.mutex);
  s.latest[key] = fresh;
  return fresh;
}

SmartMoneySnapshot& writable_snapshot(SnapshotPtr& snapshot) {
  if (snapshot.use_count() > 1) {
    snapshot = std::make_shared<SmartMoneySnapshot>(*snapshot);
    return *snapshot;
  }
  // Changed in place: no fold that started from it, or gave it, is handed on any more (a
  // panel folding a burst changes its own result of the burst's first update in place).
  Store& s = store();
  std::lock_guard lock(s.mutex);
  for (auto& f : s.folds)
    if (f.input.lock() == snapshot || f.output.lock() == snapshot) f = Fold{};
  return *snapshot;
}

Folded fold_shared(SnapshotPtr& snapshot, const SharedUpdate& update) {
  Store& s = store();
  {
    std::lock_guard lock(s.mutex);
    // Newest first: the other panel has folded this update just now.
    for (std::size_t k = 1; k <= kFolds; ++k) {
      const Fold& f = s.folds[(s.next + kFolds - k) % kFolds];
      if (f.update.lock() != update || f.input.lock() != snapshot) continue;
      if (auto out = f.output.lock()) return {f.result.first, f.result.second, std::exchange(snapshot, std::move(out))};
    }
  }
  const std::weak_ptr<SmartMoneySnapshot> input = snapshot;
  const bool held_elsewhere = snapshot.use_count() > 1;
  const auto result = apply_tracked(writable_snapshot(snapshot), *update);
  // A snapshot changed in place was held by no one else: nobody will fold into it.
  if (!held_elsewhere) return {result.first, result.second, nullptr};
  std::lock_guard lock(s.mutex);
  s.folds[s.next] = Fold{input, update, snapshot, result};
  s.next = (s.next + 1) % kFolds;
  s.latest[unicode_text::ascii_lower(snapshot->address)] = snapshot;
  return {result.first, result.second, nullptr};
}

}  // namespace quillmarch::smart_money::live
