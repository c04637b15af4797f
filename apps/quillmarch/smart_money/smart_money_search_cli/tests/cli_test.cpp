/*
 * Tests the smart-money-search command line from argument parsing up to published files. The
 * parsing, help and path tests call single functions, the BuildCatalog fixture drives
 * build_and_publish_catalog on files in a temporary folder, and the last two tests run whole
 * commands. Those two form a pair in which the parent starts this same program again with
 * kChildVar set and a filter naming the child test, then judges it by exit status and output. Each
 * of the pair skips itself in the other's process.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/hyperdash.hpp>
#include <quillmarch/smart_money_search_cli.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

// POSIX leaves the declaration of this variable to the program. FetchThenBuildCatalog walks it to
// build the child's environment.
extern char** environ;

namespace {

using namespace quillmarch::smart_money_search_cli;
using Args = std::vector<std::string>;

// The match is on the whole first argument, so a trailing space or a leading other word means the
// command was not asked for.
TEST(SearchCli, RequestedOnlyByTheExactFirstWord) {
  EXPECT_TRUE(is_requested({"smart-money-search"}));
  EXPECT_TRUE(is_requested({"smart-money-search", "x"}));
  EXPECT_FALSE(is_requested({}));
  EXPECT_FALSE(is_requested({"smart-money-search "}));
  EXPECT_FALSE(is_requested({"x", "smart-money-search"}));
  // Arguments meant for something else are a success holding an empty optional. parse_args thus
  // has three outcomes: an error, nothing to do, or options.
  auto r = parse_args({"daemon"});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(SearchCli, ParsesCommandsAndOptions) {
  struct Case {
    Args args;
    CliOptions expected;
  };
  // The expected aggregates list command, config path, Hyperdash output, catalog root and
  // Hyperdash snapshot, in that order, so "r" and "s" in the build-catalog row are the last two. A
  // bare {} is a default CliOptions, which the word alone, help and -h must all give.
  const std::vector<Case> cases = {
      {{"smart-money-search"}, {}},
      {{"smart-money-search", "help"}, {}},
      {{"smart-money-search", "-h"}, {}},
      {{"smart-money-search", "--help", "--config", "c"}, {CliCommand::Help, "c", {}, {}, {}}},
      {{"smart-money-search", "daemon"}, {CliCommand::Daemon, {}, {}, {}, {}}},
      {{"smart-money-search", "validate-config", "--config", "a.json"},
       {CliCommand::ValidateConfig, "a.json", {}, {}, {}}},
      // A value is taken whatever it looks like.
      {{"smart-money-search", "daemon", "--config", "--hyperdash-output"},
       {CliCommand::Daemon, "--hyperdash-output", {}, {}, {}}},
      {{"smart-money-search", "fetch-hyperdash", "--hyperdash-output", "o", "--config", "c"},
       {CliCommand::FetchHyperdash, "c", "o", {}, {}}},
      {{"smart-money-search", "build-catalog", "--hyperdash-snapshot", "s", "--catalog-root", "r"},
       {CliCommand::BuildCatalog, {}, {}, "r", "s"}},
      // A value need not be UTF-8.
      {{"smart-money-search", "search-once", "--config", "\xff.json"},
       {CliCommand::SearchOnce, "\xff.json", {}, {}, {}}},
      {{"smart-money-search", "poll-once"}, {CliCommand::PollOnce, {}, {}, {}, {}}},
      {{"smart-money-search", "test-telegram"}, {CliCommand::TestTelegram, {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto r = parse_args(c.args);
    ASSERT_TRUE(r) << c.args.back() << ": " << r.error().display();
    ASSERT_TRUE(r->has_value());
    // The double star unwraps the result and then the optional, so both assertions above have to
    // end the test first; dereferencing either one empty is undefined.
    EXPECT_EQ(**r, c.expected) << c.args.back();
  }
}

TEST(SearchCli, ParseFailuresInRuleOrder) {
  // Only the unknown subcommand and unknown option messages carry this tail. Missing values,
  // repeated options and misplaced options are reported without it.
  const std::string help = "，使用 smart-money-search --help 查看帮助";
  // Some rows break two rules at once and pin down which one is reported. A second --config
  // without a value counts as a missing value, not as a repeat, and daemon with both an output and
  // a catalog root gets the catalog message. Invalid UTF-8 is shown with replacement characters:
  // the lone byte ff becomes one, and the cut-off sequence e4 b8 becomes one as well, not two.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"smart-money-search", "nope"}, "未知 smart-money-search 子命令: nope" + help},
      {{"smart-money-search", "Daemon"}, "未知 smart-money-search 子命令: Daemon" + help},
      {{"smart-money-search", "--config", "c", "daemon"}, "未知 smart-money-search 子命令: --config" + help},
      {{"smart-money-search", "da\xffmon\xe4\xb8"}, "未知 smart-money-search 子命令: da\uFFFDmon\uFFFD" + help},
      {{"smart-money-search", "daemon", "--help"}, "未知 smart-money-search 参数: --help" + help},
      {{"smart-money-search", "daemon", "--config=c"}, "未知 smart-money-search 参数: --config=c" + help},
      {{"smart-money-search", "daemon", "--conf", "c"}, "未知 smart-money-search 参数: --conf" + help},
      {{"smart-money-search", "daemon", "--\xc3"}, "未知 smart-money-search 参数: --\uFFFD" + help},
      {{"smart-money-search", "daemon", "--config"}, "--config 后面缺少文件路径"},
      {{"smart-money-search", "daemon", "--config", "a", "--config"}, "--config 后面缺少文件路径"},
      {{"smart-money-search", "daemon", "--config", "a", "--config", "b"}, "--config 不能重复指定"},
      {{"smart-money-search", "fetch-hyperdash", "--catalog-root", "r"},
       "--catalog-root/--hyperdash-snapshot 只能用于 build-catalog"},
      {{"smart-money-search", "build-catalog", "--hyperdash-output", "o"},
       "--hyperdash-output 只能用于 fetch-hyperdash"},
      {{"smart-money-search", "daemon", "--hyperdash-output", "o", "--catalog-root", "r"},
       "--catalog-root/--hyperdash-snapshot 只能用于 build-catalog"},
      {{"smart-money-search", "help", "--hyperdash-output", "o"}, "--hyperdash-output 只能用于 fetch-hyperdash"},
      {{"smart-money-search", "validate-config", "--hyperdash-snapshot", "s"},
       "--catalog-root/--hyperdash-snapshot 只能用于 build-catalog"},
  };
  for (const auto& [args, message] : cases) {
    auto r = parse_args(args);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().display(), message);
    // run_if_requested answers the same failure before anything runs.
    const RunAnswer answer = run_if_requested(args);
    EXPECT_EQ(answer.kind, RunAnswer::Kind::Failed);
    EXPECT_EQ(answer.error.display(), message);
  }
  // Without the command word the answer is NotRequested, which a caller can tell apart from a
  // failure.
  EXPECT_EQ(run_if_requested({"daemon"}).kind, RunAnswer::Kind::NotRequested);
}

TEST(SearchCli, HelpHasTwentyLines) {
  const std::string_view text = help_text();
  // This counts newline characters. Since the text must also end in one, twenty of them mean
  // exactly twenty complete lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
  EXPECT_TRUE(text.starts_with("Quillmarch Smart Money Search\n\n用法:\n"));
  EXPECT_TRUE(text.ends_with("daemon 为常驻服务，只使用 HTTP 轮询，不建立 WebSocket。\n"));
}

TEST(SearchCli, DefaultOutputsBesideTheConfiguration) {
  using quillmarch::smart_money_search::config::RuntimePaths;
  // The base is put in front as plain text. /etc/q/config.json gives
  // /etc/q/data/hyperdash-curated-snapshot.json, a bare config.json gives a relative path without
  // a leading dot, and an empty path or the root alone falls back to the current folder written as
  // ./.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/etc/q/config.json", "/etc/q/"},
      {"config.json", ""},
      {"", "./"},
      {"/", "./"},
  };
  for (const auto& [config, base] : cases) {
    RuntimePaths p;
    p.config_path = config;
    EXPECT_EQ(default_hyperdash_output(p), base + "data/hyperdash-curated-snapshot.json") << config;
    EXPECT_EQ(default_catalog_root(p), base + "smart_money_catalog") << config;
  }
}

}  // namespace

// ---- build-catalog from local inputs ----------------------------------------------------------

namespace {

namespace fs = std::filesystem;
namespace hd = quillmarch::smart_money_search::hyperdash;
namespace schema = quillmarch::smart_money_search::catalog::schema;
using quillmarch::smart_money_search::config::RuntimePaths;

// Pads the decimal digits with zeros to 40 characters, so 12 becomes 0x, 38 zeros and 12. Decimal
// digits are also hex digits, so the result has the form of an address, and different numbers give
// different wallets. The number must not be negative, or a minus sign would end up in the text.
std::string wallet_of(int n) {
  std::string hex = std::to_string(n);
  return "0x" + std::string(40 - hex.size(), '0') + hex;
}

// A curated snapshot as the import makes it: one trader per group.
schema::HyperdashCuratedSnapshot curated_snapshot(std::uint64_t captured_at_ms, double pnl = 2.0) {
  std::vector<hd::FetchedGroup> groups;
  int n = 1;
  // Walking the table itself keeps the snapshot in step with the groups, and counting n upwards
  // gives each group a wallet of its own.
  for (const auto& g : hd::group_table()) {
    hd::RawTrader t;
    t.address = wallet_of(n++);
    t.displayName = "T";
    // The pnl parameter reaches only the SOL entry. Two snapshots made with 2.0 and 3.0 therefore
    // differ in one value per trader while their group and trader counts stay equal.
    t.topAssets = {{"SOL", 1.0, pnl}};
    // A group tied to a market gets that market as a second asset; the others have SOL alone.
    if (g.market) t.topAssets.push_back({std::string(*g.market), 5.0, 1.0});
    groups.push_back({{t}, g});
  }
  return *hd::build_snapshot(captured_at_ms, groups);
}

// Gives each test a fresh folder with the runtime paths and catalog root inside it. The
// constructor only names the files and creates none, so a test starts without a ranking report and
// without a root.
class BuildCatalog : public ::testing::Test {
 protected:
  BuildCatalog() {
    paths_.config_path = dir_ / "config.json";
    paths_.state_file = dir_ / "data/state.json";
    paths_.ranking_file = dir_ / "data/rankings.json";
    paths_.history_archive_file = dir_ / "data/candidate_fill_history.sqlite3";
  }
  fs::path write_snapshot(const schema::HyperdashCuratedSnapshot& s, std::string name = "hd.json") {
    const fs::path p = dir_ / name;
    // The check is an EXPECT because the fatal ASSERT form works only in functions returning void.
    // Writing again under the default name replaces the earlier snapshot, which the tests below
    // rely on.
    EXPECT_TRUE(hd::write_snapshot_atomic(p, s));
    return p;
  }
  // Every path under the catalog root with its bytes.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    // The directory iterator throws on a missing root, so that case answers with an empty map.
    // Directories are listed with empty contents, which makes even a new empty folder show up in a
    // comparison.
    if (!fs::exists(root_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      out[e.path().string()] = e.is_regular_file() ? testkit::read_file(e.path()) : "";
    return out;
  }
  // Must stay declared before root_, whose initializer uses it; members are initialized in
  // declaration order.
  testkit::TempDir dir_{"qm-cli-catalog"};
  RuntimePaths paths_;
  fs::path root_ = dir_ / "catalog";
};

// Goes through the refusals one after another on the same root, and the last check shows that none
// of them created it. The build time 10 lies after the input times used here, 5 for the report and
// 3 for the snapshots, so the clock check covered by the next test is not what refuses.
TEST_F(BuildCatalog, RefusesWhenThereIsNothingToPublish) {
  const std::string ranking = paths_.ranking_file.string();
  auto r = build_and_publish_catalog(paths_, root_, std::nullopt, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "排行榜文件不存在: " + ranking +
                                     "；请先执行搜索，或使用 --hyperdash-snapshot 导入含策展记录的合规离线快照");
  const std::string nothing = "排行榜中没有可发布的合格精确分析，且 Hyperdash 离线快照未提供或不含策展记录";
  // A report without qualified addresses gives no runs; an empty snapshot adds nothing.
  testkit::write_file(paths_.ranking_file, R"({"generated_at_ms":5,"addresses":[]})");
  EXPECT_EQ(build_and_publish_catalog(paths_, root_, std::nullopt, 10).error().display(), nothing);
  // Records and scopes are cleared after the snapshot was built, leaving a file that still parses
  // but has nothing to publish. The report without addresses is still in place, so both inputs are
  // present and both are empty.
  auto empty = curated_snapshot(3);
  empty.records.clear();
  empty.scopes.clear();
  EXPECT_EQ(build_and_publish_catalog(paths_, root_, write_snapshot(empty), 10).error().display(), nothing);

  testkit::write_file(paths_.ranking_file, "{");
  r = build_and_publish_catalog(paths_, root_, std::nullopt, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "解析排行榜失败: " + ranking);
  // The broken report has to go, so that the cases below are decided by the snapshot alone.
  fs::remove(paths_.ranking_file);

  const fs::path absent = dir_ / "absent.json";
  r = build_and_publish_catalog(paths_, root_, absent, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "读取 Hyperdash 离线快照失败: " + absent.string());
  // The same path now exists and holds valid JSON, but lacks the other fields, which moves the
  // failure from reading to parsing.
  testkit::write_file(absent, R"({"schema_version":1})");
  EXPECT_EQ(build_and_publish_catalog(paths_, root_, absent, 10).error().message,
            "解析 Hyperdash 离线快照失败: " + absent.string());

  // Apart from its source kind this snapshot has the content that the next test publishes, so the
  // kind alone causes the refusal.
  auto synthetic = curated_snapshot(3);
  synthetic.source_kind = schema::CuratedSourceKind::Synthetic;
  EXPECT_EQ(build_and_publish_catalog(paths_, root_, write_snapshot(synthetic), 10).error().display(),
            "生产 CLI 拒绝导入 Synthetic Hyperdash 测试快照");
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(BuildCatalog, TheIdentityFollowsTheInputsNotTheClock) {
  const auto snapshot = curated_snapshot(1'000);
  const fs::path file = write_snapshot(snapshot);

  // The build time may not lie before the capture time, although that time is not hashed.
  auto early = build_and_publish_catalog(paths_, root_, file, 999);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().display(), "catalog 构建时间 999 早于最新输入时间 1000，请检查本机时钟和快照时间");
  EXPECT_FALSE(fs::exists(root_));

  auto first = build_and_publish_catalog(paths_, root_, file, 5'000);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_FALSE(first->already_current);
  // The number in the id is the capture time 1000, not the build time 5000. After it come 64
  // characters of digest, which the length check below accounts for.
  EXPECT_TRUE(first->snapshot_id.starts_with("offline-1000-")) << first->snapshot_id;
  EXPECT_EQ(first->snapshot_id.size(), std::string("offline-1000-").size() + 64);
  EXPECT_EQ(first->snapshot_dir, root_ / "snapshots" / first->snapshot_id);
  EXPECT_EQ(first->counts.curated_memberships, snapshot.records.size());
  // Each group brought one wallet and no wallet repeats, so this is also the number of groups.
  EXPECT_EQ(first->counts.wallets, 5u);
  const auto published = tree();

  // Later, and with the file rewritten in another layout: the same identity, nothing written.
  testkit::write_file(file, *quillmarch::smart_money_search::catalog::publish::compact_bytes(snapshot));
  auto second = build_and_publish_catalog(paths_, root_, file, 9'000);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_TRUE(second->already_current);
  EXPECT_EQ(second->snapshot_id, first->snapshot_id);
  EXPECT_EQ(second->snapshot_dir, first->snapshot_dir);
  EXPECT_EQ(second->counts, first->counts);
  // Comparing paths and bytes of the whole tree reveals an added, removed or altered file, which
  // the already_current flag by itself would not prove.
  EXPECT_EQ(tree(), published);

  // One changed value is a new identity and a new publication.
  auto third = build_and_publish_catalog(paths_, root_, write_snapshot(curated_snapshot(1'000, 3.0)), 9'000);
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_FALSE(third->already_current);
  // Both ids begin with offline-1000- because the capture time is the same, and the input path is
  // the same too. Only the digest can differ, and it does so through the pnl going from 2.0 to
  // 3.0.
  EXPECT_NE(third->snapshot_id, first->snapshot_id);
  EXPECT_TRUE(fs::exists(third->snapshot_dir));
}

}  // namespace

// ---- fetch-hyperdash and build-catalog through run_if_requested --------------------------------
//
// A command run ends by stopping the process's shared network runtime, so the run happens in a
// re-executed child of this test program.

namespace {

// Only the presence of this variable is tested, so its value does not matter.
constexpr const char* kChildVar = "QM_SEARCH_CLI_CHILD";

// Standard output of `fn`, captured through a file.
std::string captured_stdout(const fs::path& file, const std::function<void()>& fn) {
  // Text already buffered belongs to the real standard output and must leave before the descriptor
  // is swapped. The second flush below does the same for the output of fn, which would otherwise
  // appear after the swap back and be missing from the file.
  std::fflush(stdout);
  const int saved = ::dup(1);
  // Truncation lets several captures share one file name, each starting empty.
  const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ::dup2(fd, 1);
  ::close(fd);
  // Test failures reported inside fn would be printed into the file too, so callers check their
  // answers after it has returned.
  fn();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  return testkit::read_file(file);
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. Empty text gives none, so back()
// on the result needs some output to exist.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Fetches from a local server and then builds the catalog twice from the fetched file. It does its
// work only in the process started by FetchThenBuildCatalog and skips itself in an ordinary run.
TEST(SearchCliCommands, ChildFetchesThenBuildsTheCatalog) {
  if (!std::getenv(kChildVar)) GTEST_SKIP() << "runs as the child of SearchCliCommands.FetchThenBuildCatalog";
  testkit::HttpServer hyperdash;
  hyperdash.set_handler([](const testkit::HttpRequest& req) -> std::optional<testkit::HttpReply> {
    const std::string gid(boost::json::parse(req.body).at("variables").at("groupId").as_string());
    // The answer has to name the asset that belongs to the requested group. copytraders and
    // equities are tied to none here and get SOL. Together with ETH in each answer this makes the
    // five markets expected below: SOL, BTC, HYPE, xyz:CL and ETH.
    const std::string market = gid == "btc" ? "BTC" : gid == "hype" ? "HYPE" : gid == "cl" ? "xyz:CL" : "SOL";
    // The wallet comes from the length of the group id. The lengths 11, 8, 3, 4 and 2 for
    // copytraders, equities, btc, hype and cl are all different, which yields five wallets.
    return testkit::HttpReply::json(R"({"data":{"getSystemGroupTraders":[{"address":")" + wallet_of(int(gid.size())) +
                                    R"(","displayName":"T","pnl":"1.5","topAssets":[{"coin":")" + market +
                                    R"(","volume":3,"pnl":1},{"coin":"ETH","pnl":-1}]}]}})");
  });
  // Only the GraphQL address is replaced. The change must be in place before the command runs, or
  // the fetch would go to the default endpoint.
  hd::Endpoints ep = hd::default_endpoints();
  ep.graphql = hyperdash.url() + "/graphql";
  hd::set_endpoints(ep);

  testkit::TempDir dir("qm-cli-child");
  testkit::write_file(dir / "config.json", "{}");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  RunAnswer fetched;
  const std::string fetch_out = captured_stdout(dir / "out1.txt", [&] {
    fetched = run_if_requested({"smart-money-search", "fetch-hyperdash", "--config", "config.json"});
  });
  // The working folder belongs to the whole process, and a failed ASSERT returns at once, so it is
  // restored before the first one.
  fs::current_path(before);
  ASSERT_EQ(fetched.kind, RunAnswer::Kind::Succeeded) << fetched.error.display() << "\n" << fetch_out;
  EXPECT_EQ(hyperdash.request_count(), 5u);

  // The default output lies beside the configuration: a bare name means the current folder.
  const fs::path snapshot = dir / "data/hyperdash-curated-snapshot.json";
  ASSERT_TRUE(fs::exists(snapshot));
  const auto stored = json_io::from_text<schema::HyperdashCuratedSnapshot>(testkit::read_file(snapshot));
  ASSERT_TRUE(stored);
  auto lines = lines_of(fetch_out);
  // Guards the erase below, which steps back seven entries from the end: one summary line, five
  // group lines and the closing line.
  ASSERT_GE(lines.size(), 7u) << fetch_out;
  lines.erase(lines.begin(), lines.end() - 7);  // after the log lines
  const std::regex summary(
      "Hyperdash 公开数据已采集: file=data/hyperdash-curated-snapshot.json "
      "snapshot=(hyperdash-public-[0-9]+-[0-9a-f]{64}) "
      "groups=5 scopes=10 wallets=5 markets=5 records=15 rejected=0 deduplicated=0 elapsed_ms=[0-9]+");
  // The matches point into lines[0], so that string must stay unchanged while they are read.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, summary)) << lines[0];
  EXPECT_EQ(m[1], stored->source_snapshot_id);
  const std::vector<std::string> groups(lines.begin() + 1, lines.end());
  EXPECT_EQ(groups, (std::vector<std::string>{
                        "  group=copytraders traders=1 top_assets=2",
                        "  group=equities traders=1 top_assets=2",
                        "  group=btc traders=1 top_assets=2",
                        "  group=hype traders=1 top_assets=2",
                        "  group=cl traders=1 top_assets=2",
                        "完整性边界: explicit_scopes=complete market_universe=false round_history=false",
                    }));

  // build-catalog publishes the snapshot into a new root, then finds it current.
  const fs::path root = dir / "new-root";
  // The same arguments are used for both runs. Only the state of the root differs, which is what
  // changes the answer from published to already current.
  const std::vector<std::string> build = {"smart-money-search",   "build-catalog",  "--config",
                                          (dir / "config.json"),  "--catalog-root", root.string(),
                                          "--hyperdash-snapshot", snapshot.string()};
  std::string outs[2];
  for (auto& out : outs) {
    RunAnswer answer;
    out = captured_stdout(dir / "out2.txt", [&] { answer = run_if_requested(build); });
    EXPECT_EQ(answer.kind, RunAnswer::Kind::Succeeded) << answer.error.display();
  }
  const std::regex catalog_line(
      "catalog (已发布|已是当前快照): id=(offline-[0-9]+-[0-9a-f]{64}) dir=(.*) wallets=5 "
      "markets=([0-9]+) curated=15 profiles=0 rounds=0");
  std::smatch a, b;
  // Log lines may come first, so only the last line is matched. The two lines are kept in
  // variables because the match results refer to their characters.
  const auto last_a = lines_of(outs[0]).back(), last_b = lines_of(outs[1]).back();
  ASSERT_TRUE(std::regex_match(last_a, a, catalog_line)) << outs[0];
  ASSERT_TRUE(std::regex_match(last_b, b, catalog_line)) << outs[1];
  EXPECT_EQ(a[1], "已发布");
  EXPECT_EQ(b[1], "已是当前快照");
  // The second run happens later and still names the same id, as the id depends on the inputs.
  EXPECT_EQ(a[2], b[2]);
  EXPECT_EQ(a[3], (root / "snapshots" / a[2].str()).string());
  EXPECT_EQ(b[3], a[3]);
  EXPECT_TRUE(fs::exists(root / "current.json"));
}

// Starts the child test in a new process, waits for it without a time limit and passes its output
// on in the failure messages.
TEST(SearchCliCommands, FetchThenBuildCatalog) {
  if (std::getenv(kChildVar)) GTEST_SKIP();
  testkit::TempDir dir("qm-cli-parent");
  const fs::path out = dir / "child.txt";
  std::vector<std::string> env_text;
  // The child runs its one test whatever shard this program is.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("GTEST_")) env_text.emplace_back(*e);
  env_text.push_back(std::string(kChildVar) + "=1");
  std::vector<char*> envp;
  // These pointers lead into the strings of env_text, so that vector must be complete by now;
  // adding to it later could move the strings and leave the pointers dangling. The list must end
  // with a null pointer.
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=SearchCliCommands.ChildFetchesThenBuildsTheCatalog";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: descriptor 1 is opened on the file first, and then 2 is made a copy of it,
  // so output and errors end up together.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not use -1, so zero is the only success.
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string said = testkit::read_file(out);
  // The exit status has a meaning only for a normal exit. A child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  // Exit status 0 is not enough, because a run in which the child test was skipped or matched no
  // filter also ends with 0. The count of one passed test rules both out.
  EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
}

}  // namespace
