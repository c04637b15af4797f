#pragma once
// The trading account's view: a live stream of its clearinghouse state on every perpetual venue,
// position rows read from those states, the watched account address and the address helpers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_common/types/clearinghouse.hpp>
#include <hl_common/types/order.hpp>

namespace boost::json {
class value;
}

namespace quillmarch::account_data {

// The clearinghouse state of one perpetual venue, positions kept as received.
using DexState = hl_common::types::ClearinghouseState;

struct PositionRow {
  std::string coin;  // as received, a builder venue's prefix included
  std::string dex;   // the part before the first ":", "vorn" for the main venue
  std::string size;  // "szi" trimmed, leading "-" removed
  bool is_long = false;
  std::optional<std::string> entry_px;
  std::string position_value;  // "0" when absent
  std::string unrealized_pnl;  // "0" when absent
  double upnl = 0;
  double roe_pct = 0;
  std::uint32_t leverage = 1;
  bool is_isolated = false;
  std::optional<std::string> liquidation_px;
  std::string margin_used;  // "0" when absent
};

// One row per "assetPositions" entry with a "position", a text "coin" and a "szi" that
// parses to a number other than 0; input order, nothing merged.
std::vector<PositionRow> map_positions(std::span<const DexState> states);

// One venue of the exchange's list: a [venue name, state] pair or the state alone. Error:
// "dex {index} state parse failed: {reader message}".
[[nodiscard]] std::expected<DexState, std::string> parse_one_state(std::size_t index, const boost::json::value& value);

// What the account stream delivers: every venue's state in the exchange's order, or an error.
struct AccountUpdate {
  std::string address;
  std::expected<std::vector<DexState>, std::string> states;
};

// Updates a stalled receiver holds at most; each is a whole account, so older ones are dropped.
inline constexpr std::size_t kPendingAccountUpdates = 16;

// Streams the account's clearinghouse states from a task on the shared runtime until the
// receiver is dropped. Failures arrive as error updates; a failed subscription or a closed
// stream ("WebSocket closed") is followed by a new subscription after the reconnect delay.
channel::Receiver<AccountUpdate> stream_account(hl_common::Network network, std::string address);

// What the open-orders stream delivers: the account's whole list of resting orders, or an error.
struct OpenOrdersUpdate {
  std::string address;
  std::expected<std::vector<hl_common::types::OpenOrder>, std::string> orders;
};

// Streams the account's resting orders ("openOrders") from a task on the shared runtime until
// the receiver is dropped, reconnecting as stream_account does. Each item is a whole list, so
// a stalled receiver keeps only the newest.
channel::Receiver<OpenOrdersUpdate> stream_open_orders(hl_common::Network network, std::string address);

// Exactly "0x" (lower-case x) and 40 hexadecimal digits of either case.
bool valid_address(std::string_view text);
// A valid address as its first 6 characters, "…" and its last 4; any other text unchanged.
std::string short_address(std::string_view text);

namespace account_address {
// The watched account: the settings' watch address when valid, read once on first use.
const std::optional<std::string>& address();
}  // namespace account_address

}  // namespace quillmarch::account_data
