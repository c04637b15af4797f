// The libsecret backend against a real Secret Service (gnome-keyring on a private session bus):
// items written, replaced, read and removed, a keyring that stops answering, and no bus at all.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <keychain/secret_service.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/secret_service_test.hpp>

namespace {

using Keyring = testkit::SecretServiceSession::Keyring;
using namespace std::chrono_literals;

constexpr std::string_view kService = "quillmarch-secret-service-test";

TEST(SecretServiceKeychainSession, WriteReplaceReadRemoveAndAFrozenKeyringTimesOut) {
  // The body below runs only where in_secret_service_child() is true; elsewhere the case is handed
  // to run_case_in_session and returns.
  if (!testkit::in_secret_service_child()) return testkit::run_case_in_session(Keyring::Unlocked);
  // The short limit is for the frozen read below, which should give up after about 1.5 s and so
  // stay well under the 10 s bound.
  auto kc = keychain::make_secret_service_keychain(1500ms);
  auto none = kc->read(kService, "openai");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, keychain::ErrorKind::NotFound) << none.error().text();

  ASSERT_TRUE(kc->write(kService, "openai", "sk-first"));
  ASSERT_TRUE(kc->write(kService, "openai", "sk-second"));
  ASSERT_TRUE(kc->write(kService, "anthropic", "sk-ant"));
  auto got = kc->read(kService, "openai");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->view(), "sk-second");
  EXPECT_EQ(kc->read(kService, "anthropic")->view(), "sk-ant");

  ASSERT_TRUE(kc->remove(kService, "openai"));
  auto gone = kc->remove(kService, "openai");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, keychain::ErrorKind::NotFound);
  // Removing one account must leave its neighbour under the same service untouched.
  EXPECT_EQ(kc->read(kService, "anthropic")->view(), "sk-ant");

  ASSERT_TRUE(testkit::freeze_session_keyring(true));
  const auto t0 = std::chrono::steady_clock::now();
  auto frozen = kc->read(kService, "anthropic");
  const auto waited = std::chrono::steady_clock::now() - t0;
  // Thawed before the result is checked: a failing ASSERT returns from the test at once and would
  // leave the keyring frozen.
  ASSERT_TRUE(testkit::freeze_session_keyring(false));
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error().kind, keychain::ErrorKind::Failed);
  EXPECT_EQ(frozen.error().text(), "系统钥匙串没有应答（Secret Service 无响应，或仍在等待解锁）");
  EXPECT_LT(waited, 10s);
  // The same keychain object has to work again after a call that timed out, with the stored item
  // intact.
  auto again = kc->read(kService, "anthropic");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->view(), "sk-ant");
}

TEST(SecretServiceKeychain, WithoutASessionBusEveryCallFailsAtOnce) {
  if (testkit::in_secret_service_child()) GTEST_SKIP();
  // Both variables matter: without a bus address, a D-Bus client may still find the default socket
  // in the runtime directory, so that is pointed at a path that does not exist.
  testkit::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  testkit::ScopedEnv runtime{"XDG_RUNTIME_DIR", "/nonexistent-runtime-dir"};
  auto kc = keychain::make_secret_service_keychain();
  auto r = kc->read(kService, "openai");
  auto w = kc->write(kService, "openai", "sk");
  ASSERT_FALSE(r);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, keychain::ErrorKind::Failed);
  EXPECT_NE(w.error().text().find("系统钥匙串不可用"), std::string::npos);
}

}  // namespace
