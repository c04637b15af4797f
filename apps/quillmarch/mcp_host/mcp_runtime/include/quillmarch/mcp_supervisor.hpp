#pragma once
// The decisions that keep the embedded gateway up, apart from the timer and the gateway core
// that carry them out: one start attempt (own gateway, else a verified gateway of another
// instance), the back-off schedule, and the body of one supervisor tick. The runtime drives
// `Supervisor::tick` every 250 ms on its dedicated threads; tests drive it with their own
// instants.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmarch::mcp_runtime {

using Clock = std::chrono::steady_clock;

enum class OutcomeKind { Started, Existing, Failed };

// The supervisor's back-off: 1, 2, 4, 8, 16, 30, 30 ... s between consecutive failures; any
// start or reuse resets it to 1 s.
struct RecoverySchedule {
  static constexpr std::chrono::seconds kFirstDelay{1};
  static constexpr std::chrono::seconds kMaxDelay{30};
  static constexpr std::chrono::seconds kReverify{5};

  Clock::duration delay = kFirstDelay;
  std::optional<Clock::time_point> next_attempt;
  OutcomeKind last_outcome = OutcomeKind::Started;

  void transition(OutcomeKind kind, Clock::time_point now);
};

// A gateway this process serves, as the supervisor sees it.
class OwnedGateway {
 public:
  virtual ~OwnedGateway() = default;
  // True once its serving task or its credential watcher has ended; never blocks.
  virtual bool is_finished() const = 0;
  // Stops it; the outermost message of the first failure.
  [[nodiscard]] virtual std::expected<void, std::string> shutdown() = 0;
};

struct GatewayStarted {
  std::unique_ptr<OwnedGateway> gateway;
  std::string endpoint;
  std::string generation;
};

// Starts a gateway in this process; the outermost message of the failure.
using StartGateway = std::function<std::expected<GatewayStarted, std::string>()>;
// authenticated_existing: a verified endpoint, none, or an error text.
using FindExisting = std::function<std::expected<std::optional<std::string>, std::string>()>;

struct StartOutcome {
  OutcomeKind kind = OutcomeKind::Failed;
  std::unique_ptr<OwnedGateway> gateway;  // Started only
};

// One attempt; sets the status: Ready, Existing, or Degraded ("start embedded MCP" with the
// start error, or "verify existing MCP owner" with the reuse check's error).
StartOutcome start_attempt(const StartGateway& start, const FindExisting& existing);

// Takes a finished gateway out of `slot` and shuts it down; the Degraded message, or none
// when there was nothing to reap.
std::optional<std::string> reap_finished_gateway(std::unique_ptr<OwnedGateway>& slot);

class Supervisor {
 public:
  using Now = std::function<Clock::time_point()>;
  Supervisor(StartGateway start, FindExisting existing, StartOutcome initial, Now now = &Clock::now);

  // One tick: reap an ended gateway, take the retry request, and make a due recovery step.
  // Costs two task-state checks, one atomic swap and one clock read when healthy.
  void tick();
  // At the end: stops the owned gateway, if any (a failure is only logged).
  void finish();

  const RecoverySchedule& schedule() const noexcept { return schedule_; }
  bool owns_gateway() const noexcept { return gateway_ != nullptr; }

 private:
  void attempt();
  StartGateway start_;
  Now now_;
  FindExisting existing_;
  std::unique_ptr<OwnedGateway> gateway_;
  RecoverySchedule schedule_;
};

}  // namespace quillmarch::mcp_runtime
