#pragma once
// The current-wallet activity service and its activity record. It lives on the UI thread; every
// window's bell reads it and its observers are told of each change. Detection of new activity
// feeds `record`.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/smart_money/signal_engine.hpp>

namespace quillmarch::smart_money::current_wallet_activity_service {

class CurrentWalletActivityService {
 public:
  using Observer = std::function<void()>;

  // The one service of the application, made on the first call and shared by every window's
  // bar afterwards. UI thread only.
  static std::shared_ptr<CurrentWalletActivityService> install();

  std::optional<std::uint64_t> muted_until_ms;
  std::deque<signal_engine::ObservedActivity> recent;  // newest first
  std::uint64_t unread_count = 0;

  // Observers are called after every change; the id removes one again.
  std::uint64_t observe(Observer observer);
  void unobserve(std::uint64_t id);
  void notify();

  // Records a batch at `now_ms` (muted while before `muted_until_ms`, else the mute is cleared);
  // raises `unread_count` for fills and rounds while not muted; keeps 200 of each family.
  void record(std::vector<signal_engine::ObservedActivity> batch, std::uint64_t now_ms);

  // The bell's actions.
  void mark_read();                                                // unread_count to 0, notify when it changed
  void mute_for(std::uint64_t duration_ms, std::uint64_t now_ms);  // saturating; unread to 0
  void resume();                                                   // notify only when a mute was set

  static constexpr std::size_t kKeepPerFamily = 200;

 private:
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t next_id_ = 1;
};

}  // namespace quillmarch::smart_money::current_wallet_activity_service
