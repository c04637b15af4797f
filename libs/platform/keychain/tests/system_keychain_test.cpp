// The system keychain against a real Secret Service (gnome-keyring on a private session bus),
// called from other threads and from the main thread while the Qt event loop runs, the way the
// desktop program calls it.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <keychain/keychain.hpp>
#include <testkit/secret_service_test.hpp>

namespace {

using Keyring = testkit::SecretServiceSession::Keyring;
using namespace std::chrono_literals;

constexpr std::string_view kSystemService = "quillmarch-keychain-test";
constexpr std::string_view kNoAnswer = "系统钥匙串没有应答（Secret Service 无响应，或仍在等待解锁）";

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "keychain-test";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

// Runs `work` on a thread of its own while this (the main) thread turns the event loop, then
// turns it a little longer so that whatever the keychain library still delivers is delivered.
void off_main_thread(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    work();
    done = true;
  });
  while (!done) app().processEvents(QEventLoop::AllEvents, 50);
  t.join();
  QEventLoop settle;
  QTimer::singleShot(300ms, &settle, &QEventLoop::quit);
  settle.exec();
}

std::string text_of(const std::expected<keychain::SecretText, keychain::Error>& r) {
  return r ? std::string(r->view()) : "error: " + r.error().text();
}

TEST(SystemKeychainSession, WriteReadRemoveFromOtherThreadsWhileTheLoopRuns) {
  if (!testkit::in_secret_service_child()) return testkit::run_case_in_session(Keyring::Unlocked);
  app();
  auto kc = keychain::make_system_keychain();
  // The first call is the main thread's, as in the program (the trade panel asks for the agent
  // key at once), so the keychain library's job machinery lives there.
  auto first = kc->read(kSystemService, "nobody");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, keychain::ErrorKind::NotFound) << first.error().text();

  constexpr int kThreads = 3;
  std::vector<std::vector<std::string>> seen(kThreads);
  off_main_thread([&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        const std::string account = "agent-" + std::to_string(i);
        auto& out = seen[i];
        const auto w1 = kc->write(kSystemService, account, "0xsecret-" + std::to_string(i));
        out.push_back(w1 ? "written" : "error: " + w1.error().text());
        out.push_back(text_of(kc->read(kSystemService, account)));
        const auto w2 = kc->write(kSystemService, account, "0xreplaced");
        out.push_back(w2 ? "written" : "error: " + w2.error().text());
        out.push_back(text_of(kc->read(kSystemService, account)));
        const auto r1 = kc->remove(kSystemService, account);
        out.push_back(r1 ? "removed" : "error: " + r1.error().text());
        const auto gone = kc->read(kSystemService, account);
        out.push_back(!gone && gone.error().kind == keychain::ErrorKind::NotFound ? "not found" : text_of(gone));
        // Removing what is gone: the Secret Service reports no failure, other backends NotFound.
        const auto r2 = kc->remove(kSystemService, account);
        out.push_back(r2 || r2.error().kind == keychain::ErrorKind::NotFound ? "gone" : "error: " + r2.error().text());
      });
    for (auto& t : threads) t.join();
  });
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(seen[i], (std::vector<std::string>{"written", "0xsecret-" + std::to_string(i), "written", "0xreplaced",
                                                 "removed", "not found", "gone"}))
        << "thread " << i;
}

TEST(SystemKeychainSession, MainThreadCallsRunTheirJobsThere) {
  if (!testkit::in_secret_service_child()) return testkit::run_case_in_session(Keyring::Unlocked);
  app();
  auto kc = keychain::make_system_keychain();
  ASSERT_TRUE(kc->write(kSystemService, "main", "0xmain"));
  EXPECT_EQ(text_of(kc->read(kSystemService, "main")), "0xmain");
  // An item written here is read from another thread, and the other way round.
  std::string there;
  off_main_thread([&] {
    there = text_of(kc->read(kSystemService, "main"));
    (void)kc->write(kSystemService, "worker", "0xworker");
  });
  EXPECT_EQ(there, "0xmain");
  EXPECT_EQ(text_of(kc->read(kSystemService, "worker")), "0xworker");
  ASSERT_TRUE(kc->remove(kSystemService, "main"));
  ASSERT_TRUE(kc->remove(kSystemService, "worker"));
  EXPECT_EQ(kc->read(kSystemService, "main").error().kind, keychain::ErrorKind::NotFound);
}

