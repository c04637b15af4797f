/*
 * Checks the search configuration from JSON text to resolved file paths: which keys are written
 * and read, the limits with their exact messages, the path helpers and loading from disk.
 * Validation reports its first failure, so the message tests also fix the order of the checks. The
 * disk tests work in a temporary directory whose canonical path is taken first, because the
 * resulting paths are compared exactly.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/config.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
using namespace quillmarch::smart_money_search::config;

std::string addr(int i) {
  // Two characters for "0x", forty hex digits and the terminator. addr(1) is "0x", 39 zeros and a
  // 1.
  char buf[43];
  std::snprintf(buf, sizeof buf, "0x%040x", i);
  return buf;
}

// Returns an empty string when validation passes, so passing and failing cases can both be
// compared as text.
std::string message_of(const AppConfig& c) {
  auto r = c.validate();
  return r ? std::string() : r.error().display();
}

TEST(SearchConfig, DefaultsPassAndWriteNineteenKeysInOrder) {
  const AppConfig c = AppConfig::defaults();
  EXPECT_TRUE(c.validate());
  EXPECT_EQ(c.leaderboard_url, "https://stats-data.hyperliquid.xyz/Mainnet/leaderboard");
  // The text is compared byte for byte, which fixes the key order and the number form: a double
  // keeps its ".0", as in 50000.0. The nineteen keys are the top-level ones; nested records add
  // their own.
  const std::string text = to_json(c, json_io::Style::Compact);
  EXPECT_EQ(
      text,
      R"({"leaderboard_url":"https://stats-data.hyperliquid.xyz/Mainnet/leaderboard","search_interval_secs":21600,)"
      R"("initial_search_delay_secs":30,"poll_interval_secs":60,"request_spacing_ms":1500,"request_timeout_secs":20,)"
      R"("history_days":90,"candidate_pool_limit":500,"candidate_limit":100,"candidate_analysis_max_age_secs":604800,)"
      R"("max_auto_tracked":10,"baseline_lookback_secs":3600,"cursor_overlap_ms":5000,"state_file":"data/state.json",)"
      R"("ranking_file":"data/rankings.json","history_archive_file":"data/candidate_fill_history.sqlite3",)"
      R"("manual_addresses":[],"filters":{"min_account_value":50000.0,"min_month_pnl":5000.0,"min_month_roi":0.01,)"
      R"("require_positive_all_time":true,"min_closed_rounds":20,"min_active_days":14,"min_win_rate":0.58,)"
      R"("min_wilson_lower_bound":0.4,"min_profit_factor":1.25,"min_net_pnl":1000.0,"max_drawdown_to_net_profit":1.0,)"
      R"("min_median_holding_duration_ms":600000,"max_rounds_le_1m_ratio":0.2,"reject_truncated_history":true},)"
      R"("telegram":{"enabled":false,"bot_token_env":"TELEGRAM_BOT_TOKEN","chat_id_env":"TELEGRAM_CHAT_ID",)"
      R"("api_base":"https://api.telegram.org"}})");
  // The pretty form reads back to the same record.
  auto back = json_io::from_text<AppConfig>(to_json(c));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
  // The pretty form indents by two spaces and ends without a newline.
  EXPECT_FALSE(to_json(c).ends_with("\n"));
  EXPECT_TRUE(to_json(c).starts_with("{\n  \"leaderboard_url\": "));
}

// max_history_fills, notifications and consensus are accepted on reading but not written. A file
// that is loaded and saved therefore loses them, and the next load sees their defaults.
TEST(SearchConfig, RoundTripDropsTheReadOnlySettings) {
  auto c = json_io::from_text<AppConfig>(
      R"({"max_history_fills":5,"notifications":{"notify_individual_orders":true,"min_order_notional_usd":9.5},)"
      R"("consensus":{"window_secs":1,"min_addresses":2,"min_notional_usd":3.0,"cooldown_secs":4,"include_closing_trades":true},)"
      R"("history_days":30,"manual_addresses":[{"address":"0x00000000000000000000000000000000000000aB"}]})");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->max_history_fills, 5u);
  EXPECT_TRUE(c->consensus.include_closing_trades);
  // A watched address may leave out its name. It then reads as empty and is written out as "",
  // while the address keeps its letter case.
  EXPECT_EQ(c->manual_addresses.at(0).name, "");
  // Written without the read-only settings, the watched address with its empty name.
  EXPECT_EQ(
      to_json(*c, json_io::Style::Compact),
      R"({"leaderboard_url":"https://stats-data.hyperliquid.xyz/Mainnet/leaderboard","search_interval_secs":21600,)"
      R"("initial_search_delay_secs":30,"poll_interval_secs":60,"request_spacing_ms":1500,"request_timeout_secs":20,)"
      R"("history_days":30,"candidate_pool_limit":500,"candidate_limit":100,"candidate_analysis_max_age_secs":604800,)"
      R"("max_auto_tracked":10,"baseline_lookback_secs":3600,"cursor_overlap_ms":5000,"state_file":"data/state.json",)"
      R"("ranking_file":"data/rankings.json","history_archive_file":"data/candidate_fill_history.sqlite3",)"
      R"("manual_addresses":[{"address":"0x00000000000000000000000000000000000000aB","name":""}],)"
      R"("filters":{"min_account_value":50000.0,"min_month_pnl":5000.0,"min_month_roi":0.01,)"
      R"("require_positive_all_time":true,"min_closed_rounds":20,"min_active_days":14,"min_win_rate":0.58,)"
      R"("min_wilson_lower_bound":0.4,"min_profit_factor":1.25,"min_net_pnl":1000.0,"max_drawdown_to_net_profit":1.0,)"
      R"("min_median_holding_duration_ms":600000,"max_rounds_le_1m_ratio":0.2,"reject_truncated_history":true},)"
      R"("telegram":{"enabled":false,"bot_token_env":"TELEGRAM_BOT_TOKEN","chat_id_env":"TELEGRAM_CHAT_ID",)"
      R"("api_base":"https://api.telegram.org"}})");
  auto back = json_io::from_text<AppConfig>(to_json(*c));
  ASSERT_TRUE(back);
  // The expected record is the first one with the three read-only settings set back to their
  // defaults; history_days and the watched address must survive.
  AppConfig expected = *c;
  expected.max_history_fills = 10000;
  expected.notifications = {};
  expected.consensus = {};
  EXPECT_EQ(*back, expected);
}

TEST(SearchConfig, ReadingRefusesUnknownDuplicateAndMistypedKeys) {
  // Unknown keys are refused in nested records too, including the read-only ones. A watched
  // address must have its address, a repeated key is an error even though both values are in
  // range, and whole numbers take no sign, fraction or quotes.
  const std::vector<std::string> bad = {
      R"({"bogus":1})",
      R"({"filters":{"bogus":1}})",
      R"({"telegram":{"bogus":1}})",
      R"({"notifications":{"bogus":1}})",
      R"({"consensus":{"bogus":1}})",
      R"({"manual_addresses":[{"address":"0x0000000000000000000000000000000000000001","x":1}]})",
      R"({"manual_addresses":[{"name":"n"}]})",
      R"({"history_days":90,"history_days":91})",
      R"({"history_days":-1})",
      R"({"history_days":1.5})",
      R"({"history_days":"90"})",
      R"({"filters":{"min_win_rate":null}})",
  };
  for (const auto& text : bad) EXPECT_FALSE(json_io::from_text<AppConfig>(text)) << text;
  auto unknown = json_io::from_text<AppConfig>(R"({"filters":{"bogus":1}})");
  // The error must name the offending key, so that a typing mistake can be found.
  EXPECT_NE(unknown.error().message.find("bogus"), std::string::npos);
  auto empty = json_io::from_text<AppConfig>("{}");
  ASSERT_TRUE(empty);
  // No top-level key is required: an empty object equals the defaults.
  EXPECT_EQ(*empty, AppConfig::defaults());
}

TEST(SearchConfig, ValidationChecksInOrder) {
  using Edit = void (*)(AppConfig&);
  // Limits that depend on another setting are tested against its default: a pool of 99 fails
  // because candidate_limit is 100, and 91 active days because history_days is 90. A
  // candidate_limit of 501 breaks its own range and also exceeds the pool of 500; the range
  // message is expected, so the range is checked first. NaN has a case because it is neither below
  // nor above a limit.
  const std::vector<std::pair<Edit, std::string>> cases = {
      {[](AppConfig& c) { c.leaderboard_url = "http://x"; }, "leaderboard_url 必须使用 https://"},
      {[](AppConfig& c) { c.leaderboard_url = "HTTPS://x"; }, "leaderboard_url 必须使用 https://"},
      {[](AppConfig& c) {
         c.search_interval_secs = 299;
         c.initial_search_delay_secs = 0;
       },
       "search_interval_secs 必须在 300..=2592000 之间"},
      {[](AppConfig& c) { c.search_interval_secs = 2592001; }, "search_interval_secs 必须在 300..=2592000 之间"},
      {[](AppConfig& c) { c.initial_search_delay_secs = 21601; },
       "initial_search_delay_secs 不能大于 search_interval_secs"},
      {[](AppConfig& c) { c.poll_interval_secs = 9; }, "poll_interval_secs 必须在 10..=3600 之间"},
      {[](AppConfig& c) { c.request_spacing_ms = 249; },
       "request_spacing_ms 必须在 250..=60000 之间，避免触发 Hyperliquid 429"},
      {[](AppConfig& c) { c.history_days = 401; }, "history_days 必须在 5..=400 之间"},
      {[](AppConfig& c) { c.candidate_pool_limit = 0; }, "candidate_pool_limit 必须在 1..=5000 之间"},
      {[](AppConfig& c) { c.candidate_limit = 501; }, "candidate_limit 必须在 1..=500 之间"},
      {[](AppConfig& c) { c.candidate_pool_limit = 99; }, "candidate_limit 不能大于 candidate_pool_limit"},
      {[](AppConfig& c) { c.candidate_analysis_max_age_secs = 3599; },
       "candidate_analysis_max_age_secs 必须在 3600..=7776000 之间"},
      {[](AppConfig& c) { c.max_auto_tracked = 0; }, "max_auto_tracked 必须在 1..=100 之间"},
      {[](AppConfig& c) { c.request_timeout_secs = 0; }, "request_timeout_secs 必须在 1..=120 之间"},
      {[](AppConfig& c) { c.request_timeout_secs = 121; }, "request_timeout_secs 必须在 1..=120 之间"},
      {[](AppConfig& c) { c.baseline_lookback_secs = 59; }, "baseline_lookback_secs 不能小于 poll_interval_secs"},
      {[](AppConfig& c) { c.baseline_lookback_secs = 604801; }, "baseline_lookback_secs 不能大于 604800"},
      {[](AppConfig& c) { c.cursor_overlap_ms = 60001; }, "cursor_overlap_ms 不能大于 60000"},
      {[](AppConfig& c) {
         // 101 entries fail before any address is looked at.
         c.manual_addresses.assign(101, WatchAddress{"bad", ""});
       },
       "manual_addresses 最多支持 100 个地址"},
      {[](AppConfig& c) {
         // Addresses are not trimmed. The message quotes the value as given, hence the two blanks
         // after its colon.
         c.manual_addresses = {{" " + addr(1), ""}};
       },
       "manual_addresses 包含非法地址:  " + addr(1)},
      {[](AppConfig& c) {
         // substr(2) drops the "0x", leaving forty valid digits behind a capital "0X", so the
         // prefix alone is at fault.
         c.manual_addresses = {{"0X" + addr(1).substr(2), ""}};
       },
       "manual_addresses 包含非法地址: 0X" + addr(1).substr(2)},
      {[](AppConfig& c) {
         // Duplicates are found without regard to letter case, and the message names the second
         // entry as it was written.
         c.manual_addresses = {{"0x00000000000000000000000000000000000000ab", ""},
                               {"0x00000000000000000000000000000000000000AB", ""}};
       },
       "manual_addresses 包含重复地址: 0x00000000000000000000000000000000000000AB"},
      {[](AppConfig& c) {
         // One character over the limit of 80.
         c.manual_addresses = {{addr(1), std::string(81, 'n')}};
       },
       "地址名称不能超过 80 个字符: " + std::string(81, 'n')},
      {[](AppConfig& c) { c.filters.min_win_rate = 1.01; }, "filters.min_win_rate 必须是 0..=1 的有限数值"},
      {[](AppConfig& c) { c.filters.min_wilson_lower_bound = -0.1; },
       "filters.min_wilson_lower_bound 必须是 0..=1 的有限数值"},
      {[](AppConfig& c) { c.filters.max_rounds_le_1m_ratio = std::nan(""); },
       "filters.max_rounds_le_1m_ratio 必须是 0..=1 的有限数值"},
      {[](AppConfig& c) { c.filters.min_month_roi = -1; }, "filters.min_month_roi 必须是非负有限数值"},
      {[](AppConfig& c) { c.filters.max_drawdown_to_net_profit = INFINITY; },
       "filters.max_drawdown_to_net_profit 必须是非负有限数值"},
      {[](AppConfig& c) { c.filters.min_closed_rounds = 0; }, "filters.min_closed_rounds 必须大于 0"},
      {[](AppConfig& c) { c.filters.min_active_days = 0; }, "filters.min_active_days 必须大于 0"},
      {[](AppConfig& c) { c.filters.min_active_days = 91; }, "filters.min_active_days 不能大于 history_days"},
      {[](AppConfig& c) { c.filters.min_median_holding_duration_ms = 90ULL * 86400000 + 1; },
       "filters.min_median_holding_duration_ms 不能大于 history_days 对应时长"},
      {[](AppConfig& c) {
         // The Telegram settings are checked because enabled is true. A name made of a blank and
         // the ideographic space U+3000 counts as empty.
         c.telegram.enabled = true;
         c.telegram.chat_id_env = " \u3000";
       },
       "启用 Telegram 时 bot_token_env/chat_id_env 不能为空"},
      {[](AppConfig& c) {
         c.telegram.enabled = true;
         c.telegram.api_base = "http://api";
       },
       "telegram.api_base 必须使用 https://"},
      {[](AppConfig& c) { c.history_archive_file = " "; }, "state_file/ranking_file/history_archive_file 不能为空"},
      {[](AppConfig& c) { c.ranking_file = c.state_file; }, "state_file 和 ranking_file 不能指向同一个文件"},
      {[](AppConfig& c) { c.history_archive_file = c.ranking_file; },
       "history_archive_file 不能与 state_file/ranking_file 指向同一个文件"},
  };
  for (const auto& [edit, message] : cases) {
    // A fresh default configuration for each case, so an edit cannot leak into the next one.
    AppConfig c;
    edit(c);
    EXPECT_EQ(message_of(c), message);
  }
  // The inclusive ends pass.
  const std::vector<Edit> passing = {
      [](AppConfig& c) { c.search_interval_secs = 300; },
      [](AppConfig& c) {
        // The delay may be as long as the interval, so at the largest interval it can take the
        // same 2592000.
        c.search_interval_secs = 2592000;
        c.initial_search_delay_secs = 2592000;
      },
      [](AppConfig& c) { c.initial_search_delay_secs = c.search_interval_secs; },
      [](AppConfig& c) {
        // Exactly 100 entries, with a different address each because duplicates are refused, and
        // names of exactly 80 characters.
        for (int i = 0; i < 100; ++i) c.manual_addresses.push_back({addr(i), std::string(80, 'x')});
      },
      [](AppConfig& c) {
        // 80 characters of three bytes each: characters are counted, not bytes.
        std::string name;
        // The name takes 240 bytes, so a limit on bytes would refuse it.
        for (int i = 0; i < 80; ++i) name += "名";
        c.manual_addresses = {{addr(1), name}};
      },
      [](AppConfig& c) { c.filters.min_win_rate = 1.0; },
      [](AppConfig& c) { c.filters.min_profit_factor = 0; },
      [](AppConfig& c) { c.filters.min_net_pnl = -0.0; },
      [](AppConfig& c) { c.filters.min_median_holding_duration_ms = 90ULL * 86400000; },
      [](AppConfig& c) {
        // With Telegram disabled, as by default, an empty variable name and an http address are
        // accepted.
        c.telegram.bot_token_env = "";
        c.telegram.api_base = "http://x";
      },
  };
  for (std::size_t i = 0; i < passing.size(); ++i) {
    AppConfig c;
    passing[i](c);
    // An empty message means the configuration passed. min_net_pnl of -0.0 is accepted because it
    // compares equal to 0.
    EXPECT_EQ(message_of(c), "") << i;
  }
}

TEST(SearchConfig, AddressForm) {
  EXPECT_TRUE(is_valid_address("0xABCDEFabcdef0123456789000000000000000000"));
  // A capital X is refused; the next two have one hex digit too few and one too many.
  EXPECT_FALSE(is_valid_address("0XABCDEFabcdef0123456789000000000000000000"));
  EXPECT_FALSE(is_valid_address("0xABCDEFabcdef012345678900000000000000000"));
  EXPECT_FALSE(is_valid_address("0xABCDEFabcdef01234567890000000000000000000"));
  // This one and the next have the right total length of 42, so a length test alone would accept
  // them: one ends in a letter that is not hex, the other starts with a blank.
  EXPECT_FALSE(is_valid_address("0xABCDEFabcdef012345678900000000000000000g"));
  EXPECT_FALSE(is_valid_address(" 0xABCDEFabcdef012345678900000000000000000"));
}

TEST(SearchConfig, PathHelpers) {
  EXPECT_EQ(normalize_lexically("/a/./b/../c"), fs::path("/a/c"));
  // A ".." at the root has nothing to remove and is dropped.
  EXPECT_EQ(normalize_lexically("/../a"), fs::path("/a"));
  // A leading ".." is dropped in a relative path too, and "a/.." cancels out, so nothing is left.
  EXPECT_EQ(normalize_lexically("../a/.."), fs::path(""));
  EXPECT_EQ(normalize_lexically("a//b/"), fs::path("a/b"));
  EXPECT_EQ(resolve_path("/base", "/abs/x"), fs::path("/abs/x"));
  // "~" is an ordinary folder name here and is not expanded to the home directory.
  EXPECT_EQ(resolve_path("/base", "~/x"), fs::path("/base/~/x"));
  EXPECT_EQ(resolve_path("", "data/x"), fs::path("data/x"));

  testkit::TempDir tmp("qm-sms-config");
  // The temporary directory may itself be reached through a link, which comparable_path would
  // resolve and the expected path would not.
  const fs::path real = fs::canonical(tmp.path());
  fs::create_directories(real / "dir");
  fs::create_directory_symlink(real / "dir", real / "link");
  // A link to an existing directory and ".." reach the same not-yet-existing file.
  auto a = comparable_path(real / "link" / "sub" / "f.json");
  // "x" does not exist either; the ".." after it removes it without a look at the disk.
  auto b = comparable_path(real / "dir" / "x" / ".." / "sub" / "f.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, real / "dir" / "sub" / "f.json");
  EXPECT_EQ(*a, *b);
}

TEST(SearchConfig, LoadResolvesPathsBesideTheFile) {
  testkit::TempDir tmp("qm-sms-config");
  const fs::path dir = fs::canonical(tmp.path());
  // No file: defaults, resolved against the directory the file would be in.
  auto missing = AppConfig::load(dir / "cfg" / "config.json");
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_FALSE(missing->loaded_from_file);
  EXPECT_EQ(missing->paths.config_path, dir / "cfg" / "config.json");
  EXPECT_EQ(missing->paths.state_file, dir / "cfg" / "data/state.json");
  EXPECT_EQ(missing->paths.history_archive_file, dir / "cfg" / "data/candidate_fill_history.sqlite3");
  // Loading must not create the folder it resolves against.
  EXPECT_FALSE(fs::exists(dir / "cfg"));

  testkit::write_file(dir / "config.json", R"({"state_file":"/abs/state.json"})");
  auto loaded = AppConfig::load(dir / "config.json");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_TRUE(loaded->loaded_from_file);
  // An absolute path is kept as it is, while the default ranking file is placed beside the
  // configuration file.
  EXPECT_EQ(loaded->paths.state_file, fs::path("/abs/state.json"));
  EXPECT_EQ(loaded->paths.ranking_file, dir / "data/rankings.json");

  // A bare file name resolves against the current directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  auto bare = AppConfig::load("config.json");
  // The current directory belongs to the whole process, so it is restored before the assertions,
  // which could leave the test early.
  fs::current_path(cwd);
  ASSERT_TRUE(bare);
  // "config.json" has an empty parent path, so the resolved path stays relative.
  EXPECT_EQ(bare->paths.ranking_file, fs::path("data/rankings.json"));
}

TEST(SearchConfig, LoadFailures) {
  testkit::TempDir tmp("qm-sms-config");
  const fs::path dir = fs::canonical(tmp.path());
  const fs::path file = dir / "config.json";
  struct Case {
    std::string text;
    std::string message;
  };
  // A lone 0xFF byte is not valid UTF-8 and fails as a read error, before parsing. "data/./x.json"
  // and "data/x.json" differ as text and pass the comparison in validate; the clash shows once
  // both are resolved. The last case points the archive at the configuration file itself.
  const std::vector<Case> cases = {
      {R"({"filters":{"extra":1}})", "解析配置失败: " + file.string() + ": unknown field `extra`"},
      {"\xff", "读取配置失败: " + file.string() + ": "},
      {R"({"history_days":4})", "history_days 必须在 5..=400 之间"},
      {R"({"state_file":"data/./x.json","ranking_file":"data/x.json"})",
       "state_file 和 ranking_file 解析到同一路径，禁止互相覆盖: " + (dir / "data/x.json").string()},
      {R"({"history_archive_file":"config.json"})",
       "config 和 history_archive_file 解析到同一路径，禁止互相覆盖: " + file.string()},
  };
  for (const auto& c : cases) {
    testkit::write_file(file, c.text);
    auto r = AppConfig::load(file);
    ASSERT_FALSE(r) << c.text;
    // Just the start is compared, since the text after it may carry details of the underlying
    // error.
    EXPECT_TRUE(r.error().display().starts_with(c.message)) << r.error().display();
  }
  // A directory passes the metadata test and fails at reading.
  fs::create_directories(dir / "d.json");
  // The path exists, so it is not treated as a missing file with defaults. The system's reason is
  // kept as a separate cause and is not part of the message.
  auto d = AppConfig::load(dir / "d.json");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "读取配置失败: " + (dir / "d.json").string());
  EXPECT_EQ(d.error().causes.size(), 1u);
}

}  // namespace
