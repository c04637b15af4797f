#pragma once
// Live wallet updates and the registry of shared live sessions.
//
// A session is keyed by the wallet address (lower-cased) and its sorted venue set; every panel
// showing that wallet subscribes to the same session and receives the same ordered stream.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/types/fill.hpp>
#include <hl_common/types/funding.hpp>
#include <hl_common/types/order.hpp>
#include <hl_twap_history/twap_history.hpp>
#include <hl_user_twap_slice_fills/twap_slice_fills.hpp>
#include <hl_wss_order_updates/order_updates.hpp>
#include <json_io/value.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::live {

enum class ActivityStream : std::uint8_t { Fills = 0, TwapSliceFills = 1, TwapHistory = 2, Orders = 3 };

namespace update {
using hl_common::types::Fill;
using hl_twap_history::TwapHistoryRow;
using hl_user_twap_slice_fills::TwapSliceFill;

struct Fills {
  std::vector<Fill> fills;
};
struct TwapSliceFills {
  std::vector<TwapSliceFill> fills;
};
struct OrderUpdates {
  std::vector<hl_wss_order_updates::OrderUpdate> updates;
};
struct FillActivity {
  bool is_snapshot = false;
  std::vector<Fill> fills;
};
struct TwapSliceActivity {
  bool is_snapshot = false;
  std::vector<TwapSliceFill> fills;
};
struct TwapHistoryActivity {
  bool is_snapshot = false;
  std::vector<TwapHistoryRow> rows;
};
struct OrderBaseline {
  std::vector<hl_common::types::OpenOrder> open_orders;
  std::vector<hl_common::types::HistoricalOrder> historical_orders;
};
struct StreamConnected {
  ActivityStream stream;
  std::uint64_t at_ms = 0;
};
struct StreamDisconnected {
  ActivityStream stream;
  std::uint64_t at_ms = 0;
};
struct TwapHistory {
  std::vector<TwapHistoryRow> rows;
};
struct TwapStates {
  std::string venue;
  std::vector<std::pair<std::uint64_t, json_io::JsonValue>> states;
};
struct AccountStates {
  std::vector<json_io::JsonValue> states;
};
struct OpenOrders {
  std::string venue;
  std::vector<hl_common::types::OpenOrder> orders;
};
struct HistoricalOrders {
  std::vector<hl_common::types::HistoricalOrder> orders;
};
struct Fundings {
  std::vector<hl_common::types::FundingUpdate> fundings;
};
struct LedgerUpdates {
  std::vector<hl_common::types::NonFundingLedgerUpdate> updates;
};
struct AssetContexts {
  std::vector<json_io::JsonValue> contexts;
};
}  // namespace update

// One incremental update for one wallet; the alternative order is the tag order.
using LiveUpdate = std::variant<update::Fills, update::TwapSliceFills, update::OrderUpdates, update::FillActivity,
                                update::TwapSliceActivity, update::TwapHistoryActivity, update::OrderBaseline,
                                update::StreamConnected, update::StreamDisconnected, update::TwapHistory,
                                update::TwapStates, update::AccountStates, update::OpenOrders, update::HistoricalOrders,
                                update::Fundings, update::LedgerUpdates, update::AssetContexts>;

// Subscribers share one immutable copy of each published update: a publish to many panels
// costs one allocation, not a deep copy of the payload per panel.
using SharedUpdate = std::shared_ptr<const LiveUpdate>;
using UpdateSender = channel::Sender<SharedUpdate>;
using UpdateReceiver = channel::Receiver<SharedUpdate>;

// Address with A-Z lower-cased, "|", the venues sorted, de-duplicated and joined with ",".
std::string session_key(std::string_view address, std::vector<std::string> dexes);

// The venue before the first ":" of a coin, trimmed and lower-cased; none when absent or blank.
std::optional<std::string> non_default_dex_for_coin(std::string_view coin);
// The coin unchanged when the venue is empty or the coin is already qualified, else "venue:coin".
std::string coin_with_dex(std::string_view coin, std::string_view dex);
// The venues a snapshot touches, sorted and de-duplicated.
std::vector<std::string> wallet_dexes(const data::SmartMoneySnapshot& snapshot);

// {"method":"subscribe","subscription":{"type":…,"user":…,"dex":…}} with absent parts left out.
json_io::JsonValue subscription_message(std::string_view type, std::optional<std::string_view> user,
                                        std::optional<std::string_view> dex);
// The ten wallet subscriptions, then "twapStates" and "openOrders" for every non-blank venue.
std::vector<json_io::JsonValue> wallet_bundle_subscriptions(std::string_view user,
                                                            const std::vector<std::string>& dexes);

// Sends the four stream states (Fills, TwapSliceFills, TwapHistory, Orders); false at the
// first failed send.
bool send_activity_stream_state(const UpdateSender& tx, bool connected, std::uint64_t at_ms);

// What a new session is started with: the address as given, the sorted venues, the caller's
// open orders, the key and the session id.
struct SessionStart {
  std::string address;
  std::vector<std::string> dexes;
  std::vector<data::SmartOpenOrder> open_orders;
  std::string key;
  std::uint64_t session_id = 0;
};

// The registry of live sessions. The process uses one (`live_sessions()`); tests build their
// own with a starter that records or drives the session task.
class LiveSessions {
 public:
  using Starter = std::function<void(SessionStart)>;
  using Clock = std::function<std::uint64_t()>;  // ms since the epoch

  explicit LiveSessions(Starter starter, Clock clock = {});

  UpdateReceiver subscribe(std::string_view address, const std::vector<std::string>& dexes,
                           std::vector<data::SmartOpenOrder> open_orders);
  bool publish(const std::string& key, std::uint64_t session_id, LiveUpdate update);
  // The same for an update already shared (the session task's own channel carries these).
  bool publish(const std::string& key, std::uint64_t session_id, SharedUpdate update);
  bool has_subscribers(const std::string& key, std::uint64_t session_id);
  void remove_session(const std::string& key, std::uint64_t session_id);

  // Number of sessions held (for tests and diagnostics).
  std::size_t session_count() const;

 private:
  struct Session {
    std::vector<UpdateSender> subscribers;
    std::optional<std::vector<json_io::JsonValue>> latest_account_states;
    std::uint64_t session_id = 0;
  };
  Starter starter_;
  Clock clock_;
  mutable std::mutex m_;
  std::unordered_map<std::string, Session> sessions_;
  std::atomic<std::uint64_t> next_id_{1};
};

// The process-wide registry. A new session gets its task on the main network (session.hpp)
// unless another starter was installed before the first subscribe.
LiveSessions& live_sessions();
void set_live_session_starter(LiveSessions::Starter starter);

}  // namespace quillmarch::smart_money::live
