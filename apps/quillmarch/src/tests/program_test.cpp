// Runs the built program: the headless modes and their exit codes and output, refused
// command lines, and a windowed start that seeds its layout.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int rc = -1;
  std::string out, err;
};

// The information endpoint the child is given; a test may point it at a server of its own.
std::string g_info_url = "http://127.0.0.1:1/info";

std::vector<std::string> child_env(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.starts_with("LOCALAPPDATA=") || v.starts_with("QT_QPA_PLATFORM=") ||
        v.starts_with("HYPERLIQUID_MAINNET_INFO_URL=") || v.starts_with("SPDLOG_LEVEL="))
      continue;
    env.push_back(std::move(v));
  }
  env.push_back("LOCALAPPDATA=" + home.string());
  env.push_back("QT_QPA_PLATFORM=offscreen");
  // The latency probe and the market registry start with the window: their information
  // requests go to a closed loopback port (the registry opens its feeds only after a
  // successful load). The trades tape subscribes at once; a windowed child therefore runs in
  // a network of its own (see spawn).
  env.push_back("HYPERLIQUID_MAINNET_INFO_URL=" + g_info_url);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A network of the child's own: a new network namespace whose only device is loopback,
// brought up so that closed loopback ports refuse as they do outside. Every address off the
// machine, the name server included, is unreachable inside. In a private mount namespace the
// child also sees a copy of /etc/nsswitch.conf that looks host names up in /etc/hosts only,
// so a lookup does not even try the name server. Root gets the namespaces directly; another
// user through a user namespace that maps only its own ids. enter() runs between fork and
// exec, so it makes system calls only, on texts made beforehand.
struct PrivateNetwork {
  explicit PrivateNetwork(const fs::path& dir) {
    const std::string conf = testkit::read_file("/etc/nsswitch.conf");
    if (conf.empty()) return;  // no file: nothing to cover, the network alone keeps lookups in
    std::istringstream in(conf);
    std::string text;
    for (std::string line; std::getline(in, line);)
      text += (line.starts_with("hosts:") ? std::string("hosts: files") : line) + "\n";
    nsswitch = (dir / "nsswitch.conf").string();
    testkit::write_file(nsswitch, text);
  }

  std::string nsswitch;  // empty: no copy to put in place
  std::string uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
  std::string gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";

  static bool write_proc(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  }

  bool enter() const {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
      if (!write_proc("/proc/self/setgroups", "deny") || !write_proc("/proc/self/uid_map", uid_map) ||
          !write_proc("/proc/self/gid_map", gid_map))
        return false;
    }
    // Private first, so that the copy never shows outside the child.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (!nsswitch.empty() && ::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
      return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, "lo", 3);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return up;
  }
};

