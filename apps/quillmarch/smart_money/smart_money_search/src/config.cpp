/*
 * Reads, checks and writes the settings of the search and works out where its data files live.
 * Loading parses the file or falls back to defaults, validates the result, resolves the data paths
 * against the folder of the config file, and then refuses paths that lead to the same file. That
 * last check compares canonical forms, so it also works through links and for files that do not
 * exist yet. A caller gets either a fully checked configuration or the first error found.
 */
#include <cmath>
#include <set>
#include <system_error>

#include <json_io/record_io.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/layout_prefs.hpp>
#include <quillmarch/smart_money_search/config.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::config {

namespace fs = std::filesystem;

// config.json is read and written from these tables, in this key order; the settings older
// files carry (the fill cap, the notification and consensus settings) are read, never written.
JSON_IO_RECORD_IO(WatchAddress);
// The address is the one field in these tables marked Required, because an entry without it names
// nothing to watch.
JSON_IO_DEFINE_STRICT_RECORD_IO(WatchAddress, "WatchAddress", JSON_IO_IO_FIELD(WatchAddress, address, Required),
                                JSON_IO_IO_FIELD(WatchAddress, name, Default))

JSON_IO_RECORD_IO(SearchFilters);
JSON_IO_DEFINE_STRICT_RECORD_IO(
    SearchFilters, "SearchFilters", JSON_IO_IO_FIELD(SearchFilters, min_account_value, Default),
    JSON_IO_IO_FIELD(SearchFilters, min_month_pnl, Default), JSON_IO_IO_FIELD(SearchFilters, min_month_roi, Default),
    JSON_IO_IO_FIELD(SearchFilters, require_positive_all_time, Default),
    JSON_IO_IO_FIELD(SearchFilters, min_closed_rounds, Default),
    JSON_IO_IO_FIELD(SearchFilters, min_active_days, Default), JSON_IO_IO_FIELD(SearchFilters, min_win_rate, Default),
    JSON_IO_IO_FIELD(SearchFilters, min_wilson_lower_bound, Default),
    JSON_IO_IO_FIELD(SearchFilters, min_profit_factor, Default), JSON_IO_IO_FIELD(SearchFilters, min_net_pnl, Default),
    JSON_IO_IO_FIELD(SearchFilters, max_drawdown_to_net_profit, Default),
    JSON_IO_IO_FIELD(SearchFilters, min_median_holding_duration_ms, Default),
    JSON_IO_IO_FIELD(SearchFilters, max_rounds_le_1m_ratio, Default),
    JSON_IO_IO_FIELD(SearchFilters, reject_truncated_history, Default))

JSON_IO_DEFINE_STRICT_RECORD(NotificationConfig, "NotificationConfig",
                             JSON_IO_FIELD(NotificationConfig, notify_individual_orders, Default),
                             JSON_IO_FIELD(NotificationConfig, min_order_notional_usd, Default))

JSON_IO_DEFINE_STRICT_RECORD(ConsensusConfig, "ConsensusConfig", JSON_IO_FIELD(ConsensusConfig, window_secs, Default),
                             JSON_IO_FIELD(ConsensusConfig, min_addresses, Default),
                             JSON_IO_FIELD(ConsensusConfig, min_notional_usd, Default),
                             JSON_IO_FIELD(ConsensusConfig, cooldown_secs, Default),
                             JSON_IO_FIELD(ConsensusConfig, include_closing_trades, Default))

JSON_IO_RECORD_IO(TelegramConfig);
JSON_IO_DEFINE_STRICT_RECORD_IO(TelegramConfig, "TelegramConfig", JSON_IO_IO_FIELD(TelegramConfig, enabled, Default),
                                JSON_IO_IO_FIELD(TelegramConfig, bot_token_env, Default),
                                JSON_IO_IO_FIELD(TelegramConfig, chat_id_env, Default),
                                JSON_IO_IO_FIELD(TelegramConfig, api_base, Default))

