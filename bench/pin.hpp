#pragma once
// Pinning for the benchmarks. A benchmark whose figures are "on one core" runs on one: the
// processor it starts on, which lies inside the processor set it was started with (taskset -c
// N picks it; the machine is shared, so never a fixed processor outside that set).
#include <sched.h>

#include <cstdio>
#include <vector>

namespace bench_pin {

// The processors this process may run on, lowest first.
inline std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// Pins the calling thread (and the threads it starts afterwards) to `cpu`, which the caller
// took from `allowed_cpus()` at start-up (a forked child may be sent to another processor of
// the set its parent started with); false, with a line on standard error, when that fails.
inline bool pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("pin: sched_setaffinity");
    return false;
  }
  return true;
}

// Pins the process, once, to the processor it is running on now (always one of its set).
// Called at start-up (a namespace-scope initialiser), before any thread is started.
inline bool pin_to_one_core() {
  static const bool pinned = [] {
    const int cpu = sched_getcpu();
    if (cpu < 0) {
      std::perror("pin: sched_getcpu");
      return false;
    }
    return pin_to(cpu);
  }();
  return pinned;
}

}  // namespace bench_pin
