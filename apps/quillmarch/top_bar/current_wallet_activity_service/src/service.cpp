/*
 * Keeps a bounded, newest-first activity history with an unread count and an optional mute, and
 * tells observers when these change. Batches enter through `record`, which settles the mute first,
 * then counts, stores and trims. The bell's actions change the same fields and end in `notify`, so
 * observers run after the new state is in place. No lock guards any of it.
 */
#include <limits>
#include <vector>

#include <quillmarch/current_wallet_activity_service.hpp>

namespace quillmarch::smart_money::signal_engine {

const char* kind_name(std::uint8_t kind) {
  switch (kind) {
    case 0: return "fill";
    case 1: return "round";
    case 2: return "order-opened";
    default: return "order-cancelled";
  }
}

std::string ObservedActivity::stable_event_key(const ObservedActivity& a) {
  std::string key;
  // Only ASCII letters of the address are lowered, so two spellings of one address share a key;
  // the coin keeps its case.
  for (char c : a.wallet_address) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  key += '|';
  key += a.coin;
  key += '|';
  key += std::to_string(a.oid);
  key += '|';
  key += std::to_string(a.event_time_ms);
  key += '|';
  key += kind_name(a.kind);
  key += '|';
  key += a.twap ? "true" : "false";
  key += '|';
  if (a.ids.empty()) {
    key += "order";
  } else {
    for (std::size_t i = 0; i < a.ids.size(); ++i) {
      if (i) key += ',';
      key += std::to_string(a.ids[i]);
    }
  }
  return key;
}

}  // namespace quillmarch::smart_money::signal_engine

namespace quillmarch::smart_money::current_wallet_activity_service {

std::shared_ptr<CurrentWalletActivityService> CurrentWalletActivityService::install() {
  static const auto service = std::make_shared<CurrentWalletActivityService>();
  return service;
}

std::uint64_t CurrentWalletActivityService::observe(Observer observer) {
  const auto id = next_id_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void CurrentWalletActivityService::unobserve(std::uint64_t id) { observers_.erase(id); }

void CurrentWalletActivityService::notify() {
  // Observers removed by an earlier one during this round are not called (their owner may be
  // gone); each is called through a copy, so it may remove itself while it runs.
  std::vector<std::uint64_t> ids;
  // Ids are gathered before any call, so an observer added during the round first runs in the next
  // one.
  ids.reserve(observers_.size());
  for (const auto& [id, observer] : observers_) ids.push_back(id);
  for (const auto id : ids) {
    const auto it = observers_.find(id);
    if (it == observers_.end()) continue;
    const Observer call = it->second;
    call();
  }
}

void CurrentWalletActivityService::record(std::vector<signal_engine::ObservedActivity> batch, std::uint64_t now_ms) {
  // The mute ends at its exact time: with `muted_until` 5000, a batch at 4999 is muted and one at
  // 5000 counts.
  bool muted = muted_until && now_ms < *muted_until;
  if (!muted) muted_until.reset();
  for (auto& a : batch) {
    if (!muted && a.kind <= 1 && unread != std::numeric_limits<std::uint64_t>::max()) ++unread;
    // Each entry goes in front of the last, so a batch must come oldest first to keep `history`
    // newest first.
    history.push_front(std::move(a));
  }
  // Newest kept: walk from the front and drop the 201st and later of each family.
  std::size_t trades = 0;
  std::size_t orders = 0;
  std::deque<signal_engine::ObservedActivity> kept;
  for (auto& a : history) {
    auto& count = a.kind <= 1 ? trades : orders;
    if (count < kKeepPerFamily) {
      ++count;
      kept.push_back(std::move(a));
    }
  }
  history = std::move(kept);
  notify();
}

void CurrentWalletActivityService::mark_read() {
  if (unread == 0) return;
  unread = 0;
  notify();
}

void CurrentWalletActivityService::mute_for(std::uint64_t duration_ms, std::uint64_t now_ms) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Comparing with `max - now_ms` avoids wrapping: at `max - 10`, a duration of 50 gives `max`.
  muted_until = duration_ms > max - now_ms ? max : now_ms + duration_ms;
  unread = 0;
  notify();
}

void CurrentWalletActivityService::resume() {
  if (!muted_until) return;
  muted_until.reset();
  notify();
}

}  // namespace quillmarch::smart_money::current_wallet_activity_service
