#pragma once
// The search engine's configuration `config.json`: the settings, their defaults, the JSON
// form, loading with the resolution of the data paths beside the file, and validation.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <quillmarch/smart_money_search/error.hpp>

namespace quillmarch::smart_money_search::config {

// An address watched by hand.
struct WatchAddress {
  std::string address;
  std::string name;
  friend bool operator==(const WatchAddress&, const WatchAddress&) = default;
};
JSON_IO_RECORD(WatchAddress);

// Quality thresholds: the first four bound leaderboard figures, the rest analysis metrics.
struct SearchFilters {
  double min_account_value = 50000.0;
  double min_month_pnl = 5000.0;
  double min_month_roi = 0.01;
  bool require_positive_all_time = true;
  std::uint64_t min_closed_rounds = 20;
  std::uint64_t min_active_days = 14;
  double min_win_rate = 0.58;
  double min_wilson_lower_bound = 0.4;
  double min_profit_factor = 1.25;
  double min_net_pnl = 1000.0;
  double max_drawdown_to_net_profit = 1.0;
  std::uint64_t min_median_holding_duration_ms = 600000;
  double max_rounds_le_1m_ratio = 0.2;
  bool reject_truncated_history = true;
  friend bool operator==(const SearchFilters&, const SearchFilters&) = default;
};
JSON_IO_RECORD(SearchFilters);

// Accepted on reading so that older files load; never written.
struct NotificationConfig {
  bool notify_individual_orders = false;
  double min_order_notional_usd = 0.0;
  friend bool operator==(const NotificationConfig&, const NotificationConfig&) = default;
};
JSON_IO_RECORD(NotificationConfig);

// Accepted on reading so that older files load; never written.
struct ConsensusConfig {
  std::uint64_t window_secs = 0;
  std::uint64_t min_addresses = 0;
  double min_notional_usd = 0.0;
  std::uint64_t cooldown_secs = 0;
  bool include_closing_trades = false;
  friend bool operator==(const ConsensusConfig&, const ConsensusConfig&) = default;
};
JSON_IO_RECORD(ConsensusConfig);

inline constexpr std::string_view kDefaultLeaderboardUrl = "https://stats-data.hyperliquid.xyz/Mainnet/leaderboard";
inline constexpr std::string_view kDefaultTelegramApiBase = "https://api.telegram.org";

// The file names the environment variables that hold the secrets, never the secrets.
struct TelegramConfig {
  bool enabled = false;
  std::string bot_token_env = "TELEGRAM_BOT_TOKEN";
  std::string chat_id_env = "TELEGRAM_CHAT_ID";
  std::string api_base = std::string(kDefaultTelegramApiBase);
  static TelegramConfig defaults() { return {}; }
  friend bool operator==(const TelegramConfig&, const TelegramConfig&) = default;
};
JSON_IO_RECORD(TelegramConfig);

struct LoadedConfig;

struct AppConfig {
  std::string leaderboard_url = std::string(kDefaultLeaderboardUrl);
  std::uint64_t search_interval_secs = 21600;
  std::uint64_t initial_search_delay_secs = 30;
  std::uint64_t poll_interval_secs = 60;
  std::uint64_t request_spacing_ms = 1500;
  std::uint64_t request_timeout_secs = 20;
  std::uint64_t history_days = 90;
  std::uint64_t max_history_fills = 10000;  // read only
  std::uint64_t candidate_pool_limit = 500;
  std::uint64_t candidate_limit = 100;
  std::uint64_t candidate_analysis_max_age_secs = 604800;
  std::uint64_t max_auto_tracked = 10;
  std::uint64_t baseline_lookback_secs = 3600;
  std::uint64_t cursor_overlap_ms = 5000;
  std::string state_file = "data/state.json";
  std::string ranking_file = "data/rankings.json";
  std::string history_archive_file = "data/candidate_fill_history.sqlite3";
  std::vector<WatchAddress> manual_addresses;
  SearchFilters filters;
  NotificationConfig notifications;  // read only
  ConsensusConfig consensus;         // read only
  TelegramConfig telegram;

  // Every setting at its default; always valid.
  static AppConfig defaults() { return {}; }
  // Reads, validates and resolves the file at `path`; a missing file gives the defaults.
  [[nodiscard]] static Result<LoadedConfig> load(const std::filesystem::path& path);
  // The first failing check, in the fixed order of the checks.
  [[nodiscard]] Result<void> validate() const;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};
JSON_IO_RECORD(AppConfig);

// The paths a loaded configuration resolves to.
struct RuntimePaths {
  std::filesystem::path config_path;  // exactly as passed to load
  std::filesystem::path state_file;
  std::filesystem::path ranking_file;
  std::filesystem::path history_archive_file;
  friend bool operator==(const RuntimePaths&, const RuntimePaths&) = default;
};

struct LoadedConfig {
  AppConfig config;
  RuntimePaths paths;
  bool loaded_from_file = false;
};

// The configuration as JSON: 19 keys (the read-only settings left out), a non-finite
// double as null. The pretty form has no line feed at the end.
std::string to_json(const AppConfig& config, json_io::Style style = json_io::Style::Pretty);

// <configuration directory>/smart_money/config.json; creates nothing.
std::filesystem::path default_config_path();
// An absolute `path` unchanged, else `base` joined with it. Nothing is trimmed or expanded.
std::filesystem::path resolve_path(const std::filesystem::path& base, const std::filesystem::path& path);
// Without "." and ".." components; touches no file.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);
// Absolute, normalized, with symbolic links resolved as far as the path exists.
[[nodiscard]] Result<std::filesystem::path> comparable_path(const std::filesystem::path& path);
// Exactly "0x" and 40 hexadecimal digits of either case.
bool is_valid_address(std::string_view text);

}  // namespace quillmarch::smart_money_search::config
