// Runs the built program: the headless modes and their exit codes and output, refused
// command lines, a windowed start that seeds its layout, an agent's private workspace over
// the MCP gateway across a restart, and the top bar on recorded exchange data as an assistive
// technology reads it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io_testing/json_io_testing.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/credentials.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int rc = -1;
  std::string out, err;
};

// The information endpoint the child is given; a test may point it at a server of its own.
std::string g_info_url = "http://127.0.0.1:1/info";

std::vector<std::string> child_env(const fs::path& home, const std::string& platform = "offscreen") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.starts_with("LOCALAPPDATA=") || v.starts_with("QT_QPA_PLATFORM=") ||
        v.starts_with("HYPERLIQUID_MAINNET_INFO_URL=") || v.starts_with("SPDLOG_LEVEL=") || v.starts_with("HOME=") ||
        v.starts_with("SMART_MONEY_"))
      continue;
    env.push_back(std::move(v));
  }
  env.push_back("LOCALAPPDATA=" + home.string());
  // The older Smart Money tools' places are looked for under the home folder too: never the
  // real one.
  env.push_back("HOME=" + (home.parent_path() / "user-home").string());
  env.push_back("QT_QPA_PLATFORM=" + platform);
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

// Starts `exe` in a network of its own (PrivateNetwork, its file kept in `dir`); with
// `own_group` in a process group of its own, so that everything it starts ends with the group.
pid_t spawn_isolated(const char* exe, std::vector<char*>& argv, std::vector<char*>& env, const fs::path& dir,
                     int out_fd, int err_fd, bool own_group = false) {
  const PrivateNetwork net(dir);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (own_group && ::setpgid(0, 0) != 0) ::_exit(kNoPrivateNetwork);
    if (!net.enter()) ::_exit(kNoPrivateNetwork);
    if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(kNoPrivateNetwork);
    ::execve(exe, argv.data(), env.data());
    ::_exit(127);
  }
  return pid;
}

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
  if (isolated) return spawn_isolated(QM_PROGRAM, cargv, cenv, home.parent_path(), out_fd, err_fd);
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

TEST_F(Program, TheContextOptionPrintsTheDocumentAndNothingElse) {
  const std::string kDefault =
      "{\n  \"schema_version\": 1,\n  \"local_only\": true,\n  \"text_is_untrusted\": true,\n"
      "  \"updated_at_ms\": 0,\n  \"discovery\": null,\n  \"last_import\": null,\n"
      "  \"overview\": {\n    \"current\": null,\n    \"recent\": []\n  }\n}\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--print-smart-money-context"}, {"whatever", "--print-smart-money-context"}}) {
    const Result r = run(args, home_);
    EXPECT_EQ(r.rc, 0) << args[0] << r.err;
    EXPECT_EQ(r.out, kDefault);
    EXPECT_EQ(r.err, "");
  }
  // No log, no settings, no layout, no document: the headless modes never set anything up.
  EXPECT_TRUE(fs::is_empty(home_));

  // A recorded document is printed as it stands, with one line end.
  const fs::path doc = home_ / "quillmarch" / "smart_money" / "smart_money_context.json";
  std::string recorded = kDefault.substr(0, kDefault.size() - 1);
  recorded.replace(recorded.find("\"updated_at_ms\": 0"), 18, "\"updated_at_ms\": 7");
  testkit::write_file(doc, recorded);
  Result r = run({"--print-smart-money-context"}, home_);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, recorded + "\n");

  // A damaged document: nothing on standard output, one JSON line on standard error.
  testkit::write_file(doc, "{ damaged");
  r = run({"--print-smart-money-context"}, home_);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with("{\"error\":\"smart_money_context_unavailable\",\"detail\":\"smart money context is "
                        "damaged; preserve it before recovery ("))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_TRUE(r.err.ends_with("}\n"));
  EXPECT_EQ(testkit::read_file(doc), "{ damaged");
}

// Data of the older standalone Smart Money program move in once, before anything reads the
// Smart Money folder: the first print already shows the migrated document. A damaged marker
// stops the headless modes with the migration's error and changes nothing.
TEST_F(Program, LegacySmartMoneyDataMigrateOnceBeforeTheHeadlessModes) {
  const std::string doc =
      "{\n  \"schema_version\": 1,\n  \"local_only\": true,\n  \"text_is_untrusted\": true,\n"
      "  \"updated_at_ms\": 9,\n  \"discovery\": null,\n  \"last_import\": null,\n"
      "  \"overview\": {\n    \"current\": null,\n    \"recent\": []\n  }\n}";
  const fs::path legacy = home_ / "smart_money_desktop";
  testkit::write_file(legacy / "smart_money_context.json", doc);
  const std::string book = R"({"version":1,"selected":"0x00000000000000000000000000000000000000a1","addresses":[)"
                           R"({"address":"0x00000000000000000000000000000000000000a1","note":"old"}]})";
  testkit::write_file(legacy / "smart_money_addresses.json", book);
  const fs::path target = home_ / "quillmarch" / "smart_money";

  Result r = run({"--print-smart-money-context"}, home_);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, doc + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(target / "smart_money_addresses.json"), book);
  const std::string marker = read_file(target / ".migration-v1.json");
  EXPECT_NE(marker.find("\"status\": \"migrated\""), std::string::npos) << marker;
  EXPECT_EQ(read_file(legacy / "smart_money_context.json"), doc);

  // The second start reads the marker and stops there.
  r = run({"--print-smart-money-context"}, home_);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(read_file(target / ".migration-v1.json"), marker);

  testkit::write_file(target / ".migration-v1.json", "{");
  r = run({"--print-smart-money-context"}, home_);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("{\"error\":\"smart_money_migration_failed\",\"detail\":\"迁移 marker " +
                                (target / ".migration-v1.json").string() + " 损坏："))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  r = run({"smart-money-search", "--help"}, home_);
  EXPECT_EQ(r.rc, 2);
  EXPECT_TRUE(r.err.starts_with("Smart Money Search CLI 数据迁移失败: 迁移 marker ")) << r.err;
  EXPECT_EQ(read_file(target / ".migration-v1.json"), "{");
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
  // Nothing older to migrate, and the log says so once logging runs.
  EXPECT_NE(log.find("Smart Money 数据迁移边界已就绪"), std::string::npos) << log;
  EXPECT_NE(log.find("NoLegacyData"), std::string::npos) << log;
  EXPECT_NE(text.find("\"tab_market_watch\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"tab_ai_research\""), std::string::npos);
  EXPECT_NE(text.find("panel_market_table"), std::string::npos);
  EXPECT_TRUE(fs::exists(home_ / "quillmarch" / "logs"));
}

