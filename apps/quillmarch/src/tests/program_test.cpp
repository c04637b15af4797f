// Runs the built program: the headless modes and their exit codes and output, refused
// command lines, and a windowed start that seeds its layout.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/temp_dir.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int rc = -1;
  std::string out, err;
};

std::vector<std::string> child_env(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.starts_with("LOCALAPPDATA=") || v.starts_with("QT_QPA_PLATFORM=") ||
        v.starts_with("HYPERLIQUID_MAINNET_INFO_URL="))
      continue;
    env.push_back(std::move(v));
  }
  env.push_back("LOCALAPPDATA=" + home.string());
  env.push_back("QT_QPA_PLATFORM=offscreen");
  // The latency probe and the market registry start with the window: their information
  // requests go to a closed loopback port, so nothing leaves the machine (the registry opens
  // its feeds only after a successful load).
  env.push_back("HYPERLIQUID_MAINNET_INFO_URL=http://127.0.0.1:1/info");
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& home, int out_fd, int err_fd) {
  std::vector<std::string> argv{QM_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = child_env(home);
  auto cargv = c_strings(argv);
  auto cenv = c_strings(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  pid_t pid = -1;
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
      {{"smart-money-search", "search-once"}, "Smart Money Search CLI 失败: "},
      {{"smart-money-search", "build-catalog", "--catalog-root", "/nonexistent"}, "Smart Money Search CLI 失败: "},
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

TEST_F(Program, RefusedCommandLinesSayWhyAndExit2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"smart-money-search"}, "smart-money-search"},
      {{"smart-money-search", "nope"}, "nope"},
      {{"smart-money-search", "daemon", "--frob", "1"}, "--frob"},
  };
  for (const auto& [args, named] : cases) {
    const Result r = run(args, home_);
    EXPECT_EQ(r.rc, 2) << named;
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(home_));
}

// Arguments a launcher adds, "smart-money-search" in a later place among them, are ignored:
// the terminal opens. Sound, switched on in the settings, starts only once the application
// exists, so its output never fails for the want of one.
TEST_F(Program, WindowedStartSeedsTheDefaultWorkspacesAndLogs) {
  fs::create_directories(home_ / "quillmarch");
  // No recorded coins: the depth recorder starts and waits, opening no exchange feed.
  testkit::write_file(home_ / "quillmarch" / "config.json",
                      R"({"version":1,"sound_enabled":true,"depth_record_coins":[]})");
  const fs::path out = tmp_.path() / "w-out.txt", err = tmp_.path() / "w-err.txt";
  const int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const pid_t pid = spawn({"--from-launcher", "smart-money-search"}, home_, o, e);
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
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(log.find("no application instance"), std::string::npos) << log;
  EXPECT_NE(log.find("深度录制：名单为空，待命"), std::string::npos) << log;
  EXPECT_NE(text.find("\"tab_market_watch\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"tab_ai_research\""), std::string::npos);
  EXPECT_NE(text.find("panel_market_table"), std::string::npos);
  EXPECT_TRUE(fs::exists(home_ / "quillmarch" / "logs"));
}

}  // namespace
