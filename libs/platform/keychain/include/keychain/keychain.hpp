#pragma once
// Generic password items of the operating system's credential store, addressed by service and
// account. Secrets come back in a buffer that is zeroed when released, and every copy the store
// makes on the way is zeroed as well. Every store here may be called from any thread.
#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace keychain {

enum class ErrorKind { NotFound, Failed };

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;
  const std::string& text() const { return message; }
};

// Overwrites a buffer with zeros in a way the compiler keeps.
void secure_zero(void* data, std::size_t size) noexcept;
void secure_zero(std::string& s) noexcept;  // the whole capacity, then clears

// A secret text, zeroed when released. Move-only.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : s_(text) {}
  SecretText(SecretText&& o) noexcept : s_(std::move(o.s_)) { o.s_.clear(); }
  SecretText& operator=(SecretText&& o) noexcept {
    if (this != &o) {
      secure_zero(s_);
      s_ = std::move(o.s_);
      o.s_.clear();
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { secure_zero(s_); }
  std::string_view view() const noexcept { return s_; }

 private:
  std::string s_;
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  [[nodiscard]] virtual std::expected<SecretText, Error> read(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the item.
  [[nodiscard]] virtual std::expected<void, Error> write(std::string_view service, std::string_view account,
                                                         std::string_view secret) = 0;
  // NotFound when there is no such item.
  [[nodiscard]] virtual std::expected<void, Error> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service through qtkeychain, plaintext fallback off. Items are qtkeychain's
// (service and account as given, the secret stored as binary data), so items written by any
// earlier build are found again.
//
// Threads: every method may be called from any thread. qtkeychain's jobs belong to the thread of
// the Qt application object (the main thread) and finish only while that thread's event loop
// runs, so a call from another thread hands its job to the main thread with a queued call and
// blocks until the job ends; a call made on the main thread runs its job there and turns the
// event loop meanwhile (input events held back until it returns). Either way a call returns
// after at most `limit` with the error "系统钥匙串没有应答…" (the job, when it ends later, is
// dropped), and at once when the application's event loop has ended. Hence a main thread must
// never block waiting for a thread that is inside a keychain call: turn the event loop instead.
// Without a Qt application object every call fails promptly.
inline constexpr std::chrono::milliseconds kSystemKeychainLimit{60'000};
std::unique_ptr<Keychain> make_system_keychain(std::chrono::milliseconds limit = kSystemKeychainLimit);

// An in-memory store for tests; counts writes and can be told to fail.
class MemoryKeychain final : public Keychain {
 public:
  ~MemoryKeychain() override;
  [[nodiscard]] std::expected<SecretText, Error> read(std::string_view service, std::string_view account) override;
  [[nodiscard]] std::expected<void, Error> write(std::string_view service, std::string_view account,
                                                 std::string_view secret) override;
  [[nodiscard]] std::expected<void, Error> remove(std::string_view service, std::string_view account) override;

  int writes() const;
  bool contains(std::string_view service, std::string_view account) const;
  // While set, every call fails with this text (a store without a keyring).
  void fail_with(std::string text);

 private:
  mutable std::mutex m_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  int writes_ = 0;
  std::string fail_;
};

}  // namespace keychain
