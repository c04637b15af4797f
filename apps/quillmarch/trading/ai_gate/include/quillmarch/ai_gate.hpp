#pragma once
// The AI order gate. Proposals of an AI agent pass the manual gate and then stricter tests: the
// gate must be switched on, a mark price must be known, the deviation limit is tighter, and
// submissions per minute, notional per 24 hours and identical repeats are limited. Admission
// reserves room until the human decision and the placement are known.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <quillmarch/order_gate.hpp>

namespace json_io {
class JsonValue;
}

namespace quillmarch::ai_gate {

enum class Mode { Off, Testnet, Mainnet };

struct GateConfig {
  Mode mode = Mode::Off;
  std::chrono::seconds ttl{120};
  std::chrono::seconds dedup_window{120};
  double max_deviation_pct = 10.0;
  std::uint32_t rate_per_min = 6;
  double daily_notional_cap = 2000.0;

  // From the settings "ai_trading_mode" and "ai_gate", read now.
  static GateConfig from_config();
  // From the mode text and the "ai_gate" object (anything else gives the defaults).
  static GateConfig from_values(std::string_view mode, const json_io::JsonValue& limits);
};

struct MarketContext {
  std::optional<double> mark;
  bool has_wallet = false;
  bool known_asset = false;  // a known, listed asset of the main perpetual venue
};

struct Precheck {
  double notional = 0;
  bool testnet = false;
};

[[nodiscard]] std::expected<Precheck, std::string> precheck(const order_gate::OrderDraft& order,
                                                            const GateConfig& config, const MarketContext& context);

// The human's decision on a proposal. Its meaning belongs to the approval flow; the gate only
// carries it.
struct Decision {
  bool approved = false;
  std::string detail;
};

// The receiving end of a proposal's one-shot decision channel.
class DecisionReceiver {
 public:
  struct Shared;
  explicit DecisionReceiver(std::shared_ptr<Shared> shared);
  DecisionReceiver(DecisionReceiver&&) noexcept = default;
  DecisionReceiver& operator=(DecisionReceiver&&) noexcept = default;
  ~DecisionReceiver();
  // The decision, or none when the ticket was dropped without one or `limit` passed.
  std::optional<Decision> wait_for(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<Shared> shared_;
};

struct Proposal {
  order_gate::OrderDraft order;
  std::string note;  // at most 2000 characters
};

struct ProposalTicket {
  Proposal proposal;
  std::uint64_t reservation_id = 0;
  double notional = 0;

  ProposalTicket(Proposal p, std::uint64_t id, double n, std::shared_ptr<DecisionReceiver::Shared> shared);
  ProposalTicket(ProposalTicket&&) noexcept = default;
  ProposalTicket& operator=(ProposalTicket&&) noexcept = default;
  ~ProposalTicket();  // closes the channel when no decision was sent

  // Sends the decision; when the receiving end is gone it comes back.
  static std::optional<Decision> resolve(ProposalTicket ticket, Decision decision);

 private:
  std::shared_ptr<DecisionReceiver::Shared> shared_;
};

class Gate;

// Holds one reservation; dropping it releases the reservation.
class PendingGuard {
 public:
  PendingGuard(Gate* gate, std::uint64_t id) : gate_(gate), id_(id) {}
  PendingGuard(PendingGuard&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)), id_(o.id_) {}
  PendingGuard& operator=(PendingGuard&&) = delete;
  PendingGuard(const PendingGuard&) = delete;
  ~PendingGuard();
  std::uint64_t id() const noexcept { return id_; }

 private:
  Gate* gate_;
  std::uint64_t id_;
};

struct Submitted {
  ProposalTicket ticket;
  DecisionReceiver receiver;
  PendingGuard guard;
  // Admitted although it repeats a recent order, on an entry held for its owner.
  bool similar_recent = false;
};

// The gate's state. The process has one (`gate()`); tests make their own with a test clock.
class Gate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Gate(Clock clock = {});
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // `owner_key` names who proposes (for example "mcp-principal:" + principal id); an entry
  // held for that key lets one repeat of a recent order through, flagged as similar.
  [[nodiscard]] std::expected<Submitted, std::string> submit(order_gate::OrderDraft order, std::string_view note,
                                                             const GateConfig& config, double notional,
                                                             std::string_view owner_key = {});
  [[nodiscard]] std::expected<void, std::string> recheck_reservation(std::uint64_t id, const GateConfig& config);
  void mark_placed(std::uint64_t id);
  void release(std::uint64_t id);

  // Nothing in the application fills the owner table yet; tests put an entry in here.
  void insert_owner_entry_for_testing(std::string owner_key);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Gate& gate();

// SipHash-1-3 with both keys zero over the order's coin, side, price, size, time in force and
// reduce-only flag (texts followed by 0xFF, flags as one byte).
std::uint64_t order_key(const order_gate::OrderDraft& order);

}  // namespace quillmarch::ai_gate
