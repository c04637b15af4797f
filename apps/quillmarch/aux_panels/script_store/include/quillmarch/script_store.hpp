#pragma once
// The one custom indicator script of the application, in memory only: its source, whether it
// is switched on, a generation that grows whenever either really changes, and the report of
// the latest run of any chart. The editor panel writes source and switch; the charts read
// them, run the script and write their reports back. Nothing is saved: after a start the
// script is empty and off.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::script_store {

// The report of one run, as a chart writes it.
struct RunStatus {
  std::vector<std::string> prints;   // the printed texts in order (none when the run failed)
  std::optional<std::string> error;  // the error's user text when the run failed
  std::size_t plots = 0;
  std::size_t bars = 0;
  double elapsed_ms = 0;
  std::uint64_t runs = 0;  // set by the store: reports since the last change
  double throttle_ms = 0;  // the chart's interval between live reruns after this run
  friend bool operator==(const RunStatus&, const RunStatus&) = default;
};

struct State {
  std::string source;
  bool enabled = false;
  std::uint64_t generation = 0;
  std::uint64_t runs = 0;
  RunStatus status;
};

// One store; every operation takes its lock only to copy in or out.
class Store {
 public:
  std::string source() const;
  // A text equal to the stored one changes nothing; another replaces it, bumps the
  // generation and restarts the run count.
  void set_source(std::string_view text);
  bool enabled() const;
  void set_enabled(bool on);
  std::uint64_t generation() const;
  RunStatus status() const;
  // Counts the report and stores it with that count (the writer's `runs` is ignored).
  void set_status(RunStatus status);

 private:
  mutable std::mutex mutex_;
  State state_;
};

// The application's store, made on first use.
Store& S();

// The operations on S().
std::string source();
void set_source(std::string_view text);
bool enabled();
void set_enabled(bool on);
std::uint64_t generation();
RunStatus status();
void set_status(RunStatus status);

}  // namespace quillmarch::script_store
