#pragma once
// The agent wallet. The key that signs exchange actions lives only in the OS keychain (service
// "quillmarch", accounts "agent_wallet" and "agent_wallet_pending"); the process caches only
// the derived address and a change counter. Every operation is synchronous and may block on
// the keychain, so none runs on an hl-io worker.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <keychain/keychain.hpp>

namespace quillmarch::wallet {

inline constexpr std::string_view kService = "quillmarch";
inline constexpr std::string_view kActive = "agent_wallet";
inline constexpr std::string_view kPending = "agent_wallet_pending";

class Wallet {
 public:
  // Fills 32 bytes from the cryptographic random source, or gives the failure text.
  using Entropy = std::function<std::expected<void, std::string>(std::span<std::uint8_t, 32>)>;
  explicit Wallet(keychain::Keychain& store, Entropy entropy = {});

  std::optional<std::string> agent_address();
  bool has_wallet() { return agent_address().has_value(); }
  std::uint64_t generation() const { return generation_.load(); }

  // Takes the pasted text and zeroes it on every path.
  [[nodiscard]] std::expected<std::string, std::string> import_key(std::string& text);
  [[nodiscard]] std::expected<std::string, std::string> ensure_pending();
  [[nodiscard]] std::expected<std::string, std::string> promote_pending();
  [[nodiscard]] std::expected<void, std::string> clear();

  // Calls `f` with the key text of the slot (zeroed afterwards); none, without calling `f`,
  // when the key cannot be read.
  template <class F>
  auto with_key(F&& f) -> std::optional<std::invoke_result_t<F, std::string_view>> {
    return with_account(kActive, std::forward<F>(f));
  }
  template <class F>
  auto with_pending_key(F&& f) -> std::optional<std::invoke_result_t<F, std::string_view>> {
    return with_account(kPending, std::forward<F>(f));
  }

  // The address of the key stored under `account`; none on any failure.
  std::optional<std::string> load_address(std::string_view account);

 private:
  template <class F>
  auto with_account(std::string_view account, F&& f) -> std::optional<std::invoke_result_t<F, std::string_view>> {
    auto key = store_.read(kService, account);
    if (!key) return std::nullopt;
    return f(key->view());
  }
  void set_active(std::optional<std::string> address);

  keychain::Keychain& store_;
  Entropy entropy_;
  std::mutex lock_;
  bool loaded_ = false;
  std::optional<std::string> address_;
  std::atomic<std::uint64_t> generation_{0};
};

// The process-wide wallet over the system keychain.
Wallet& wallet();
inline std::optional<std::string> agent_address() { return wallet().agent_address(); }
inline bool has_wallet() { return wallet().has_wallet(); }

}  // namespace quillmarch::wallet
