#pragma once
// The built program as a child process behind pipes, for the tests that drive it whole.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace zorvik_test {

// A process that has not ended: one that exists and is not a zombie waiting for its parent.
inline bool process_alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string_view stat(buf, n);
  const auto close = stat.rfind(')');
  return close == std::string_view::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

class Child {
 public:
  Child(std::vector<std::string> args, std::map<std::string, std::string> env) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> argv_s{ZORVIK_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Start from this process's environment without any ZORVIK_ variable, then add ours.
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.starts_with("ZORVIK_") || s.starts_with("HOME=") || s.starts_with("SPDLOG_LEVEL=")) continue;
      if (env.contains(s.substr(0, s.find('=')))) continue;  // set below instead
      env_s.push_back(s);
    }
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, ZORVIK_BIN, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  void send(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(in_, text.data(), text.size());
      ASSERT_GT(n, 0);
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line of standard output, or "<eof>" / "<timeout>".
  std::string line() {
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return "<timeout>";
      char b[4096];
      ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return buf_.empty() ? "<eof>" : std::exchange(buf_, {});
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  // Lines up to and including the first that contains `marker`.
  std::vector<std::string> lines_until(std::string_view marker) {
    std::vector<std::string> out;
    for (;;) {
      out.push_back(line());
      if (out.back().find(marker) != std::string::npos || out.back().starts_with("<")) return out;
    }
  }
  // Every remaining line and the exit status.
  std::vector<std::string> rest() {
    std::vector<std::string> out;
    for (std::string l = line(); l != "<eof>" && l != "<timeout>"; l = line()) out.push_back(l);
    return out;
  }
  int wait() {
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string err_text() {
    std::string s;
    char b[4096];
    for (ssize_t n; (n = ::read(err_, b, sizeof b)) > 0;) s.append(b, static_cast<std::size_t>(n));
    return s;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buf_;
};

}  // namespace zorvik_test
