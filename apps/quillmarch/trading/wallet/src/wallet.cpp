/*
 * Keeps the signing key in the keychain and hands out its address, with a cached copy of that
 * address guarded by a lock. A key reaches the active slot by import, or by being generated into
 * the pending slot and promoted later. Both paths derive the address before writing, write the
 * keychain before touching the cache, and end in set_active, which also moves the generation
 * counter. Failures return as text before the cache changes, so the cached address follows the
 * keychain write.
 */
#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include <hl_exchange/signing.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/account_data.hpp>
#include <quillmarch/wallet.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::wallet {
namespace {

constexpr std::string_view kTarget = "quillmarch::wallet";
constexpr std::string_view kStoreFailed = "写入系统凭据库失败：";

// getrandom may deliver fewer bytes than asked, so the loop continues at the first unfilled byte
// until all 32 are there. A signal (EINTR) only repeats the call; another error ends it and may
// leave `out` partly filled.
std::expected<void, std::string> os_entropy(std::span<std::uint8_t, 32> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

void info(std::string_view message, const std::string& address) {
  log_sink::write(log_sink::Level::Info, kTarget, message,
                  {{"agent", quillmarch::account_data::short_address(address)}});
}

// Doubles as the validity check for key text: whatever gives no address is refused by the callers,
// with the signing library's error turned into display text.
std::expected<std::string, std::string> derive(std::string_view key) {
  auto a = hl_exchange::signing::secret_key_to_address(key);
  if (!a) return std::unexpected(a.error().display());
  return *a;
}

}  // namespace

// An empty function object tests false, so a wallet built without an entropy source draws from the
// operating system.
Wallet::Wallet(keychain::Keychain& store, Entropy entropy)
    : store_(store), entropy_(entropy ? std::move(entropy) : Entropy(os_entropy)) {}

std::optional<std::string> Wallet::load_address(std::string_view account) {
  auto key = store_.read(kService, account);
  if (!key) return std::nullopt;
  auto a = derive(key->view());
  if (!a) return std::nullopt;
  return *a;
}

std::optional<std::string> Wallet::agent_address() {
  {
    std::lock_guard g(lock_);
    if (loaded_) return address_;
  }
  // The keychain is read outside the lock; the first reader to finish fills the cache.
  auto address = load_address(kActive);
  // The lock was released during the keychain read, so an import or clear may have set the cache
  // meanwhile. Checking `loaded_` again keeps that newer address from being overwritten by the
  // older read.
  std::lock_guard g(lock_);
  if (!loaded_) {
    loaded_ = true;
    address_ = std::move(address);
  }
  return address_;
}

// The counter moves after the address is stored, so whoever sees the new generation reads this
// address or a later one. Setting `loaded_` also makes a cleared wallet a known state that needs
// no further keychain read.
void Wallet::set_active(std::optional<std::string> address) {
  {
    std::lock_guard g(lock_);
    loaded_ = true;
    address_ = std::move(address);
  }
  generation_.fetch_add(1);
}

std::expected<std::string, std::string> Wallet::import_key(std::string& text) {
  // The trimmed copy must be taken before the caller's text is zeroed; from here on it is the one
  // used for deriving and storing.
  keychain::SecretText copy(unicode_text::trim(text));
  keychain::secure_zero(text);
  auto address = derive(copy.view());
  if (!address) return std::unexpected("私钥无效：" + address.error());
  // Reached only with a key that derives an address, so a mistyped paste leaves the stored active
  // key as it was.
  if (auto w = store_.write(kService, kActive, copy.view()); !w)
    return std::unexpected(std::string(kStoreFailed) + w.error().text());
  copy = keychain::SecretText();
  set_active(*address);
  info("agent 钱包已导入 keyring", *address);
  return *address;
}

std::expected<std::string, std::string> Wallet::ensure_pending() {
  // A readable pending key is reused, so repeated calls give the same address without drawing
  // entropy or writing again.
  if (auto existing = load_address(kPending)) return *existing;
  std::array<std::uint8_t, 32> entropy{};
  if (auto e = entropy_(entropy); !e) {
    keychain::secure_zero(entropy.data(), entropy.size());
    return std::unexpected("取随机数失败：" + e.error());
  }
  auto key = hl_exchange::signing::private_key_from_entropy(entropy);
  keychain::secure_zero(entropy.data(), entropy.size());
  if (!key) return std::unexpected("生成密钥失败：" + key.error().display());
  auto address = derive(key->view());
  if (!address) return std::unexpected("派生地址失败：" + address.error());
  // The outcome is checked only after the key is wiped, so the failure path drops the text too.
  auto w = store_.write(kService, kPending, key->view());
  *key = hl_exchange::signing::PrivateKeyText();  // wiped now, not at scope end
  if (!w) return std::unexpected(std::string(kStoreFailed) + w.error().text());
  info("已生成待转正 agent 密钥（先落盘，后上链）", *address);
  return *address;
}

std::expected<std::string, std::string> Wallet::promote_pending() {
  auto secret = store_.read(kService, kPending);
  if (!secret) return std::unexpected(std::string("没有待转正的 agent 密钥"));
  auto address = derive(secret->view());
  if (!address) return std::unexpected("待转正密钥无效：" + address.error());
  // The active slot is written before the pending one is removed; if the write fails, the pending
  // key is still there for another try.
  auto w = store_.write(kService, kActive, secret->view());
  *secret = keychain::SecretText();
  if (!w) return std::unexpected(std::string(kStoreFailed) + w.error().text());
  (void)store_.remove(kService, kPending);  // a leftover is offered again by ensure_pending
  set_active(*address);
  info("agent 密钥已转正", *address);
  return *address;
}

std::expected<void, std::string> Wallet::clear() {
  // A missing entry already is the wanted state and counts as success. Other errors return early
  // and keep the cached address and the generation.
  if (auto r = store_.remove(kService, kActive); !r && r.error().kind != keychain::ErrorKind::NotFound)
    return std::unexpected(r.error().text());
  set_active(std::nullopt);
  log_sink::write(log_sink::Level::Info, kTarget, "agent 钱包已从 keyring 清除");
  return {};
}

// The wallet holds a reference to the store, so the store is built first and, as statics die in
// reverse order, destroyed last.
Wallet& wallet() {
  static std::unique_ptr<keychain::Keychain> store = keychain::make_system_keychain();
  static Wallet w(*store);
  return w;
}

}  // namespace quillmarch::wallet
