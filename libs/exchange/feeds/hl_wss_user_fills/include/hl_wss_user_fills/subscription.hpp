#pragma once
// Subscribe messages of the "userFills" channel and the typed subscription that reads them.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hl_common/ws_subscription.hpp>
#include <hl_wss_user_fills/user_fills.hpp>

namespace hl_wss_user_fills {

// The exchange refuses more distinct fill users than this per IP, across all connections.
inline constexpr std::size_t kMaxUniqueUsers = 10;

// {"method":"subscribe","subscription":{"type":"userFills","user":user}} with
// "aggregateByTime" last when the flag is given. No validation.
json_io::JsonValue user_fills_subscription(std::string_view user, std::optional<bool> aggregate_by_time = std::nullopt);

// One message per distinct user, in order: users are trimmed, compared without regard to the
// case of ASCII letters (the first form is kept), and at most ten distinct users are allowed.
// Errors (Protocol) come before anything is sent.
[[nodiscard]] std::expected<std::vector<json_io::JsonValue>, hl_common::error::Error> user_fills_subscriptions(
    std::span<const std::string> users, std::optional<bool> aggregate_by_time = std::nullopt);

using UserFillsSubscription = hl_common::ws::WsTypedSubscription<UserFills>;

// Opens one connection carrying the fills of every user (checked as above).
[[nodiscard]] std::expected<UserFillsSubscription, hl_common::error::Error> subscribe_user_fills(
    hl_common::Network network, std::span<const std::string> users,
    std::optional<bool> aggregate_by_time = std::nullopt);

}  // namespace hl_wss_user_fills
