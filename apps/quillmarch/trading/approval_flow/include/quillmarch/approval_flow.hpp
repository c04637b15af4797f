#pragma once
// The approval ceremony: one at a time, run on a thread of its own so that keychain reads,
// synced audit writes and the waits never hold a runtime thread. The trade panel starts it,
// polls `snapshot` and cancels it; everything the ceremony does outside this module goes
// through `Services`, so tests drive every path with fakes and millisecond waits.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <hl_common/network.hpp>
#include <hl_exchange/signing.hpp>
#include <json_io/value.hpp>

namespace quillmarch::wallet {
class Wallet;
}
namespace quillmarch::audit {
class AuditSlot;
}

namespace quillmarch::approval_flow {

namespace stage {
struct Idle {};
struct Starting {};
struct WaitingWallet {};
struct WaitingSignature {};
struct Submitting {};
struct Confirmed {};
struct TradingOnly {
  std::string message;
};
struct AddressMismatch {
  std::string connected;
  std::string configured;
};
struct Failed {
  std::string message;
};
}  // namespace stage

using Stage =
    std::variant<stage::Idle, stage::Starting, stage::WaitingWallet, stage::WaitingSignature, stage::Submitting,
                 stage::Confirmed, stage::TradingOnly, stage::AddressMismatch, stage::Failed>;

// The stage's debug form, as logged.
std::string stage_debug(const Stage& s);

namespace outcome {
struct Confirmed {};
struct TradingOnly {
  std::string message;
};
struct AddressMismatch {
  std::string connected;
  std::string configured;
};
}  // namespace outcome
using Outcome = std::variant<outcome::Confirmed, outcome::TradingOnly, outcome::AddressMismatch>;

struct Snapshot {
  std::optional<std::string> url;
  Stage stage;
  std::uint64_t generation = 0;
};

inline constexpr std::string_view kAgentName = "quillmarch";
inline constexpr std::string_view kFeeRate = "0.01%";

struct Step {
  std::string kind;  // "approve_agent" or "approve_builder_fee"
  json_io::JsonValue action;
};
struct VerifiedStep {
  std::string kind;
  json_io::JsonValue action;  // with the signing chain stamped in
  hl_exchange::signing::ExchangeSignature signature;
};

// Every signature checked against `address` before anything is submitted.
[[nodiscard]] std::expected<std::vector<VerifiedStep>, std::string> verify_signatures(
    const std::vector<Step>& steps, std::string_view address, const std::vector<std::string>& signatures,
    const std::vector<std::string>& chains);

// n random bytes as 2n lower-case hexadecimal digits.
[[nodiscard]] std::expected<std::string, std::string> random_hex(std::size_t n);

// What the ceremony does outside this module. Calls come from the ceremony's own thread and
// may block.
class Services {
 public:
  virtual ~Services() = default;
  virtual std::optional<std::string> builder_address() = 0;
  virtual std::optional<std::string> trading_address() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> set_trading_address(const std::string& address) = 0;
  virtual std::optional<std::string> agent_address() = 0;
  [[nodiscard]] virtual std::expected<std::string, std::string> ensure_pending() = 0;
  [[nodiscard]] virtual std::expected<std::string, std::string> promote_pending() = 0;
  // True when a no-op signed with the active (or pending) key is accepted.
  virtual bool agent_alive(hl_common::Network network, bool use_pending) = 0;
  // Audits, then sends; a failure text otherwise.
  [[nodiscard]] virtual std::expected<void, std::string> submit(hl_common::Network network,
                                                                const VerifiedStep& step) = 0;
  // One maximum-builder-fee query, in tenths of a basis point, or the error text.
  [[nodiscard]] virtual std::expected<std::uint64_t, std::string> max_builder_fee(hl_common::Network network,
                                                                                  const std::string& user,
                                                                                  const std::string& builder) = 0;
  virtual void invalidate_builder_approval() = 0;
  // The fee just confirmed for `user` and `builder`: the order executor's approval cache is
  // replaced by this answer, so the trade panel's banner and the next order read it at once
  // instead of an empty cache. Without an override the cache is only emptied.
  virtual void builder_approval_confirmed(const std::string& user, const std::string& builder,
                                          std::uint64_t approved_tenth_bp) {
    (void)user;
    (void)builder;
    (void)approved_tenth_bp;
    invalidate_builder_approval();
  }
  [[nodiscard]] virtual std::expected<void, std::string> open_browser(const std::optional<std::string>& browser,
                                                                      const std::string& url) = 0;
  virtual std::string interface_language() = 0;
  virtual void event_log(int level, std::string_view source, std::string_view text) = 0;
  // Milliseconds since the Unix epoch (nonces).
  virtual std::uint64_t now_ms() = 0;
};

// Every wait of the ceremony; tests shorten them.
struct Timing {
  std::chrono::milliseconds event_wait{2'000};
  std::chrono::milliseconds total{1'800'000};
  std::chrono::milliseconds never_opened{180'000};
  std::chrono::milliseconds page_silent{120'000};
  std::chrono::milliseconds proof_wait{5'000};
  int proof_tries = 6;
  std::chrono::milliseconds fee_poll{5'000};
  std::chrono::milliseconds fee_deadline{300'000};
  std::chrono::milliseconds linger{6'000};
};

class Flow {
 public:
  Flow(std::shared_ptr<Services> services, Timing timing = {});
  ~Flow();  // cancels a running ceremony and waits for its thread

  // Starts a ceremony unless one runs; returns at once.
  void start(hl_common::Network network, std::optional<std::string> browser, bool switch_account);
  void dismiss();
  Snapshot snapshot() const;
  void cancel() { cancel_.fetch_add(1); }
  bool active() const { return active_.load(); }
  // Blocks until the running ceremony (if any) has ended (tests, shutdown).
  void join();

  // The ceremony body (on the ceremony thread).
  [[nodiscard]] std::expected<Outcome, std::string> run(hl_common::Network network, std::optional<std::string> browser,
                                                        bool switch_account, std::uint64_t cancel_at_start);

 private:
  void set_stage(Stage s);
  void set_url(std::optional<std::string> url);

  std::shared_ptr<Services> services_;
  Timing timing_;
  std::atomic<bool> active_{false};
  std::atomic<std::uint64_t> cancel_{0};
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex stage_mutex_;
  Stage stage_;
  mutable std::mutex url_mutex_;
  std::optional<std::string> url_;
  std::mutex thread_mutex_;
  std::thread thread_;
  std::vector<std::thread> lingering_;
};

// The services over the application, with the given wallet and order audit (the process's
// own in `flow`; tests pass theirs).
std::shared_ptr<Services> live_services(wallet::Wallet& wallet, audit::AuditSlot& audit);

// The process-wide ceremony over the application's settings, wallet, audit, exchange and
// browser launcher.
Flow& flow();

}  // namespace quillmarch::approval_flow
