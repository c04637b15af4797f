#pragma once
// How fast the core a benchmark is pinned to runs. On this shared host it often does not run at
// its full speed: for tenths of a second up to tens of minutes at a time all of a benchmark's
// work, and this check with it, runs 1.1 to 1.7 times slower, with no page fault, switch or
// stolen time to show for it (another guest's work on the same physical core). The check is a
// fixed piece of integer arithmetic over 16 KB that stays in the first-level cache, so it
// disturbs no caches of the work it is timed beside.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench_core {

class CoreCheck {
 public:
  CoreCheck() : words_(kWords, 1u) {}
  // One check's wall time in milliseconds (0.25-0.28 ms on a free core of this machine).
  double time_ms() {
    const auto t0 = std::chrono::steady_clock::now();
    sink_ = sink_ + run(words_.data());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  // Times `n` checks in a row into the samples that median_ms() reads (a run's checks before and
  // after its work).
  void sample(int n = 25) {
    for (int i = 0; i < n; ++i) samples_.push_back(time_ms());
  }
  // The median of the checks sample() took, or 0 before any.
  double median_ms() const {
    if (samples_.empty()) return 0;
    std::vector<double> v = samples_;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }

 private:
  static constexpr std::size_t kWords = 4096;
  [[gnu::noinline]] static std::uint64_t run(const std::uint32_t* w) {
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    for (int pass = 0; pass < 192; ++pass)
      for (std::size_t i = 0; i < kWords; i += 4) {
        a = a * 31 + w[i];
        b = b * 37 + w[i + 1];
        c = c * 41 + w[i + 2];
        d = d * 43 + w[i + 3];
      }
    return a + b + c + d;
  }
  std::vector<std::uint32_t> words_;
  std::vector<double> samples_;
  volatile std::uint64_t sink_ = 0;
};

// Keeps the calling process's core from going idle while it lives: a child process on the same
// processors spinning in the idle scheduling class, which gives the core up the moment anything
// else wants it and whose time is not the parent's. A workload that wakes every few milliseconds
// and sleeps between (a window repainting live data) otherwise finds this host's core slowed at
// each wake, after the guest's core was idle (the core check runs up to 1.5 times slower right
// after a 3 ms sleep than in a busy loop here): its figures then measure the host's wake-up and
// not the work. Its `held()` is false, with a line on standard error, when that fails.
class CoreHold {
 public:
  CoreHold() {
    int ready[2];
    if (pipe(ready) != 0) {
      std::perror("core hold: pipe");
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      sched_param none{};
      if (sched_setscheduler(0, SCHED_IDLE, &none) != 0) _exit(1);
      const char yes = 1;
      if (write(ready[1], &yes, 1) != 1) _exit(1);
      while (true) __asm__ volatile("" ::: "memory");  // no pause: under a hypervisor it may leave the guest
    }
    close(ready[1]);
    char got = 0;
    if (pid_ < 0) {
      std::perror("core hold: fork");
    } else if (read(ready[0], &got, 1) != 1) {
      std::fputs("core hold: the spinning child could not take the idle class\n", stderr);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    close(ready[0]);
  }
  ~CoreHold() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CoreHold(const CoreHold&) = delete;
  CoreHold& operator=(const CoreHold&) = delete;
  // Whether the child took the idle class and spins.
  bool held() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace bench_core
