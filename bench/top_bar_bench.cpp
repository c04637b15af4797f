// The top bar's per-second work: one window's refresh over a 500-market registry, the market
// picker's candidate lists and the bell panel's list of 400 entries, and the Markdown hard-break
// rewrite of a 200 KB document; opening the market picker over 500 markets and the bell panel
// with 400 entries as widgets; the refresh and the picker again over the live services with 500
// markets in the program's registry and pulse.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/address_bar.hpp>
#include <quillmarch/address_bar_services.hpp>
#include <quillmarch/bar_services.hpp>
#include <quillmarch/ip_data.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_pulse.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/top_bar_widgets.hpp>
#include <ui_markdown/compat.hpp>
#include <ui_tab_popout/state.hpp>

namespace ab = quillmarch::address_bar;
namespace sm = quillmarch::smart_money;

namespace {

std::vector<std::string> markets(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string s(1, static_cast<char>('A' + i % 26));
    s += std::to_string(i);
    out.push_back(i % 5 == 0 ? "xyz:" + s : s);
  }
  return out;
}

// A browser tab in front, so the address input's synchronisation runs on every refresh.
class Page : public ab::BrowserPanel {
 public:
  std::string url() const override { return "https://example.com/markets"; }
  void navigate(std::string_view) override {}
  void evaluate_script(std::string_view) override {}
  void focus_host() override {}
};

class Registry : public ab::KnowsNothingServices {
 public:
  std::shared_ptr<Page> page = std::make_shared<Page>();
  std::shared_ptr<ab::BrowserPanel> browser_panel(std::uint64_t) const override { return page; }
  std::vector<std::string> all = markets(500);
  std::optional<std::uint32_t> latency_ms() const override { return 42; }
  std::optional<std::string> public_ip() const override { return "203.0.113.7"; }
  std::vector<std::string> perp_market_symbols() const override { return all; }
  std::vector<std::string> pulse_symbols() const override { return all; }
  std::optional<double> market_mark_price(std::string_view) const override { return 97123.5; }
};

void BM_BarRefresh(benchmark::State& state) {
  qt_testing::app();
  quillmarch::top_bar_view::BarDeps deps;
  deps.services = std::make_shared<Registry>();
  deps.rate_used = [] { return 317u; };
  deps.rate_official = []() -> std::optional<bool> { return true; };
  deps.now_ms = [] { return std::int64_t{1797472800000}; };
  auto shell = ui_tab_popout::AppState::new_seeded({"tab_browser"});
  deps.shell_state = [&shell] { return &shell; };
  deps.window_id = shell.windows.front().id;
  quillmarch::top_bar_view::AddressBar bar(deps);
  const auto widgets = bar.findChildren<QWidget*>().size();
  for (auto _ : state) {
    bar.refresh();
  }
  // Every refresh updates the widgets made with the bar; none may be made after it.
  if (bar.findChildren<QWidget*>().size() != widgets) state.SkipWithError("a refresh made widgets");
  state.counters["widgets"] = static_cast<double>(widgets);
}
BENCHMARK(BM_BarRefresh)->Unit(benchmark::kMicrosecond);

void BM_PickerLists500(benchmark::State& state) {
  Registry r;
  for (auto _ : state) {
    auto candidates = ab::picker_candidates(r.pulse_symbols(), r.perp_market_symbols(), "BTC");
    auto rows = ab::picker_group_rows(candidates, 3);
    auto top = ab::picker_top_markets(r.all);
    std::size_t texts = 0;
    for (const auto& s : rows) texts += ab::picker_row_text(s, r.market_display_name(s)).size();
    benchmark::DoNotOptimize(texts + top.size());
  }
}
BENCHMARK(BM_PickerLists500)->Unit(benchmark::kMicrosecond);

void BM_BellList400(benchmark::State& state) {
  sm::current_wallet_activity_service::CurrentWalletActivityService s;
  std::vector<sm::signal_engine::ObservedActivity> batch(400);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i].kind = static_cast<sm::signal_engine::ObservedActivityKind>(i % 2);
    batch[i].market_id = "BTC";
    batch[i].wallet = "0xAbCdEf0123456789";
    batch[i].event_time_ms = 1797472800000 + i;
  }
  s.record(batch, 0);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto* a : ab::listed_activity(s)) {
      bytes += sm::signal_engine::stable_event_key(*a).size() + ab::notification_summary(*a).size() +
               ab::utc8_text(a->event_time_ms).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BellList400)->Unit(benchmark::kMicrosecond);

