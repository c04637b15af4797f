/*
 * Checks the in-memory keychain's replace, remove and forced-failure results, the error the system
 * keychain gives when no Qt application object exists, and that a secret string is emptied by a
 * move or a wipe.
 */
#include <gtest/gtest.h>

#include <keychain/keychain.hpp>

namespace {

TEST(MemoryKeychain, ReadWriteRemoveAndNotFound) {
  keychain::MemoryKeychain kc;
  EXPECT_EQ(kc.read("svc", "a").error().kind, keychain::ErrorKind::NotFound);
  ASSERT_TRUE(kc.write("svc", "a", "s1"));
  ASSERT_TRUE(kc.write("svc", "a", "s2"));
  // Both writes count, although the second replaces the first under the same service and account.
  EXPECT_EQ(kc.writes(), 2);
  EXPECT_EQ(kc.read("svc", "a")->view(), "s2");
  EXPECT_FALSE(kc.contains("other", "a"));
  ASSERT_TRUE(kc.remove("svc", "a"));
  EXPECT_EQ(kc.remove("svc", "a").error().kind, keychain::ErrorKind::NotFound);
  kc.fail_with("no keyring");
  auto w = kc.write("svc", "a", "s3");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, keychain::ErrorKind::Failed);
  EXPECT_EQ(w.error().text(), "no keyring");
}

TEST(SystemKeychain, FailsPromptlyWithoutAQtApplication) {
  auto kc = keychain::make_system_keychain();
  auto r = kc->write("quillmarch-test", "x", "secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, keychain::ErrorKind::Failed);
  EXPECT_FALSE(r.error().text().empty());
}

TEST(SecretText, MovesLeaveNothingBehind) {
  keychain::SecretText a("0xabc");
  keychain::SecretText b(std::move(a));
  // The moved-from object is read on purpose: the move must leave it empty, not merely valid.
  EXPECT_EQ(a.view(), "");
  EXPECT_EQ(b.view(), "0xabc");
  std::string s = "key";
  keychain::secure_zero(s);
  EXPECT_TRUE(s.empty());
}

}  // namespace