JSON_IO_RECORD_IO(AppConfig);
JSON_IO_DEFINE_STRICT_RECORD_IO(
    AppConfig, "AppConfig", JSON_IO_IO_FIELD(AppConfig, leaderboard_url, Default),
    JSON_IO_IO_FIELD(AppConfig, search_interval_secs, Default),
    JSON_IO_IO_FIELD(AppConfig, initial_search_delay_secs, Default),
    JSON_IO_IO_FIELD(AppConfig, poll_interval_secs, Default), JSON_IO_IO_FIELD(AppConfig, request_spacing_ms, Default),
    JSON_IO_IO_FIELD(AppConfig, request_timeout_secs, Default), JSON_IO_IO_FIELD(AppConfig, history_days, Default),
    JSON_IO_IO_FIELD_READ_ONLY(AppConfig, max_history_fills, Default),
    JSON_IO_IO_FIELD(AppConfig, candidate_pool_limit, Default), JSON_IO_IO_FIELD(AppConfig, candidate_limit, Default),
    JSON_IO_IO_FIELD(AppConfig, candidate_analysis_max_age_secs, Default),
    JSON_IO_IO_FIELD(AppConfig, max_auto_tracked, Default),
    JSON_IO_IO_FIELD(AppConfig, baseline_lookback_secs, Default),
    JSON_IO_IO_FIELD(AppConfig, cursor_overlap_ms, Default), JSON_IO_IO_FIELD(AppConfig, state_file, Default),
    JSON_IO_IO_FIELD(AppConfig, ranking_file, Default), JSON_IO_IO_FIELD(AppConfig, history_archive_file, Default),
    JSON_IO_IO_FIELD(AppConfig, manual_addresses, Default), JSON_IO_IO_FIELD(AppConfig, filters, Default),
    JSON_IO_IO_FIELD_READ_ONLY(AppConfig, notifications, Default),
    JSON_IO_IO_FIELD_READ_ONLY(AppConfig, consensus, Default), JSON_IO_IO_FIELD(AppConfig, telegram, Default))

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Text made up of whitespace counts as blank too.
bool blank(std::string_view s) { return unicode_text::trim(s).empty(); }

// Both limits are part of the range, matching the ..= notation in the messages.
bool in_range(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return v >= lo && v <= hi; }

}  // namespace

// Accepts a lower-case "0x" followed by 40 hex digits in either case. The pattern of upper and
// lower case is not checked.
bool is_valid_address(std::string_view text) {
  if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return false;
  for (std::size_t i = 2; i < text.size(); ++i)
    if (!is_hex_digit(text[i])) return false;
  return true;
}

