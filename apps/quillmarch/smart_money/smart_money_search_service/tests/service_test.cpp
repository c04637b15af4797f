/*
 * Exercises a service that searches a leaderboard for good wallets and polls their fills, first
 * its building blocks alone and then whole runs against local HTTP servers. A search writes a
 * rankings file, then a state file holding the tracked wallets and a cursor per wallet, and
 * announces new wallets by Telegram or in the log. Polling reads each cursor to choose its fetch
 * window, reports unseen fills and moves the cursor on, and the daemon loop alternates both until
 * interrupted. The SearchOnce fixture owns the servers, files and config, and the polling and
 * daemon fixtures derive from it and swap the clock. Environment variables and the log sink are
 * shared by the whole process, so guard objects set them and undo them on destruction.
 */
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <hl_common/http.hpp>
#include <testkit/http_server.hpp>

#include <log_sink/log_sink.hpp>
#include <quillmarch/smart_money_search/service_asio.hpp>

#include "../../smart_money_search_net/tests/fake_exchange.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmarch::smart_money_search;
using namespace quillmarch::smart_money_search::service;
using namespace std::chrono_literals;
using fake_exchange::fill_at;

// Wall-clock time in milliseconds that the fixtures hand to the service. It reads as 2023-11-14
// 22:13:20 UTC, which the Telegram test message is later expected to contain.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Formats i + 1 as 40 hex digits, so wallet(0) ends in 1 and no index from zero up gives the
// all-zero address. The text is 42 characters long, and the buffer has one more for the
// terminating null.
std::string wallet(int i) {
  char buf[43];
  std::snprintf(buf, sizeof buf, "0x%040x", i + 1);
  return buf;
}

// Sets the address and the verdict only. The metrics and the display name keep their defaults,
// which the message tests below rely on for their zero figures.
RankedAddress ranked(std::string address, bool qualified = true) {
  RankedAddress r;
  r.address = std::move(address);
  r.qualified = qualified;
  return r;
}

// A cursor starts at the later of the newest fill and the given floor, and remembers a bounded
// list of trade ids. The fills here carry ids 1 to 4005 at times 101 to 4105.
TEST(SearchCursor, StartsAfterTheNewestFillOrTheFloor) {
  std::vector<Fill> fills;
  for (std::uint64_t i = 1; i <= 4005; ++i) fills.push_back(fill_at(i, 100 + i, i));
  // A trade id of zero cannot tell one fill from another, so this fill has to be remembered by its
  // identity string and stay out of the id list.
  Fill zero = fill_at(0, 50, 0);
  fills.insert(fills.begin(), zero);
  const AddressCursor later = initialized_cursor(fills, 10);
  EXPECT_TRUE(later.initialized);
  // The newest fill, at 100 + 4005 = 4105, beats the floor of 10. With a floor of 9999 below, the
  // floor wins instead.
  EXPECT_EQ(later.last_fill_time_ms, 4105u);
  ASSERT_EQ(later.recent_tids.size(), 4000u);
  // Only 4000 of the 4005 ids are kept and the oldest go first, so ids 1 to 5 fall out and the
  // list runs from 6 to 4005.
  EXPECT_EQ(later.recent_tids.front(), 6u);
  EXPECT_EQ(later.recent_tids.back(), 4005u);
  EXPECT_EQ(later.recent_fill_ids, std::vector<std::string>{model::fill_identity(zero)});
  EXPECT_EQ(initialized_cursor(fills, 9999).last_fill_time_ms, 9999u);
  const AddressCursor empty = initialized_cursor(std::vector<Fill>{}, 77);
  EXPECT_EQ(empty.last_fill_time_ms, 77u);
  EXPECT_TRUE(empty.recent_tids.empty());
  // What a discovery run keeps of the fills starts the same cursor as the fills themselves.
  EXPECT_EQ(initialized_cursor(discovery::cursor_seed(fills), 10), later);
}

// Qualified wallets of the report take the places first. A wallet tracked before whose fetch
// failed keeps its place only if one is left, since a failed fetch says nothing about its quality;
// one that was analysed and did not qualify is dropped.
TEST(SearchTracking, KeepsWalletsThatOnlyFailedToRefreshWhileThereIsRoom) {
  config::AppConfig config;
  // With two places, the "full" case gives both to q1 and q2, so q3 and the failed p2 are left
  // out. In "room" only q1 qualifies, and p2 takes the second place.
  config.max_auto_tracked = 2;
  const struct {
    const char* name;
    std::vector<RankedAddress> report;
    std::set<std::string> failed;
    std::vector<std::string> tracked;
    std::vector<std::string> newly;
  } cases[] = {
      {"full", {ranked("q1"), ranked("q2"), ranked("q3")}, {"p2"}, {"q1", "q2"}, {"q1", "q2"}},
      {"room", {ranked("q1"), ranked("x", false)}, {"p2"}, {"q1", "p2"}, {"q1"}},
      {"no errors", {ranked("q1"), ranked("p1", false)}, {}, {"q1"}, {"q1"}},
      {"kept in place", {ranked("p1")}, {"p2"}, {"p1", "p2"}, {}},
  };
  for (const auto& c : cases) {
    // apply_search changes the state in place, so each case starts again from p1 and p2 tracked,
    // with cursors for both and for the manual wallet.
    PersistentState state;
    state.discovered = {ranked("p1"), ranked("p2")};
    state.cursors["p1"].initialized = true;
    state.cursors["p2"].initialized = true;
    state.cursors["manual"].initialized = true;
    // The configured address is upper case and its cursor key lower case. The cursor must still
    // survive the clean-up, so the match cannot depend on case.
    config.manual_addresses = {{"MANUAL", ""}};
    discovery::DiscoveryOutcome outcome;
    outcome.report.generated_at_ms = 555;
    outcome.report.addresses = c.report;
    outcome.failed_addresses = c.failed;
    outcome.request_errors = c.failed.size();
    // The newest analysed fill is at 100, earlier than the report at 555, so the new cursor has to
    // take 555 and only the trade id 7 from here. In the last case q1 is not in the report, and
    // this entry must not create a cursor.
    outcome.qualified_fills["q1"] = discovery::CursorSeed{100, {7}, {}};
    const auto newly = apply_search(state, outcome, config);
    std::vector<std::string> tracked, fresh;
    for (const auto& a : state.discovered) tracked.push_back(a.address);
    for (const auto& a : newly) fresh.push_back(a.address);
    EXPECT_EQ(tracked, c.tracked) << c.name;
    EXPECT_EQ(fresh, c.newly) << c.name;
    EXPECT_EQ(state.last_search_at_ms, 555u) << c.name;
    // Cursors: kept for tracked and manual wallets; a new wallet starts at the report's time
    // from its analysed fills; one without fills waits for its first poll.
    std::vector<std::string> cursors;
    for (const auto& [a, cursor] : state.cursors) cursors.push_back(a);
    std::vector<std::string> expected = {"manual"};
    for (const auto& t : c.tracked)
      if (t != "q2" && t != "q3") expected.push_back(t);
    // Sorted because the keys are compared in the order in which the cursors iterate, not in the
    // order of tracking.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cursors, expected) << c.name;
    // The check must come before the indexing, which would otherwise insert an empty cursor for
    // q1.
    if (state.cursors.contains("q1")) {
      EXPECT_EQ(state.cursors["q1"].last_fill_time_ms, 555u);
      EXPECT_EQ(state.cursors["q1"].recent_tids, std::vector<std::uint64_t>{7});
    }
  }
}

