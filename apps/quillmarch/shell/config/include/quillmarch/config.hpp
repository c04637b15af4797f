#pragma once
// The configuration directory and the settings document `config.json`. The document lives
// in one process-wide store behind one lock; it is read and changed only through the typed
// accessors below, which copy values out, and every change is written at once.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <json_io/value.hpp>

namespace quillmarch::funding_display {

enum class FundingDisplayMode : std::uint8_t { Periodic, Annualized };

}  // namespace quillmarch::funding_display

namespace quillmarch::config {

using funding_display::FundingDisplayMode;

// Show/hide flags of the top bar, in item order 0 to 15.
struct AddressBarVisibility {
  static constexpr std::size_t kCount = 16;
  static constexpr std::array<std::string_view, kCount> kNames = {
      "market_1", "market_2",      "latency", "ip",   "clock",         "rate_limit", "sound", "mcp",
      "language", "screenshot_ai", "account", "news", "notifications", "layout",     "theme", "pin"};
  std::array<bool, kCount> flags{true, true, true, true, true, true, true, true,
                                 true, true, true, true, true, true, true, true};
  bool is_default() const;
  friend bool operator==(const AddressBarVisibility&, const AddressBarVisibility&) = default;
};

// Keys that are not named keys, with their values, in insertion order. A changed value keeps
// its place, a new key is appended, and removing a key moves the last key into its place.
class ExtraMap {
 public:
  const json_io::JsonValue* get(std::string_view key) const;
  void set(std::string_view key, json_io::JsonValue value);
  void remove(std::string_view key);
  const std::vector<std::pair<std::string, json_io::JsonValue>>& entries() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<std::pair<std::string, json_io::JsonValue>> items_;
};

struct ConfigDoc {
  std::uint32_t version = 1;
  std::optional<std::string> skin;
  std::vector<std::string> favorites;
  std::optional<std::string> watch_address;
  std::optional<std::string> clock_timezone;
  std::optional<bool> sound_enabled;
  std::optional<std::uint32_t> sound_volume;
  std::optional<std::string> ai_reasoning_effort;
  std::optional<bool> ai_fast;
  std::optional<std::array<std::string, 2>> top_market_symbols;
  AddressBarVisibility address_bar_visibility;
  std::optional<std::array<double, 4>> tape_levels;
  std::optional<std::array<double, 4>> liq_levels;
  std::optional<std::vector<std::string>> watchlist_columns;
  std::optional<std::vector<std::string>> market_visible_columns;
  std::vector<std::string> market_columns;
  std::map<std::string, float> market_col_widths;  // ascending byte order
  FundingDisplayMode funding_rate_display = FundingDisplayMode::Periodic;
  std::optional<std::vector<std::string>> depth_record_coins;
  std::optional<std::uint32_t> depth_retention_days;
  std::optional<std::uint32_t> trade_retention_days;
  ExtraMap extra;
};

// The document as `config.json` holds it: two-space pretty JSON without a final line feed.
std::string to_json(const ConfigDoc& doc);
// A setting of config.json whose value could not be read (of another type, beyond its type's
// range): its key and the reader's message. It was left at its default.
struct UnreadableSetting {
  std::string key;
  std::string error;
};

// Parses `config.json` text; the error is the reader's message with its position. A file that
// is not one JSON object, names a key twice or has no readable `version` fails; a single value
// that cannot be read only leaves its setting at the default (an unnamed key is then left out),
// and is listed in `unreadable` when given.
[[nodiscard]] std::expected<ConfigDoc, std::string> parse(std::string_view text,
                                                          std::vector<UnreadableSetting>* unreadable);
[[nodiscard]] std::expected<ConfigDoc, std::string> parse(std::string_view text);

// ---- directory and files ----------------------------------------------------------------

// LOCALAPPDATA/quillmarch, else HOME/.config/quillmarch, else <temp>/quillmarch. Computed on
// every call, not created.
std::filesystem::path config_dir();
// A file of the configuration directory as text; none when it cannot be read.
std::optional<std::string> read_opt(std::string_view file_name);
// Writes the whole document as the new config.json (owner-only, through "config.json.tmp").
// A failure is logged and otherwise ignored; the caller keeps its values in memory. A document
// longer than the reader takes (file_io::kSettingsMaxBytes) is not written: false, with a
// warning.
bool save(const ConfigDoc& doc);

// ---- store access for the sound service --------------------------------------------------

// A copy of the whole document.
ConfigDoc read_doc();
// Changes the document under the store lock and saves it before the lock is released. A change
// that would take the file past its bound is refused: false, with a warning, and the document
// and the file stay as they were.
bool modify(const std::function<void(ConfigDoc&)>& change);

// ---- settings accessors ------------------------------------------------------------------

struct UpdateUrlSetting {
  enum class Kind : std::uint8_t { Default, Disabled, Custom };
  Kind kind = Kind::Default;
  std::string url;  // Custom only
  friend bool operator==(const UpdateUrlSetting&, const UpdateUrlSetting&) = default;
};

std::optional<std::string> skin_id();
std::vector<std::string> favorites();
std::optional<std::string> watch_address();
std::optional<std::string> clock_timezone();
std::optional<std::string> ai_reasoning_effort();
bool ai_fast();
std::optional<std::array<double, 4>> tape_levels();
std::optional<std::array<double, 4>> liq_levels();
AddressBarVisibility address_bar_visibility();
FundingDisplayMode funding_rate_display();
std::uint32_t depth_retention_days();
std::uint32_t trade_retention_days();
std::string ai_trading_mode();
json_io::JsonValue ai_gate_limits();  // always an object
json_io::JsonValue ai_config();       // always an object
std::optional<std::string> approval_browser();
std::optional<std::string> trading_address();
std::optional<std::string> builder_address();
UpdateUrlSetting update_url_setting();
std::array<std::string, 2> top_market_symbols();
std::vector<std::string> market_columns();
std::optional<std::vector<std::string>> market_visible_columns();
std::map<std::string, float> market_col_widths();
std::vector<std::string> depth_record_coins();

void set_skin_id(std::string_view id);
void set_favorites(const std::vector<std::string>& list);
void set_clock_timezone(std::string_view tz);
void set_ai_reasoning_effort(std::optional<std::string_view> effort);
void set_ai_fast(bool fast);
void set_tape_levels(const std::array<double, 4>& levels);
void set_liq_levels(const std::array<double, 4>& levels);
void set_market_columns(const std::vector<std::string>& cols);
void set_market_visible_columns(const std::vector<std::string>& cols);
void set_market_col_widths(const std::map<std::string, float>& widths);
void set_depth_record_coins(const std::vector<std::string>& coins);
void set_ai_trading_mode(std::string_view mode);
void set_ai_config(const json_io::JsonValue& object);
void set_approval_browser(std::optional<std::string_view> browser);
// Error: "非法地址：" followed by the text as passed.
[[nodiscard]] std::expected<void, std::string> set_trading_address(std::string_view address);
std::optional<std::array<std::string, 2>> set_top_market_symbol(std::size_t slot, std::string_view symbol);
bool toggle_address_bar_item(std::size_t item);
bool toggle_funding_rate_display();

// Utilities without the lock.
bool is_top_market_symbol_allowed(std::string_view symbol);
std::array<std::string, 2> normalized_top_market_symbols(const std::optional<std::array<std::string, 2>>& pair);
std::vector<std::string> expand_legacy_market_funding_columns(const std::vector<std::string>& cols);
// "0x" and 40 hexadecimal digits of either case.
bool is_address_form(std::string_view text);

// The most coins the depth recorder records at once.
inline constexpr std::size_t kMaxRecordCoins = 8;
// A recorded-coin list as `depth_record_coins` reads it and the depth recorder keeps it: each
// name trimmed, empty names dropped, a name equal to an earlier one dropped, order and case
// kept, no more than `kMaxRecordCoins` names.
std::vector<std::string> normalize_coins(const std::vector<std::string>& coins);

// The id of the light skin; an older settings file may name it "binance-light".
inline constexpr std::string_view kLightSkinId = "tidal-light";

namespace detail {
// Forgets the loaded document so that the next use loads again (tests change directories).
void reset_store_for_tests();
}  // namespace detail

}  // namespace quillmarch::config