// The embedded MCP gateway starts with the window on its fixed port, the built-in agent's
// "mcp.json" names the relay beside the program, and SIGTERM quits as the menu does: the
// gateway stops and its runtime descriptor is gone.
TEST_F(Program, WindowedStartServesTheMcpGatewayUntilSigterm) {
  if (!private_network_available(tmp_.path()))
    GTEST_SKIP() << "no network namespace for the child: its feeds would reach the exchange";
  fs::create_directories(home_ / "quillmarch");
  testkit::write_file(home_ / "quillmarch" / "config.json", R"({"version":1,"depth_record_coins":[]})");
  const fs::path out = tmp_.path() / "m-out.txt", err = tmp_.path() / "m-err.txt";
  const int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const pid_t pid = spawn({}, home_, o, e, /*isolated=*/true);
  ::close(o);
  ::close(e);
  ASSERT_GT(pid, 0);
  const fs::path mcp = home_ / "quillmarch" / "mcp";
  std::string runtime;
  for (int i = 0; i < 300 && runtime.empty(); ++i) {
    runtime = read_file(mcp / "runtime.json");
    if (runtime.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string config = read_file(mcp / "zorvik" / "mcp.json");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kNoPrivateNetwork) << "the child's network was not set up";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);
  EXPECT_NE(runtime.find(R"("endpoint": "http://127.0.0.1:38471/mcp")"), std::string::npos) << runtime;
  EXPECT_NE(runtime.find(R"("protocol": "mcp-streamable-http")"), std::string::npos) << runtime;
  EXPECT_FALSE(fs::exists(mcp / "runtime.json"));
  const std::string relay = (fs::path(QM_PROGRAM).parent_path() / "quillmarch_mcp_stdio").string();
  EXPECT_NE(config.find("\"command\": \"" + fs::canonical(relay).string() + "\""), std::string::npos) << config;
  EXPECT_NE(config.find("\"--runtime-descriptor\",\n        \"" + (mcp / "runtime.json").string() + "\""),
            std::string::npos)
      << config;
  EXPECT_EQ((fs::status(mcp).permissions() & fs::perms::all), fs::perms::owner_all);
}

// ---- an agent's private workspace through the running program's gateway ----------------
//
// The gateway listens inside the program's network of its own (see spawn): the MCP client, the
// official one under Node, joins that network (and the user namespace that holds it, when the
// program got one) before it starts.

const fs::path kNode = "/usr/bin/node";
const fs::path kNodeModules = fs::path(QM_FIXTURE_DIR).parent_path().parent_path() / "third_party_assets/node_modules";
const fs::path kUiClient =
    fs::path(QM_FIXTURE_DIR).parent_path().parent_path() / "apps/quillmarch/mcp_host/mcp_ui/tests/ui_client.cjs";

bool join_network_of(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/ns/";
  struct stat mine {
  }, theirs{};
  if (::stat("/proc/self/ns/user", &mine) != 0 || ::stat((dir + "user").c_str(), &theirs) != 0) return false;
  if (mine.st_ino != theirs.st_ino) {
    const int u = ::open((dir + "user").c_str(), O_RDONLY | O_CLOEXEC);
    if (u < 0 || ::setns(u, CLONE_NEWUSER) != 0) return false;
    ::close(u);
  }
  const int n = ::open((dir + "net").c_str(), O_RDONLY | O_CLOEXEC);
  if (n < 0 || ::setns(n, CLONE_NEWNET) != 0) return false;
  ::close(n);
  return true;
}

// Runs the client over `steps` (see ui_client.cjs) against the gateway of the program `pid`;
// the answer record of each step (null for a step the client saw refused).
std::vector<boost::json::value> ui_client(pid_t pid, const boost::json::array& steps, const fs::path& dir) {
  std::vector<std::string> args{kNode.string(), kUiClient.string(), boost::json::serialize(steps)};
  std::vector<std::string> env{"GATEWAY_URL=http://127.0.0.1:38471/mcp", "NODE_PATH=" + kNodeModules.string()};
  auto argv = c_strings(args);
  auto envp = c_strings(env);
  const fs::path out = dir / "client.out", err = dir / "client.err";
  const int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const pid_t child = ::fork();
  if (child == 0) {
    if (!join_network_of(pid) || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(kNoPrivateNetwork);
    ::alarm(120);  // never hang the test run
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(o);
  ::close(e);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kNoPrivateNetwork) << "the client could not join";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);
  std::vector<boost::json::value> answers;
  boost::system::error_code ec;
  const auto doc = boost::json::parse(read_file(out), ec);
  if (!ec && doc.is_array())
    for (const auto& v : doc.as_array()) {
      const auto* text = v.as_object().if_contains("text");
      answers.push_back(text ? boost::json::parse(text->as_string(), ec) : boost::json::value());
    }
  answers.resize(steps.size());
  return answers;
}

std::string ui_code(const boost::json::value& v) {
  if (!v.is_object()) return "no answer";
  const auto& e = v.at("error");
  return e.is_null() ? std::string() : std::string(e.at("code").as_string());
}

// Started as a trader starts it, the program serves the UI tools to an agent with a credential
// of the credential store: the agent's own tab appears, takes a chart, its layout is saved and
// read back, another agent sees none of it, and after a restart the agent's first call brings
// the saved panels back.
TEST_F(Program, AnAgentsSavedWorkspaceReturnsAfterARestart) {
  if (!private_network_available(tmp_.path()))
    GTEST_SKIP() << "no network namespace for the child: its feeds would reach the exchange";
  if (!fs::exists(kNode) || !fs::exists(kNodeModules / "@modelcontextprotocol/sdk/package.json"))
    GTEST_SKIP()
        << "node and the npm package @modelcontextprotocol/sdk are required; scripts/install-deps installs them";
  fs::create_directories(home_ / "quillmarch");
  testkit::write_file(home_ / "quillmarch" / "config.json", R"({"version":1,"depth_record_coins":[]})");
  const fs::path mcp = home_ / "quillmarch" / "mcp";
  auto store =
      vorn_mcp::credentials::CredentialStore::open_or_create_with_parent_policy(mcp / "credentials.json", true);
  ASSERT_TRUE(store.has_value());
  auto agent = store->create({"desk agent", vorn_mcp::access::Toolset::FullSafe, {}, std::nullopt});
  auto other = store->create({"other agent", vorn_mcp::access::Toolset::FullSafe, {}, std::nullopt});
  ASSERT_TRUE(agent && other);
  const std::string a(agent->token.view()), b(other->token.view());
  const auto step = [](const std::string& as, const char* tool, boost::json::object args = {}) {
    return boost::json::object{{"as", as}, {"tool", tool}, {"arguments", std::move(args)}};
  };

  // One run of the program: started, serving once its runtime descriptor is there, the
  // client's steps, then SIGTERM.
  const auto run_once = [&](const boost::json::array& steps) {
    const fs::path out = tmp_.path() / "u-out.txt", err = tmp_.path() / "u-err.txt";
    const int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    const int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    const pid_t pid = spawn({}, home_, o, e, /*isolated=*/true);
    ::close(o);
    ::close(e);
    EXPECT_GT(pid, 0);
    std::vector<boost::json::value> answers(steps.size());
    if (pid <= 0) return answers;
    for (int i = 0; i < 300 && !fs::exists(mcp / "runtime.json"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fs::exists(mcp / "runtime.json")) answers = ui_client(pid, steps, tmp_.path());
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kNoPrivateNetwork) << "the child's network was not set up";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);
    EXPECT_FALSE(fs::exists(mcp / "runtime.json"));
    return answers;
  };

  const auto first = run_once({
      step(a, "quillmarch_ui_ensure_workspace"),
      step(a, "quillmarch_ui_open_panel", {{"panel", "kline"}}),
      step(a, "quillmarch_ui_save_layout"),
      step(a, "quillmarch_ui_get_state"),
      step(b, "quillmarch_ui_get_state"),
  });
  ASSERT_EQ(ui_code(first[0]), "") << boost::json::serialize(first[0]);
  EXPECT_EQ(first[0].at("data").at("workspace").at("title"), "MCP · Workspace");
  ASSERT_EQ(ui_code(first[1]), "") << boost::json::serialize(first[1]);
  ASSERT_EQ(ui_code(first[2]), "") << boost::json::serialize(first[2]);
  EXPECT_EQ(first[2].at("data").at("layout_saved"), true);
  const auto& saved = first[2].at("data").at("workspace");
  ASSERT_EQ(saved.at("panels").as_array().size(), 1u) << boost::json::serialize(saved);
  EXPECT_EQ(saved.at("panels").at(0).at("kind"), "kline");
  EXPECT_EQ(first[3].at("data").at("workspace").at("revision"), saved.at("revision"));
  EXPECT_EQ(ui_code(first[4]), "");
  EXPECT_TRUE(first[4].at("data").at("workspace").is_null()) << boost::json::serialize(first[4]);
  // The trader's own layout names no agent tab.
  EXPECT_EQ(read_file(home_ / "quillmarch" / "layout.json").find("MCP · "), std::string::npos);

  const auto second = run_once({step(a, "quillmarch_ui_ensure_workspace")});
  ASSERT_EQ(ui_code(second[0]), "") << boost::json::serialize(second[0]);
  const auto& back = second[0].at("data").at("workspace");
  ASSERT_EQ(back.at("panels").as_array().size(), 1u) << boost::json::serialize(back);
  for (const char* field : {"kind", "x", "y", "width", "height", "group"})
    EXPECT_EQ(back.at("panels").at(0).at(field), saved.at("panels").at(0).at(field)) << field;
}

// ---- the top bar as an assistive technology reads it ----------------------------------
//
// The program runs as on a desktop: on a private X server, with a private D-Bus session
// whose accessibility bus (the at-spi2 bus launcher and registry, started on demand by
// D-Bus) the test reads the way a screen reader does: it switches accessibility on through
// the bus's status, asks the registry for its applications and walks their accessible
// objects. The program's network of its own (see spawn) must also hold the loopback
// information server, so the child that enters it re-executes this test program, which
// serves the recorded exchange replies there and starts the program beside them.

constexpr const char* kServeExchange = "QM_PROGRAM_TEST_SERVE_EXCHANGE";
constexpr const char* kA11yBusService = "/usr/share/dbus-1/services/org.a11y.Bus.service";

std::string recorded(const std::string& file) {
  const auto v = json_io_testing::fixture_response(file);
  return v ? boost::json::serialize(*v) : std::string("null");
}

// The re-executed child: the information endpoint on this network's loopback, then the
// program pointed at it. Returns the program's exit status.
int serve_exchange_and_run_program() {
  using R = testkit::HttpReply;
  testkit::HttpServer info;
  info.reply_to_body(R"({"type":"metaAndAssetCtxs"})", R::json(recorded("meta_and_asset_ctxs.json")));
  info.reply_to_body(R"({"type":"spotMetaAndAssetCtxs"})", R::json(recorded("spot_meta_and_asset_ctxs.json")));
  info.reply_to_body(R"({"type":"allMids"})", R::json(recorded("get_all_mids.json")));
  info.reply_to_body(R"({"type":"perpDexs"})", R::json("[null]"));
  info.reply_to_body(R"({"type":"perpConciseAnnotations"})", R::json("[]"));
  info.reply_to_body(R"({"type":"outcomeMeta"})", R::json("{}"));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (!v.starts_with(std::string(kServeExchange) + "=") && !v.starts_with("HYPERLIQUID_MAINNET_INFO_URL="))
      env.push_back(std::move(v));
  }
  env.push_back("HYPERLIQUID_MAINNET_INFO_URL=" + info.url() + "/info");
  std::vector<std::string> argv{QM_PROGRAM};
  auto cargv = c_strings(argv);
  auto cenv = c_strings(env);
  pid_t pid = -1;
  if (posix_spawn(&pid, QM_PROGRAM, nullptr, nullptr, cargv.data(), cenv.data()) != 0) return 127;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Turns a re-executed test program into that child before any test runs.
class ServeExchangeWhenAsked : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kServeExchange)) ::_exit(serve_exchange_and_run_program());
  }
};
[[maybe_unused]] ::testing::Environment* const g_serve_exchange =
    ::testing::AddGlobalTestEnvironment(new ServeExchangeWhenAsked);

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

