#pragma once
// Admission of a tool call that reaches the exchange: one deadline fixed at the start bounds
// the wait for a concurrency permit and the upstream request; the request weight is charged
// once a permit is held; the call's token is looked at first at every wait, and a call that
// is cancelled or runs out of time drops its upstream request at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <hl_common/call.hpp>
#include <hl_common/error.hpp>
#include <json_io/value.hpp>
#include <mcp/cancel.hpp>
#include <vorn_mcp/common.hpp>
#include <vorn_mcp/policy.hpp>
#include <vorn_mcp/provider.hpp>

namespace vorn_mcp::modules::common {

// A counting semaphore whose waiters are called back in arrival order.
class ConcurrencyLimiter : public std::enable_shared_from_this<ConcurrencyLimiter> {
 public:
  class Permit {
   public:
    Permit() noexcept = default;
    explicit Permit(std::shared_ptr<ConcurrencyLimiter> owner) noexcept : owner_(std::move(owner)) {}
    Permit(Permit&& o) noexcept : owner_(std::move(o.owner_)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::move(o.owner_);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() noexcept;
    explicit operator bool() const noexcept { return owner_ != nullptr; }

   private:
    std::shared_ptr<ConcurrencyLimiter> owner_;
  };

  // Called with a permit (true) or when the limiter closed (false); returns whether it took
  // the permit (a waiter that gave up declines it, and it passes to the next).
  using Waiter = std::function<bool(bool granted)>;

  static std::shared_ptr<ConcurrencyLimiter> create(std::size_t permits);
  explicit ConcurrencyLimiter(std::size_t permits) : available_(permits) {}

  // A permit now, or none with `waiter` queued.
  Permit try_acquire_or_wait(Waiter waiter);
  void close();
  std::size_t available() const;

 private:
  friend class Permit;
  void release_one();
  mutable std::mutex mutex_;
  std::size_t available_;
  bool closed_ = false;
  std::deque<Waiter> waiters_;
};

// One upstream request in flight: dropping or cancelling it abandons the request (the
// exchange client's handle closes its connection; a test's source records it).
class UpstreamHandle {
 public:
  UpstreamHandle() noexcept = default;
  explicit UpstreamHandle(std::move_only_function<void()> abandon) : abandon_(std::move(abandon)) {}
  UpstreamHandle(hl_common::CallHandle call);  // NOLINT: every client request converts
  UpstreamHandle(UpstreamHandle&&) noexcept = default;
  UpstreamHandle& operator=(UpstreamHandle&& o) noexcept {
    if (this != &o) {
      cancel();
      abandon_ = std::move(o.abandon_);
    }
    return *this;
  }
  ~UpstreamHandle() { cancel(); }
  void cancel() noexcept {
    if (auto a = std::move(abandon_)) a();
    abandon_ = nullptr;
  }
  // Lets the request finish without this handle.
  void detach() noexcept { abandon_ = nullptr; }

 private:
  std::move_only_function<void()> abandon_;
};

using UpstreamResult = std::expected<json_io::JsonValue, hl_common::error::Error>;
using UpstreamDone = std::function<void(UpstreamResult)>;
// Starts the upstream request; dropping or cancelling the handle abandons it.
using Upstream = std::move_only_function<UpstreamHandle(UpstreamDone)>;

struct Admission {
  std::shared_ptr<ConcurrencyLimiter> limiter;
  std::shared_ptr<policy::WeightGate> gate;  // none: the request spends no weight
  std::uint32_t weight = 0;
  std::chrono::steady_clock::duration timeout{};
  mcp::CancellationToken token;
  std::string operation;  // names the upstream request in time-out and error texts
  Upstream upstream;
  // Builds the answer from the exchange's reply.
  std::move_only_function<mcp::CallToolResult(json_io::JsonValue)> on_response;
  // A tool with an answer shape of its own writes its failures (empty: failure_result).
  std::move_only_function<mcp::CallToolResult(ToolFailure)> on_failure;
  // A tool with texts of its own maps the exchange client's errors (empty:
  // map_upstream_error with `operation`).
  std::move_only_function<ToolFailure(const hl_common::error::Error&)> map_error;
  provider::ToolDone done;
};

// Runs the admission and the request on the process runtime; `done` runs exactly once.
void admit_and_run(Admission admission);

}  // namespace vorn_mcp::modules::common
