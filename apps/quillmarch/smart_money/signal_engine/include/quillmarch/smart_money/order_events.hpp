#pragma once
// Order and TWAP events of one watched wallet on one market: the conversions of the exchange's
// "orderUpdates", "userTwapHistory" and "userTwapSliceFills" messages into activities, the
// memory that makes each event appear once, and the TWAP slice-fill baseline with its catch-up
// window after a reconnect.
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_twap_history/twap_history.hpp>
#include <hl_wss_order_updates/order_updates.hpp>
#include <hl_wss_user_twap_slice_fills/user_twap_slice_fills.hpp>
#include <json_io/value.hpp>
#include <quillmarch/smart_money/signal_engine.hpp>

namespace quillmarch::smart_money::signal_engine {

inline constexpr std::size_t kEventMemory = 4096;
inline constexpr std::uint64_t kCatchUpBackMs = 300'000;
inline constexpr std::uint64_t kCatchUpAheadMs = 5'000;
inline constexpr std::uint64_t kResumeLeadMs = 5'000;

// "orderUpdates", "userTwapSliceFills", "userTwapHistory" subscriptions of `wallet`.
std::vector<json_io::JsonValue> auxiliary_subscription_messages(std::string_view wallet);

std::optional<ObservedActivity> activity_from_order_update(std::string_view market_id, const WatchWallet& wallet,
                                                           const hl_wss_order_updates::OrderUpdate& update,
                                                           std::uint64_t now_ms);
std::optional<ObservedActivity> activity_from_twap_history(std::string_view market_id, const WatchWallet& wallet,
                                                           const hl_twap_history::TwapHistoryRow& row,
                                                           std::uint64_t now_ms);
// A row time below 10,000,000,000 is in seconds.
std::uint64_t twap_row_time_ms(std::uint64_t time);

// The last 4096 (id, kind) events.
class EventMemory {
 public:
  // True when the pair is new.
  bool remember(std::uint64_t id, ObservedActivityKind kind);
  std::size_t size() const { return order_.size(); }

 private:
  std::set<std::pair<std::uint64_t, ObservedActivityKind>> set_;
  std::deque<std::pair<std::uint64_t, ObservedActivityKind>> order_;
};

struct TwapBaselineState {
  std::optional<std::uint64_t> resume_from_ms;
  std::string wallet;
  bool baseline_ready = false;    // per connection
  bool connected_before = false;  // set at the first baseline, never cleared
};

// The number of fills taken into the engine's pending groups.
std::size_t apply_twap_fill_batch(SignalEngine& engine, const WatchWallet& wallet, TwapBaselineState& state,
                                  const hl_wss_user_twap_slice_fills::UserTwapSliceFills& message,
                                  std::uint64_t now_ms);

}  // namespace quillmarch::smart_money::signal_engine