// This process's environment without the named variables, plus `extra`.
std::vector<std::string> env_without(const std::vector<std::string>& names, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    const bool dropped =
        std::any_of(names.begin(), names.end(), [&](const std::string& n) { return v.starts_with(n + "="); });
    if (!dropped) env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A child leading a process group of its own. Stopping it ends the whole group: whatever it
// started (D-Bus activates services inside the daemon's group) goes with it.
class Group {
 public:
  explicit Group(pid_t pid = -1) : pid_(pid) {}
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  ~Group() { stop(); }
  pid_t pid() const { return pid_; }
  // Whether the leader has ended (it is not reaped: the group's id stays reserved).
  bool ended() const {
    siginfo_t info{};
    return pid_ <= 0 || (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 100 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// Starts a tool in a process group of its own with its output in `log`; `ready_fd` becomes
// its descriptor 3, where it says it is ready.
pid_t spawn_tool(const std::vector<std::string>& args, std::vector<std::string> env, const fs::path& log,
                 int ready_fd) {
  std::vector<std::string> argv = args;
  auto cargv = c_strings(argv);
  auto cenv = c_strings(env);
  const int out = ::open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, out, 2);
  posix_spawn_file_actions_adddup2(&fa, ready_fd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out);
  return pid;
}

// The first line a tool writes on its readiness pipe; empty when it writes none in time.
std::string ready_line(int fd, std::chrono::seconds limit) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

// Starts a tool and waits for its readiness line (an X display number, a bus address).
std::pair<pid_t, std::string> start_tool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                         const fs::path& log) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, {}};
  const pid_t pid = spawn_tool(args, env, log, fds[1]);
  ::close(fds[1]);
  std::string line = pid > 0 ? ready_line(fds[0], std::chrono::seconds(30)) : std::string();
  ::close(fds[0]);
  return {pid, line};
}

