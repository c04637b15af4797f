/*
 * Builds userFills subscription messages and opens a subscription with them. User names are
 * trimmed, checked for being empty, stripped of duplicates without regard to ASCII case, and held
 * to a limit before the first message is built. An error at that stage is returned as is, and no
 * subscription is attempted.
 */
#include <hl_wss_user_fills/subscription.hpp>

namespace hl_wss_user_fills {

using hl_common::error::Error;

namespace {

// Length of the Unicode white-space character at the start (or end) of `s`, or 0.
std::size_t space_len_front(std::string_view s) {
  // The same list stands in space_len_back. Change both together, or trim would treat the two ends
  // of a string differently.
  static constexpr std::string_view multi[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  char c = s.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto m : multi)
    if (s.starts_with(m)) return m.size();
  return 0;
}

// Compares whole encodings, not single trailing bytes, so trim does not cut a UTF-8 character in
// half.
std::size_t space_len_back(std::string_view s) {
  static constexpr std::string_view multi[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  char c = s.back();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto m : multi)
    if (s.ends_with(m)) return m.size();
  return 0;
}

// Each step removes at least one byte, so both loops end; input that is all white space gives an
// empty view. The result points into the caller's string.
std::string_view trim(std::string_view s) {
  while (auto n = space_len_front(s)) s.remove_prefix(n);
  while (auto n = space_len_back(s)) s.remove_suffix(n);
  return s;
}

// Folds only A to Z, so "0xAB" equals "0xab", while bytes outside ASCII must match exactly.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// An absent flag leaves the key out of the message, whereas an explicit false is sent.
json_io::JsonValue user_fills_subscription(std::string_view user, std::optional<bool> aggregate_by_time) {
  if (aggregate_by_time)
    return hl_common::ws::subscription_message("userFills", {{"user", user}, {"aggregateByTime", *aggregate_by_time}});
  return hl_common::ws::subscription_message("userFills", {{"user", user}});
}

std::expected<std::vector<json_io::JsonValue>, Error> user_fills_subscriptions(std::span<const std::string> users,
                                                                              std::optional<bool> aggregate_by_time) {
  if (users.empty()) return std::unexpected(Error::protocol("userFills subscription user list must not be empty"));
  // Views into the strings of users, which must outlive them. The first spelling of a user is the
  // one kept and sent.
  std::vector<std::string_view> kept;
  for (const auto& raw : users) {
    auto user = trim(raw);
    if (user.empty()) return std::unexpected(Error::protocol("userFills subscription user must not be empty"));
    bool seen = false;
    for (auto k : kept) seen = seen || equal_ascii_nocase(k, user);
    if (seen) continue;
    kept.push_back(user);
    // Tested after the push, so the loop stops at the first user over the limit and the message
    // reports the limit plus one, not the full count. Duplicates were skipped above and do not
    // count.
    if (kept.size() > max_unique_users)
      return std::unexpected(Error::protocol("userFills subscription contains " + std::to_string(kept.size()) +
                                             " unique users; Hyperliquid allows at most " +
                                             std::to_string(max_unique_users) +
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
  // The list is validated in full before the network is touched.
  auto msgs = user_fills_subscriptions(users, aggregate_by_time);
  if (!msgs) return std::unexpected(std::move(msgs.error()));
  return hl_common::ws::ws_subscribe_typed_many<UserFills>(network, *msgs, "userFills");
}

}  // namespace hl_wss_user_fills
