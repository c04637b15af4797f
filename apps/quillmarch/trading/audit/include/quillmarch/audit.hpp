#pragma once
// The order audit store. Every action the application signs for the trader gets a request row
// before it is sent and a response row afterwards; an action whose request row cannot be
// written is never sent. The store also holds the health latch of the proposal order path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::audit {

inline constexpr std::string_view kUnavailableText = "审计库不可用，已拒绝操作（审计不可绕过）";

// The request row. Texts are borrowed for the duration of the call.
struct AuditRequest {
  std::string_view source;
  std::string_view kind;
  std::string_view coin;
  std::string_view side;
  std::string_view price;
  std::string_view size;
  std::string_view request_json;
  std::int64_t ts_ms = 0;
  std::optional<std::string_view> cloid;
  std::optional<std::string_view> proposal_id;
  std::optional<std::string_view> credential_id;
  bool reduce_only = false;
};

// One row as read back (the JSON texts and reduce_only are not read).
struct AuditRow {
  std::int64_t id = 0;
  std::int64_t ts_ms = 0;
  std::string source;
  std::string kind;
  std::string coin;
  std::string side;
  std::string price;
  std::string size;
  std::optional<std::string> cloid;
  std::optional<std::string> proposal_id;
  std::optional<std::string> credential_id;
  std::optional<bool> ok;
  std::optional<std::string> error;
};

// The store: one connection to the database file.
class Audit {
 public:
  // Opens (creating and migrating) the database at `path`; the error is the failure text.
  [[nodiscard]] static std::expected<Audit, std::string> open(const std::filesystem::path& path);

  Audit(Audit&&) noexcept;
  Audit& operator=(Audit&&) noexcept;
  ~Audit();

  [[nodiscard]] std::expected<std::int64_t, std::string> record_request(const AuditRequest& request);
  [[nodiscard]] std::expected<void, std::string> record_response(std::int64_t id, bool ok,
                                                                 std::optional<std::string_view> response_json,
                                                                 std::optional<std::string_view> error);
  [[nodiscard]] std::expected<std::vector<AuditRow>, std::string> recent_rows(std::int64_t limit);

 private:
  struct Impl;
  explicit Audit(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A store slot: opened once, on first use, at a fixed path; open or unavailable for its whole
// life. The process has one (`process_slot`, at config_dir/"audit.db"); tests make their own.
class AuditSlot {
 public:
  explicit AuditSlot(std::filesystem::path path);
  ~AuditSlot();
  AuditSlot(const AuditSlot&) = delete;
  AuditSlot& operator=(const AuditSlot&) = delete;

  // Runs `op` on the store under its lock; without a store, returns the unavailable text and
  // never runs `op`.
  template <class F>
  [[nodiscard]] auto with(F&& op) -> std::expected<typename std::invoke_result_t<F, Audit&>::value_type, std::string> {
    using R = std::invoke_result_t<F, Audit&>;
    std::optional<R> out;
    if (!run([&](Audit& a) { out.emplace(op(a)); })) return std::unexpected(std::string(kUnavailableText));
    return std::move(*out);
  }

  // True while the latch is open and the store is open.
  bool canonical_healthy();
  // Closes the latch for good; only the call that closes it logs.
  void latch_canonical_failure(std::string_view reason);

 private:
  bool run(const std::function<void(Audit&)>& op);
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide slot at config_dir()/"audit.db".
AuditSlot& process_slot();

template <class F>
[[nodiscard]] auto with_audit(F&& op) {
  return process_slot().with(std::forward<F>(op));
}
bool canonical_order_audit_is_healthy();
void latch_canonical_order_audit_failure(std::string_view reason);

}  // namespace quillmarch::audit