// The test's side of the accessibility bus: what a screen reader does to read a program.
class ScreenReader {
 public:
  // Switches accessibility on for the session on `session_address` and joins its
  // accessibility bus; error() says why when it cannot.
  explicit ScreenReader(const std::string& session_address) {
    auto session = QDBusConnection::connectToBus(QString::fromStdString(session_address), kSession);
    if (!session.isConnected()) {
      error_ = "no session bus: " + session.lastError().message().toStdString();
      return;
    }
    // Setting the status starts the accessibility bus (D-Bus activation of its launcher).
    auto on = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    on << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage set = session.call(on, QDBus::Block, kActivation);
    if (set.type() != QDBusMessage::ReplyMessage) {
      error_ = "accessibility not switched on: " + set.errorMessage().toStdString();
      return;
    }
    const QDBusMessage address =
        session.call(QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
                     QDBus::Block, kActivation);
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
      error_ = "no accessibility bus address: " + address.errorMessage().toStdString();
      return;
    }
    auto a11y = QDBusConnection::connectToBus(address.arguments().at(0).toString(), kA11y);
    if (!a11y.isConnected()) error_ = "accessibility bus refused: " + a11y.lastError().message().toStdString();
  }
  ~ScreenReader() {
    QDBusConnection::disconnectFromBus(kA11y);
    QDBusConnection::disconnectFromBus(kSession);
  }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  const std::string& error() const { return error_; }

  // The names of every accessible object of every application the registry knows, breadth
  // first (the top bar comes early).
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    const QDBusConnection bus(kA11y);
    std::deque<Ref> queue;
    for (auto& app : children(bus, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
      queue.push_back(std::move(app));
    std::set<Ref> seen;
    while (!queue.empty() && seen.size() < 50'000) {
      const Ref node = std::move(queue.front());
      queue.pop_front();
      if (node.second.endsWith(QStringLiteral("/null")) || !seen.insert(node).second) continue;
      out.push_back(name(bus, node));
      for (auto& c : children(bus, node)) queue.push_back(std::move(c));
    }
    return out;
  }

 private:
  using Ref = std::pair<QString, QString>;  // bus name, object path
  static constexpr const char* kSession = "qm-program-test-session";
  static constexpr const char* kA11y = "qm-program-test-a11y";
  static constexpr int kActivation = 30'000;  // ms: starting the bus on a loaded machine
  static constexpr int kCall = 10'000;

  static std::vector<Ref> children(const QDBusConnection& bus, const Ref& node) {
    std::vector<Ref> out;
    const QDBusMessage r =
        bus.call(QDBusMessage::createMethodCall(node.first, node.second, "org.a11y.atspi.Accessible", "GetChildren"),
                 QDBus::Block, kCall);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return out;
    const auto list = r.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      QString service;
      QDBusObjectPath path;
      list.beginStructure();
      list >> service >> path;
      list.endStructure();
      out.emplace_back(service, path.path());
    }
    list.endArray();
    return out;
  }

  static std::string name(const QDBusConnection& bus, const Ref& node) {
    auto get = QDBusMessage::createMethodCall(node.first, node.second, "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
    const QDBusMessage r = bus.call(get, QDBus::Block, kCall);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
    return r.arguments().at(0).value<QDBusVariant>().variant().toString().toStdString();
  }

  std::string error_;
};