// Returns at the first broken rule. The order matters in places, since later rules use values that
// earlier ones have already bounded.
Result<void> AppConfig::validate() const {
  if (!leaderboard_url.starts_with("https://")) return fail("leaderboard_url 必须使用 https://");
  if (!in_range(search_interval_secs, 300, 2592000)) return fail("search_interval_secs 必须在 300..=2592000 之间");
  // The range of the interval was checked just above, so this bounds the delay as well.
  if (initial_search_delay_secs > search_interval_secs)
    return fail("initial_search_delay_secs 不能大于 search_interval_secs");
  if (!in_range(poll_interval_secs, 10, 3600)) return fail("poll_interval_secs 必须在 10..=3600 之间");
  if (!in_range(request_spacing_ms, 250, 60000))
    return fail("request_spacing_ms 必须在 250..=60000 之间，避免触发 Hyperliquid 429");
  if (!in_range(history_days, 5, 400)) return fail("history_days 必须在 5..=400 之间");
  if (!in_range(candidate_pool_limit, 1, 5000)) return fail("candidate_pool_limit 必须在 1..=5000 之间");
  if (!in_range(candidate_limit, 1, 500)) return fail("candidate_limit 必须在 1..=500 之间");
  // Candidates are taken out of the pool, so their limit cannot exceed its size. For example, a
  // pool of 50 with 100 candidates is refused.
  if (candidate_limit > candidate_pool_limit) return fail("candidate_limit 不能大于 candidate_pool_limit");
  if (!in_range(candidate_analysis_max_age_secs, 3600, 7776000))
    return fail("candidate_analysis_max_age_secs 必须在 3600..=7776000 之间");
  if (!in_range(max_auto_tracked, 1, 100)) return fail("max_auto_tracked 必须在 1..=100 之间");
  if (!in_range(request_timeout_secs, 1, 120)) return fail("request_timeout_secs 必须在 1..=120 之间");
  // A lookback shorter than one poll would leave time between two polls that nothing looks at.
  // With a 60-second poll, 30 is refused and 60 accepted.
  if (baseline_lookback_secs < poll_interval_secs) return fail("baseline_lookback_secs 不能小于 poll_interval_secs");
  if (baseline_lookback_secs > 604800) return fail("baseline_lookback_secs 不能大于 604800");
  if (cursor_overlap_ms > 60000) return fail("cursor_overlap_ms 不能大于 60000");
  if (manual_addresses.size() > 100) return fail("manual_addresses 最多支持 100 个地址");
  // Holds lower-case forms, so the same address written in two cases counts as a duplicate.
  std::set<std::string> seen;
  for (const auto& entry : manual_addresses) {
    if (!is_valid_address(entry.address)) return fail("manual_addresses 包含非法地址: " + entry.address);
    if (!seen.insert(unicode_text::ascii_lower(entry.address)).second)
      return fail("manual_addresses 包含重复地址: " + entry.address);
    // char_count is used in place of size(), so that the limit applies to characters, as the
    // message says, and not to bytes.
    if (unicode_text::char_count(entry.name) > 80) return fail("地址名称不能超过 80 个字符: " + entry.name);
  }
  const std::pair<const char*, double> unit_ratios[] = {
      {"filters.min_win_rate", filters.min_win_rate},
      {"filters.min_wilson_lower_bound", filters.min_wilson_lower_bound},
      {"filters.max_rounds_le_1m_ratio", filters.max_rounds_le_1m_ratio}};
  // isfinite is needed besides the range, because NaN is neither below 0 nor above 1 and would
  // pass both comparisons.
  for (const auto& [name, v] : unit_ratios)
    if (!std::isfinite(v) || v < 0.0 || v > 1.0) return fail(std::string(name) + " 必须是 0..=1 的有限数值");
  const std::pair<const char*, double> non_negative[] = {
      {"filters.min_account_value", filters.min_account_value},
      {"filters.min_month_pnl", filters.min_month_pnl},
      {"filters.min_month_roi", filters.min_month_roi},
      {"filters.min_net_pnl", filters.min_net_pnl},
      {"filters.min_profit_factor", filters.min_profit_factor},
      {"filters.max_drawdown_to_net_profit", filters.max_drawdown_to_net_profit}};
  // Infinity is refused here too. For example, an infinite min_net_pnl would make assess reject
  // every address.
  for (const auto& [name, v] : non_negative)
    if (!std::isfinite(v) || v < 0.0) return fail(std::string(name) + " 必须是非负有限数值");
  if (filters.min_closed_rounds == 0) return fail("filters.min_closed_rounds 必须大于 0");
  if (filters.min_active_days == 0) return fail("filters.min_active_days 必须大于 0");
  // A window of history_days cannot contain more active days than it has days, so a larger minimum
  // would be a filter that nobody meets.
  if (filters.min_active_days > history_days) return fail("filters.min_active_days 不能大于 history_days");
  // history_days is at most 400 by now, so the product stays below 34560000001 and fits in 64
  // bits. The ULL constant keeps the arithmetic from being done in 32 bits.
  if (filters.min_median_holding_duration_ms > history_days * 86400000ULL)
    return fail("filters.min_median_holding_duration_ms 不能大于 history_days 对应时长");
  // Checked only when enabled, so a disabled section may stay blank.
  if (telegram.enabled) {
    if (blank(telegram.bot_token_env) || blank(telegram.chat_id_env))
      return fail("启用 Telegram 时 bot_token_env/chat_id_env 不能为空");
    if (!telegram.api_base.starts_with("https://")) return fail("telegram.api_base 必须使用 https://");
  }
  if (blank(state_file) || blank(ranking_file) || blank(history_archive_file))
    return fail("state_file/ranking_file/history_archive_file 不能为空");
  // Compares the paths as written, which is all that can be done without knowing the config
  // folder. load repeats the test on resolved paths, where "a.json" and "./a.json" turn out to be
  // equal.
  if (state_file == ranking_file) return fail("state_file 和 ranking_file 不能指向同一个文件");
  if (history_archive_file == state_file || history_archive_file == ranking_file)
    return fail("history_archive_file 不能与 state_file/ranking_file 指向同一个文件");
  return {};
}

// A settings file: anything larger is not one.
constexpr std::size_t kConfigMaxBytes = 4u << 20;

