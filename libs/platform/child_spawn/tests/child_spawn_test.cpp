#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <child_spawn/child_spawn.hpp>

namespace {

struct ChildRun {
  std::string out;
  int status = -1;
  pid_t pid = -1;
};

// Runs `sh -c script` with its standard output on a pipe and collects it.
ChildRun run_sh(const std::string& script, const std::vector<std::string>* env = nullptr,
                child_spawn::Options options = {}) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  const std::vector<std::string> args{"-c", script};
  auto pid = child_spawn::spawn("sh", args, env, {.in = -1, .out = p[1], .err = -1}, options);
  ::close(p[1]);
  ChildRun r;
  if (!pid) {
    ::close(p[0]);
    ADD_FAILURE() << "spawn failed: " << pid.error();
    return r;
  }
  r.pid = *pid;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  ::waitpid(r.pid, &r.status, 0);
  return r;
}

TEST(ChildSpawn, ChildLeadsItsOwnProcessGroupWithSigpipeAtItsDefault) {
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  // Field 5 of /proc/self/stat is the process group; SigIgn's lowest-but-12 bit is SIGPIPE.
  const ChildRun r = run_sh("read -r _ _ _ _ pg _ < /proc/self/stat; echo \"$$ $pg\"; grep SigIgn /proc/self/status");
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(WIFEXITED(r.status));
  const auto space = r.out.find(' ');
  const auto nl = r.out.find('\n');
  EXPECT_EQ(r.out.substr(0, space), r.out.substr(space + 1, nl - space - 1)) << r.out;
  const auto ign_hex = r.out.substr(r.out.find(':') + 1);
  const unsigned long long mask = std::strtoull(ign_hex.c_str(), nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << r.out;
}

TEST(ChildSpawn, OnlyStandardStreamsReachTheChildUnlessAsked) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaked, 3);
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed";
  EXPECT_EQ(run_sh(probe).out, "closed\n");
  EXPECT_EQ(run_sh(probe, nullptr, {.close_other_descriptors = false}).out, "open\n");
  ::close(leaked);
}

TEST(ChildSpawn, EnvironmentOverridesReplaceAndTheLaterValueWins) {
  ::setenv("CHILD_SPAWN_KEEP", "kept", 1);
  ::setenv("CHILD_SPAWN_SWAP", "old", 1);
  const std::vector<std::pair<std::string, std::string>> overrides{
      {"CHILD_SPAWN_SWAP", "first"}, {"CHILD_SPAWN_NEW", "added"}, {"CHILD_SPAWN_SWAP", "second"}};
  const auto env = child_spawn::merged_environment(overrides);
  int swaps = 0;
  for (const auto& e : env) swaps += e.starts_with("CHILD_SPAWN_SWAP=") ? 1 : 0;
  EXPECT_EQ(swaps, 1);
  const ChildRun r = run_sh("echo \"$CHILD_SPAWN_KEEP $CHILD_SPAWN_SWAP $CHILD_SPAWN_NEW\"", &env);
  EXPECT_EQ(r.out, "kept second added\n");
  ::unsetenv("CHILD_SPAWN_KEEP");
  ::unsetenv("CHILD_SPAWN_SWAP");
}

TEST(ChildSpawn, MissingProgramIsAnErrnoNotAChild) {
  const std::vector<std::string> none;
  auto missing = child_spawn::spawn("child-spawn-no-such-program", none, nullptr, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  auto empty = child_spawn::spawn("", none, nullptr, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), ENOENT);
}

// A /proc file's bytes; empty when the process ends under the read.
std::string proc_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The live processes whose argument list holds `arg`, and this process's children that have
// ended and wait to be reaped.
int running_with_argument(const std::string& arg) {
  int n = 0;
  DIR* d = ::opendir("/proc");
  while (const dirent* e = d ? ::readdir(d) : nullptr) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    const std::string cmdline = proc_file(std::string("/proc/") + e->d_name + "/cmdline");
    if (cmdline.find(std::string(1, '\0') + arg + '\0') != std::string::npos) ++n;  // a zombie's is empty
  }
  if (d) ::closedir(d);
  return n;
}
int ended_children() {
  int n = 0;
  DIR* d = ::opendir("/proc");
  while (const dirent* e = d ? ::readdir(d) : nullptr) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    const std::string stat = proc_file(std::string("/proc/") + e->d_name + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    if (stat[close + 2] == 'Z' && std::atoi(stat.c_str() + close + 4) == ::getpid()) ++n;
  }
  if (d) ::closedir(d);
  return n;
}

// Whether `done` holds within ten seconds.
template <class F>
bool soon(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    ::usleep(10000);
  }
  return done();
}

// In a process of its own (a subreaper for its whole life): a command whose children moved to
// sessions of their own, one of them left behind by its parent, is ended whole; the orphans
// handed over are reaped, and another child's exit status is still there for its waiter.
int end_descendants_scenario() {
  if (!child_spawn::become_subreaper()) return 10;
  const std::string tag = std::to_string(::getpid());
  const std::string a = "401." + tag, b = "402." + tag, c = "403." + tag;
  const std::vector<std::string> other_args{"-c", "exit 7"};
  auto other = child_spawn::spawn("sh", other_args, nullptr, {});
  if (!other) return 11;
  const std::vector<std::string> args{"-c", "(setsid sleep " + a + " &); setsid sleep " + b + " & sleep " + c};
  auto root = child_spawn::spawn("sh", args, nullptr, {});
  if (!root) return 12;
  if (!soon([&] { return running_with_argument(a) && running_with_argument(b) && running_with_argument(c); }))
    return 13;
  child_spawn::end_descendants(*root);
  int status = 0;
  if (child_spawn::wait_child(*root, &status) != *root || !WIFSIGNALED(status)) return 14;
  if (!soon([&] { return !running_with_argument(a) && !running_with_argument(b) && !running_with_argument(c); }))
    return 15;
  child_spawn::reap_orphans();
  if (!soon([&] {
        child_spawn::reap_orphans();
        return ended_children() <= 1;  // the other child alone, waiting for its waiter
      }))
    return 16;
  if (child_spawn::wait_child(*other, &status) != *other || !WIFEXITED(status) || WEXITSTATUS(status) != 7) return 17;
  return ended_children() == 0 ? 0 : 18;
}

TEST(ChildSpawn, EndDescendantsReachesEveryDescendantOfASubreaper) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(end_descendants_scenario()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
