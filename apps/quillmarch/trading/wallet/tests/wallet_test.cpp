/*
 * Drives the wallet against an in-memory keychain, and once against the system one, checking
 * returned addresses, stored entries and the generation counter together. The counter tells
 * whether a call changed the active wallet: failed calls and pending keys must leave it alone.
 * Scripted entropy and forced keychain failures make the key generation and error paths
 * repeatable.
 */
#include <string>

#include <gtest/gtest.h>

#include <hl_exchange/signing.hpp>
#include <keychain/keychain.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/wallet.hpp>

namespace {

using quillmarch::wallet::Wallet;

constexpr std::string_view kSecretKey = "0x41722a621b64a7d76e3b1e1648d6c78fd7457b50260fd9d158f37c8ffd9ebfb4";

std::string address_from_key(std::string_view key) { return *hl_exchange::signing::secret_key_to_address(key); }

// Every log line of the test, to prove no key text reaches a log.
struct WalletLogCapture {
  std::string all;
  WalletLogCapture() {
    // The sink holds `this`, so the destructor has to uninstall it before the capture goes away.
    log_sink::set_sink([this](log_sink::Level, std::string_view, std::string_view m) {
      all += m;
      all += '\n';
    });
  }
  ~WalletLogCapture() { log_sink::set_sink({}); }
};

TEST(AgentWallet, ImportTrimsStoresAndBumpsTheGeneration) {
  WalletLogCapture log;
  keychain::MemoryKeychain kc;
  Wallet w(kc);
  EXPECT_FALSE(w.has_wallet());
  // The surrounding blanks and newline must be gone from the stored key but must not make the
  // import fail.
  std::string pasted = "  " + std::string(kSecretKey) + "\n";
  auto a = w.import_key(pasted);
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(pasted.empty());
  EXPECT_EQ(*a, address_from_key(kSecretKey));
  EXPECT_EQ(kc.read("quillmarch", "agent_wallet")->view(), kSecretKey);
  EXPECT_EQ(w.agent_address(), *a);
  EXPECT_EQ(w.generation(), 1u);
  // The search drops the \"0x\" prefix, so the key's digits would be found even if logged without
  // it.
  EXPECT_EQ(log.all.find(kSecretKey.substr(2)), std::string::npos);
  EXPECT_NE(log.all.find("agent 钱包已导入 keyring agent=" + a->substr(0, 6) + "…"), std::string::npos);

  // A rejected key must leave everything from the first import in place: address, generation 1 and
  // a single keychain write.
  std::string bad = "0x1234";
  auto r = w.import_key(bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("私钥无效：")) << r.error();
  EXPECT_EQ(w.agent_address(), *a);
  EXPECT_EQ(w.generation(), 1u);
  EXPECT_EQ(kc.writes(), 1);
}

TEST(AgentWallet, WithoutAKeyringImportFailsAndNothingIsCached) {
  keychain::MemoryKeychain kc;
  // The key itself is valid here, so the import passes derivation and fails at the write; the
  // error text must not carry the key.
  kc.fail_with("no keyring");
  Wallet w(kc);
  std::string pasted(kSecretKey);
  auto r = w.import_key(pasted);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写入系统凭据库失败：no keyring");
  EXPECT_EQ(r.error().find(kSecretKey.substr(2)), std::string::npos);
  EXPECT_FALSE(w.has_wallet());
  EXPECT_EQ(w.generation(), 0u);
  bool called = false;
  // The callback would return true if run, so an empty result together with `called` still false
  // shows it was skipped.
  EXPECT_FALSE(w.with_key([&](std::string_view) { return called = true; }));
  EXPECT_FALSE(called);
}

TEST(AgentWallet, PendingKeyIsReusedThenPromoted) {
  keychain::MemoryKeychain kc;
  int draws = 0;
  // Fixed bytes 1 to 32 give the same key on every run, and `draws` shows how often entropy was
  // asked for.
  Wallet w(kc, [&](std::span<std::uint8_t, 32> out) -> std::expected<void, std::string> {
    ++draws;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 1);
    return {};
  });
  EXPECT_EQ(w.promote_pending().error(), "没有待转正的 agent 密钥");
  auto p1 = w.ensure_pending();
  ASSERT_TRUE(p1) << p1.error();
  auto p2 = w.ensure_pending();
  ASSERT_TRUE(p2);
  EXPECT_EQ(*p1, *p2);
  EXPECT_EQ(draws, 1);
  // Two calls to ensure_pending, one draw and one write: the second found the stored key. The
  // active wallet is still absent, hence generation 0.
  EXPECT_EQ(kc.writes(), 1);
  EXPECT_FALSE(w.has_wallet());
  EXPECT_EQ(w.generation(), 0u);
  auto pending_key = w.with_pending_key([](std::string_view k) { return std::string(k); });
  ASSERT_TRUE(pending_key);
  // 32 bytes make 64 hex digits, plus \"0x\" gives 66 characters.
  EXPECT_EQ(pending_key->size(), 66u);