// A click on a pill: the picker is built over 500 markets (top ten, tabs, the A–D list) and
// shown; the replaced content of the previous opening is deleted inside the measured time.
void BM_OpenMarketPicker500(benchmark::State& state) {
  qt_testing::app();
  auto services = std::make_shared<Registry>();
  std::vector<std::string> volume(services->all.begin(), services->all.begin() + 40);
  struct WithVolume : Registry {
    std::vector<std::string> volume;
    std::vector<std::string> top_perp_markets_by_volume(std::size_t) const override { return volume; }
  };
  auto with_volume = std::make_shared<WithVolume>();
  with_volume->volume = volume;
  quillmarch::top_bar_view::WidgetDeps deps{with_volume, [] { return std::int64_t{1797472800000}; }, [] {}, nullptr};
  quillmarch::top_bar_view::MarketPill pill(0, deps);
  pill.refresh("BTC");
  pill.show();
  std::size_t widgets = 0;
  for (auto _ : state) {
    pill.popover()->open();
    widgets = pill.popover()->content()->findChildren<QWidget*>().size();
    pill.popover()->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["widgets"] = static_cast<double>(widgets);
  state.SetLabel("target: under 30 ms");
}
BENCHMARK(BM_OpenMarketPicker500)->Unit(benchmark::kMillisecond);

// The program's registry and pulse holding 500 perpetual markets with marks and volumes.
std::shared_ptr<quillmarch::bar_services::LiveBarServices> live_services_500() {
  static const bool filled = [] {
    namespace md = quillmarch::market_data;
    md::MarketRows rows;
    std::vector<hl_wss_allmids::Mids::value_type> mids;
    // The pills' default markets are among them, as in the running program.
    auto names = markets(498);
    names.push_back("BTC");
    names.push_back("ETH");
    for (std::size_t i = 0; i < names.size(); ++i) {
      md::MarketRow r;
      r.name = names[i];
      r.provider = names[i].starts_with("xyz:") ? "XYZ" : "vorn";
      r.mark = 100.0 + static_cast<double>(i);
      r.day_volume = 1e6 + static_cast<double>(i);
      r.sz_decimals = 2;
      rows.push_back(r);
      mids.emplace_back(names[i], std::to_string(100 + i));
    }
    md::register_market_rows(rows);
    quillmarch::market_pulse::ingest(hl_wss_allmids::Mids(std::move(mids)));
    quillmarch::market_pulse::set_rtt(42);
    return true;
  }();
  (void)filled;
  // Nothing to post to: the benchmark measures reads, not redraws.
  return std::make_shared<quillmarch::bar_services::LiveBarServices>([](std::function<void()>) { return false; },
                                                                     [] {});
}

void BM_BarRefreshLive500(benchmark::State& state) {
  qt_testing::app();
  quillmarch::top_bar_view::BarDeps deps;
  deps.services = live_services_500();
  deps.rate_used = [] { return 317u; };
  deps.rate_official = []() -> std::optional<bool> { return true; };
  deps.now_ms = [] { return std::int64_t{1797472800000}; };
  quillmarch::top_bar_view::AddressBar bar(deps);
  for (auto _ : state) bar.refresh();
  state.SetLabel("target: under 50 us, no allocation beyond the texts that changed");
}
BENCHMARK(BM_BarRefreshLive500)->Unit(benchmark::kMicrosecond);

void BM_OpenMarketPickerLive500(benchmark::State& state) {
  qt_testing::app();
  quillmarch::top_bar_view::WidgetDeps deps{live_services_500(), [] { return std::int64_t{1797472800000}; }, [] {},
                                            nullptr};
  quillmarch::top_bar_view::MarketPill pill(0, deps);
  pill.refresh("A0");
  pill.show();
  std::size_t widgets = 0;
  for (auto _ : state) {
    pill.popover()->open();
    widgets = pill.popover()->content()->findChildren<QWidget*>().size();
    pill.popover()->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["widgets"] = static_cast<double>(widgets);
  state.SetLabel("target: under 30 ms");
}
BENCHMARK(BM_OpenMarketPickerLive500)->Unit(benchmark::kMillisecond);

// A click on the bell with 400 listed fills and rounds: the whole panel is built and shown.
void BM_OpenBellPanel400(benchmark::State& state) {
  qt_testing::app();
  auto activity = std::make_shared<sm::current_wallet_activity_service::CurrentWalletActivityService>();
  for (std::size_t i = 0; i < 400; ++i) {
    sm::signal_engine::ObservedActivity a;
    a.kind = static_cast<sm::signal_engine::ObservedActivityKind>(i % 2);
    a.market_id = "BTC";
    a.wallet = "0xAbCdEf0123456789";
    a.label = "whale";
    a.fill_ids = {i};
    a.event_time_ms = 1797472800000 + i;
    activity->recent.push_back(a);
  }
  quillmarch::top_bar_view::WidgetDeps deps{std::make_shared<Registry>(), [] { return std::int64_t{1797472800000}; },
                                            [] {}, nullptr};
  quillmarch::top_bar_view::SmartMoneyBell bell(activity, deps);
  bell.show();
  std::size_t widgets = 0;
  for (auto _ : state) {
    bell.popover()->open();
    widgets = bell.popover()->content()->findChildren<QWidget*>().size();
    bell.popover()->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["widgets"] = static_cast<double>(widgets);
  state.SetLabel("target: under 30 ms");
}
BENCHMARK(BM_OpenBellPanel400)->Unit(benchmark::kMillisecond);

// What the bar pays for the public IP on every repaint: one lock and a copy of a short text.
void BM_PublicIpCurrent(benchmark::State& state) {
  quillmarch::ip_data::store().set("2001:db8:85a3::8a2e:370:7334");
  for (auto _ : state) benchmark::DoNotOptimize(quillmarch::ip_data::current());
  state.SetLabel("target: under 1 us");
}
BENCHMARK(BM_PublicIpCurrent)->Unit(benchmark::kNanosecond);

void BM_NormalizeHardBreaks200K(benchmark::State& state) {
  std::string doc;
  while (doc.size() < 200 * 1024) doc += "A line of **answer** text with a hard break  \nand `code  ` after it.\n\n";
  for (auto _ : state) benchmark::DoNotOptimize(ui_markdown::compat::normalize_for_text_view(doc));
}
BENCHMARK(BM_NormalizeHardBreaks200K)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Settings come from a private temporary folder, never the user's.
  std::string tmpl = (std::filesystem::temp_directory_path() / "top_bar_bench_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(dir);
  return 0;
}
