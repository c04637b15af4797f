#pragma once
// The discovery run as a coroutine. Includes Asio: include from .cpp files only. It runs on
// the caller's executor; its archive calls block that executor's thread, so it never runs on
// the shared network runtime's threads.
#include <filesystem>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <channel/channel.hpp>
#include <quillmarch/smart_money_search/discovery.hpp>
#include <quillmarch/smart_money_search/search_net_asio.hpp>

namespace quillmarch::smart_money_search::discovery {

// Ranks the leaderboard's candidates from fresh and stored analyses. With a progress channel
// the run sends its events there, and dropping the receiver cancels it; without one it sends
// nothing and runs to its end. `wall_ms` reads the wall clock (now_ms when empty).
boost::asio::awaitable<Result<DiscoveryOutcome>> run_discovery(
    const config::AppConfig& config, leaderboard::LeaderboardClient& leaderboard,
    hyperliquid::HyperliquidClient& history, std::filesystem::path archive_path,
    std::optional<channel::Sender<DiscoveryProgress>> progress, std::function<std::uint64_t()> wall_ms = {});

}  // namespace quillmarch::smart_money_search::discovery
