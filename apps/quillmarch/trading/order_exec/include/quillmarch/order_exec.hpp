#pragma once
// Order execution. A placement resolves the coin on the main perpetual venue with a fresh mark,
// runs the manual gate again, decides the builder fee, writes its audit row, signs with the
// agent key and submits; a cancel does the same without gate and fee. Each runs as one task on
// the shared runtime and answers once through a one-shot channel; the caller never blocks.
// Keychain and audit-store work runs on a worker thread of its own, never on an hl-io thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_common/types/perp.hpp>
#include <quillmarch/order_gate.hpp>

namespace hl_common::http {
class Client;
}
namespace json_io {
class JsonValue;
}
namespace quillmarch::wallet {
class Wallet;
}
namespace quillmarch::audit {
class AuditSlot;
}

namespace quillmarch::order_exec {

// What the exchange did with an accepted order.
struct OrderOutcome {
  struct Resting {
    std::uint64_t oid = 0;
  };
  struct Filled {
    std::string total_sz;  // as sent, empty when missing
    std::string avg_px;
  };
  struct Error {
    std::string text;  // the exchange's per-order refusal
  };
  std::variant<Resting, Filled, Error> value;
};

// How far a failed request got. OutcomeUnknown: the exchange may have acted on it (sent without
// a complete answer, a 5xx status, an "ok" answer that cannot be read, a canonical order whose
// audit could not be completed); such a request is never sent again. NotSent: it did not act.
enum class FailureKind { NotSent, OutcomeUnknown };

struct ExecError {
  std::string text;
  FailureKind kind = FailureKind::NotSent;
};

using PlaceResult = std::expected<OrderOutcome, ExecError>;
using CancelResult = std::expected<void, ExecError>;

// The approved proposal an order executes (its "canonical" audit link).
struct OrderAuditCorrelation {
  std::string proposal_id;
  std::string credential_id;
};

inline constexpr std::string_view kInterruptedText = "执行任务中断";
inline constexpr std::string_view kNoWalletText = "未配置交易钱包（账户面板导入 agent 私钥）";
inline constexpr std::uint64_t kBuilderFeeTenthBp = 10;
inline constexpr std::chrono::milliseconds kInfoTimeout{3'000};
inline constexpr std::chrono::milliseconds kBuilderApprovalFresh{600'000};

// What the executor works with; every member left empty means the process's own.
struct Services {
  wallet::Wallet* wallet = nullptr;
  audit::AuditSlot* audit = nullptr;
  hl_common::http::Client* exchange_client = nullptr;  // bounds the submission's wait
  std::function<std::optional<std::string>()> trading_address;
  std::function<std::optional<std::string>()> builder_address;
  std::chrono::milliseconds info_timeout = kInfoTimeout;  // metadata and builder-fee queries
};

// The executor with its coin universe and builder-approval caches. The process has one
// (`executor()`); tests make their own. Tasks keep the caches alive; the services are borrowed
// and must outlive every task started.
class Executor {
 public:
  explicit Executor(Services services = {});
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // `source` names the path ("human_click", "mcp_proposed_human_approved") and is audited.
  channel::Receiver<PlaceResult> place_order_with_correlation(hl_common::Network network, order_gate::OrderDraft order,
                                                              std::string_view source,
                                                              std::optional<OrderAuditCorrelation> correlation);
  channel::Receiver<CancelResult> cancel_order(hl_common::Network network, std::string coin, std::uint64_t oid,
                                               std::string_view source);

  // Without waiting: whether a fresh approval of at least the attached fee is cached for the
  // configured trading and builder addresses; none when nothing fresh is known.
  std::optional<bool> known_builder_approval();
  // Fills the approval cache in the background when both addresses are configured.
  void refresh_builder_approval(hl_common::Network network);
  void invalidate_builder_approval();
  // Empties the cache and keeps one answer just read from the exchange (a builder-fee approval
  // confirmed elsewhere), fresh from now: what a query made now would store.
  void record_builder_approval(std::string trading, std::string builder, std::uint64_t approved_tenth_bp);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

Executor& executor();

channel::Receiver<PlaceResult> place_order_with_correlation(hl_common::Network network, order_gate::OrderDraft order,
                                                            std::string_view source,
                                                            std::optional<OrderAuditCorrelation> correlation);
channel::Receiver<CancelResult> cancel_order(hl_common::Network network, std::string coin, std::uint64_t oid,
                                             std::string_view source);
std::optional<bool> known_builder_approval();
void refresh_builder_approval(hl_common::Network network);
void invalidate_builder_approval();
void record_builder_approval(std::string trading, std::string builder, std::uint64_t approved_tenth_bp);

// ---- steps, each usable alone ---------------------------------------------------------------

// Coin name to asset index: every listed asset at its position in the universe (delisted ones
// left out but counted).
std::map<std::string, std::uint32_t, std::less<>> universe_map(const hl_common::types::PerpMeta& meta);

// The next nonce: the wall clock in ms, but always above every nonce this process gave before.
std::uint64_t next_nonce();
// "0x" and the nonce as 32 zero-padded lower-case hexadecimal digits.
std::string client_order_id(std::uint64_t nonce);

// {"a", "b", "p", "s", "r", "t": {"limit": {"tif"}}, "c"}, in this order.
json_io::JsonValue order_wire(std::uint32_t asset, const order_gate::OrderDraft& order, std::string_view cloid);

[[nodiscard]] std::expected<OrderOutcome, ExecError> parse_order_response(const json_io::JsonValue& answer);
[[nodiscard]] std::expected<void, ExecError> parse_cancel_response(const json_io::JsonValue& answer);

// None when the order is not canonical or the write succeeded; otherwise
// "canonical order audit {stage} write failed: {error}".
std::optional<std::string> classify_order_audit_write(bool is_canonical, std::string_view stage,
                                                      const std::expected<void, std::string>& write_result);

}  // namespace quillmarch::order_exec