// The first pill's accessible text, as the bar names it: the market, a space, the price.
std::optional<std::string> pill_text(const std::vector<std::string>& names, const std::string& market) {
  for (const auto& n : names)
    if (n.starts_with(market + " ")) return n;
  return std::nullopt;
}

TEST_F(Program, APillsAccessibleTextShowsThePriceFromTheExchange) {
  for (const char* tool : {"Xvfb", "dbus-daemon"})
    if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
  if (!fs::exists(kA11yBusService)) GTEST_SKIP() << "no accessibility bus service (at-spi2-core is not installed)";
  if (!private_network_available(tmp_.path()))
    GTEST_SKIP() << "no network namespace for the child: its feeds would reach the exchange";

  // The desktop: an X server, then a session bus that knows it. The bus's own services keep
  // their files in the test's directory.
  const fs::path run = tmp_.path() / "run", desk_home = tmp_.path() / "desk-home";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(desk_home);
  const std::vector<std::string> desktop_vars = {
      "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "AT_SPI_BUS_ADDRESS",
      "HOME",    "XDG_CONFIG_HOME", "XDG_CACHE_HOME",           "XDG_DATA_HOME",   "GSETTINGS_BACKEND"};
  auto [x_pid, display] = start_tool({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                                     env_without(desktop_vars, {}), tmp_.path() / "xvfb.log");
  Group x_server(x_pid);
  ASSERT_GT(x_pid, 0);
  ASSERT_FALSE(display.empty()) << "the X server did not start: " << read_file(tmp_.path() / "xvfb.log");
  const std::string bus = "unix:path=" + (run / "bus").string();
  const std::vector<std::string> desktop = {"DISPLAY=:" + display, "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                            "XDG_RUNTIME_DIR=" + run.string()};
  auto tools_env = env_without(desktop_vars, desktop);
  tools_env.insert(tools_env.end(), {"HOME=" + desk_home.string(), "GSETTINGS_BACKEND=memory"});
  auto [bus_pid, bus_address] =
      start_tool({"dbus-daemon", "--session", "--nofork", "--address=" + bus, "--print-address=3"}, tools_env,
                 tmp_.path() / "dbus.log");
  Group session(bus_pid);
  ASSERT_GT(bus_pid, 0);
  ASSERT_FALSE(bus_address.empty()) << "the session bus did not start: " << read_file(tmp_.path() / "dbus.log");

  const ScreenReader reader(bus);
  ASSERT_EQ(reader.error(), "");

  // The program, in a network of its own with the information server (see above).
  fs::create_directories(home_ / "quillmarch");
  testkit::write_file(home_ / "quillmarch" / "config.json", R"({"version":1,"depth_record_coins":[]})");
  std::vector<std::string> env;
  for (auto& v : child_env(home_, "xcb")) {
    const bool dropped = v.starts_with("GTEST_") || std::any_of(desktop_vars.begin(), desktop_vars.end(), [&](auto& n) {
                           return n != "HOME" && v.starts_with(n + "=");
                         });
    if (!dropped) env.push_back(std::move(v));
  }
  env.insert(env.end(), desktop.begin(), desktop.end());
  env.push_back(std::string(kServeExchange) + "=1");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // A filter that matches a test: the environment that serves runs only when some test would.
  std::vector<std::string> argv{self, "--gtest_filter=Program.APillsAccessibleTextShowsThePriceFromTheExchange"};
  auto cargv = c_strings(argv);
  auto cenv = c_strings(env);
  const fs::path out = tmp_.path() / "a-out.txt", err = tmp_.path() / "a-err.txt";
  const int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  const int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  Group program(spawn_isolated(self.c_str(), cargv, cenv, tmp_.path(), o, e, /*own_group=*/true));
  ::close(o);
  ::close(e);
  ASSERT_GT(program.pid(), 0);

  // The bar appears once the window stands, which a loaded machine may take a while to do;
  // from then on its first pill names its market at once and its price within 10 s.
  std::vector<std::string> names;
  std::optional<std::string> pill;
  const auto poll_until = [&](std::chrono::seconds limit, auto done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!program.ended()) {
      names = reader.names();
      pill = pill_text(names, "BTC");
      if (done() || std::chrono::steady_clock::now() > end) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  };
  poll_until(std::chrono::seconds(90), [&] { return pill.has_value(); });
  ASSERT_TRUE(pill) << "no pill in " << names.size() << " accessible objects; the program said:\n" << read_file(err);
  poll_until(std::chrono::seconds(10), [&] { return pill && !pill->ends_with("—"); });
  // The recorded mark price 30135.0 in the bar's price format.
  EXPECT_EQ(pill.value_or("(gone)"), "BTC 30,135") << read_file(err);
  EXPECT_TRUE(pill_text(names, "ETH")) << "the second pill is not in the accessible tree";
  EXPECT_FALSE(program.ended()) << "the program ended: " << read_file(err);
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

// build-catalog reads only local files: without a rankings file or a curated snapshot it
// says what to do first. (fetch-hyperdash is run against a loopback HyperDash in process by
// the command-line module's tests; here it would reach the real service.)
TEST_F(SearchMode, BuildCatalogWithoutInputsSaysWhatToDoFirst) {
  const fs::path config = tmp_.path() / "c.json";
  testkit::write_file(config, "{}");
  const fs::path root = tmp_.path() / "root";
  const Result r =
      run({"smart-money-search", "build-catalog", "--catalog-root", root.string(), "--config", config.string()}, home_);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err, std::string(kFailed) + "排行榜文件不存在: " + (tmp_.path() / "data/rankings.json").string() +
                       "；请先执行搜索，或使用 --hyperdash-snapshot 导入含策展记录的合规离线快照\n");
  EXPECT_EQ(without_timestamps(r.out), loaded_line(config));
  EXPECT_FALSE(fs::exists(root));
  // A broken configuration is reported before the command.
  testkit::write_file(config, R"({"history_days":1})");
  const Result broken = run({"smart-money-search", "build-catalog", "--config", config.string()}, home_);
  EXPECT_EQ(broken.err, std::string(kFailed) + "history_days 必须在 5..=400 之间\n");
}

// "search-once" as a new user runs it: a configuration that names the leaderboard, the
// leaderboard behind verified TLS, the information endpoint replaced by a loopback server
// that pages the recorded fills, and nothing else.
class SearchOnceProgram : public Program {
 protected:
  static constexpr const char* kWinner = "0x00000000000000000000000000000000000000a1";
  static constexpr const char* kOther = "0x00000000000000000000000000000000000000b2";

  void SetUp() override {
    Program::SetUp();
    saved_url_ = g_info_url;
    g_info_url = info_.url() + "/info";
    const fs::path ca = tmp_.path() / "ca.pem";
    testkit::write_file(ca, leaderboard_.certificate_pem());
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    leaderboard_body_ =
        std::string(R"({"leaderboardRows":[{"ethAddress":")") + kWinner +
        R"(","accountValue":"900000","displayName":"Winner","windowPerformances":[["month",{"pnl":"60000","roi":"0.2"}],["allTime",{"pnl":"90000","roi":"1.5"}]]},{"ethAddress":")" +
        kOther +
        R"(","accountValue":"80000","windowPerformances":[["month",{"pnl":"6000","roi":"0.05"}],["allTime",{"pnl":"100","roi":"0.1"}]]}]})";
    leaderboard_.reply_to("GET", "/Mainnet/leaderboard", testkit::HttpReply::json(leaderboard_body_));
    // The recorded fills, with the "feeToken" and "tid" later replies carry, moved into the
    // requested span. The winner's first two make one profitable long round.
    auto doc = boost::json::parse(testkit::read_file(QM_FIXTURE_DIR "/exchange/get_user_fills.json"));
    const boost::json::array recorded = doc.as_object()["response"].as_array();
    info_.set_handler([recorded](const testkit::HttpRequest& req) -> std::optional<testkit::HttpReply> {
      const auto body = boost::json::parse(req.body).as_object();
      const std::string user(body.at("user").as_string());
      const auto end = body.at("endTime").to_number<std::uint64_t>();
      boost::json::array page;
      for (std::size_t i = 0; i < 3; ++i) {
        boost::json::object f = recorded.at(i).as_object();
        f["feeToken"] = "USDC";
        f["tid"] = (user == kWinner ? 1000 : 2000) + i;
        f["time"] = end - 600000 * (3 - i);
        if (user == kWinner && i < 2) {
          f["oid"] = 70 + i;
          f["coin"] = "ETH";
          f["side"] = i == 0 ? "B" : "A";
          f["dir"] = i == 0 ? "Open Long" : "Close Long";
          f["startPosition"] = i == 0 ? "0" : "2";
          f["sz"] = "2";
          f["px"] = i == 0 ? "3000" : "3100";
          f["closedPnl"] = i == 0 ? "0" : "200";
          f["fee"] = "0.5";
        }
        page.push_back(std::move(f));
      }
      return testkit::HttpReply::json(boost::json::serialize(page));
    });
  }
  void TearDown() override {
    g_info_url = saved_url_;
    ::unsetenv("SSL_CERT_FILE");
  }
  fs::path config_file() const { return home_ / "quillmarch" / "smart_money" / "config.json"; }

  testkit::HttpServer info_;
  testkit::HttpServer leaderboard_{testkit::HttpServer::Tls{}};
  std::string leaderboard_body_;
  std::string saved_url_;
};

