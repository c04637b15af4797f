#pragma once
// Starts a program found on PATH as a child in a process group of its own, so that stopping
// it (and everything it started) is one signal to the group, and a terminal's Ctrl-C meant
// for us never reaches it. The child starts with no blocked signals and SIGPIPE at its
// default, whatever this process chose for itself.
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace child_spawn {

// Descriptors that become the child's standard streams; -1 leaves the stream as this
// process has it.
struct Streams {
  int in = -1;
  int out = -1;
  int err = -1;
};

struct Options {
  // Close every descriptor from 3 up in the child, so no pipe or socket of ours (even one
  // opened elsewhere without close-on-exec) is held open by it.
  bool close_other_descriptors = true;
  // Put every signal back to its default in the child, not only SIGPIPE.
  bool default_all_signals = false;
};

// This process's environment with `overrides` replacing or adding entries by name; where a
// name is given twice the later value wins.
std::vector<std::string> merged_environment(std::span<const std::pair<std::string, std::string>> overrides);

// Starts `program` with argv[0] = `program` followed by `args`. `environment` is the child's
// whole environment ("NAME=value" entries); nullptr hands it this process's. Returns the
// child's id, or the errno value of the failure (ENOENT for an empty program name).
[[nodiscard]] std::expected<pid_t, int> spawn(const std::string& program, std::span<const std::string> args,
                                              const std::vector<std::string>* environment, Streams streams,
                                              Options options = {});

// Makes this process the reaper of its orphaned descendants (Linux): a process whose parent
// ends before it is handed to us instead of to init, so end_descendants can still find it.
// Called once at program start, before any child is started; true when it took effect.
// From then on the children started by spawn() are remembered until wait_child() reaps them, so
// reaping the orphans handed to us never takes the exit status their waiter waits for.
bool become_subreaper();

// waitpid() for a child started by spawn(), retried when interrupted; once the child is
// reaped it is no longer counted as one of ours.
pid_t wait_child(pid_t pid, int* status, int flags = 0);

// Ends `root` (a child started by spawn()) and every process descended from it, whatever
// session or group it moved to: the whole tree is stopped first, so that nothing forks or
// leaves it while it is being found, then killed. For a subreaper also the orphans handed to
// this process since `root` started (not children started by spawn()), with their own
// descendants; those orphans are reaped. `root` itself is left for its waiter to reap.
void end_descendants(pid_t root);

// Reaps the orphans handed to this subreaper that have ended; never a child started by
// spawn(). spawn() does this before each start, so ended orphans do not pile up.
void reap_orphans();

}  // namespace child_spawn