// A bus without a Secret Service: every call fails with the bus's own reason, long before the
// time limit, on any thread.
TEST(SystemKeychainSession, WithoutAKeyringEveryCallFailsWithTheStoresError) {
  if (!testkit::in_secret_service_child()) return testkit::run_case_in_session(Keyring::None);
  app();
  auto kc = keychain::make_system_keychain(120s);
  const auto check = [](const std::expected<void, keychain::Error>& r, const char* where) {
    ASSERT_FALSE(r) << where;
    EXPECT_EQ(r.error().kind, keychain::ErrorKind::Failed) << where;
    EXPECT_FALSE(r.error().text().empty()) << where;
    EXPECT_NE(r.error().text(), kNoAnswer) << where;
  };
  check(kc->write(kSystemService, "agent", "0xsecret"), "main thread");
  std::expected<void, keychain::Error> from_worker;
  off_main_thread([&] { from_worker = kc->write(kSystemService, "agent", "0xsecret"); });
  check(from_worker, "worker thread");
  const auto r = kc->read(kSystemService, "agent");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text(), kNoAnswer);
}

// A keyring that stops answering: callers on both threads give up at their limit with a clear
// text; the jobs they left end later without harm, and the keychain works again afterwards.
TEST(SystemKeychainSession, AKeyringThatStopsAnsweringTimesOutAndRecovers) {
  if (!testkit::in_secret_service_child()) return testkit::run_case_in_session(Keyring::Unlocked);
  app();
  auto kc = keychain::make_system_keychain();
  auto brief = keychain::make_system_keychain(1s);
  ASSERT_TRUE(kc->write(kSystemService, "agent", "0xkept"));
  ASSERT_TRUE(testkit::freeze_session_keyring(true));
  std::expected<keychain::SecretText, keychain::Error> worker_read;
  std::expected<void, keychain::Error> worker_write;
  off_main_thread([&] {
    worker_read = brief->read(kSystemService, "agent");
    worker_write = brief->write(kSystemService, "other", "0xlate");
  });
  const auto main_read = brief->read(kSystemService, "agent");
  ASSERT_TRUE(testkit::freeze_session_keyring(false));
  ASSERT_FALSE(worker_read);
  EXPECT_EQ(worker_read.error().text(), kNoAnswer);
  ASSERT_FALSE(worker_write);
  EXPECT_EQ(worker_write.error().text(), kNoAnswer);
  ASSERT_FALSE(main_read);
  EXPECT_EQ(main_read.error().text(), kNoAnswer);
  // The next call waits behind the jobs that were given up, which now end.
  std::string again;
  off_main_thread([&] { again = text_of(kc->read(kSystemService, "agent")); });
  EXPECT_EQ(again, "0xkept");
  (void)kc->remove(kSystemService, "agent");
  (void)kc->remove(kSystemService, "other");
}

// When the event loop ends, a caller still waiting on another thread is released at once, and
// later calls are refused rather than left to their limits.
TEST(SystemKeychainSession, TheLoopsEndReleasesWaitingCallers) {
  if (!testkit::in_secret_service_child()) return testkit::run_case_in_session(Keyring::Unlocked);
  app();
  auto kc = keychain::make_system_keychain();
  ASSERT_TRUE(kc->write(kSystemService, "agent", "0xkept"));
  ASSERT_TRUE(testkit::freeze_session_keyring(true));
  std::atomic<bool> done{false};
  std::expected<keychain::SecretText, keychain::Error> waiting;
  std::thread t([&] {
    waiting = kc->read(kSystemService, "agent");
    done = true;
  });
  QTimer::singleShot(300ms, &app(), &QCoreApplication::quit);
  app().exec();
  t.join();  // a caller left to the 60 s limit would hold the test up to its own time limit
  ASSERT_TRUE(done);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().text(), "应用正在退出，钥匙串调用已放弃");
  const auto later = kc->read(kSystemService, "agent");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "应用正在退出，钥匙串调用已放弃");
  ASSERT_TRUE(testkit::freeze_session_keyring(false));
}

}  // namespace