  auto active = w.promote_pending();
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(*active, *p1);
  EXPECT_FALSE(kc.contains("quillmarch", "agent_wallet_pending"));
  EXPECT_EQ(w.agent_address(), *p1);
  EXPECT_EQ(w.generation(), 1u);
  // Promotion moves the key text unchanged, so the active slot now yields exactly what the pending
  // slot held.
  EXPECT_EQ(w.with_key([](std::string_view k) { return std::string(k); }), *pending_key);
}

TEST(AgentWallet, EntropyFailureAndClear) {
  keychain::MemoryKeychain kc;
  Wallet w(kc, [](std::span<std::uint8_t, 32>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("EIO"));
  });
  EXPECT_EQ(w.ensure_pending().error(), "取随机数失败：EIO");
  ASSERT_TRUE(w.clear());  // no active entry: still a success
  EXPECT_FALSE(w.has_wallet());
  EXPECT_EQ(w.generation(), 1u);
  std::string pasted(kSecretKey);
  ASSERT_TRUE(w.import_key(pasted));
  ASSERT_TRUE(w.clear());
  EXPECT_FALSE(kc.contains("quillmarch", "agent_wallet"));
  EXPECT_FALSE(w.has_wallet());
  // The count is 1 after the clear of an empty slot, 2 after the import and 3 after the second
  // clear. The failing clear below must not make it 4.
  EXPECT_EQ(w.generation(), 3u);
  kc.fail_with("locked");
  EXPECT_EQ(w.clear().error(), "locked");
  EXPECT_EQ(w.generation(), 3u);
}

TEST(AgentWallet, CacheIsFilledFromTheKeychainOnFirstUse) {
  keychain::MemoryKeychain kc;
  // Written straight to the keychain, past the wallet, so the address can only come from the first
  // read.
  ASSERT_TRUE(kc.write("quillmarch", "agent_wallet", kSecretKey));
  Wallet w(kc);
  EXPECT_EQ(w.agent_address(), address_from_key(kSecretKey));
  keychain::MemoryKeychain bad;
  // An entry that exists but derives no address counts as no wallet.
  ASSERT_TRUE(bad.write("quillmarch", "agent_wallet", "garbage"));
  Wallet w2(bad);
  EXPECT_FALSE(w2.has_wallet());
}

}  // namespace

namespace {

// Expects to run where the system keychain refuses the write; the import must then report the
// store failure and leave the wallet empty.
TEST(AgentWallet, SystemKeychainWithoutAKeyringFailsPromptly) {
  auto store = keychain::make_system_keychain();
  Wallet w(*store);
  std::string pasted(kSecretKey);
  auto r = w.import_key(pasted);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写入系统凭据库失败：")) << r.error();
  EXPECT_FALSE(w.has_wallet());
  EXPECT_EQ(w.generation(), 0u);
}

}  // namespace
