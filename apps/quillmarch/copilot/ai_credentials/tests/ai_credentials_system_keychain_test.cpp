// API keys in the system keychain (gnome-keyring on a private session bus), stored and read on
// the main thread and on another thread while the Qt event loop runs, after the wallet's own
// first keychain read on the main thread, as in the desktop program.
#include <atomic>
#include <thread>
#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <keychain/keychain.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/config.hpp>
#include <testkit/secret_service_test.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace ac = quillmarch::ai_credentials;
using namespace std::chrono_literals;

std::string key_of(std::string_view id) {
  auto p = ac::api_provider(id);
  if (!p) return "<no provider>";
  auto k = ac::resolve_api_key(*p);
  return k ? std::string(k->view()) : "<none>";
}

TEST(AiCredentialsSystemKeychain, KeysAreStoredAndReadOnAnyThread) {
  if (!testkit::in_secret_service_child())
    return testkit::run_case_in_session(testkit::SecretServiceSession::Keyring::Unlocked);
  static int argc = 1;
  static char name[] = "ai-credentials-test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  testkit::TempDir dir;
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  quillmarch::config::detail::reset_store_for_tests();
  ac::set_keychain(nullptr);
  // Generous waits: a loaded machine must not turn a slow answer into a missing key here.
  ac::set_keychain_waits(10s, 10s);
  EXPECT_FALSE(keychain::make_system_keychain()->read("quillmarch", "agent_wallet"));

  ASSERT_TRUE(ac::save_api_provider("a", "A", "https://a.example", "m", std::nullopt));
  ASSERT_TRUE(ac::save_api_provider("b", "B", "https://b.example", "m", std::nullopt));
  // The main thread, which the keychain's jobs need, stores and reads a key itself.
  ASSERT_TRUE(ac::store_api_key("a", "sk-main"));
  EXPECT_EQ(key_of("a"), "sk-main");
  // Another thread (the agent host's supervisor reads keys there) while the loop runs.
  std::atomic<bool> done{false};
  std::string stored, read_a, read_b;
  std::thread t([&] {
    auto r = ac::store_api_key("b", "sk-worker");
    stored = r ? "ok" : r.error();
    read_a = key_of("a");
    read_b = key_of("b");
    done = true;
  });
  while (!done) app->processEvents(QEventLoop::AllEvents, 50);
  t.join();
  EXPECT_EQ(stored, "ok");
  EXPECT_EQ(read_a, "sk-main");
  EXPECT_EQ(read_b, "sk-worker");
  EXPECT_EQ(key_of("b"), "sk-worker");
  EXPECT_TRUE(ac::delete_credential("a"));
  EXPECT_TRUE(ac::delete_credential("b"));
  EXPECT_EQ(key_of("a"), "<none>");
  quillmarch::config::detail::reset_store_for_tests();
  ::unsetenv("LOCALAPPDATA");
}

}  // namespace