// The unit is chosen from the amount before rounding: 999.999 is below a thousand and prints as
// 1000.00 without K, and -999999.5 is below a million in size and prints as -1000.00K.
TEST(DiscoveryMessage, ListsTenWalletsWithTheirFigures) {
  const struct {
    double net;
    const char* text;
  } amounts[] = {
      {-1234.5, "-1.23K"}, {999.999, "+1000.00"}, {2500000, "+2.50M"}, {0, "+0.00"}, {-999999.5, "-1000.00K"}};
  for (const auto& a : amounts) {
    RankedAddress w = ranked(wallet(0));
    w.metrics.net_pnl = a.net;
    const std::string line = notifier::discovery_message({w}, 1);
    // The net profit is the last field of a wallet's line, and a single wallet makes that line the
    // end of the message.
    EXPECT_TRUE(line.ends_with(std::string("净收益 $") + a.text)) << line;
  }
  std::vector<RankedAddress> wallets;
  for (int i = 0; i < 12; ++i) wallets.push_back(ranked(wallet(i)));
  // Display names are trimmed before use. The name of the second wallet is a single blank, so it
  // counts as no name and the line starts with the short address.
  wallets[0].display_name = "  Whale  ";
  wallets[0].metrics.win_rate = 0.6666;
  wallets[0].metrics.closed_rounds = 42;
  wallets[0].metrics.profit_factor = 1.234;
  wallets[1].display_name = " ";
  const std::string text = notifier::discovery_message(wallets, 12);
  // The heading and ten wallet lines are joined by ten line breaks with none at the end, so two of
  // the twelve wallets are named only by the count in the heading.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  EXPECT_TRUE(text.starts_with("聪明钱定期扫描完成，新发现 12 个高质量地址\n"));
  EXPECT_NE(text.find("\n- Whale (0x000000...000001) | 胜率 66.7% | 42 回合 | PF 1.23 | 净收益 $+0.00\n"),
            std::string::npos)
      << text;
  // This wallet has default metrics. An unset profit factor is shown as a text about having no
  // losing rounds, not as a number.
  EXPECT_NE(text.find("\n- 0x000000...000002 | 胜率 0.0% | 0 回合 | PF 无亏损回合 | 净收益 $+0.00\n"),
            std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));
  // A short address keeps the first 8 and the last 6 characters. A text of 14 characters would
  // lose nothing by that and stays whole, while 15 characters are already cut.
  EXPECT_EQ(notifier::short_address("0x1234567890ab"), "0x1234567890ab");
  EXPECT_EQ(notifier::short_address("0x1234567890abc"), "0x123456...890abc");
}

// Log events of the service's target, as "message fields".
class CapturedLog {
 public:
  // The sink captures this object, so it must be removed before the object goes away, which the
  // destructor does. Messages of other targets are dropped, so the tests can count lines exactly.
  CapturedLog() {
    log_sink::set_sink([this](log_sink::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mu_);
      if (target.starts_with("quillmarch::smart_money_search::service") ||
          target.starts_with("quillmarch::smart_money_search::notifier"))
        lines_.emplace_back(message);
    });
  }
  ~CapturedLog() { log_sink::set_sink(nullptr); }
  // Returns a copy taken under the lock, so a caller can index into it while further messages
  // arrive. A test that wants later lines has to call again.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Sets up a leaderboard of two wallets, their fills and an empty data location, so that one search
// finds and qualifies both. Telegram stays at its config default unless a test switches it on.
class SearchOnce : public ::testing::Test {
 protected:
  SearchOnce() {
    leaderboard_.reply_to("GET", "/lb",
                          testkit::HttpReply::json(R"({"leaderboardRows":[{"ethAddress":")" + wallet(0) +
                                                   R"(","accountValue":"9","displayName":"Ann"},{"ethAddress":")" +
                                                   wallet(1) + R"(","accountValue":"8"}]})"));
    // The trade ids 11 and 12 reappear in the saved cursor of this wallet, which shows that the
    // analysed fills seeded it.
    info_.set_history(wallet(0), {fill_at(0, kNow - 5000, 11), fill_at(1, kNow - 4000, 12)});
    info_.set_history(wallet(1), {fill_at(2, kNow - 3000, 13)});
    config_.leaderboard_url = leaderboard_.url() + "/lb";
    config_.history_days = 5;
    config_.request_timeout_secs = 3600;  // virtual time: a shorter limit would pass at once
    auto& f = config_.filters;
    f = config::SearchFilters{};
    // Each limit is set so loose that one or two fills are enough to qualify. The tests are about
    // what a search stores and announces, not about which wallet passes.
    f.min_account_value = 0;
    f.min_month_pnl = 0;
    f.min_month_roi = 0;
    f.require_positive_all_time = false;
    f.min_closed_rounds = 0;
    f.min_active_days = 0;
    f.min_win_rate = 0;
    f.min_wilson_lower_bound = 0;
    f.min_net_pnl = -1e18;
    f.max_drawdown_to_net_profit = 1e18;
    f.min_median_holding_duration_ms = 0;
    f.max_rounds_le_1m_ratio = 1;
    f.reject_truncated_history = false;
    // All paths lie in a temporary directory that belongs to the fixture. The data subdirectory is
    // not created here, so a search has to make it before it can save.
    paths_.config_path = tmp_.path() / "config.json";
    paths_.state_file = tmp_.path() / "data" / "state.json";
    paths_.ranking_file = tmp_.path() / "data" / "rankings.json";
    paths_.history_archive_file = tmp_.path() / "data" / "archive.sqlite3";
  }

  // Builds the service from config_ as it is at the call, so a test makes its config changes
  // first. Waits run on virtual time while the wall clock stands still at kNow.
  Result<std::unique_ptr<Service>> service() {
    return Service::create(config_, paths_, time_.timing(), [] { return kNow; });
  }

  testkit::TempDir tmp_;
  fake_exchange::VirtualTime time_;
  fake_exchange::FakeInfo info_;
  testkit::HttpServer leaderboard_;
  config::AppConfig config_;
  config::RuntimePaths paths_;
};

