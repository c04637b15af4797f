#pragma once
// The machine's public address: a loop asks the echo services (ip_info) at start, every
// 300 s after a success, and with a back-off of 5 s doubling to 300 s while every source
// fails; a failed pass keeps the address found before. The top bar reads it on every repaint.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <ip_info/ip_info.hpp>

namespace quillmarch::ip_data {

// One address value; reading it is one lock and a copy of a short text.
class IpStore {
 public:
  std::optional<std::string> get() const;
  void set(std::string ip);

 private:
  mutable std::mutex mu_;
  std::optional<std::string> ip_;
};

// The process-wide value.
IpStore& store();

// A copy of the last address found; none before the first success.
std::optional<std::string> current();

// Starts the probe loop for the rest of the process (once; later calls do nothing).
void start_engine();

namespace detail {
// The sources start_engine() asks instead of the real ones; takes effect only when set before
// it runs (the window's long-run benchmark aims them at a loopback server).
void set_engine_sources_for_tests(ip_info::Sources sources);
}  // namespace detail

inline constexpr std::chrono::seconds kRefresh{300};
inline constexpr std::chrono::seconds kFirstBackoff{5};
inline constexpr std::chrono::seconds kMaxBackoff{300};

// What the loop uses; empty members take the real ones.
struct ProbeDeps {
  ip_info::Sources sources;
  // One pass over the sources (default: ip_info::fetch_public_ip).
  std::function<void(const ip_info::Sources&, ip_info::Done)> pass;
  // Runs `wake` after `delay` (default: a timer on the shared runtime).
  std::function<void(std::chrono::seconds delay, std::function<void()> wake)> sleep;
  // The warning of a pass in which every source failed, with the back-off about to be slept
  // (default: the program's log).
  std::function<void(std::string_view message, std::chrono::seconds backoff)> warn;
};

inline constexpr const char* kAllFailed = "公网 IP 探测四源全部失败，保留旧值，退避后重试";

class Probe;
// Runs the loop into `into` until the returned handle is dropped.
std::shared_ptr<Probe> start_probe(IpStore& into, ProbeDeps deps);

}  // namespace quillmarch::ip_data
