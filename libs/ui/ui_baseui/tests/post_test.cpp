/*
 * Checks that callables posted from another thread run in order on the application's thread, and
 * that string conversion respects a view's length.
 */
#include <thread>
#include <vector>

#include <QThread>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <ui_baseui/post.hpp>
#include <ui_baseui/qstring.hpp>

namespace ui_baseui {
namespace {

TEST(PostToUi, RunsOnTheUiThreadInTheOrderPosted) {
  auto& app = qt_testing::app();
  std::vector<int> seen;
  bool on_ui = true;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(post_to_ui([&, i] {
        on_ui = on_ui && QThread::currentThread() == app.thread();
        seen.push_back(i);
      }));
  });
  // The poster has finished before the wait begins, so nothing still uses its captured references
  // to post.
  poster.join();
  ASSERT_TRUE(qt_testing::wait_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(on_ui);
}

TEST(ToQString, KeepsTheViewsBytesOnly) {
  constexpr std::string_view text = "d\xc3\xa9j\xc3\xa0 vu";
  // The two accented letters take two bytes each, so six bytes end exactly after the second one.
  EXPECT_EQ(to_qstring(text.substr(0, 6)), QString::fromUtf8("d\xc3\xa9j\xc3\xa0"));
  EXPECT_EQ(to_qstring({}), QString());
}

}  // namespace
}  // namespace ui_baseui
