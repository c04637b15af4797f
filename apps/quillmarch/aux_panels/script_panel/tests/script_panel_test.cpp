// The script editor panel: its view of the store's report, and the widget's buttons, editor
// and refresh over a store of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/script_panel.hpp>

namespace {

namespace sp = quillmarch::script_panel;
namespace ss = quillmarch::script_store;
using sp::Line;
using sp::Role;

ss::RunStatus report(std::size_t plots, std::size_t bars, double elapsed, std::uint64_t runs, double throttle) {
  ss::RunStatus r;
  r.plots = plots;
  r.bars = bars;
  r.elapsed_ms = elapsed;
  r.runs = runs;
  r.throttle_ms = throttle;
  return r;
}

TEST(ScriptPanelView, SuccessHeavyAndErrorLines) {
  // Switched on before any chart reported: the store's zeros.
  EXPECT_EQ(sp::view({}, true, "", "").status,
            (std::vector<Line>{
                {"✓ 跑通 · 0 条线 · 0 根 bar · 单次 0.0ms · 已重算 0 次（每 0.00s 至多一次）", Role::Rising}}));
  // Off with no error: nothing.
  EXPECT_TRUE(sp::view(report(3, 100, 1.2, 1, 250), false, "", "").status.empty());

  ss::RunStatus ok = report(3, 100, 1.2, 1, 250);
  ok.prints = {"bars = 100"};
  EXPECT_EQ(
      sp::view(ok, true, "x", "x").status,
      (std::vector<Line>{{"✓ 跑通 · 3 条线 · 100 根 bar · 单次 1.2ms · 已重算 1 次（每 0.25s 至多一次）", Role::Rising},
                         {"› bars = 100", Role::Muted}}));
  // The heavy-script warning appears above a throttle of 260 ms.
  EXPECT_EQ(sp::view(report(1, 10, 13.0, 2, 260), true, "", "").status.size(), 1u);
  const auto heavy = sp::view(report(1, 10, 13.05, 2, 261), true, "", "").status;
  ASSERT_EQ(heavy.size(), 2u);
  EXPECT_EQ(
      heavy[1],
      (Line{
          "⚠ 脚本较重（13ms/次）—— 实时重算已降到每 0.3s 一次，图上末根会滞后这么久（收盘、切周期、点运行仍立刻重算）",
          Role::Gold}));

  // Only the first six printed lines.
  ss::RunStatus chatty = report(0, 5, 0.1, 1, 250);
  for (int i = 0; i < 10; ++i) chatty.prints.push_back(std::to_string(i));
  const auto lines = sp::view(chatty, true, "", "").status;
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines.back().text, "› 5");

