#pragma once
// The user's local alert subscriptions, kept in smart_money_local_alerts.json in the
// configuration directory's "smart_money" folder. The in-memory value is always in normal
// form; every edit works on a copy and replaces the value only when the copy is still normal.
// A file that exists but cannot be read or checked is never overwritten.
//
// Errors are the texts shown to the user.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::smart_money::subscription_prefs {

inline constexpr std::uint64_t kSchemaVersion = 1;
inline constexpr std::size_t kMaxAddressesPerMarket = 5;

struct MarketSubscriptions {
  std::string market_id;
  std::vector<std::string> addresses;
  friend bool operator==(const MarketSubscriptions&, const MarketSubscriptions&) = default;
};

// Normal form: trimmed, distinct, non-empty market ids; at most 5 distinct canonical
// addresses ("0x" + 40 lower-case hexadecimal digits) per market; `active_market_id` empty
// only when there are no markets, otherwise one of them.
struct SubscriptionPrefs {
  std::string active_market_id;
  std::vector<MarketSubscriptions> markets;
  bool enabled = false;
  friend bool operator==(const SubscriptionPrefs&, const SubscriptionPrefs&) = default;
};

// The document as stored; every key required, unknown keys refused at both levels.
struct SubscriptionFile {
  std::uint64_t schema_version = kSchemaVersion;
  bool enabled = false;
  std::string active_market_id;
  std::vector<MarketSubscriptions> markets;
  friend bool operator==(const SubscriptionFile&, const SubscriptionFile&) = default;
};

// <configuration directory>/smart_money/smart_money_local_alerts.json
std::filesystem::path path();

// Trimmed; empty gives "market_id 不能为空". Only trimmed: the watch's stricter market rules
// apply when a watch is built.
[[nodiscard]] std::expected<std::string, std::string> normalize_market_id(std::string_view text);
// Trimmed, "0x"/"0X" and 40 hexadecimal digits of either case; the result is lower case.
[[nodiscard]] std::expected<std::string, std::string> normalize_address(std::string_view text);
[[nodiscard]] std::expected<SubscriptionPrefs, std::string> normalize_file(const SubscriptionFile& file);
// Fails with the normalization error, or when normalizing would change the value.
[[nodiscard]] std::expected<void, std::string> validate_runtime(const SubscriptionPrefs& prefs);

// Edits; on error the value is left unchanged.
[[nodiscard]] std::expected<void, std::string> select(SubscriptionPrefs& prefs, std::string_view market_id);
// Selects the market, then adds or removes the address; true when it is now subscribed.
[[nodiscard]] std::expected<bool, std::string> toggle_for_market(SubscriptionPrefs& prefs, std::string_view market_id,
                                                                 std::string_view address);

// The file's bytes: two-space pretty JSON in key order.
std::string serialize(const SubscriptionPrefs& prefs);

// No file (and nothing at the path, not even a dangling link) gives the defaults.
[[nodiscard]] std::expected<SubscriptionPrefs, std::string> load_from(const std::filesystem::path& file);
// Saves at path(); returns the written path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save(const SubscriptionPrefs& prefs);
// The same at another place (tests and tools).
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_to(const std::filesystem::path& file,
                                                                        const SubscriptionPrefs& prefs);

}  // namespace quillmarch::smart_money::subscription_prefs
