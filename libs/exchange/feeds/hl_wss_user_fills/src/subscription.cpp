/*
 * Builds userFills subscribe messages and opens one connection for a set of users. The user list
 * is trimmed, stripped of duplicates and checked against the limit first; only then are messages
 * built and the network used.
 */
#include <hl_wss_user_fills/subscription.hpp>
#include <unicode_text/unicode_text.hpp>

namespace hl_wss_user_fills {

using hl_common::error::Error;

using unicode_text::equal_ascii_nocase;
using unicode_text::trim;

json_io::JsonValue user_fills_subscription(std::string_view user, std::optional<bool> aggregate_by_time) {
  // Tests whether the flag was given, so an explicit false is still written.
  if (aggregate_by_time)
    return hl_common::ws::subscription_message("userFills", {{"user", user}, {"aggregateByTime", *aggregate_by_time}});
  return hl_common::ws::subscription_message("userFills", {{"user", user}});
}

std::expected<std::vector<json_io::JsonValue>, Error> user_fills_subscriptions(std::span<const std::string> users,
                                                                               std::optional<bool> aggregate_by_time) {
  if (users.empty()) return std::unexpected(Error::protocol("userFills subscription user list must not be empty"));
  std::vector<std::string_view> kept;
  for (const auto& raw : users) {
    auto user = trim(raw);
    // Comes before the duplicate and limit checks, so a blank entry fails the call even when ten
    // distinct users precede it.
    if (user.empty()) return std::unexpected(Error::protocol("userFills subscription user must not be empty"));
    bool seen = false;
    // A plain scan is enough, as kept holds at most kMaxUniqueUsers entries here.
    for (auto k : kept) seen = seen || equal_ascii_nocase(k, user);
    if (seen) continue;
    kept.push_back(user);
    // Checked after the push, so the count in the message includes the user that broke the limit:
    // twelve distinct users stop at the eleventh and report 11. Only the users of this call are
    // counted.
    if (kept.size() > kMaxUniqueUsers)
      return std::unexpected(Error::protocol("userFills subscription contains " + std::to_string(kept.size()) +
                                             " unique users; Hyperliquid allows at most " +
                                             std::to_string(kMaxUniqueUsers) +
                                             " unique users per IP across all WebSocket connections"));
  }
  std::vector<json_io::JsonValue> out;
  out.reserve(kept.size());
  for (auto k : kept) out.push_back(user_fills_subscription(k, aggregate_by_time));
  return out;
}

std::expected<UserFillsSubscription, Error> subscribe_user_fills(hl_common::Network network,
                                                                 std::span<const std::string> users,
                                                                 std::optional<bool> aggregate_by_time) {
  auto msgs = user_fills_subscriptions(users, aggregate_by_time);
  // Returning here keeps a refused list from opening a connection.
  if (!msgs) return std::unexpected(std::move(msgs.error()));
  return hl_common::ws::ws_subscribe_typed_many<UserFills>(network, *msgs, "userFills");
}

}  // namespace hl_wss_user_fills
