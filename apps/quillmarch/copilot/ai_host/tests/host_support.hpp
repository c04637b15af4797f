#pragma once
// Shared pieces of the host tests: a settable clock, scripted children, event collection.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <quillmarch/ai_host.hpp>
#include <testkit/temp_dir.hpp>

namespace host_test {

using namespace std::chrono_literals;

// Virtual time: sleeping only moves the clock; every `now` may move it by a fixed step (a child
// that "ran" that long).
class FakeClock final : public quillmarch::ai_host::HostClock {
 public:
  explicit FakeClock(std::chrono::milliseconds step_per_now = 0ms) : step_(step_per_now) {}
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lk(m_);
    t_ += step_;
    return t_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    std::lock_guard lk(m_);
    sleeps_.push_back(d);
    t_ += d;
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lk(m_);
    return sleeps_;
  }

 private:
  std::mutex m_;
  std::chrono::milliseconds step_;
  std::chrono::steady_clock::time_point t_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

// An executable shell script in `dir`.
inline std::string script(const testkit::TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Events until the channel closes or `limit` passes without one.
inline std::vector<quillmarch::ai_host::TurnEvent> drain(channel::Receiver<quillmarch::ai_host::TurnEvent>& rx,
                                                         std::chrono::milliseconds limit = 10s,
                                                         std::size_t max = 1000) {
  std::vector<quillmarch::ai_host::TurnEvent> out;
  while (out.size() < max) {
    auto got = rx.recv_for(limit);
    if (!got || !*got) break;
    out.push_back(std::move(**got));
  }
  return out;
}

inline bool pid_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace host_test