// Covers a whole successful search: the report, the state, the archived analysis runs and the log.
// The log lines are compared by position, so a new message of these targets shifts the later
// checks.
TEST_F(SearchOnce, WritesTheRankingsThenTheStateAndAnnouncesNewWallets) {
  CapturedLog log;
  auto s = service();
  ASSERT_TRUE(s) << s.error().display();
  auto r = fake_exchange::run((*s)->search_once());
  ASSERT_TRUE(r) << r.error().display();
  auto report = json_io::from_text<model::RankingReport>(testkit::read_file(paths_.ranking_file));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->generated_at_ms, kNow);
  ASSERT_EQ(report->addresses.size(), 2u);
  auto state = PersistentState::load(paths_.state_file);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->last_search_at_ms, kNow);
  ASSERT_EQ(state->discovered.size(), 2u);
  ASSERT_TRUE(state->cursors.contains(wallet(0)));
  // The analysis already saw these fills: the cursor starts at the report's time.
  EXPECT_EQ(state->cursors.at(wallet(0)).last_fill_time_ms, kNow);
  EXPECT_EQ(state->cursors.at(wallet(0)).recent_tids, (std::vector<std::uint64_t>{11, 12}));
  // The stored runs the report names load and pin.
  history_archive::FillArchive archive(paths_.history_archive_file);
  for (const auto& row : report->addresses) {
    ASSERT_TRUE(row.analysis_run_id);
    auto loaded = archive.load_analysis_run_for_report(row.address, *row.analysis_run_id, row.evaluated_at_ms);
    // The load can fail or come back without a run, so both the result and its content are tested.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_TRUE(archive.pin_selected_analysis_run(row.address, *row.analysis_run_id, row.evaluated_at_ms, kNow));
  }
  const auto lines = log.lines();
  // One search logs four lines: start, analysis counts, notification and end. With Telegram off,
  // the notification is logged as a preview instead of being sent.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "开始定期寻找高胜率地址");
  EXPECT_EQ(lines[1], "排行榜候选分析完成 candidates=2 qualified=2 request_errors=0 archive_errors=0");
  EXPECT_TRUE(
      lines[2].starts_with("Telegram 未启用，输出通知预览 message=聪明钱定期扫描完成，新发现 2 个高质量地址\n- Ann ("))
      << lines[2];
  EXPECT_TRUE(lines[3].starts_with("定期扫描完成 tracked=2 new=2 elapsed_ms=")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with(" ranking_file=" + paths_.ranking_file.string()));

  // A second search finds nothing new to announce.
  auto again = fake_exchange::run((*s)->search_once());
  ASSERT_TRUE(again);
  const auto second = log.lines();
  // Both wallets are already tracked, so the second search has no notification to preview and adds
  // three lines to the first four.
  ASSERT_EQ(second.size(), 7u);
  EXPECT_TRUE(second[6].starts_with("定期扫描完成 tracked=2 new=0 "));
}

// Rankings are saved before the state, so a failure up to and including that save must leave the
// old state file as it was, byte for byte. Otherwise the state would record a search whose
// rankings do not exist.
TEST_F(SearchOnce, AFailedRunOrAFailedRankingsSaveLeavesTheStateFileAlone) {
  testkit::write_file(paths_.state_file, R"({"version":1,"last_search_at_ms":5})");
  const std::string before = testkit::read_file(paths_.state_file);
  {
    // The search fails at its first step here. The state in memory must keep the loaded time 5 as
    // well, not just the file.
    leaderboard_.reply_to("GET", "/lb", testkit::HttpReply::text("down", 503));
    auto s = service();
    ASSERT_TRUE(s);
    auto r = fake_exchange::run((*s)->search_once());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Hyperliquid 排行榜返回错误状态");
    EXPECT_EQ((*s)->state().last_search_at_ms, 5u);
    EXPECT_FALSE(fs::exists(paths_.ranking_file));
  }
  {
    // The leaderboard has to answer again, or this run would stop at the same early step and never
    // reach the rankings save.
    leaderboard_.reply_to(
        "GET", "/lb",
        testkit::HttpReply::json(R"({"leaderboardRows":[{"ethAddress":")" + wallet(0) + R"(","accountValue":"9"}]})"));
    fs::create_directories(paths_.ranking_file);  // a directory where the file should go
    auto s = service();
    ASSERT_TRUE(s);
    auto r = fake_exchange::run((*s)->search_once());
    ASSERT_FALSE(r);
  }
  EXPECT_EQ(testkit::read_file(paths_.state_file), before);
}

// ---- Telegram ------------------------------------------------------------------------------

constexpr const char* kToken = "123456:SENTINEL-token-zz9";

// The limit counts characters, not bytes. At 4001 characters the first 3988 stay, which is the
// limit less 12; with the nine characters of the marker the result is 3997 and stays under 4000.
TEST(TelegramText, TruncatesByCharactersWithTheMarker) {
  const std::string marker = "\n...(已截断)";
  auto chars = [](std::size_t n) {
    std::string out;
    // Each of these characters takes three bytes in UTF-8, so 4000 of them are 12000 bytes.
    // Counting bytes would cut the first case, which must come back unchanged.
    for (std::size_t i = 0; i < n; ++i) out += "测";
    return out;
  };
  EXPECT_EQ(notifier::truncate_message(chars(4000), 4000), chars(4000));
  EXPECT_EQ(notifier::truncate_message(chars(4001), 4000), chars(3988) + marker);
  EXPECT_EQ(notifier::truncate_message("abcdef", 5), marker);  // a limit below 12 keeps nothing
  EXPECT_EQ(notifier::truncate_message("", 0), "");
}

