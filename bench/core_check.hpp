#pragma once
// How fast the core a benchmark is pinned to runs. On this shared host it often does not run at
// its full speed: for tenths of a second up to tens of minutes at a time all of a benchmark's
// work, and this check with it, runs 1.1 to 1.7 times slower, with no page fault, switch or
// stolen time to show for it (another guest's work on the same physical core). The check is a
// fixed piece of integer arithmetic over 16 KB that stays in the first-level cache, so it
// disturbs no caches of the work it is timed beside.
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench_core {

class CoreCheck {
 public:
  CoreCheck() : words_(kWords, 1u) {}
  // One check's wall time in milliseconds (about 0.28 ms on a free core of this machine).
  double time_ms() {
    const auto t0 = std::chrono::steady_clock::now();
    sink_ = sink_ + run(words_.data());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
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
  volatile std::uint64_t sink_ = 0;
};

}  // namespace bench_core
