#include <limits>
#include <vector>

#include <quillmarch/smart_money/current_wallet_activity_service.hpp>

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
  bool muted = muted_until_ms && now_ms < *muted_until_ms;
  if (!muted) muted_until_ms.reset();
  for (auto& a : batch) {
    if (!muted && signal_engine::is_trade(a.kind) && unread_count != std::numeric_limits<std::uint64_t>::max())
      ++unread_count;
    recent.push_front(std::move(a));
  }
  // Newest kept: walk from the front and drop the 201st and later of each family.
  std::size_t trades = 0;
  std::size_t orders = 0;
  std::deque<signal_engine::ObservedActivity> kept;
  for (auto& a : recent) {
    auto& count = signal_engine::is_trade(a.kind) ? trades : orders;
    if (count < kKeepPerFamily) {
      ++count;
      kept.push_back(std::move(a));
    }
  }
  recent = std::move(kept);
  notify();
}

void CurrentWalletActivityService::mark_read() {
  if (unread_count == 0) return;
  unread_count = 0;
  notify();
}

void CurrentWalletActivityService::mute_for(std::uint64_t duration_ms, std::uint64_t now_ms) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  muted_until_ms = duration_ms > max - now_ms ? max : now_ms + duration_ms;
  unread_count = 0;
  notify();
}

void CurrentWalletActivityService::resume() {
  if (!muted_until_ms) return;
  muted_until_ms.reset();
  notify();
}

}  // namespace quillmarch::smart_money::current_wallet_activity_service