// Log lines with their time stamps and run-dependent numbers masked.
std::string masked(const std::string& out) {
  static const std::regex numbers("(window_start_ms|elapsed_ms)=[0-9]+");
  return std::regex_replace(without_timestamps(out), numbers, "$1=N");
}

TEST_F(SearchOnceProgram, RanksTheLeaderboardAndWritesBothFiles) {
  testkit::write_file(
      config_file(),
      R"({"leaderboard_url":")" + leaderboard_.url() +
          R"(/Mainnet/leaderboard","request_spacing_ms":250,"filters":{"min_closed_rounds":1,"min_active_days":1,"min_win_rate":0.5,"min_wilson_lower_bound":0,"min_profit_factor":0,"min_net_pnl":0,"min_median_holding_duration_ms":60000}})");
  const Result r = run({"smart-money-search", "search-once"}, home_);
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  const fs::path dir = config_file().parent_path();
  const fs::path archive = dir / "data/candidate_fill_history.sqlite3";
  const std::string out = masked(r.out);
  const std::vector<std::string> expected = {
      " INFO quillmarch::smart_money_search_cli: Smart Money Search 配置加载完成 config=" + config_file().string() +
          " state=" + (dir / "data/state.json").string() + " ranking=" + (dir / "data/rankings.json").string() +
          " history_archive=" + archive.string() + " manual_addresses=0",
      " INFO quillmarch::smart_money_search::service: 开始定期寻找高胜率地址",
      " INFO quillmarch::smart_money_search::leaderboard: 排行榜下载完成 bytes=" +
          std::to_string(leaderboard_body_.size()),
      " INFO quillmarch::smart_money_search::discovery: 排行榜分层候选池与滚动分析批次已生成 leaderboard_total=2 "
      "eligible=2 pool=2 batch=2 cached=0",
      " INFO quillmarch::smart_money_search::discovery: 候选成交将增量合并到本地归档 archive=" + archive.string() +
          " window_start_ms=N",
      std::string(" INFO quillmarch::smart_money_search::discovery: 分析候选地址 current=1 total=2 address=") + kWinner,
      std::string(" INFO quillmarch::smart_money_search::discovery: 候选分析完成 address=") + kWinner +
          " qualified=true rounds=1 win_rate=100.00% profit_factor=none net_pnl=199",
      std::string(" INFO quillmarch::smart_money_search::discovery: 分析候选地址 current=2 total=2 address=") + kOther,
      std::string(" INFO quillmarch::smart_money_search::discovery: 候选分析完成 address=") + kOther +
          " qualified=false rounds=0 win_rate=0.00% profit_factor=none net_pnl=0",
      " INFO quillmarch::smart_money_search::service: 排行榜候选分析完成 candidates=2 qualified=1 request_errors=0 "
      "archive_errors=0",
      " INFO quillmarch::smart_money_search::notifier: Telegram 未启用，输出通知预览 "
      "message=聪明钱定期扫描完成，新发现 1 个高质量地址",
      "- Winner (0x000000...0000a1) | 胜率 100.0% | 1 回合 | PF 无亏损回合 | 净收益 $+199.00",
      " INFO quillmarch::smart_money_search::service: 定期扫描完成 tracked=1 new=1 elapsed_ms=N ranking_file=" +
          (dir / "data/rankings.json").string(),
  };
  std::istringstream lines(out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  EXPECT_EQ(got, expected) << out;

  // Both files: the rankings name each stored run; the state tracks the winner from now on.
  const auto rankings = boost::json::parse(testkit::read_file(dir / "data/rankings.json")).as_object();
  EXPECT_EQ(rankings.at("qualified_count").as_int64(), 1);
  const auto& rows = rankings.at("addresses").as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("address").as_string(), kWinner);
  for (const auto& row : rows) EXPECT_TRUE(row.at("analysis_run_id").is_string());
  const auto state = boost::json::parse(testkit::read_file(dir / "data/state.json")).as_object();
  ASSERT_EQ(state.at("discovered").as_array().size(), 1u);
  const auto& cursor = state.at("cursors").as_object().at(kWinner).as_object();
  EXPECT_TRUE(cursor.at("initialized").as_bool());
  EXPECT_EQ(cursor.at("last_fill_time_ms"), rankings.at("generated_at_ms"));
  EXPECT_EQ(cursor.at("recent_tids").as_array().size(), 3u);
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_EQ(info_.request_count(), 2u);
}

