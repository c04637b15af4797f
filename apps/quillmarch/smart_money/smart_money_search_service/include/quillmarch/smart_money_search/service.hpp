#pragma once
// The search service's plain parts: starting a tracked wallet's fill cursor, choosing the
// tracked wallets after a discovery run, and the texts announcing new wallets. The service
// itself (coroutines) is in service_asio.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hl_common/error.hpp>
#include <quillmarch/smart_money_search/config.hpp>
#include <quillmarch/smart_money_search/discovery.hpp>
#include <quillmarch/smart_money_search/error.hpp>
#include <quillmarch/smart_money_search/state.hpp>

namespace quillmarch::smart_money_search {

namespace service {

inline constexpr std::string_view kTarget = "quillmarch::smart_money_search::service";

using model::AddressCursor;
using model::Fill;
using model::PersistentState;
using model::RankedAddress;

// An initialized cursor from a wallet's fills: the later of `floor_ms` and the latest fill
// time, and the newest 4000 trade ids and tid-0 identities, oldest first.
AddressCursor initialized_cursor(std::span<const Fill> fills, std::uint64_t floor_ms);
// The same cursor from what a discovery run kept of the fills.
AddressCursor initialized_cursor(const discovery::CursorSeed& seed, std::uint64_t floor_ms);

// After the archive took a poll's fills: on success the wallet's next cursor is stored under
// `address` and the fills the cursor had not seen are returned, oldest first (none for a
// fresh cursor, whose fills are the baseline); on failure nothing is stored.
[[nodiscard]] Result<std::vector<Fill>> commit_cursor_after_archive(
    const Result<void>& archived, std::map<std::string, AddressCursor>& cursors, const std::string& address,
    const AddressCursor& cursor, std::span<const Fill> fills, std::uint64_t floor_ms, std::uint64_t overlap_ms);

// The first fetch time of a poll: the cursor's start (its time minus the overlap, or the
// baseline lookback for a fresh cursor), moved back to the archive's resume time minus
// max(overlap, 5000) when that is earlier. Subtractions stop at 0.
std::uint64_t poll_window_start(const AddressCursor& cursor, std::optional<std::uint64_t> resume_ms,
                                std::uint64_t now_ms, std::uint64_t overlap_ms, std::uint64_t baseline_lookback_secs);

// After a successful discovery run: the new tracked list (qualified wallets in report order,
// then previously tracked wallets that only failed to refresh), cursors started for new
// entries from their analysed fills, cursors of unwatched wallets dropped, and the search
// time. Returns the newly tracked wallets.
std::vector<RankedAddress> apply_search(PersistentState& state, const discovery::DiscoveryOutcome& outcome,
                                        const config::AppConfig& config);

// The Unix time in milliseconds; 0 before 1970.
std::uint64_t now_ms();

}  // namespace service

namespace notifier {

inline constexpr std::string_view kTarget = "quillmarch::smart_money_search::notifier";

// An address longer than 14 bytes as its first 8 bytes, "..." and its last 6.
std::string short_address(std::string_view address);
// The first line with `count`, then one line for each of the first 10 wallets.
std::string discovery_message(const std::vector<model::RankedAddress>& wallets, std::size_t count);

// The text cut to at most `limit` characters: longer texts keep their first (limit - 12)
// characters followed by "\n...(已截断)".
std::string truncate_message(std::string_view text, std::size_t limit);
// "smart_money_search Telegram 测试\n时间: ..." at `unix_ms` in UTC.
std::string test_message(std::uint64_t unix_ms);
std::string test_message();
// A short description of a failed request that never repeats the error's own text: that text
// can hold the endpoint, and with it the bot token.
std::string safe_error_kind(const hl_common::error::HttpError& error);
// The standard reason phrase of an HTTP status ("Bad Gateway"); empty when unknown.
std::string status_text(unsigned status);

}  // namespace notifier
}  // namespace quillmarch::smart_money_search
