#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <browser_launcher/browser_launcher.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace br = browser_launcher;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program that writes its name and arguments, one a line, to `log`. The
// lines go to a side file renamed into place, so a reader never sees the
// name line without the arguments.
std::string recorder(const fs::path& dir, const std::string& name, const fs::path& log) {
  auto p = dir / name;
  const std::string tmp = log.string() + "." + name;
  std::ofstream(p) << "#!/bin/sh\n{ echo " << name << "; for a in \"$@\"; do echo \"$a\"; done; } > '" << tmp
                   << "' && mv '" << tmp << "' '" << log.string() << "'\n";
  ::chmod(p.c_str(), 0755);
  return p.string();
}

std::string wait_for(const fs::path& log) {
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().ends_with("\n")) return ss.str();
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

TEST(BrowserLauncher, NamedInstalledBrowserElseDefault) {
  testkit::TempDir dir;
  auto log = dir.path() / "log";
  br::Programs programs;
  programs.opener = recorder(dir.path(), "opener", log);
  programs.supported = {{"Chrome", (dir.path() / "absent").string()},
                        {"Firefox", recorder(dir.path(), "firefox", log)}};
  ASSERT_EQ(br::installed(programs).size(), 1u);
  // The address travels as one argument, shell characters and all.
  const std::string url = "http://127.0.0.1:1/a/x?$(touch pwned);'\"`id`";
  struct Case {
    std::optional<std::string> name;
    std::string program;
  } cases[] = {{std::nullopt, "opener"},
               {"Firefox", "firefox"},
               {"firefox", "opener"},
               {"Safari", "opener"},
               {"Chrome", "opener"}};
  for (const auto& c : cases) {
    fs::remove(log);
    ASSERT_TRUE(br::open(c.name, url, programs));
    EXPECT_EQ(wait_for(log), c.program + "\n" + url + "\n") << c.name.value_or("(default)");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(BrowserLauncher, UnstartableProgramsFallBackThenFail) {
  testkit::TempDir dir;
  auto log = dir.path() / "log";
  br::Programs programs;
  programs.opener = recorder(dir.path(), "opener", log);
  auto broken = dir.path() / "broken";
  std::ofstream(broken) << "not a program";
  ::chmod(broken.c_str(), 0644);
  programs.supported = {{"Edge", broken.string()}};
  ASSERT_TRUE(br::open(std::string("Edge"), "http://x/", programs));
  EXPECT_EQ(wait_for(log), "opener\nhttp://x/\n");

  programs.opener = (dir.path() / "no-such-opener").string();
  auto r = br::open(std::string("Edge"), "http://x/", programs);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("打开浏览器失败：")) << r.error();
}

// A program that writes where its standard streams lead, one a line, to `log`.
std::string stream_reporter(const fs::path& dir, const fs::path& log) {
  auto p = dir / "streams";
  const std::string tmp = log.string() + ".streams";
  // Read in subshells, so no redirection of the script's own streams is in the way.
  std::ofstream(p) << "#!/bin/sh\na=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); "
                   << "c=$(readlink /proc/$$/fd/2)\nprintf '%s\\n%s\\n%s\\n' \"$a\" \"$b\" \"$c\" > '" << tmp
                   << "' && mv '" << tmp << "' '" << log.string() << "'\n";
  ::chmod(p.c_str(), 0755);
  return p.string();
}

// A quiet launch gives the program /dev/null for its standard streams; otherwise it has ours.
TEST(BrowserLauncher, QuietLaunchSendsTheStandardStreamsToDevNull) {
  testkit::TempDir dir;
  auto log = dir.path() / "log";
  std::string ours;
  for (const int fd : {0, 1, 2}) ours += fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string() + "\n";
  for (const bool quiet : {true, false}) {
    fs::remove(log);
    br::Programs programs;
    programs.opener = stream_reporter(dir.path(), log);
    programs.quiet = quiet;
    ASSERT_TRUE(br::open_default("http://x/", programs));
    EXPECT_EQ(wait_for(log), quiet ? "/dev/null\n/dev/null\n/dev/null\n" : ours) << quiet;
  }
}

// The interface: the system launcher runs the same programs as the functions; the fake starts
// nothing and records each address, failing when told to.
TEST(BrowserLauncher, TheSystemLauncherAndTheFake) {
  testkit::TempDir dir;
  auto log = dir.path() / "log";
  br::Programs programs;
  programs.opener = recorder(dir.path(), "opener", log);
  programs.supported = {{"Firefox", recorder(dir.path(), "firefox", log)}};
  const auto system = br::make_system_launcher(programs);
  ASSERT_EQ(system->installed(), br::installed(programs));
  ASSERT_TRUE(system->open(std::string("Firefox"), "http://x/a"));
  EXPECT_EQ(wait_for(log), "firefox\nhttp://x/a\n");
  fs::remove(log);
  ASSERT_TRUE(system->open_default("http://x/b"));
  EXPECT_EQ(wait_for(log), "opener\nhttp://x/b\n");

  br::FakeLauncher fake;
  fake.browsers = {{"Chrome", "/nowhere/chrome"}};
  br::Launcher& launcher = fake;
  EXPECT_EQ(launcher.installed(), fake.browsers);
  EXPECT_TRUE(launcher.open(std::string("Chrome"), "http://x/1"));
  fake.failure = "打开浏览器失败：test";
  EXPECT_EQ(launcher.open_default("http://x/2"), std::unexpected(std::string("打开浏览器失败：test")));
  const std::vector<br::FakeLauncher::Opened> expected = {{"Chrome", "http://x/1"}, {std::nullopt, "http://x/2"}};
  EXPECT_EQ(fake.opened, expected);
}

}  // namespace