// "build-catalog" after a real "search-once": the qualified wallet's exact analysis run from
// the archive becomes a published catalog; the second run finds it current and writes nothing;
// a synthetic curated snapshot is refused even beside real runs.
TEST_F(SearchOnceProgram, BuildCatalogPublishesTheRankedRunsOnce) {
  testkit::write_file(
      config_file(),
      R"({"leaderboard_url":")" + leaderboard_.url() +
          R"(/Mainnet/leaderboard","request_spacing_ms":250,"filters":{"min_closed_rounds":1,"min_active_days":1,"min_win_rate":0.5,"min_wilson_lower_bound":0,"min_profit_factor":0,"min_net_pnl":0,"min_median_holding_duration_ms":60000}})");
  const Result searched = run({"smart-money-search", "search-once"}, home_);
  ASSERT_EQ(searched.rc, 0) << searched.err << searched.out;
  const fs::path root = config_file().parent_path() / "smart_money_catalog";
  const Result first = run({"smart-money-search", "build-catalog"}, home_);
  ASSERT_EQ(first.rc, 0) << first.err << first.out;
  EXPECT_EQ(first.err, "");
  const std::regex line(
      "catalog (已发布|已是当前快照): id=(offline-[0-9]+-[0-9a-f]{64}) dir=(.*) wallets=1 markets=[1-9][0-9]* "
      "curated=0 profiles=[1-9][0-9]* rounds=[1-9][0-9]*\n$");
  std::smatch a;
  const std::string out1 = without_timestamps(first.out);
  ASSERT_TRUE(std::regex_search(out1, a, line)) << out1;
  EXPECT_EQ(a[1], "已发布");
  EXPECT_EQ(a[3], (root / "snapshots" / a[2].str()).string());
  EXPECT_TRUE(fs::exists(root / "current.json"));

  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
      names.push_back(e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0));
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto published = listing();
  const Result second = run({"smart-money-search", "build-catalog"}, home_);
  ASSERT_EQ(second.rc, 0) << second.err;
  std::smatch b;
  const std::string out2 = without_timestamps(second.out);
  ASSERT_TRUE(std::regex_search(out2, b, line)) << out2;
  EXPECT_EQ(b[1], "已是当前快照");
  EXPECT_EQ(b[2], a[2]);
  EXPECT_EQ(b[3], a[3]);
  EXPECT_EQ(listing(), published);

  const fs::path synthetic = tmp_.path() / "synthetic.json";
  testkit::write_file(synthetic, R"({"schema_version":1,"source_kind":"synthetic","source_url":"synthetic://x",)"
                                 R"("permission_reference":null,"source_snapshot_id":"s","captured_at_ms":1,)"
                                 R"("data_cutoff_ms":1,"completeness":"complete","market_universe_complete":false,)"
                                 R"("round_history_complete":false,"scopes":[],"records":[]})");
  const Result refused =
      run({"smart-money-search", "build-catalog", "--hyperdash-snapshot", synthetic.string()}, home_);
  EXPECT_EQ(refused.rc, 2);
  EXPECT_EQ(refused.err, std::string(kFailed) + "生产 CLI 拒绝导入 Synthetic Hyperdash 测试快照\n");
  EXPECT_EQ(listing(), published);
}