// Whether this system gives a child a network of its own (checked in a throwaway child).
bool private_network_available(const fs::path& dir) {
  const PrivateNetwork net(dir);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(net.enter() ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Exit code of a child whose private network could not be set up: it never runs the program.
constexpr int kNoPrivateNetwork = 126;

// `isolated` runs the program in a network of its own (PrivateNetwork). A windowed start needs
// it: the trades tape opens its exchange feed at once, at an address no setting moves, and
// resolving that address would ask the machine's name server. The headless modes share the
// test's network, so a loopback server of the test sees any request they wrongly make.
pid_t spawn(const std::vector<std::string>& args, const fs::path& home, int out_fd, int err_fd, bool isolated = false) {
  std::vector<std::string> argv{QM_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = child_env(home);
  auto cargv = c_strings(argv);
  auto cenv = c_strings(env);
  pid_t pid = -1;
  if (isolated) {
    const PrivateNetwork net(home.parent_path());
    pid = ::fork();
    if (pid == 0) {
      if (!net.enter()) ::_exit(kNoPrivateNetwork);
      if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(kNoPrivateNetwork);
      ::execve(QM_PROGRAM, cargv.data(), cenv.data());
      ::_exit(127);
    }
    return pid;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  if (posix_spawn(&pid, QM_PROGRAM, &fa, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

using testkit::read_file;

Result run(const std::vector<std::string>& args, const fs::path& home) {
  const fs::path out = home.parent_path() / "out.txt", err = home.parent_path() / "err.txt";
  const int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const pid_t pid = spawn(args, home, o, e);
  ::close(o);
  ::close(e);
  Result r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.rc = WEXITSTATUS(status);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_); }
  testkit::TempDir tmp_{"qm-program"};
  fs::path home_ = tmp_.path() / "home";
};

TEST_F(Program, HeadlessModesExitWithoutStartingAnything) {
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {{"--print-smart-money-context"}, "{\"error\":\"smart_money_context_unavailable\",\"detail\":\""},
      {{"whatever", "--print-smart-money-context"}, "{\"error\":\"smart_money_context_unavailable\",\"detail\":\""},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args, home_);
    EXPECT_EQ(r.rc, 2) << c.args[0];
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
    EXPECT_EQ(r.out, "");
  }
  // No log, no settings, no layout: the headless modes never set anything up.
  EXPECT_TRUE(fs::is_empty(home_));
}

// Arguments a launcher adds, "smart-money-search" in a later place among them, are ignored:
// the terminal opens. Sound, switched on in the settings, starts only once the application
// exists, so its output never fails for the want of one.
TEST_F(Program, WindowedStartSeedsTheDefaultWorkspacesAndLogs) {
  if (!private_network_available(tmp_.path()))
    GTEST_SKIP() << "no network namespace for the child: its feeds would reach the exchange";
  fs::create_directories(home_ / "quillmarch");
  // No recorded coins: the depth recorder starts and waits, opening no exchange feed.
  testkit::write_file(home_ / "quillmarch" / "config.json",
                      R"({"version":1,"sound_enabled":true,"depth_record_coins":[]})");
  const fs::path out = tmp_.path() / "w-out.txt", err = tmp_.path() / "w-err.txt";
  const int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const pid_t pid = spawn({"--from-launcher", "smart-money-search"}, home_, o, e, /*isolated=*/true);
  ::close(o);
  ::close(e);
  ASSERT_GT(pid, 0);
  const fs::path layout = home_ / "quillmarch" / "layout.json";
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text = read_file(layout);
    if (text.find("\"tab_ai_research\"") != std::string::npos && text.find("panel_trades") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The audio thread answers within two seconds of the start.
  std::string log;
  for (int i = 0; i < 40; ++i) {
    log.clear();
    if (fs::exists(home_ / "quillmarch" / "logs"))
      for (const auto& f : fs::directory_iterator(home_ / "quillmarch" / "logs")) log += read_file(f.path());
    if (log.find("quillmarch::sound") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kNoPrivateNetwork) << "the child's network was not set up";
  EXPECT_EQ(log.find("no application instance"), std::string::npos) << log;
  EXPECT_NE(log.find("深度录制：名单为空，待命"), std::string::npos) << log;
  EXPECT_NE(text.find("\"tab_market_watch\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"tab_ai_research\""), std::string::npos);
  EXPECT_NE(text.find("panel_market_table"), std::string::npos);
  EXPECT_TRUE(fs::exists(home_ / "quillmarch" / "logs"));
}

// ---- the headless search mode, run as a new user would --------------------------------

constexpr const char* kHelp =
    "Quillmarch Smart Money Search\n"
    "\n"
    "用法:\n"
    "quillmarch smart-money-search daemon [--config PATH]\n"
    "quillmarch smart-money-search validate-config [--config PATH]\n"
    "quillmarch smart-money-search search-once [--config PATH]\n"
    "quillmarch smart-money-search poll-once [--config PATH]\n"
    "quillmarch smart-money-search test-telegram [--config PATH]\n"
    "quillmarch smart-money-search fetch-hyperdash [--config PATH] [--hyperdash-output PATH]\n"
    "quillmarch smart-money-search build-catalog [--config PATH] [--catalog-root PATH] [--hyperdash-snapshot PATH]\n"
    "\n"
    "fetch-hyperdash 低频顺序读取 Hyperdash 公开页面使用的数据接口，保存五个\n"
    "正式分类的交易员摘要和 topAssets 稀疏边；不发送 Cookie、不绕过访问控制。\n"
    "未指定 --hyperdash-output 时写入 <config-dir>/data/hyperdash-curated-snapshot.json。\n"
    "\n"
    "build-catalog 只从配置指向的本地排行榜、本地历史归档和可选的\n"
    "Hyperdash 合规离线 JSON 快照构建并原子发布，不会联网抓取 Hyperdash。\n"
    "未指定 --catalog-root 时使用 <config-dir>/smart_money_catalog。\n"
    "\n"
    "daemon 为常驻服务，只使用 HTTP 轮询，不建立 WebSocket。\n";

constexpr const char* kFailed = "Smart Money Search CLI 失败: ";

// The log lines without their time stamps ("2026-12-17T03:55:00.123456Z "), other lines as
// they stand.
std::string without_timestamps(const std::string& out) {
  std::string result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const bool stamped = line.size() > 28 && line[4] == '-' && line[10] == 'T' && line[26] == 'Z' && line[27] == ' ';
    result += stamped ? line.substr(28) : line;
    result += '\n';
  }
  return result;
}

// The exchange's information endpoint points at a loopback server that must never be asked.
class SearchMode : public Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    saved_url_ = g_info_url;
    g_info_url = info_.url() + "/info";
  }
  void TearDown() override {
    g_info_url = saved_url_;
    EXPECT_EQ(info_.request_count(), 0u);
  }
  fs::path config_file() const { return home_ / "quillmarch" / "smart_money" / "config.json"; }
  std::string loaded_line(const fs::path& config, int manual = 0) const {
    const fs::path dir = config.parent_path();
    return " INFO quillmarch::smart_money_search_cli: Smart Money Search 配置加载完成 config=" + config.string() +
           " state=" + (dir / "data/state.json").string() + " ranking=" + (dir / "data/rankings.json").string() +
           " history_archive=" + (dir / "data/candidate_fill_history.sqlite3").string() +
           " manual_addresses=" + std::to_string(manual) + "\n";
  }
  testkit::HttpServer info_;
  std::string saved_url_;
};

TEST_F(SearchMode, HelpPrintsTwentyLinesAndTouchesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"smart-money-search"},
      {"smart-money-search", "help"},
      {"smart-money-search", "-h"},
      {"smart-money-search", "--help"},
      {"smart-money-search", "help", "--config", "/nonexistent/c.json"},
  };
  for (const auto& args : cases) {
    const Result r = run(args, home_);
    EXPECT_EQ(r.rc, 0) << args.back();
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(SearchMode, ParseFailuresAreOneLineOnStandardError) {
  const std::string help = "，使用 smart-money-search --help 查看帮助";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"smart-money-search", "nope"}, "未知 smart-money-search 子命令: nope" + help},
      {{"smart-money-search", "--config", "c.json", "daemon"}, "未知 smart-money-search 子命令: --config" + help},
      {{"smart-money-search", "dae\xffmon"}, "未知 smart-money-search 子命令: dae\uFFFDmon" + help},
      {{"smart-money-search", "daemon", "--help"}, "未知 smart-money-search 参数: --help" + help},
      {{"smart-money-search", "daemon", "--frob", "1"}, "未知 smart-money-search 参数: --frob" + help},
      {{"smart-money-search", "daemon", "--config"}, "--config 后面缺少文件路径"},
      {{"smart-money-search", "daemon", "--config", "a", "--config", "b"}, "--config 不能重复指定"},
      {{"smart-money-search", "fetch-hyperdash", "--catalog-root", "r"},
       "--catalog-root/--hyperdash-snapshot 只能用于 build-catalog"},
      {{"smart-money-search", "build-catalog", "--hyperdash-output", "o"},
       "--hyperdash-output 只能用于 fetch-hyperdash"},
      {{"smart-money-search", "daemon", "--catalog-root", "r", "--hyperdash-output", "o"},
       "--catalog-root/--hyperdash-snapshot 只能用于 build-catalog"},
      {{"smart-money-search", "help", "--hyperdash-output", "o"}, "--hyperdash-output 只能用于 fetch-hyperdash"},
  };
  for (const auto& [args, message] : cases) {
    const Result r = run(args, home_);
    EXPECT_EQ(r.rc, 2) << message;
    EXPECT_EQ(r.err, kFailed + message + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(SearchMode, ValidateConfigWithoutAFileUsesTheDefaults) {
  const Result r = run({"smart-money-search", "validate-config"}, home_);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, "");
  const fs::path config = config_file();
  EXPECT_EQ(
      without_timestamps(r.out),
      " WARN quillmarch::smart_money_search_cli: 配置文件不存在，使用保守默认值；Telegram 与手工地址均未启用 path=" +
          config.string() + "\n" + loaded_line(config) + "配置有效: " + config.string() + "\n");
  // Validation creates nothing.
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(SearchMode, ValidateConfigReadsTheNamedFile) {
  const fs::path config = tmp_.path() / "cfg" / "search.json";
  testkit::write_file(config,
                      R"({"manual_addresses":[{"address":"0x00000000000000000000000000000000000000aa","name":"a"}]})");
  const Result r = run({"smart-money-search", "validate-config", "--config", config.string()}, home_);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(without_timestamps(r.out), loaded_line(config, 1) + "配置有效: " + config.string() + "\n");

  // The option's value is taken whatever it looks like: here a file named "--hyperdash-output".
  const Result odd = run({"smart-money-search", "validate-config", "--config", "--hyperdash-output"}, home_);
  EXPECT_EQ(odd.rc, 0) << odd.err;
  EXPECT_TRUE(odd.out.ends_with("配置有效: --hyperdash-output\n")) << odd.out;
}

TEST_F(SearchMode, ValidateConfigRefusesBrokenFiles) {
  const fs::path dir = fs::canonical(tmp_.path());
  const fs::path config = dir / "c.json";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"history_days":4})", "history_days 必须在 5..=400 之间"},
      {R"({"telegram":{"enabled":true,"bot_token_env":"  "}})", "启用 Telegram 时 bot_token_env/chat_id_env 不能为空"},
      {R"({"filters":{"nope":1}})", "解析配置失败: " + config.string() + ": unknown field `nope`"},
      {R"({"history_days":90,"history_days":90})",
       "解析配置失败: " + config.string() + ": duplicate field `history_days`"},
      {R"({"state_file":"x/../data/s.json","ranking_file":"data/s.json"})",
       "state_file 和 ranking_file 解析到同一路径，禁止互相覆盖: " + (dir / "data/s.json").string()},
  };
  for (const auto& [text, message] : cases) {
    testkit::write_file(config, text);
    const Result r = run({"smart-money-search", "validate-config", "--config", config.string()}, home_);
    EXPECT_EQ(r.rc, 2) << text;
    EXPECT_TRUE(r.err.starts_with(kFailed + message)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(SearchMode, CommandsStillToComeLoadTheConfigurationThenFail) {
  const std::vector<std::vector<std::string>> cases = {
      {"smart-money-search", "daemon"},
      {"smart-money-search", "search-once"},
      {"smart-money-search", "poll-once"},
      {"smart-money-search", "test-telegram"},
      {"smart-money-search", "fetch-hyperdash", "--hyperdash-output", "o.json"},
      {"smart-money-search", "build-catalog", "--catalog-root", "/nonexistent"},
  };
  const fs::path config = tmp_.path() / "c.json";
  testkit::write_file(config, "{}");
  for (auto args : cases) {
    args.insert(args.end(), {"--config", config.string()});
    const Result r = run(args, home_);
    EXPECT_EQ(r.rc, 2) << args[1];
    EXPECT_TRUE(r.err.starts_with(std::string(kFailed) + "命令 " + args[1] + " 无法执行: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("不在此构建中 (not built)\n")) << r.err;
    EXPECT_EQ(without_timestamps(r.out), loaded_line(config));
  }
  // A broken configuration is reported before the command.
  testkit::write_file(config, R"({"history_days":1})");
  const Result r = run({"smart-money-search", "daemon", "--config", config.string()}, home_);
  EXPECT_EQ(r.err, std::string(kFailed) + "history_days 必须在 5..=400 之间\n");
}

}  // namespace
