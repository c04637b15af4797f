#pragma once
// The task behind one live session: it keeps the wallet's WebSocket bundle connected
// (reconnecting 3 s after every loss), turns its messages into live updates, reloads the order
// baseline after every connection, looks up the final state of open orders that vanish, and
// hands everything to the registry until no subscriber is left.
//
// The coroutines themselves stay in the source file; this header only starts them.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <hl_common/network.hpp>
#include <hl_common/types/order.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::live {

inline constexpr std::chrono::milliseconds kSessionTick{10'000};
inline constexpr std::chrono::milliseconds kReconnectWait{3'000};
// Waits before the first, second and third order-status request of a vanished order.
inline constexpr std::array<std::chrono::milliseconds, 3> kOrderStatusWaits{
    std::chrono::milliseconds{0}, std::chrono::milliseconds{150}, std::chrono::milliseconds{400}};
inline constexpr std::size_t kHistoricalOrdersCeiling = 2000;

// Pauses of the session tasks. The 10 s tick reads feed_runtime's steady clock; the 3 s
// reconnect and the order-status waits go through `pause` when it is set: it gets the pause
// asked for and returns how long to really wait (tests record the pause and move their clock).
// Whatever the wait, a task looks at its channel at least every 250 ms.
struct LiveTiming {
  std::function<std::chrono::milliseconds(std::chrono::milliseconds)> pause;
};
LiveTiming live_timing();
void set_live_timing(LiveTiming timing);  // for this process; meant for tests
void reset_live_timing();

// ---- order tracking -------------------------------------------------------------------

// An open order of the baseline as an activity row: the coin qualified with its venue; side,
// limit price, size, id and placement time kept; trigger and child details dropped.
hl_common::types::OpenOrder activity_open_order(const hl_common::types::FrontendOpenOrder& order,
                                                std::string_view venue);
// Ids of the orders whose venue prefix (text before the first ":" of the coin, else empty)
// equals `venue` exactly.
std::set<std::uint64_t> initial_open_order_ids(const std::vector<data::SmartOpenOrder>& orders, std::string_view venue);
// Ids of `previous` missing from `current`, ascending; none without a previous set.
std::vector<std::uint64_t> removed_open_order_ids(const std::optional<std::set<std::uint64_t>>& previous,
                                                  const std::set<std::uint64_t>& current);

// ---- the tasks -------------------------------------------------------------------------

// Starts the session task of a new session on the shared runtime, detached. The task holds
// the registry until it ends.
void start_session(std::shared_ptr<LiveSessions> registry, SessionStart start, hl_common::Network network);
// A registry starter that gives every new session its task on `network`.
LiveSessions::Starter session_starter(std::weak_ptr<LiveSessions> registry, hl_common::Network network);

// Tasks of live sessions still running in this process: session, bundle, order baseline and
// order resolution tasks, each until everything it holds is released. Once a session has
// ended, its baseline and resolution tasks end promptly too (they stop waiting for request
// weight), so this falls to zero soon after the last session (for tests and diagnostics).
std::size_t running_session_tasks();

}  // namespace quillmarch::smart_money::live