// "test-telegram" as a new user runs it: switched off it says how to switch it on; switched on
// it sends one message through the Bot API (a TLS fake here), and the token shows nowhere.
TEST_F(SearchMode, TestTelegramSendsOneMessageWhenSwitchedOn) {
  const fs::path config = tmp_.path() / "c.json";
  testkit::write_file(config, "{}");
  const Result off = run({"smart-money-search", "test-telegram", "--config", config.string()}, home_);
  EXPECT_EQ(off.rc, 2);
  EXPECT_EQ(off.err, std::string(kFailed) + "Telegram 未启用，请先配置 telegram.enabled 和两个环境变量\n");

  testkit::HttpServer telegram{testkit::HttpServer::Tls{}};
  const fs::path ca = tmp_.path() / "ca.pem";
  testkit::write_file(ca, telegram.certificate_pem());
  constexpr const char* kToken = "999:SENTINEL-program-token";
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  ::setenv("QM_PROGRAM_TG_TOKEN", kToken, 1);
  ::setenv("QM_PROGRAM_TG_CHAT", "12345", 1);
  testkit::write_file(config, R"({"telegram":{"enabled":true,"bot_token_env":"QM_PROGRAM_TG_TOKEN",)"
                              R"("chat_id_env":"QM_PROGRAM_TG_CHAT","api_base":")" +
                                  telegram.url() + R"(/"}})");
  telegram.set_default_reply(testkit::HttpReply::json(R"({"ok":true,"result":{}})"));
  const Result on = run({"smart-money-search", "test-telegram", "--config", config.string()}, home_);
  EXPECT_EQ(on.rc, 0) << on.err;
  EXPECT_EQ(on.err, "");
  EXPECT_EQ(without_timestamps(on.out), loaded_line(config));
  ASSERT_EQ(telegram.requests().size(), 1u);
  EXPECT_EQ(telegram.requests()[0].target, std::string("/bot") + kToken + "/sendMessage");
  EXPECT_TRUE(
      telegram.requests()[0].body.starts_with(R"({"chat_id":"12345","text":"smart_money_search Telegram 测试\n时间: )"))
      << telegram.requests()[0].body;

  telegram.set_default_reply(testkit::HttpReply::text("<html>oops</html>", 502));
  const Result refused = run({"smart-money-search", "test-telegram", "--config", config.string()}, home_);
  EXPECT_EQ(refused.rc, 2);
  EXPECT_EQ(refused.err, std::string(kFailed) + "解析 Telegram 响应失败，HTTP 502 Bad Gateway: 响应解析错误\n");
  for (const Result* r : {&on, &refused}) {
    EXPECT_EQ(r->out.find(kToken), std::string::npos);
    EXPECT_EQ(r->err.find(kToken), std::string::npos);
  }
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("QM_PROGRAM_TG_TOKEN");
  ::unsetenv("QM_PROGRAM_TG_CHAT");
}

// "poll-once" with a manual address written in upper case: the first poll sets the baseline
// under the lower-case address and saves the state; without targets nothing is written.
TEST_F(SearchOnceProgram, PollOnceSetsTheBaselineOfManualAddresses) {
  testkit::write_file(config_file(), "{}");
  const Result none = run({"smart-money-search", "poll-once"}, home_);
  ASSERT_EQ(none.rc, 0) << none.err;
  const fs::path dir = config_file().parent_path();
  EXPECT_FALSE(fs::exists(dir / "data/state.json"));
  EXPECT_TRUE(without_timestamps(none.out).ends_with(
      " INFO quillmarch::smart_money_search::service: 暂无监控地址，等待首次排行榜扫描或配置 manual_addresses\n"))
      << none.out;

  std::string upper = kWinner;
  std::transform(upper.begin() + 2, upper.end(), upper.begin() + 2, [](char c) { return std::toupper(c); });
  testkit::write_file(config_file(), R"({"manual_addresses":[{"address":")" + upper + R"(","name":"me"}]})");
  const Result r = run({"smart-money-search", "poll-once"}, home_);
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(without_timestamps(r.out).ends_with(
      std::string(
          " INFO quillmarch::smart_money_search::service: 首次监控已建立成交基线，不把历史成交当作增量 address=") +
      kWinner + " baseline_fills=3\n"))
      << r.out;
  const auto state = boost::json::parse(testkit::read_file(dir / "data/state.json")).as_object();
  const auto& cursor = state.at("cursors").as_object().at(kWinner).as_object();
  EXPECT_TRUE(cursor.at("initialized").as_bool());
  EXPECT_EQ(cursor.at("recent_tids").as_array().size(), 3u);
  EXPECT_TRUE(fs::exists(dir / "data/candidate_fill_history.sqlite3"));
  EXPECT_EQ(info_.request_count(), 1u);
}

// "daemon" as a new user runs it: it starts, polls the manual address at once, and on Ctrl-C
// saves the state and ends with status 0.
TEST_F(SearchOnceProgram, DaemonStopsOnSigintWithTheStateSaved) {
  testkit::write_file(config_file(), std::string(R"({"manual_addresses":[{"address":")") + kWinner + R"("}]})");
  const fs::path out = tmp_.path() / "daemon-out.txt", err = tmp_.path() / "daemon-err.txt";
  const int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const pid_t pid = spawn({"smart-money-search", "daemon"}, home_, o, e);
  ::close(o);
  ::close(e);
  ASSERT_GT(pid, 0);
  const fs::path state = config_file().parent_path() / "data/state.json";
  // Started, and the first poll (at once) has saved its baseline.
  bool polled = false;
  for (int i = 0; i < 400 && !polled; ++i) {
    const std::string text = read_file(out);
    polled = text.find("smart_money_search 已启动") != std::string::npos &&
             text.find("首次监控已建立成交基线") != std::string::npos && fs::exists(state);
    if (!polled) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(polled) << read_file(out) << read_file(err);
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(err);
  EXPECT_EQ(read_file(err), "");
  const std::string text = without_timestamps(read_file(out));
  EXPECT_NE(text.find(" INFO quillmarch::smart_money_search::service: smart_money_search 已启动 poll_secs=60 "
                      "search_secs=21600 first_search_in_secs=30 telegram=false\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(" INFO quillmarch::smart_money_search::service: 收到退出信号，状态已保存\n")) << text;
  const auto saved = boost::json::parse(testkit::read_file(state)).as_object();
  EXPECT_TRUE(saved.at("cursors").as_object().contains(kWinner));
}

}  // namespace