  // A long printed line shows only its beginning; the whole line goes to the terminal.
  ss::RunStatus wide = report(0, 5, 0.1, 1, 250);
  wide.prints = {std::string(100'000, 'w'), "布" + std::string(299, 'x') + "布"};
  const auto clipped = sp::view(wide, true, "", "").status;
  ASSERT_EQ(clipped.size(), 3u);
  EXPECT_EQ(clipped[1].text, "› " + std::string(300, 'w') + "…");
  EXPECT_EQ(clipped[2].text, "› 布" + std::string(299, 'x') + "…");

  // An error shows on or off, in the falling colour, with no success line.
  ss::RunStatus bad = report(0, 5, 0.1, 1, 250);
  bad.error = "第 1 行语法错误：Syntax error: x";
  for (bool on : {true, false})
    EXPECT_EQ(sp::view(bad, on, "", "").status, (std::vector<Line>{{*bad.error, Role::Falling}}));
}

TEST(ScriptPanelView, ModifiedOnlyWhileOn) {
  const auto on = sp::view({}, true, "edited", "run");
  EXPECT_TRUE(on.modified);
  EXPECT_EQ(on.run_role, Role::Gold);
  EXPECT_EQ(on.notice, (Line{"已修改，未运行 —— 图上还是上一版", Role::Gold}));
  EXPECT_EQ(on.toggle, (Line{"已挂到图上", Role::Gold}));
  const auto off = sp::view({}, false, "edited", "run");
  EXPECT_FALSE(off.modified);
  EXPECT_EQ(off.run_role, Role::Accent);
  EXPECT_FALSE(off.notice);
  EXPECT_EQ(off.toggle, (Line{"未挂", Role::Muted}));
  EXPECT_FALSE(sp::view({}, true, "same", "same").modified);
}

TEST(ScriptPanelView, SampleAndFirstText) {
  EXPECT_EQ(sp::SAMPLE_SCRIPT.size(), 273u);
  EXPECT_EQ(sp::first_text(""), sp::SAMPLE_SCRIPT);
  EXPECT_EQ(sp::first_text(" \n\t　"), sp::SAMPLE_SCRIPT);
  EXPECT_EQ(sp::first_text("plot(\"c\", close);"), "plot(\"c\", close);");
}

// A refresh timer the test fires by hand.
struct ManualTimer {
  std::function<void()> tick;
  int period = 0;
  std::weak_ptr<void> handle;
  sp::StartTimer start() {
    return [this](int period_ms, std::function<void()> fn) {
      period = period_ms;
      tick = std::move(fn);
      auto h = std::make_shared<int>(0);
      handle = h;
      return std::shared_ptr<void>(h);
    };
  }
};

struct Fixture {
  ss::Store store;
  ManualTimer timer;
  std::unique_ptr<sp::ScriptPanel> panel;
  Fixture() { create(); }
  void create() {
    (void)qt_testing::app();
    panel = std::make_unique<sp::ScriptPanel>(store, timer.start());
  }
  template <class W>
  W* find(const char* name) {
    return panel->findChild<W*>(QString::fromUtf8(name));
  }
  QPlainTextEdit* editor() { return find<QPlainTextEdit>("editor"); }
  QString toggle_text() { return find<QPushButton>("toggle")->text(); }
  bool notice_shown() { return !find<QLabel>("notice")->isHidden(); }
  std::vector<std::string> status_lines() {
    std::vector<std::string> out;
    for (QLabel* l : panel->findChildren<QLabel*>(QStringLiteral("status-line")))
      if (!l->isHidden()) out.push_back(l->text().toStdString());
    return out;
  }
};

TEST(ScriptPanelWidget, FreshStartRunAndReport) {
  Fixture f;
  EXPECT_EQ(f.timer.period, sp::kRefreshMs);
  EXPECT_EQ(f.editor()->toPlainText().toStdString(), sp::SAMPLE_SCRIPT);
  EXPECT_EQ(f.toggle_text(), QStringLiteral("未挂"));
  EXPECT_TRUE(f.status_lines().empty());
  EXPECT_FALSE(f.notice_shown());
  EXPECT_EQ(f.store.generation(), 0u);

  f.find<QPushButton>("run")->click();
  EXPECT_EQ(f.store.source(), sp::SAMPLE_SCRIPT);
  EXPECT_TRUE(f.store.enabled());
  EXPECT_EQ(f.toggle_text(), QStringLiteral("已挂到图上"));
  const std::uint64_t g = f.store.generation();
  // A chart reports; the next refresh shows it.
  ss::RunStatus r = report(3, 100, 1.2, 0, 250);
  r.prints = {"bars = 100"};
  f.store.set_status(r);
  f.timer.tick();
  EXPECT_EQ(f.status_lines(),
            (std::vector<std::string>{"✓ 跑通 · 3 条线 · 100 根 bar · 单次 1.2ms · 已重算 1 次（每 0.25s 至多一次）",
                                      "› bars = 100"}));
  // Run again without an edit: the store is unchanged.
  f.find<QPushButton>("run")->click();
  EXPECT_EQ(f.store.generation(), g);

  // An edit shows the notice until run; switching off hides it.
  f.editor()->setPlainText(QStringLiteral("plot(\"c\", close);"));
  EXPECT_TRUE(f.notice_shown());
  f.find<QPushButton>("toggle")->click();
  EXPECT_FALSE(f.store.enabled());
  EXPECT_FALSE(f.notice_shown());
  EXPECT_EQ(f.toggle_text(), QStringLiteral("未挂"));
  f.find<QPushButton>("toggle")->click();
  EXPECT_TRUE(f.notice_shown());
  f.find<QPushButton>("run")->click();
  EXPECT_FALSE(f.notice_shown());
  EXPECT_EQ(f.store.source(), "plot(\"c\", close);");

  // The sample button replaces the text and leaves the store alone.
  const std::uint64_t g2 = f.store.generation();
  f.find<QPushButton>("sample")->click();
  EXPECT_EQ(f.editor()->toPlainText().toStdString(), sp::SAMPLE_SCRIPT);
  EXPECT_EQ(f.store.generation(), g2);
  EXPECT_TRUE(f.notice_shown());
  EXPECT_EQ(f.panel->last_run(), "plot(\"c\", close);");
}

TEST(ScriptPanelWidget, RefreshSetsTheLinesOnlyWhenTheReportChanged) {
  Fixture f;
  f.find<QPushButton>("run")->click();
  ss::RunStatus r = report(1, 10, 0.5, 0, 250);
  r.prints = {"a"};
  f.store.set_status(r);
  f.timer.tick();
  ASSERT_EQ(f.status_lines().size(), 2u);
  // Nothing changed: a refresh leaves the labels alone (a label given its text again lays
  // it out again).
  auto labels = f.panel->findChildren<QLabel*>(QStringLiteral("status-line"));
  ASSERT_EQ(labels.size(), 2);
  labels[1]->setText(QStringLiteral("untouched"));
  f.timer.tick();
  f.timer.tick();
  EXPECT_EQ(labels[1]->text(), QStringLiteral("untouched"));
  // A new report sets what changed.
  r.prints = {"b"};
  f.store.set_status(r);
  f.timer.tick();
  EXPECT_EQ(
      f.status_lines(),
      (std::vector<std::string>{"✓ 跑通 · 1 条线 · 10 根 bar · 单次 0.5ms · 已重算 2 次（每 0.25s 至多一次）", "› b"}));
  // A change of skin sets everything again.
  labels[1]->setText(QStringLiteral("stale"));
  f.panel->redraw_texts();
  EXPECT_EQ(labels[1]->text(), QStringLiteral("› b"));
}

TEST(ScriptPanelWidget, ALongPrintedWordDoesNotWidenThePanel) {
  Fixture f;
  f.panel->resize(500, 400);
  f.panel->show();
  f.find<QPushButton>("run")->click();
  ss::RunStatus r = report(1, 10, 0.5, 0, 250);
  r.prints = {std::string(100'000, 'w')};
  f.store.set_status(r);
  f.timer.tick();
  ASSERT_EQ(f.status_lines().size(), 2u);
  EXPECT_EQ(f.status_lines()[1].size(), std::string("› ").size() + 300 + std::string("…").size());
  QApplication::processEvents();
  EXPECT_EQ(f.panel->width(), 500);
}

TEST(ScriptPanelWidget, ANewPanelStartsFromTheStore) {
  Fixture f;
  f.store.set_source("let a = 1;");
  f.store.set_enabled(true);
  ss::RunStatus bad;
  bad.error = "运行出错：boom";
  f.store.set_status(bad);
  f.create();  // opened while the script is on: modified at once, its last run being empty
  EXPECT_EQ(f.editor()->toPlainText(), QStringLiteral("let a = 1;"));
  EXPECT_TRUE(f.notice_shown());
  EXPECT_EQ(f.status_lines(), std::vector<std::string>{"运行出错：boom"});
  // The error stays when the script is switched off.
  f.find<QPushButton>("toggle")->click();
  EXPECT_EQ(f.status_lines(), std::vector<std::string>{"运行出错：boom"});
  // The editor keeps its own text: later renders never reload it.
  f.store.set_source("other");
  f.timer.tick();
  EXPECT_EQ(f.editor()->toPlainText(), QStringLiteral("let a = 1;"));
  EXPECT_EQ(f.panel->status_text().toStdString(),
            "脚本由 K 线图跑（拿它此刻的 bars）—— 故不会错位；print 同时进「终端」面板");
  // Dropping the panel drops its refresh.
  f.panel.reset();
  EXPECT_TRUE(f.timer.handle.expired());
}

}  // namespace