// Milliseconds are dropped without rounding, so 999 ms past the second still show :20. The leap
// day of 2000 checks the 400-year rule, and a time too large for a date is printed as the plain
// number.
TEST(TelegramText, TestMessageInUtc) {
  const struct {
    std::uint64_t ms;
    const char* when;
  } cases[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {1'700'000'000'999, "2023-11-14 22:13:20 UTC"},
      {951'782'400'000, "2000-02-29 00:00:00 UTC"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notifier::test_message(c.ms), std::string("smart_money_search Telegram 测试\n时间: ") + c.when) << c.ms;
}

// The time-out flag is looked at first, then the kind. The two kinds without an answer share one
// text, so a reader of the log sees only a coarse class of failure.
TEST(TelegramText, SafeErrorKindNeverRepeatsTheErrorText) {
  using Kind = hl_common::error::HttpError::Kind;
  auto err = [](Kind kind, bool timed_out, std::uint16_t status) {
    hl_common::error::HttpError e;
    // The request URL contains the token, so an error message can carry it. That is why the
    // user-facing text is built from the kind and never from this message.
    e.message = std::string("POST https://api/bot") + kToken + "/sendMessage failed";
    e.kind = kind;
    e.timed_out = timed_out;
    e.status = status;
    return e;
  };
  const struct {
    hl_common::error::HttpError error;
    const char* kind;
  } cases[] = {
      {err(Kind::Status, true, 504), "请求超时"},  // a time-out wins over everything
      {err(Kind::Status, false, 502), "HTTP 502 Bad Gateway"},
      {err(Kind::Body, false, 200), "响应解析错误"},
      {err(Kind::NotSent, false, 0), "网络请求失败"},
      {err(Kind::OutcomeUnknown, false, 0), "网络请求失败"},
  };
  for (const auto& c : cases) EXPECT_EQ(notifier::safe_error_kind(c.error), c.kind);
}

// Sets environment variables for its lifetime.
class Env {
 public:
  void set(const char* name, const char* value) {
    ::setenv(name, value, 1);
    // The name is remembered so that the destructor can unset it. A value from before is not
    // restored, so use names that belong to the tests alone.
    names_.push_back(name);
  }
  ~Env() {
    for (const auto& n : names_) ::unsetenv(n.c_str());
  }

 private:
  std::vector<std::string> names_;
};

// Trusts the TLS server's certificate for the clients made while it lives.
class ServiceTrustedTls {
 public:
  // The certificate file is written before the variable points to it. The destructor body unsets
  // the variable before dir_ is destroyed, so it never names a file that is gone.
  explicit ServiceTrustedTls(const testkit::HttpServer& server) {
    const auto file = dir_.path() / "ca.pem";
    testkit::write_file(file, server.certificate_pem());
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  ~ServiceTrustedTls() { ::unsetenv("SSL_CERT_FILE"); }

 private:
  testkit::TempDir dir_;
};

std::shared_ptr<hl_common::http::Client> plain_client() { return std::make_shared<hl_common::http::Client>(); }

// Checks the switch, then that both variables exist, then that neither is blank. Every error but
// the blank one names the variable at fault, so the messages differ by case.
TEST(TelegramConfig, ReadsTheVariablesOnlyWhenSwitchedOn) {
  Env env;
  env.set("QM_T_TOKEN", " tok ");
  env.set("QM_T_CHAT", "-100");
  env.set("QM_T_BLANK", " \t ");
  // This byte is not valid UTF-8. Such a value is reported in the same way as a variable that is
  // not set.
  env.set("QM_T_BAD", "\xff");
  config::TelegramConfig off;
  // Names a variable that does not exist. With Telegram off this must not matter: configure
  // succeeds and returns a notifier without an endpoint.
  off.bot_token_env = "QM_T_UNSET";
  auto n = notifier::TelegramNotifier::configure(off, plain_client(), 1s);
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->has_endpoint());

  const struct {
    const char* token;
    const char* chat;
    const char* error;
  } cases[] = {
      {"QM_T_UNSET", "QM_T_CHAT", "Telegram 已启用，但环境变量 QM_T_UNSET 未设置"},
      {"QM_T_TOKEN", "QM_T_UNSET", "Telegram 已启用，但环境变量 QM_T_UNSET 未设置"},
      {"QM_T_BAD", "QM_T_CHAT", "Telegram 已启用，但环境变量 QM_T_BAD 未设置"},
      {"QM_T_BLANK", "QM_T_CHAT", "Telegram token/chat id 不能为空"},
      {"QM_T_TOKEN", "QM_T_BLANK", "Telegram token/chat id 不能为空"},
      {"QM_T_TOKEN", "QM_T_CHAT", nullptr},
  };
  for (const auto& c : cases) {
    config::TelegramConfig on;
    on.enabled = true;
    on.bot_token_env = c.token;
    on.chat_id_env = c.chat;
    auto r = notifier::TelegramNotifier::configure(on, plain_client(), 1s);
    // A null error marks the case that must succeed, where the notifier has an endpoint.
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_TRUE(r->has_endpoint());
      continue;
    }
    ASSERT_FALSE(r) << c.token << " " << c.chat;
    EXPECT_EQ(r.error().message, c.error);
  }
}

// Runs a notifier against a local TLS server. The members depend on their order: trust_ takes its
// certificate from server_, so the server has to be constructed first and destroyed last.
class TelegramSend : public ::testing::Test {
 protected:
  TelegramSend() { env_.set("QM_T_TOKEN", kToken), env_.set("QM_T_CHAT", "-100 42"); }

  notifier::TelegramNotifier notifier(std::string base_suffix = "", std::chrono::milliseconds timeout = 10s) {
    config::TelegramConfig on;
    on.enabled = true;
    on.bot_token_env = "QM_T_TOKEN";
    on.chat_id_env = "QM_T_CHAT";
    on.api_base = server_.url() + base_suffix;
    // The client is made here, after trust_ has published the certificate, because a client
    // created earlier would not accept the server.
    auto n = notifier::TelegramNotifier::configure(on, std::make_shared<hl_common::http::Client>(), timeout);
    EXPECT_TRUE(n);
    return std::move(*n);
  }

  // Sends through this helper check every failure for the token, so each test that provokes an
  // error also proves that the shown text does not contain it.
  Result<void> send(const notifier::TelegramNotifier& n, std::string text) {
    auto r = fake_exchange::run(n.send(std::move(text)));
    if (!r) {
      EXPECT_EQ(r.error().display().find(kToken), std::string::npos) << r.error().display();
    }
    return r;
  }

  Env env_;
  testkit::HttpServer server_{testkit::HttpServer::Tls{}};
  ServiceTrustedTls trust_{server_};
};

TEST_F(TelegramSend, PostsOnceWithTheBodyKeysInOrder) {
  server_.set_default_reply(testkit::HttpReply::json(R"({"ok":true,"result":{}})"));
  auto n = notifier("///");  // trailing slashes of the base are dropped
  ASSERT_TRUE(send(n, "你好"));
  const auto requests = server_.requests();
  // Exactly one request shows that a message is posted once, which matters because a repeated post
  // would show up twice in the chat.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, std::string("/bot") + kToken + "/sendMessage");
  // The body is compared as text, so the order of the keys counts too. The chat id is sent as a
  // string with its inner blank unchanged.
  EXPECT_EQ(requests[0].body, R"({"chat_id":"-100 42","text":"你好","disable_web_page_preview":true})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "smart_money_search/0.2.1");
}

// Success depends on the ok field of the JSON body alone: true under status 500 succeeds, false
// under 200 fails. The status appears in the error only when the body cannot be used.
TEST_F(TelegramSend, TheAnswerDecidesNotTheStatus) {
  // Blanks after a JSON value are legal, so the oversized answers would parse as a success. Only
  // the size limit can reject them, and the streamed one shows that it also holds for a body
  // arriving in pieces.
  const std::string big(notifier::kMaxAnswerBytes + 1, ' ');
  const struct {
    const char* name;
    testkit::HttpReply reply;
    const char* error;  // none: success
  } cases[] = {
      {"ok under an error status", testkit::HttpReply::json(R"({"ok":true})", 500), nullptr},
      {"refused", testkit::HttpReply::json(R"({"ok":false,"description":"Bad Request: chat not found"})", 400),
       "Telegram 拒绝通知: Bad Request: chat not found"},
      {"refused without reason", testkit::HttpReply::json(R"({"ok":false})", 200), "Telegram 拒绝通知: 未知错误"},
      {"html page", testkit::HttpReply::text("<html>bad gateway</html>", 502),
       "解析 Telegram 响应失败，HTTP 502 Bad Gateway: 响应解析错误"},
      {"no ok", testkit::HttpReply::json(R"({"description":"x"})", 200),
       "解析 Telegram 响应失败，HTTP 200 OK: 响应解析错误"},
      {"oversized", testkit::HttpReply::json(R"({"ok":true})" + big, 200),
       "解析 Telegram 响应失败，HTTP 200 OK: 响应解析错误"},
      {"oversized chunked",
       testkit::HttpReply::streamed({testkit::StreamStep::data(R"({"ok":true})"), testkit::StreamStep::data(big)},
                                    "application/json"),
       "解析 Telegram 响应失败，HTTP 200 OK: 响应解析错误"},
      {"dropped", testkit::HttpReply::dropped(), "发送 Telegram 通知失败: 网络请求失败"},
  };
  CapturedLog log;
  // One notifier serves all the cases, so a dropped or oversized answer must not spoil a later
  // send.
  auto n = notifier();
  for (const auto& c : cases) {
    server_.set_default_reply(c.reply);
    auto r = send(n, "x");
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().display();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.error) << c.name;
  }
  // The token must stay out of the log as well as out of the returned errors, so every line
  // written during the failures is searched.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// The server stalls for 5 s against a limit of 300 ms. The status had already arrived, so the
// time-out strikes while the body is read and the text still names HTTP 200.
TEST_F(TelegramSend, AStalledAnswerTimesOut) {
  server_.set_default_reply(testkit::HttpReply::streamed({testkit::StreamStep::wait(5s)}, "application/json"));
  auto n = notifier("", 300ms);
  auto r = send(n, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "解析 Telegram 响应失败，HTTP 200 OK: 请求超时");
}

TEST_F(TelegramSend, LongMessagesAreCutBeforeSending) {
  server_.set_default_reply(testkit::HttpReply::json(R"({"ok":true})"));
  ASSERT_TRUE(send(notifier(), std::string(4001, 'a')));
  const auto body = server_.requests().at(0).body;
  // The line break of the marker is escaped in the JSON body. The closing quote in the pattern
  // proves that nothing follows the marker.
  EXPECT_NE(body.find(std::string(3988, 'a') + "\\n...(已截断)\""), std::string::npos);
}

// Unlike a search, which falls back to a preview in the log, an explicit Telegram test with
// Telegram off is an error.
TEST_F(SearchOnce, TestTelegramNeedsTelegramSwitchedOn) {
  auto s = service();
  ASSERT_TRUE(s);
  auto r = fake_exchange::run((*s)->test_telegram());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Telegram 未启用，请先配置 telegram.enabled 和两个环境变量");
}

// The same notifier serves the search announcement and the explicit test, so the requests are
// counted across both. A refusal by the server comes back as the error of the explicit test.
TEST_F(SearchOnce, ASearchAnnouncesNewWalletsThroughTelegram) {
  testkit::HttpServer telegram{testkit::HttpServer::Tls{}};
  // Must exist before service() is called below, because the certificate is trusted only by
  // clients made while this object lives.
  ServiceTrustedTls trust(telegram);
  telegram.set_default_reply(testkit::HttpReply::json(R"({"ok":true})"));
  Env env;
  env.set("QM_T_TOKEN", kToken);
  env.set("QM_T_CHAT", "7");
  config_.telegram.enabled = true;
  config_.telegram.bot_token_env = "QM_T_TOKEN";
  config_.telegram.chat_id_env = "QM_T_CHAT";
  config_.telegram.api_base = telegram.url();
  CapturedLog log;
  auto s = service();
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_TRUE((*s)->telegram_enabled());
  ASSERT_TRUE(fake_exchange::run((*s)->search_once()));
  ASSERT_EQ(telegram.requests().size(), 1u);
  EXPECT_NE(telegram.requests()[0].body.find("聪明钱定期扫描完成，新发现 2 个高质量地址"), std::string::npos);
  ASSERT_TRUE(fake_exchange::run((*s)->test_telegram()));
  ASSERT_EQ(telegram.requests().size(), 2u);
  // The second message carries the service's wall clock, which is kNow, and so shows that the time
  // does not come from the system.
  EXPECT_NE(telegram.requests()[1].body.find("2023-11-14 22:13:20 UTC"), std::string::npos);
  telegram.set_default_reply(testkit::HttpReply::json(R"({"ok":false,"description":"nope"})"));
  auto refused = fake_exchange::run((*s)->test_telegram());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Telegram 拒绝通知: nope");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// ---- polling -------------------------------------------------------------------------------

AddressCursor cursor_at(std::uint64_t time, std::vector<std::uint64_t> tids = {}, std::vector<std::string> ids = {}) {
  // Builds a cursor that has already been polled. The tests use a plain AddressCursor{} for a
  // wallet without a baseline.
  AddressCursor c;
  c.initialized = true;
  c.last_fill_time_ms = time;
  c.recent_tids = std::move(tids);
  c.recent_fill_ids = std::move(ids);
  return c;
}

// The window starts at the cursor less the overlap, or at the archive's resume time less at least
// 5000 ms if that is earlier. For a cursor at now - 60'000 and a resume at now - 600'000, the
// starts are now - 65'000 and now - 605'000, and the second wins. A fresh cursor without a resume
// time uses the lookback alone.
TEST(PollWindow, StartsAtTheEarlierOfCursorAndArchive) {
  // Larger than the hour of lookback, 3'600'000 ms, so the ordinary cases do not reach zero and
  // only the two meant to saturate do.
  constexpr std::uint64_t now = 10'000'000;
  const struct {
    const char* name;
    AddressCursor cursor;
    std::optional<std::uint64_t> resume;
    std::uint64_t overlap;
    std::uint64_t lookback_secs;
    std::uint64_t start;
  } cases[] = {
      {"fresh: baseline lookback", {}, std::nullopt, 5000, 3600, now - 3'600'000},
      {"fresh: lookback saturates", {}, std::nullopt, 5000, std::numeric_limits<std::uint64_t>::max(), 0},
      {"cursor minus overlap", cursor_at(now - 60'000), std::nullopt, 5000, 3600, now - 65'000},
      {"cursor in the future is capped at now", cursor_at(now + 99), std::nullopt, 5000, 3600, now - 5000},
      {"older archive resume", cursor_at(now - 60'000), now - 600'000, 5000, 3600, now - 605'000},
      {"archive overlap at least 5000", cursor_at(now), now - 600'000, 100, 3600, now - 605'000},
      {"larger overlap wins for the archive", cursor_at(now), now - 600'000, 9000, 3600, now - 609'000},
      {"newer archive resume changes nothing", cursor_at(now - 60'000), now, 5000, 3600, now - 65'000},
      {"subtractions stop at 0", cursor_at(10), 10, 5000, 3600, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(poll_window_start(c.cursor, c.resume, now, c.overlap, c.lookback_secs), c.start) << c.name;
}

// The cursor may move only after the fills are archived. If it moved after a failed write, the
// next window could start behind fills that were never stored. Known and fresh cursors are both
// tried.
TEST(CommitCursor, ArchiveFailureKeepsTheOldCursor) {
  std::map<std::string, AddressCursor> cursors{{"a", cursor_at(5, {1})}};
  const std::vector<Fill> fills{fill_at(0, 100, 2)};
  const Result<void> failed = std::unexpected(Error("disk full"));
  for (const AddressCursor& before : {cursor_at(5, {1}), AddressCursor{}}) {
    // Arguments in order: the archive result, the cursor map, the wallet, the cursor before the
    // fetch, the fetched fills, the floor for the new time and the overlap.
    auto r = commit_cursor_after_archive(failed, cursors, "a", before, fills, 1000, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "disk full");
    EXPECT_EQ(cursors.at("a"), cursor_at(5, {1}));
  }
  auto fresh = commit_cursor_after_archive(failed, cursors, "b", AddressCursor{}, fills, 1000, 0);
  EXPECT_FALSE(fresh);
  EXPECT_FALSE(cursors.contains("b"));  // its next poll builds the baseline again
}

// A first fetch sets the starting point and reports nothing, or the whole history would be
// announced as new. The time becomes the floor of 5000, as the newest fill is only at 200.
TEST(CommitCursor, AFreshCursorTakesTheFillsAsBaseline) {
  std::map<std::string, AddressCursor> cursors;
  const std::vector<Fill> fills{fill_at(0, 100, 7), fill_at(1, 200, 0)};
  auto r = commit_cursor_after_archive({}, cursors, "a", AddressCursor{}, fills, 5000, 5000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  // Trade id 7 goes into the id list, while the fill with id zero is kept by its identity.
  EXPECT_EQ(cursors.at("a"), cursor_at(5000, {7}, {model::fill_identity(fills[1])}));
}

// A fill is new if it lies at or after the old cursor time less the overlap and neither its trade
// id nor its identity is known. The new cursor nevertheless remembers every fetched fill,
// including those too old to report.
TEST(CommitCursor, ReportsOnlyUnseenFillsInsideTheOverlap) {
  const Fill zero_seen = fill_at(0, 9'000, 0);
  const Fill zero_new = fill_at(1, 9'500, 0);
  const std::vector<Fill> fills{
      fill_at(2, 3'000, 50),  // before the lower bound (10'000 - 5'000): never new
      fill_at(0, 9'800, 1),   // seen by trade id
      zero_seen,              // seen by identity
      fill_at(3, 12'000, 3),  // new
      fill_at(4, 11'000, 4),  // new, earlier
      zero_new,               // new
      fill_at(3, 12'000, 3),  // a repeat inside one fetch
  };
  std::map<std::string, AddressCursor> cursors;
  // The zero in the list of known ids must not make every fill without a trade id look seen. Such
  // fills are matched by identity only, so zero_new is still reported.
  const AddressCursor before = cursor_at(10'000, {0, 1}, {model::fill_identity(zero_seen)});
  auto r = commit_cursor_after_archive({}, cursors, "a", before, fills, 11'500, 5'000);
  ASSERT_TRUE(r);
  std::vector<std::uint64_t> times;
  for (const Fill& f : *r) times.push_back(f.time);
  // The result is sorted by time, although 12'000 came before 11'000 in the fetch. The repeated
  // fill is reported twice, while its trade id is stored once.
  EXPECT_EQ(times, (std::vector<std::uint64_t>{9'500, 11'000, 12'000, 12'000}));
  const AddressCursor& next = cursors.at("a");
  // The newest fill at 12'000 is later than the floor of 11'500, so it sets the time.
  EXPECT_EQ(next.last_fill_time_ms, 12'000u);
  EXPECT_EQ(next.recent_tids, (std::vector<std::uint64_t>{1, 50, 3, 4}));  // zero dropped, repeats once
  EXPECT_EQ(next.recent_fill_ids,
            (std::vector<std::string>{model::fill_identity(zero_seen), model::fill_identity(zero_new)}));

  // The floor lifts the time when the fetch ended later than every fill.
  auto later = commit_cursor_after_archive({}, cursors, "a", next, std::vector<Fill>{}, 99'000, 5'000);
  ASSERT_TRUE(later);
  EXPECT_EQ(cursors.at("a").last_fill_time_ms, 99'000u);
}

// The limit covers old and new ids together: 4000 known and 2000 fetched make 6000, so the oldest
// 2000 go and the list runs from 2001 to 7000.
TEST(CommitCursor, KeepsTheLast4000TradeIdsInFillOrder) {
  std::vector<std::uint64_t> old_tids;
  for (std::uint64_t t = 1; t <= 4000; ++t) old_tids.push_back(t);
  std::vector<Fill> fills;
  for (std::uint64_t t = 5001; t <= 7000; ++t) fills.push_back(fill_at(t, 100 + t, t));
  std::map<std::string, AddressCursor> cursors;
  auto r = commit_cursor_after_archive({}, cursors, "a", cursor_at(100, old_tids), fills, 0, 0);
  ASSERT_TRUE(r);
  // All 2000 fills are reported, since the limit applies to the ids remembered and not to the
  // fills returned.
  EXPECT_EQ(r->size(), 2000u);
  const auto& tids = cursors.at("a").recent_tids;
  ASSERT_EQ(tids.size(), 4000u);
  EXPECT_EQ(tids.front(), 2001u);
  EXPECT_EQ(tids.back(), 7000u);
}

// Replaces the fixed wall clock by one that a test can move between two polls. The lambda reads
// now_ on every call, so a change reaches a service that already exists.
class PollOnce : public SearchOnce {
 protected:
  Result<std::unique_ptr<Service>> poller() {
    return Service::create(config_, paths_, time_.timing(), [this] { return now_.load(); });
  }
  std::atomic<std::uint64_t> now_{kNow};
};

// An empty list of targets is no error: the poll succeeds, logs a hint, asks the exchange for
// nothing and creates no state file.
TEST_F(PollOnce, WithoutTargetsNothingIsSaved) {
  CapturedLog log;
  auto s = poller();
  ASSERT_TRUE(s);
  ASSERT_TRUE(fake_exchange::run((*s)->poll_once()));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"暂无监控地址，等待首次排行榜扫描或配置 manual_addresses"});
  EXPECT_FALSE(fs::exists(paths_.state_file));
  EXPECT_TRUE(info_.pages().empty());
}

// Follows one wallet through two polls. The first sets the baseline without reporting its two
// fills, and the second reports only the fill that came after it.
TEST_F(PollOnce, BaselineThenOnlyNewFills) {
  const std::string upper = "0xABCDEF0000000000000000000000000000000001";
  const std::string lower = "0xabcdef0000000000000000000000000000000001";
  config_.manual_addresses = {{upper, "mine"}, {lower, "dup"}};
  config_.baseline_lookback_secs = 3600;
  config_.cursor_overlap_ms = 5000;
  info_.set_history(lower, {fill_at(0, kNow - 1000, 21), fill_at(1, kNow - 500, 0)});
  CapturedLog log;
  auto s = poller();
  ASSERT_TRUE(s);
  // The two spellings are one address. They collapse into a single lower-case target, so the
  // wallet is fetched once per poll and has one cursor.
  EXPECT_EQ((*s)->tracked_targets(), std::vector<std::string>{lower});
  ASSERT_TRUE(fake_exchange::run((*s)->poll_once()));
  ASSERT_EQ(info_.pages().size(), 1u);
  EXPECT_EQ(info_.pages()[0].start, kNow - 3'600'000);
  auto state = PersistentState::load(paths_.state_file);
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->cursors.contains(lower));
  // The cursor stands at the time of the poll, not at the newest fill, which is 500 ms older.
  EXPECT_EQ(state->cursors.at(lower).last_fill_time_ms, kNow);

  // A minute later: the overlap re-fetches the last 5 seconds; only the unseen fill is news.
  now_ = kNow + 60'000;
  info_.set_history(lower, {fill_at(0, kNow - 1000, 21), fill_at(1, kNow - 500, 0), fill_at(2, kNow + 30'000, 22)});
  ASSERT_TRUE(fake_exchange::run((*s)->poll_once()));
  ASSERT_EQ(info_.pages().size(), 2u);
  // The window starts 5 s before the cursor left by the first poll, not before the current time.
  // It therefore covers the two old fills, and the cursor has to filter them out by trade id 21
  // and by identity.
  EXPECT_EQ(info_.pages()[1].start, kNow - 5000);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "首次监控已建立成交基线，不把历史成交当作增量 address=" + lower + " baseline_fills=2");
  EXPECT_EQ(lines[1], "检测到新成交，已完成增量归档与游标推进 address=" + lower + " fills=1");
  state = PersistentState::load(paths_.state_file);
  ASSERT_TRUE(state);
  // The time moves to the second poll, 30 s past the newest fill, while the id list gains 22. The
  // fill with id zero does not show up in it.
  EXPECT_EQ(state->cursors.at(lower).last_fill_time_ms, kNow + 60'000);
  EXPECT_EQ(state->cursors.at(lower).recent_tids, (std::vector<std::uint64_t>{21, 22}));
}

// One failing wallet does not fail the round. Its error is logged, it gets no cursor and so still
// needs its baseline, and the next wallet is polled as usual.
TEST_F(PollOnce, AFailedFetchKeepsTheCursorAndTheOtherTargetsGoOn) {
  config_.manual_addresses = {{wallet(0), ""}, {wallet(1), ""}};
  info_.set_history(wallet(1), {fill_at(0, kNow - 10, 5)});
  info_.set_script([](const fake_exchange::PageRequest& p) -> std::optional<testkit::HttpReply> {
    if (p.user == wallet(0)) return testkit::HttpReply::text("nope", 400);
    // An empty answer from the script lets the fake exchange reply from the stored history.
    return std::nullopt;
  });
  CapturedLog log;
  auto s = poller();
  ASSERT_TRUE(s);
  ASSERT_TRUE(fake_exchange::run((*s)->poll_once()));
  EXPECT_FALSE((*s)->state().cursors.contains(wallet(0)));
  EXPECT_TRUE((*s)->state().cursors.contains(wallet(1)));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("轮询地址失败，本地址本轮不重试 address=" + wallet(0) + " error=查询用户成交失败"))
      << lines[0];
  EXPECT_EQ(lines[1], "首次监控已建立成交基线，不把历史成交当作增量 address=" + wallet(1) + " baseline_fills=1");
}

// ---- daemon --------------------------------------------------------------------------------

// A daemon clock: every wait of a second or more is recorded and passes at once; the interrupt fires instead of
// the wait numbered `interrupt_at` (counting from 1).
class DaemonTime {
 public:
  // Builds a clock that jumps ahead by each wait instead of sleeping. The empty StopSleep is
  // returned because a wait has either finished or is left without end by the time sleep returns.
  Timing timing() {
    Timing t;
    t.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load())); };
    t.sleep = [this](std::chrono::milliseconds wait, std::function<void()> done) -> StopSleep {
      // Tests with daemon waits have to keep them below ten minutes, since a longer one would
      // neither finish nor be recorded here.
      if (wait >= std::chrono::minutes(10)) return {};  // request time-outs never pass
      if (wait < std::chrono::seconds(1)) {             // request pacing passes, uncounted
        ms_ += wait.count();
        done();
        return {};
      }
      std::size_t n;
      {
        // The lock is released before the interrupt or done is called. Either could lead to the
        // next wait and come back to this function, which would then block on the same mutex.
        std::lock_guard lock(mu_);
        waits_.push_back(wait.count());
        // Taken before this wait can fire the interrupt, so the count shows what the earlier turns
        // left behind.
        callbacks_.push_back(interrupt.pending_callbacks());
        n = waits_.size();
      }
      if (n >= interrupt_at) {
        // Here done is not called: the wait has to end through the cancelled token, as it would on
        // a real signal.
        interrupt.cancel();
        return {};
      }
      ms_ += wait.count();
      done();
      return {};
    };
    return t;
  }
  std::vector<std::int64_t> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  // The callbacks the interrupt held as each wait began.
  std::vector<std::size_t> callbacks() const {
    std::lock_guard lock(mu_);
    return callbacks_;
  }
  CancelToken interrupt;
  // Set before the run starts. A number that the run never reaches leaves the interrupt to the
  // test itself.
  std::size_t interrupt_at = 1;

 private:
  std::atomic<std::int64_t> ms_{1'000'000};
  mutable std::mutex mu_;
  std::vector<std::int64_t> waits_;
  std::vector<std::size_t> callbacks_;
};

class Daemon : public SearchOnce {
 protected:
  // Without spacing between requests, pacing does not push the daemon's clock forward.
  Daemon() { config_.request_spacing_ms = 0; }
  Result<std::unique_ptr<Service>> daemon() {
    return Service::create(config_, paths_, clock_.timing(), [] { return kNow; });
  }
  DaemonTime clock_;
};

// The first search is due at the saved time plus the interval, counted from now, and an overdue
// one waits for the initial delay. For the third case that is 7 h ago plus 6 h, an hour late, so
// 30 s applies. The sum must saturate, because wrapping would make a far future time look overdue.
TEST_F(Daemon, TheFirstSearchKeepsTheSavedRhythm) {
  constexpr std::uint64_t kHour = 3'600'000;
  const struct {
    std::uint64_t last;
    const char* first_in;
  } cases[] = {
      {0, "30"},                                                             // never searched: the initial delay
      {kNow - kHour, "18000"},                                               // 1 h after a 6 h rhythm: 5 h to go
      {kNow - 7 * kHour, "30"},                                              // overdue: the initial delay
      {kNow - kHour + 1500, "18001"},                                        // whole seconds, rounded down
      {std::numeric_limits<std::uint64_t>::max() - 5, "18446742373709551"},  // the sum saturates
  };
  config_.search_interval_secs = 21600;
  config_.initial_search_delay_secs = 30;
  for (const auto& c : cases) {
    // Written before the service is created, because the saved state is loaded at that point.
    testkit::write_file(paths_.state_file, R"({"version":1,"last_search_at_ms":)" + std::to_string(c.last) + "}");
    CapturedLog log;
    clock_.interrupt.cancel();  // stops before the first poll
    auto s = daemon();
    ASSERT_TRUE(s);
    ASSERT_TRUE(fake_exchange::run((*s)->run(clock_.interrupt)));
    const auto lines = log.lines();
    // Just the start and stop lines appear: the token is already cancelled, so run must leave
    // before it polls.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("smart_money_search 已启动 poll_secs=60 search_secs=21600 first_search_in_secs=") +
                            c.first_in + " telegram=false");
    EXPECT_EQ(lines[1], "收到退出信号，状态已保存");
  }
}

// Drives the loop through several turns. The state starts empty, so the poll at time zero has no
// targets, and the search 30 s later supplies the wallets for the polls after it.
TEST_F(Daemon, PollsAtOnceSearchesWhenDueAndStopsOnTheSignal) {
  config_.poll_interval_secs = 60;
  config_.initial_search_delay_secs = 30;
  config_.search_interval_secs = 100;
  clock_.interrupt_at = 4;
  CapturedLog log;
  auto s = daemon();
  ASSERT_TRUE(s);
  ASSERT_TRUE(fake_exchange::run((*s)->run(clock_.interrupt)));
  // Poll at 0; wait for the search at 30; then the poll at 60, the search at 130, the poll at 120.
  const auto waits = clock_.waits();
  ASSERT_GE(waits.size(), 4u);
  // The nearer of the next poll at 60 s and the first search at 30 s decides how long the loop
  // waits.
  EXPECT_EQ(waits[0], 30'000);
  const auto lines = log.lines();
  EXPECT_EQ(lines[1], "暂无监控地址，等待首次排行榜扫描或配置 manual_addresses");
  EXPECT_EQ(lines[2], "开始定期寻找高胜率地址");
  EXPECT_EQ(lines.back(), "收到退出信号，状态已保存");
  auto state = PersistentState::load(paths_.state_file);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->discovered.size(), 2u);  // the search's wallets, polled from then on
  // Counts the pages of the search together with those of the polls that follow it.
  EXPECT_GE(info_.pages().size(), 3u);
}

// The interrupt lives as long as the daemon: a turn's wait must give its callback back when it
// ends, or the token grows by one entry a turn for weeks.
TEST_F(Daemon, TheInterruptHoldsNoCallbackOfEarlierTurns) {
  config_.manual_addresses = {{wallet(0), ""}};  // each turn polls: its requests race their own tokens
  config_.poll_interval_secs = 60;
  // A search a day away does not fall into the run: 40 waits of 60 s cover at most 40 minutes, so
  // every turn is a poll.
  config_.initial_search_delay_secs = 86'400;
  clock_.interrupt_at = 40;
  auto s = daemon();
  ASSERT_TRUE(s);
  ASSERT_TRUE(fake_exchange::run((*s)->run(clock_.interrupt)));
  ASSERT_EQ(clock_.waits().size(), 40u);
  // Every entry must be zero, not merely constant. A callback kept from each turn would make the
  // list climb from 0 to 39.
  EXPECT_EQ(clock_.callbacks(), std::vector<std::size_t>(40, 0));
}

// The interrupt arrives while the exchange is answering. The poll still runs to its end, so the
// baseline is logged and its cursor saved, and the loop stops right after it.
TEST_F(Daemon, ASignalDuringAPollIsKept) {
  config_.manual_addresses = {{wallet(0), ""}};
  info_.set_history(wallet(0), {fill_at(0, kNow - 10, 5)});
  info_.set_script([this](const fake_exchange::PageRequest&) -> std::optional<testkit::HttpReply> {
    clock_.interrupt.cancel();
    return std::nullopt;
  });
  // Far beyond what this run reaches, so the only source of the interrupt is the script above.
  clock_.interrupt_at = 100;
  CapturedLog log;
  auto s = daemon();
  ASSERT_TRUE(s);
  ASSERT_TRUE(fake_exchange::run((*s)->run(clock_.interrupt)));
  EXPECT_TRUE(clock_.waits().empty());  // no wait and no search after the poll
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("首次监控已建立成交基线")) << lines[1];
  EXPECT_EQ(lines[2], "收到退出信号，状态已保存");
  auto state = PersistentState::load(paths_.state_file);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->cursors.contains(wallet(0)));
}

}  // namespace
