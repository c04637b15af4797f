// The script store's change detection and run count, and the charts' runs through it: the
// reports they write and the event-log lines of a run.
#include <gtest/gtest.h>

#include <quillmarch/event_log.hpp>
#include <quillmarch/indicator_script.hpp>
#include <quillmarch/script_store.hpp>
#include <quillmarch/script_store_chart.hpp>

#include "fake_host.hpp"
#include "frame_fixture.hpp"

namespace {

namespace ss = quillmarch::script_store;
using quillmarch::event_log::EventLevel;
constexpr std::int64_t kT0 = 1'700'000'100LL / 900 * 900'000;

const std::string kSample{quillmarch::indicator_script::SAMPLE_SCRIPT};

TEST(ScriptStore, ChangesAreDetectedExactly) {
  ss::Store s;
  EXPECT_EQ(s.source(), "");
  EXPECT_FALSE(s.enabled());
  EXPECT_EQ(s.generation(), 0u);
  EXPECT_EQ(s.status(), ss::RunStatus{});

  s.set_source("x");
  s.set_source("x");
  EXPECT_EQ(s.generation(), 1u);
  s.set_source("xy");
  s.set_source("x");  // a different length, then different bytes, each a change
  s.set_source("y");
  EXPECT_EQ(s.generation(), 4u);
  s.set_enabled(true);
  s.set_enabled(true);
  EXPECT_EQ(s.generation(), 5u);
  s.set_enabled(false);
  EXPECT_EQ(s.generation(), 6u);
}

TEST(ScriptStore, RunsCountReportsSinceTheLastChange) {
  ss::Store s;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    ss::RunStatus r;
    r.runs = 99;  // ignored
    r.bars = i;
    s.set_status(r);
    EXPECT_EQ(s.status().runs, i);
    EXPECT_EQ(s.status().bars, i);
  }
  s.set_source("a");
  EXPECT_EQ(s.status().runs, 3u);  // the old report until the next one
  s.set_status({});
  EXPECT_EQ(s.status().runs, 1u);
  s.set_enabled(true);
  s.set_status({});
  EXPECT_EQ(s.status().runs, 1u);
  s.set_source("a");  // no change: the count goes on
  s.set_status({});
  EXPECT_EQ(s.status().runs, 2u);
}

struct Chart : kline_panel_testing::FedChart {
  explicit Chart(std::size_t bars) : FedChart("BTC", "1m") { snapshot(kT0, bars); }
};

TEST(ScriptStore, ChartsRunTheScriptAndReportIntoTheStore) {
  quillmarch::event_log::clear();
  ss::Store store;
  ss::ChartScripts scripts(store);
  Chart a(100), b(60);
  // Off: nothing runs and nothing is reported.
  store.set_source(kSample);
  EXPECT_TRUE(a.panel.script_plots(scripts)->empty());
  EXPECT_EQ(store.status(), ss::RunStatus{});

  store.set_enabled(true);
  const auto plots = a.panel.script_plots(scripts);
  ASSERT_EQ(plots->size(), 3u);
  EXPECT_EQ((*plots)[0].name, "basis");
  EXPECT_EQ((*plots)[1].color, 2);
  ss::RunStatus st = store.status();
  EXPECT_EQ(st.prints, std::vector<std::string>{"bars = 100"});
  EXPECT_FALSE(st.error);
  EXPECT_EQ(st.plots, 3u);
  EXPECT_EQ(st.bars, 100u);
  EXPECT_EQ(st.runs, 1u);
  EXPECT_EQ(st.throttle_ms, 250.0);
  EXPECT_GE(st.elapsed_ms, 0.0);
  auto events = quillmarch::event_log::snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, EventLevel::Info);
  EXPECT_EQ(events[0].source, "script");
  EXPECT_EQ(events[0].text, "bars = 100");

  // A second chart runs over its own bars; the one report shows the latest run of any chart.
  EXPECT_EQ(b.panel.script_plots(scripts)->size(), 3u);
  st = store.status();
  EXPECT_EQ(st.bars, 60u);
  EXPECT_EQ(st.runs, 2u);
  EXPECT_EQ(st.prints, std::vector<std::string>{"bars = 60"});
  // Pressing run with the same text changes nothing: no rerun.
  store.set_source(kSample);
  EXPECT_EQ(a.panel.script_plots(scripts), plots);
  EXPECT_EQ(store.status().runs, 2u);
}

TEST(ScriptStore, AFailedRunReportsItsErrorOnce) {
  quillmarch::event_log::clear();
  ss::Store store;
  ss::ChartScripts scripts(store);
  Chart a(30);
  store.set_enabled(true);
  // Switched on before anything was written: the empty script, no lines and no error.
  EXPECT_TRUE(a.panel.script_plots(scripts)->empty());
  EXPECT_FALSE(store.status().error);
  EXPECT_EQ(store.status().runs, 1u);

  store.set_source("print(\"x\");\nlet y = sma(close, 20.0);");
  EXPECT_TRUE(a.panel.script_plots(scripts)->empty());
  const std::string want = "运行出错：Function not found: sma (array, f64) (line 2, position 9)";
  const ss::RunStatus st = store.status();
  EXPECT_EQ(st.error, want);
  EXPECT_TRUE(st.prints.empty());
  EXPECT_EQ(st.plots, 0u);
  EXPECT_EQ(st.bars, 30u);
  auto events = quillmarch::event_log::snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, EventLevel::Error);
  EXPECT_EQ(events[0].source, "script");
  EXPECT_EQ(events[0].text, want);
}

}  // namespace
