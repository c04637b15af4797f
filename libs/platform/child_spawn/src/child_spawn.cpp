#include <cerrno>
#include <string_view>

#include <signal.h>
#include <spawn.h>

#include <child_spawn/child_spawn.hpp>

extern char** environ;

namespace child_spawn {

std::vector<std::string> merged_environment(std::span<const std::pair<std::string, std::string>> overrides) {
  const auto overridden = [&](std::string_view name) {
    for (const auto& [k, v] : overrides)
      if (k == name) return true;
    return false;
  };
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!overridden(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < overrides.size() && !later; ++j) later = overrides[j].first == overrides[i].first;
    if (!later) out.push_back(overrides[i].first + "=" + overrides[i].second);
  }
  return out;
}

std::expected<pid_t, int> spawn(const std::string& program, std::span<const std::string> args,
                                const std::vector<std::string>* environment, Streams streams, Options options) {
  if (program.empty()) return std::unexpected(ENOENT);
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment != nullptr) {
    envp.reserve(environment->size() + 1);
    for (const auto& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (streams.in >= 0) posix_spawn_file_actions_adddup2(&fa, streams.in, 0);
  if (streams.out >= 0) posix_spawn_file_actions_adddup2(&fa, streams.out, 1);
  if (streams.err >= 0) posix_spawn_file_actions_adddup2(&fa, streams.err, 2);
  if (options.close_other_descriptors) posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  if (options.default_all_signals) {
    sigfillset(&defaults);
  } else {
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(),
                                environment != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace child_spawn
