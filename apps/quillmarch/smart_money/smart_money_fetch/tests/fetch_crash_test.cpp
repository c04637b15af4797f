// A process killed while it stores fetched windows leaves a cache that opens, passes SQLite's
// integrity check and holds whole windows only: every coverage row has all its window's fills.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>

#include <quillmarch/smart_money/cache.hpp>

#include "fetch_test_support.hpp"

extern char** environ;

namespace cache = quillmarch::smart_money::cache;
using fetch_test::make_fill;

namespace {

constexpr const char* kChildDb = "QM_SM_CRASH_CHILD_DB";
constexpr std::uint64_t kFillsPerWindow = 400;
constexpr std::uint64_t kWindowMs = 1'000'000;
constexpr std::string_view kCrashAddr = "0xabcdef0000000000000000000000000000000099";

std::int64_t scalar(sqlite::Connection& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st || !*st->step()) return -1;
  return st->column_int64(0);
}

std::int64_t fills_in(sqlite::Connection& db, std::int64_t start, std::int64_t end) {
  auto st = db.prepare("SELECT COUNT(*) FROM smart_fills WHERE time_ms >= ?1 AND time_ms < ?2");
  if (!st || !st->bind(1, start) || !st->bind(2, end) || !*st->step()) return -1;
  return st->column_int64(0);
}

}  // namespace

// Run only as the child of the test below: stores windows, one transaction each, until killed.
TEST(SmartMoneyFetchCrash, ChildStoresWindowsUntilKilled) {
  const char* db = std::getenv(kChildDb);
  if (!db) GTEST_SKIP() << "runs as the child of StoreKilledMidWriteKeepsWholeWindows";
  std::atomic<bool> stop{false};
  for (std::uint64_t w = 0;; ++w) {
    std::vector<hl_common::types::Fill> fills;
    for (std::uint64_t i = 0; i < kFillsPerWindow; ++i)
      fills.push_back(make_fill(w * kFillsPerWindow + i + 1, w * kWindowMs + i * (kWindowMs / kFillsPerWindow)));
    auto r = cache::store_fill_window_at_with_coverage(db, kCrashAddr, w * kWindowMs, (w + 1) * kWindowMs, fills, w + 1,
                                                       true, true, stop);
    if (!r) std::abort();
  }
}

TEST(SmartMoneyFetchCrash, StoreKilledMidWriteKeepsWholeWindows) {
  if (std::getenv(kChildDb)) GTEST_SKIP();
  for (int round = 0; round < 3; ++round) {
    testkit::TempDir dir("qm-sm-crash");
    const auto db = dir / "smart_money.sqlite3";
    std::string env_line(kChildDb);
    env_line += '=';
    env_line += db.string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string_view line(*e);
      // The child runs its one test whatever shard this process is.
      if (line.starts_with("GTEST_TOTAL_SHARDS=") || line.starts_with("GTEST_SHARD_INDEX=")) continue;
      env_text.emplace_back(line);
    }
    env_text.push_back(env_line);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=SmartMoneyFetchCrash.ChildStoresWindowsUntilKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);

    // Let it store a few windows, then kill it at a moment that differs per round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto conn = sqlite::Connection::open(db);
      if (conn) {
        (void)conn->exec("PRAGMA busy_timeout = 5000");
        if (scalar(*conn, "SELECT COUNT(*) FROM smart_fill_coverage") >= 3 + round) break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child stored nothing";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * round + 3));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto conn = sqlite::Connection::open(db);
    ASSERT_TRUE(conn);
    auto check = conn->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    ASSERT_TRUE(*check->step());
    EXPECT_EQ(check->column_text(0), "ok");
    auto rows = conn->prepare("SELECT start_ms, end_ms FROM smart_fill_coverage ORDER BY start_ms");
    ASSERT_TRUE(rows);
    std::int64_t windows = 0;
    while (*rows->step()) {
      const auto s = rows->column_int64(0);
      const auto e = rows->column_int64(1);
      EXPECT_EQ(fills_in(*conn, s, e), static_cast<std::int64_t>(kFillsPerWindow)) << "window " << s;
      ++windows;
    }
    EXPECT_GE(windows, 3 + round);
    // Nothing of a window whose transaction did not commit is left behind.
    EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM smart_fills"), windows * static_cast<std::int64_t>(kFillsPerWindow));
    // The cache module itself reads it back.
    auto loaded = cache::load_fills_at(db, kCrashAddr, 0, UINT64_MAX >> 2);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(static_cast<std::int64_t>(loaded->size()), windows * static_cast<std::int64_t>(kFillsPerWindow));
  }
}