// A missing file is normal and yields the defaults with loaded_from_file false. A file that exists
// but cannot be read or parsed is an error, so a damaged config is never silently replaced by
// defaults.
Result<LoadedConfig> AppConfig::load(const fs::path& path) {
  LoadedConfig loaded;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // An error from status also selects the defaults, since on common implementations a missing path
  // sets ec as well.
  if (ec || st.type() == fs::file_type::not_found) {
    loaded.config = AppConfig::defaults();
    loaded.loaded_from_file = false;
  } else {
    std::string text, why;
    if (layout_prefs::read_text_file(path, kConfigMaxBytes, text, why) != layout_prefs::ReadOutcome::Ok) {
      // Makes sure the error carries a cause even when the reader gave none.
      if (why.empty()) why = std::make_error_code(std::errc::no_such_file_or_directory).message();
      return fail("读取配置失败: " + path.string(), why);
    }
    auto parsed = json_io::from_text<AppConfig>(text);
    if (!parsed) return fail("解析配置失败: " + path.string(), parsed.error().to_string());
    loaded.config = std::move(*parsed);
    loaded.loaded_from_file = true;
  }
  // Runs on the defaults as well as on parsed settings, so both keep the same rules.
  if (auto ok = loaded.config.validate(); !ok) return std::unexpected(ok.error());

  // Relative data paths follow the config file, not the working directory: with
  // /srv/app/config.json, "state.json" becomes /srv/app/state.json. A bare "config.json" has an
  // empty parent, which leaves them relative to the working directory.
  const fs::path base = (path.empty() || !path.has_relative_path()) ? fs::path(".") : path.parent_path();
  loaded.paths.config_path = path;
  loaded.paths.state_file = resolve_path(base, loaded.config.state_file);
  loaded.paths.ranking_file = resolve_path(base, loaded.config.ranking_file);
  loaded.paths.history_archive_file = resolve_path(base, loaded.config.history_archive_file);

  // The config file takes part in the comparison too, otherwise a data file could be pointed at it
  // and overwrite the settings.
  const std::pair<const char*, const fs::path*> named[] = {
      {"config", &loaded.paths.config_path},
      {"state_file", &loaded.paths.state_file},
      {"ranking_file", &loaded.paths.ranking_file},
      {"history_archive_file", &loaded.paths.history_archive_file}};
  std::vector<fs::path> comparable;
  for (const auto& [name, p] : named) {
    auto c = comparable_path(*p);
    if (!c) return std::unexpected(c.error());
    comparable.push_back(std::move(*c));
  }
  // The indices of `comparable` and `named` match, which lets the message name both settings. Four
  // paths make six pairs, each tested once.
  for (std::size_t i = 0; i < comparable.size(); ++i)
    for (std::size_t j = i + 1; j < comparable.size(); ++j)
      if (comparable[i] == comparable[j])
        return fail(std::string(named[i].first) + " 和 " + named[j].first +
                    " 解析到同一路径，禁止互相覆盖: " + comparable[i].string());
  return loaded;
}

std::string to_json(const AppConfig& c, json_io::Style style) {
  std::string out;
  json_io::Writer w(out, style);
  write_json(w, c);
  return out;
}

fs::path default_config_path() { return quillmarch::config::config_dir() / "smart_money" / "config.json"; }

// An absolute path ignores the base. The result may still be relative if the base is.
fs::path resolve_path(const fs::path& base, const fs::path& path) { return path.is_absolute() ? path : base / path; }

// Works on the text alone and never touches the disk, so it also handles paths that do not exist.
// /a/./b/../c becomes /a/c.
fs::path normalize_lexically(const fs::path& path) {
  fs::path out;
  for (const auto& part : path) {
    // A trailing slash produces an empty last part. Dropping it makes /a/ and /a equal.
    if (part.empty() || part == ".") continue;
    // Root parts are copied as they are, so the result stays absolute.
    if (part == path.root_directory() || part == path.root_name()) {
      out /= part;
      continue;
    }
    if (part == "..") {
      // Goes up only while something remains below the root, so /../x becomes /x. A leading ".."
      // in a relative path is dropped, but comparable_path passes in absolute paths.
      if (!out.empty() && out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

Result<fs::path> comparable_path(const fs::path& path) {
  fs::path absolute = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // Without the working directory a relative path cannot be compared, so this fails instead of
    // skipping the check.
    if (ec) return fail("读取当前目录失败，无法校验数据文件路径", ec.message());
    absolute = cwd / path;
  }
  const fs::path normalized = normalize_lexically(absolute);
  std::error_code ec;
  // The comma runs status first and then tests ec. A path that cannot be examined, such as a
  // missing one, sets ec and goes on to the ancestor walk.
  if ((void)fs::status(normalized, ec), !ec) {
    fs::path canon = fs::canonical(normalized, ec);
    if (ec) return fail("规范化数据文件路径失败: " + normalized.string(), ec.message());
    return canon;
  }
  std::vector<fs::path> names;
  fs::path ancestor = normalized;
  bool found = false;
  for (;;) {
    // Stops at the root, where there is no name left to remove and parent_path would return the
    // same path forever.
    if (!ancestor.has_filename() || !ancestor.has_relative_path()) break;
    // Collected from the deepest name upwards, which is why they are added back in reverse.
    names.push_back(ancestor.filename());
    ancestor = ancestor.parent_path();
    std::error_code probe;
    // Stops at the first ancestor that can be examined, so as many links as possible get resolved.
    if ((void)fs::status(ancestor, probe), !probe) {
      found = true;
      break;
    }
  }
  fs::path out;
  if (found) {
    std::error_code cec;
    out = fs::canonical(ancestor, cec);
    if (cec) return fail("规范化数据目录失败: " + ancestor.string(), cec.message());
  } else {
    // With no ancestor to resolve, the comparison rests on the normalized text.
    out = normalize_lexically(ancestor);
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) out /= *it;
  return normalize_lexically(out);
}

}  // namespace quillmarch::smart_money_search::config
