/*
 * Checks the frame-time HUD at each level: the statistics and report text, one window's ring of
 * intervals, report files on disk, and overlays in real Qt windows. The on/off switch, the paint
 * totals and the event log are shared by the whole process, so the fixture resets them before a
 * test runs. Time comes from a clock moved by hand, which makes the expected figures exact.
 * Several tests feed the intervals 10, 10, 10 and 40 ms and compare with the same report text.
 * Reports are written under a temporary directory of the test's own.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/frame_hud.hpp>
#include <quillmarch/frame_hud_overlay.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace fh = quillmarch::frame_hud;
namespace el = quillmarch::event_log;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct FakeClock {
  fh::Clock::time_point t{std::chrono::seconds(1000)};
  // The closure keeps a pointer to this object, so the clock must outlive every HUD or overlay
  // that reads it.
  std::function<fh::Clock::time_point()> fn() {
    return [this] { return t; };
  }
  void advance(std::chrono::nanoseconds d) { t += d; }
};

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Joins source and text as "source|text", so that a test can compare a whole log in order.
std::vector<std::string> log_texts() {
  std::vector<std::string> out;
  for (const auto& e : el::snapshot()) out.push_back(e.source + "|" + e.text);
  return out;
}

// The report head for intervals 10, 10, 10, 40: the limit is 1.5 × 10 = 15 ms, so only the 40
// counts as dropped (1/4). It stops before the paint rows; a test appends either those rows or
// kNoTotals.
const char* const kReport10101040 =
    "quillmarch framehud 场景报告\n"
    "帧数 4  估计周期 10.00ms (100.0Hz)\n"
    "帧间隔 p50 10.00  p99 40.00  max 40.00  掉帧 1/4\n"
    "paint 归因（进程级合计，多窗不分摊）：\n";
const char* const kNoTotals = "  无归因样本（无打点面板绘制，或已被同批另一窗的报告取走）\n";

// Member order matters: tmp_ is built before tmpdir_, which reads its path, and is destroyed after
// it. All three are in place before SetUp runs.
class FrameHudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fh::set_enabled(false);
    // Called for its side effect: taking the totals empties them, so paints recorded by an earlier
    // test cannot show up in this one.
    fh::take_paint_totals();
    el::clear();
  }
  void TearDown() override {
    fh::set_enabled(false);
    fh::take_paint_totals();
  }
  testkit::TempDir tmp_{"qm-framehud"};
  testkit::ScopedEnv xdg_{"XDG_RUNTIME_DIR", nullptr};
  testkit::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
  // Where reports must land; user id 1000 gives "quillmarch-1000" inside the temporary directory.
  fs::path folder() const { return tmp_ / ("quillmarch-" + std::to_string(::getuid())); }
};

TEST_F(FrameHudTest, StatsAndTheOverlayLine) {
  struct Case {
    std::vector<float> samples;
    float median, p99, max;
    std::size_t dropped;
    std::string line;
  };
  std::vector<float> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(static_cast<float>(i));
  // For 1 to 100 the median is the lower middle, 50, the limit is 75, and the values 76 to 100
  // make 25 dropped frames at 1000 / 50 = 20 Hz. In {4, 1, 3, 2} the limit is 3, and the 3 itself
  // does not count as dropped.
  const Case cases[] = {
      {{10, 10, 10, 40}, 10, 40, 40, 1, "100Hz  p50 10.0  p99 40.0  掉帧 1/4"},
      {{7.5f}, 7.5f, 7.5f, 7.5f, 0, "133Hz  p50 7.5  p99 7.5  掉帧 0/1"},
      {{4, 1, 3, 2}, 2, 4, 4, 1, "500Hz  p50 2.0  p99 4.0  掉帧 1/4"},      // even n: the lower middle
      {{16, 16, 24}, 16, 24, 24, 0, "62Hz  p50 16.0  p99 24.0  掉帧 0/3"},  // 24 is not above 1.5 × 16
      {hundred, 50, 99, 100, 25, "20Hz  p50 50.0  p99 99.0  掉帧 25/100"},
  };
  for (const Case& c : cases) {
    const auto s = fh::stats(c.samples);
    // Stops the test here when there is no result, because the next lines dereference it.
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->total, c.samples.size());
    EXPECT_EQ(s->median, c.median);
    EXPECT_EQ(s->p99, c.p99);
    EXPECT_EQ(s->max, c.max);
    EXPECT_EQ(s->dropped, c.dropped);
    EXPECT_DOUBLE_EQ(s->rate, 1000.0 / c.median);
    EXPECT_EQ(fh::label_text(s), c.line);
  }
  // No samples means no statistics, and the label then shows its waiting text.
  EXPECT_FALSE(fh::stats({}).has_value());
  EXPECT_EQ(fh::label_text(std::nullopt), "采样中…");
}

TEST_F(FrameHudTest, ReportTextLineByLine) {
  const auto s = *fh::stats(std::vector<float>{10, 10, 10, 40});
  EXPECT_EQ(fh::report_text(s, {}, false), std::string(kReport10101040) + kNoTotals);
  // The average is derived from total and count: 6.0 ms over 3 paints prints as 2.00.
  const std::vector<fh::PaintTotal> totals = {{"kline", 3, 6.0f, 3.5f}, {"footprint", 1, 0.25f, 0.25f}};
  // The mode line sits between the title and the figures; the rest keeps the layout of the
  // ordinary report.
  EXPECT_EQ(
      fh::report_text(s, totals, true),
      "quillmarch framehud 场景报告\n"
      "模式 nopin（无钉帧，只记真实渲染；帧数≈DUMP_MS 内真实渲染次数；估计周期/Hz/掉帧三项在本模式下无意义，勿读）\n"
      "帧数 4  估计周期 10.00ms (100.0Hz)\n"
      "帧间隔 p50 10.00  p99 40.00  max 40.00  掉帧 1/4\n"
      "paint 归因（进程级合计，多窗不分摊）：\n"
      "  kline: 3次  avg 2.00ms  max 3.50ms\n"
      "  footprint: 1次  avg 0.25ms  max 0.25ms\n");
  EXPECT_EQ(fh::report_file_name(1700000000, 7), "quillmarch-framehud-1700000000-7.txt");
}

TEST_F(FrameHudTest, PaintTotalsInFirstSeenOrderOnlyWhileOn) {
  fh::record_paint("kline", 1.0f);  // off: nothing
  { fh::PaintTimer t("kline"); }
  EXPECT_TRUE(fh::take_paint_totals().empty());
  fh::set_enabled(true);
  fh::record_paint("orderbook_render", 2.0f);
  fh::record_paint("kline", 1.0f);
  fh::record_paint("orderbook_render", 5.0f);
  fh::record_paint("orderbook_render", 1.0f);
  { fh::PaintTimer t("kline"); }
  // The two PaintTimer blocks end at once, and a timer records when its scope closes. Only the
  // second one ran with the switch on, so "kline" has two entries: the 1.0 ms given by hand and
  // the timed one.
  auto totals = fh::take_paint_totals();
  ASSERT_EQ(totals.size(), 2u);
  // Three calls of 2, 5 and 1 ms add up to 8 with a maximum of 5. This label comes first because
  // it was recorded first, not by name.
  EXPECT_EQ(totals[0], (fh::PaintTotal{"orderbook_render", 3, 8.0f, 5.0f}));
  EXPECT_EQ(totals[1].label, "kline");
  EXPECT_EQ(totals[1].count, 2u);
  // The timer measures real time, so only a lower bound can be checked here.
  EXPECT_GE(totals[1].total_ms, 1.0f);
  EXPECT_GE(totals[1].max_ms, 1.0f);
  EXPECT_TRUE(fh::take_paint_totals().empty());  // taken
}

TEST_F(FrameHudTest, RingLabelAndSwitchOff) {
  FakeClock clock;
  fh::FrameHud hud(clock.fn());
  fh::set_enabled(true);
  hud.render_on();  // the first render after switching on records no interval
  EXPECT_TRUE(hud.samples().empty());
  EXPECT_EQ(hud.label(), "采样中…");
  for (auto d : {10ms, 10ms, 10ms, 40ms}) {
    clock.advance(d);
    hud.render_on();
  }
  EXPECT_EQ(hud.samples().size(), 4u);
  EXPECT_EQ(hud.label(), "采样中…");  // 70 ms since the last recompute
  clock.advance(180ms);
  hud.render_on();  // 250 ms: recomputed over the five samples
  // Samples are now 10, 10, 10, 40, 180. The median stays 10, so both 40 and 180 exceed 15 ms and
  // count as dropped.
  EXPECT_EQ(hud.label(), "100Hz  p50 10.0  p99 180.0  掉帧 2/5");
  // The ring keeps the newest 4096 intervals.
  for (int i = 0; i < 5000; ++i) {
    clock.advance(1ms);
    hud.render_on();
  }
  // 5005 intervals have been recorded by now. The five early ones were pushed out, which is why
  // the report below shows a period of exactly 1.00 ms.
  EXPECT_EQ(hud.samples().size(), fh::FrameHud::kRing);
  fh::set_enabled(false);
  // Hands out the report and empties the ring, so a second call has nothing left to report.
  auto report = hud.render_off(false);
  ASSERT_TRUE(report.has_value());
  EXPECT_NE(report->find("帧数 4096  估计周期 1.00ms (1000.0Hz)\n"), std::string::npos);
  EXPECT_TRUE(hud.samples().empty());
  EXPECT_FALSE(hud.render_off(false).has_value());  // an empty ring writes none
  // Back on after a long pause: again no interval for the first render.
  clock.advance(10s);
  fh::set_enabled(true);
  hud.render_on();
  EXPECT_TRUE(hud.samples().empty());
  EXPECT_EQ(hud.label(), "采样中…");
  fh::set_enabled(false);
  EXPECT_FALSE(hud.render_off(false).has_value());  // rendered once, no interval: no report
}

TEST_F(FrameHudTest, FirstWindowsReportTakesThePaintTotals) {
  FakeClock clock;
  fh::FrameHud a(clock.fn()), b(clock.fn());
  fh::set_enabled(true);
  // The 0 ms step is the first render, which records no interval; the five renders leave 10, 10,
  // 10, 40 in both rings.
  for (auto d : {0ms, 10ms, 10ms, 10ms, 40ms}) {
    clock.advance(d);
    a.render_on();
    b.render_on();
  }
  fh::record_paint("kline", 2.0f);
  fh::set_enabled(false);
  // The order of these two calls decides the result: the first report takes the process-wide paint
  // totals and the second finds none.
  EXPECT_EQ(*a.render_off(false), std::string(kReport10101040) + "  kline: 1次  avg 2.00ms  max 2.00ms\n");
  EXPECT_EQ(*b.render_off(false), std::string(kReport10101040) + kNoTotals);
}

TEST_F(FrameHudTest, ReportsGoToThePrivateFolderUnderFreshNames) {
  const std::string text = std::string(kReport10101040) + kNoTotals;
  // get() waits for the write to finish, so the file can be read straight away.
  auto first = fh::dump(text).get();
  auto second = fh::dump(text).get();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);  // the same second, different numbers
  EXPECT_EQ(first->parent_path(), folder());
  EXPECT_TRUE(first->filename().string().starts_with("quillmarch-framehud-"));
  EXPECT_EQ(read_all(*first), text);
  EXPECT_EQ(read_all(*second), text);
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: owner only, for the file and for
  // the folder below.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"framehud|场景报告已落盘：" + first->string(),
                                                   "framehud|场景报告已落盘：" + second->string()}));
}

// A link planted where the private folder goes, or at the next report's name, is never
// written through.
TEST_F(FrameHudTest, ReportRefusesPlantedLinks) {
  const fs::path target = tmp_ / "target";
  fs::create_directory(target);
  fs::create_directory_symlink(target, folder());
  EXPECT_FALSE(fh::dump("x").get().has_value());
  EXPECT_TRUE(fs::is_empty(target));
  // Removes only the link, not the directory it points to, so that the next dump can create a real
  // folder.
  fs::remove(folder());

  // The next name taken by a link inside a real private folder.
  ASSERT_TRUE(fh::dump("y").get().has_value());
  const std::uint32_t next = fh::next_dump_seq() + 1;  // the one after the number drawn here
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Names for two seconds are taken, in case the clock moves on to the next second before the dump
  // picks its name.
  for (auto s : {secs, secs + 1}) fs::create_symlink(tmp_ / "victim", folder() / fh::report_file_name(s, next));
  EXPECT_FALSE(fh::dump("z").get().has_value());
  // The links dangle, so a write that followed one would have created this file.
  EXPECT_FALSE(fs::exists(tmp_ / "victim"));
  const auto log = log_texts();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "framehud|场景报告落盘失败（temp 不可写）");
  EXPECT_TRUE(log[1].starts_with("framehud|场景报告已落盘："));
  EXPECT_EQ(log[2], "framehud|场景报告落盘失败（temp 不可写）");
}

// The overlay in real windows: it lies over the whole window without taking the mouse,
// records the window's paints while on, and writes each window's report on the first
// paint after the switch goes off.
TEST_F(FrameHudTest, OverlayInTwoWindows) {
  qt_testing::app();
  FakeClock clock;
  // Declared after the clock and so destroyed before it, as the overlays read the clock through a
  // pointer.
  QWidget w1, w2;
  w1.resize(400, 300);
  w2.resize(500, 320);
  QWidget* o1 = fh::overlay(&w1, clock.fn());
  QWidget* o2 = fh::overlay(&w2, clock.fn());
  w1.show();
  w2.show();
  // repaint() does nothing on a window that is not visible, so both must be on screen before
  // paints are counted.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w1));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w2));
  EXPECT_TRUE(o1->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(o1->isVisible());  // off: hidden

  fh::set_enabled(true);
  // Applies the changed switch to the overlays' visibility; the test calls it after each change.
  fh::sync_overlays();
  EXPECT_TRUE(o1->isVisible());
  EXPECT_EQ(o2->geometry(), w2.rect());
  for (auto d : {0ms, 10ms, 10ms, 10ms, 40ms}) {
    clock.advance(d);
    // repaint() paints before it returns, so each paint sees the clock value of its own step.
    w1.repaint();
    w2.repaint();
  }
  EXPECT_EQ(fh::overlay_state(o1)->samples().size(), 4u);
  w2.resize(520, 330);
  QApplication::processEvents();
  EXPECT_EQ(o2->geometry(), w2.rect());
  fh::record_paint("kline", 2.0f);

  fh::set_enabled(false);
  fh::sync_overlays();
  // These paints write the reports. The first window goes first and therefore takes the "kline"
  // total.
  w1.repaint();
  w2.repaint();
  auto r1 = fh::last_report(o1);
  auto r2 = fh::last_report(o2);
  ASSERT_TRUE(r1.valid() && r2.valid());
  const auto p1 = r1.get(), p2 = r2.get();
  ASSERT_TRUE(p1 && p2);
  EXPECT_NE(read_all(*p1).find("  kline: 1次  avg 2.00ms  max 2.00ms\n"), std::string::npos);
  EXPECT_NE(read_all(*p2).find(kNoTotals), std::string::npos);
  // The overlays are checked for being hidden only after pending events have been handled.
  QApplication::processEvents();
  EXPECT_FALSE(o1->isVisible());
  EXPECT_FALSE(o2->isVisible());
}

}  // namespace
