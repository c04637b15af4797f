// The top bar on the program's own market data: a loopback information endpoint and feed
// serving recorded exchange replies, the registry feed and latency probe running for real,
// and an offscreen bar reading them through the live services.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <QApplication>
#include <QFrame>
#include <QLabel>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <hl_updater_testing/fixture.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/address_bar.hpp>
#include <quillmarch/alerts_data.hpp>
#include <quillmarch/bar_services.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/ip_data.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/market_pulse.hpp>
#include <quillmarch/mcp_runtime.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/top_bar_widgets.hpp>
#include <quillmarch/updater.hpp>
#include <quillmarch/web_panel.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>
#include <ui_baseui/toast_state.hpp>

namespace {

using namespace std::chrono_literals;
using hl_common::Network;
namespace ab = quillmarch::address_bar;
namespace bs = quillmarch::bar_services;
namespace md = quillmarch::market_data;
namespace ml = quillmarch::market_logo;
namespace fr = quillmarch::feed_runtime;
namespace tbv = quillmarch::top_bar_view;
namespace cfg = quillmarch::config;

std::string fixture(const std::string& name) {
  return boost::json::serialize(json_io_testing::fixture_response(name).value());
}

// One venue of builder-deployed perpetuals holding a single TSLA market.
std::string tsla_venue(const std::string& venue, const std::string& mark) {
  return R"([{"universe":[{"name":")" + venue + R"(:TSLA","szDecimals":2,"maxLeverage":10}]},[{"dayNtlVlm":"5",)" +
         R"("funding":"0","markPx":")" + mark + R"(","openInterest":"1","oraclePx":"1","prevDayPx":"1"}]])";
}

// The exchange's information endpoint, answering the recorded replies by request body.
class Exchange {
 public:
  Exchange() {
    ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (http.url() + "/info").c_str(), 1);
    hl_common::set_endpoints(Network::Mainnet, {http.url() + "/info", ws.url()});
    http.set_handler([this](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
      using R = testkit::HttpReply;
      if (r.body == R"({"type":"perpDexs"})")
        return R::json(R"([null,{"name":"xyz","fullName":"XYZ","deployer":"0x0"},)"
                       R"({"name":"abc","fullName":"ABC","deployer":"0x0"}])");
      if (r.body == R"({"type":"metaAndAssetCtxs"})") return R::json(fixture("meta_and_asset_ctxs.json"));
      if (r.body == R"({"type":"metaAndAssetCtxs","dex":"xyz"})") return R::json(tsla_venue("xyz", "250.5"));
      if (r.body == R"({"type":"metaAndAssetCtxs","dex":"abc"})") return R::json(tsla_venue("abc", "251"));
      if (r.body == R"({"type":"spotMetaAndAssetCtxs"})") return R::json(fixture("spot_meta_and_asset_ctxs.json"));
      if (r.body == R"({"type":"perpConciseAnnotations"})") return R::json("[]");
      if (r.body == R"({"type":"allMids"})")
        return fail_mids ? R::text("down", 503) : R::json(fixture("get_all_mids.json"));
      if (r.body == R"({"type":"outcomeMeta"})") return R::json("{}");
      return std::nullopt;
    });
  }
  ~Exchange() { ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL"); }

  testkit::HttpServer http;
  testkit::WsServer ws;
  std::atomic<bool> fail_mids = false;
};

// Runs the UI thread's queue until `f` holds or the time is up.
bool pump_until(const std::function<bool()>& f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

QStringList texts(const QWidget* w) {
  QStringList out;
  for (auto* l : w->findChildren<QLabel*>()) out << l->text();
  return out;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The value label of a figure chip: its second label.
QLabel* chip_value(QWidget* bar, const char* name) {
  auto* chip = bar->findChild<QFrame*>(name);
  if (!chip) return nullptr;
  const auto labels = chip->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  return labels.size() >= 2 ? labels[1] : nullptr;
}

void live_bar_end_to_end() {
  qt_testing::app();
  testkit::TempDir tmp("qm-bar-services");
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  cfg::detail::reset_store_for_tests();
  quillmarch::set_locale("en");

  Exchange ex;
  fr::FeedTiming timing;
  timing.reconnect = 100ms;
  timing.registry_refresh = 1h;
  timing.registry_bootstrap_retry = 50ms;
  timing.latency_probe = 100ms;
  fr::set_feed_timing(timing);

  testkit::HttpServer icons;
  icons.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.target == "/coins/ETH.svg") {
      testkit::HttpReply svg;
      svg.headers = {{"Content-Type", "image/svg+xml"}};
      svg.body =
          R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)";
      return svg;
    }
    if (r.target == "/coins/HANG.svg") return testkit::HttpReply::dropped(3s);
    return testkit::HttpReply::text("missing", 404);
  });
  cdn_symbol_icons::source::SourceOptions o;
  o.base_url = icons.url();
  o.total_timeout = 5s;
  ml::detail::reset_for_tests(o);
  const auto icon_requests = [&](const std::string& target) {
    std::size_t n = 0;
    for (const auto& r : icons.requests()) n += r.target == target;
    return n;
  };

  auto live = std::make_shared<bs::LiveBarServices>(bs::qt_main_thread_post(), tbv::refresh_every_bar);
  tbv::BarDeps deps;
  deps.services = live;
  deps.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
  deps.rate_used = [] { return 0u; };
  deps.rate_official = []() -> std::optional<bool> { return true; };
  // No one-second timer here: whatever changes on its own was redrawn by the watch.
  tbv::AddressBar bar(deps);
  bar.resize(1800, 38);
  bar.show();
  auto* pill1 = bar.findChild<QFrame*>("top-market-1");
  auto* pill2 = bar.findChild<QFrame*>("top-market-2");
  ASSERT_TRUE(pill1 && pill2);
  auto* latency = chip_value(&bar, "latency-pill");
  ASSERT_TRUE(latency);

  // Before anything loads, every figure keeps its missing form.
  EXPECT_EQ(texts(pill1).mid(0, 2), (QStringList{"BTC", "—"}));
  EXPECT_EQ(texts(pill2).mid(0, 2), (QStringList{"ETH", "—"}));
  EXPECT_EQ(latency->text(), "—");
  {
    tbv::MarketPickerState state;
    const tbv::WidgetDeps wd{live, deps.now_ms, [] {}, nullptr};
    std::unique_ptr<QWidget> picker(tbv::market_picker(0, "BTC", state, nullptr, wd));
    EXPECT_TRUE(texts(picker.get()).contains("Loading 24h volume"));
    EXPECT_EQ(picker->findChild<QWidget*>("market-picker-top-0-0"), nullptr);
  }

  // The program's start: the probe and the registry feed.
  quillmarch::market_pulse::start_probe(Network::Mainnet);
  md::ensure_market_registry_feed(Network::Mainnet);
  ASSERT_TRUE(pump_until([] { return md::market_selection("BTC") && md::market_selection("ETH"); }, 10s));
  const auto btc = md::market_selection("BTC");
  const std::string btc_price = ab::price_text(md::market_mark_price("BTC"), btc);
  EXPECT_NE(btc_price, "—");
  // The registry's load alone redraws the pills (no refresh is called here).
  EXPECT_TRUE(pump_until(
      [&] {
        return texts(pill1).mid(0, 2) == QStringList{"BTC", qs(btc_price)};
      },
      2s))
      << texts(pill1).join("|").toStdString();
  const std::string eth_price = ab::price_text(md::market_mark_price("ETH"), md::market_selection("ETH"));
  EXPECT_TRUE(pump_until([&] { return texts(pill2).mid(0, 2) == QStringList{"ETH", qs(eth_price)}; }, 2s));

  // The latency chip shows the probe's round trip in its colour band once the bar refreshes.
  ASSERT_TRUE(pump_until([&] { return live->latency_ms().has_value(); }, 10s));
  bar.refresh();
  const auto shown = ab::latency_figure(live->latency_ms());
  EXPECT_TRUE(latency->text().endsWith("ms")) << latency->text().toStdString();
  EXPECT_EQ(latency->text(), qs(shown.value));
  // A failed probe takes the latency away again.
  ex.fail_mids = true;
  ASSERT_TRUE(pump_until([&] { return !live->latency_ms(); }, 10s));
  bar.refresh();
  EXPECT_EQ(latency->text(), "—");
  EXPECT_EQ(latency->palette().color(QPalette::WindowText), quillmarch::palette::down());

  // A new mark price from the feed redraws the pill within a second, without the bar's timer.
  ASSERT_TRUE(ex.ws.wait_for_connections(2));
  ASSERT_TRUE(ex.ws.wait_for_messages(0, 1));
  const std::size_t fast = ex.ws.texts(0)[0].find("fastAssetCtxs") != std::string::npos ? 0 : 1;
  const std::string moved = ab::price_text(31000.5, btc);
  ASSERT_NE(moved, btc_price);
  bool redrawn = false;
  for (int i = 0; i < 50 && !redrawn; ++i) {
    ex.ws.send_text(fast, R"({"channel":"fastAssetCtxs","data":{"BTC":{"markPx":"31000.5"}}})");
    redrawn = pump_until([&] { return texts(pill1).value(1) == qs(moved); }, 1s);
  }
  EXPECT_TRUE(redrawn) << texts(pill1).join("|").toStdString();

  // The picker: the registry's top ten by volume and the perpetuals of each letter group.
  {
    tbv::MarketPickerState state;
    const tbv::WidgetDeps wd{live, deps.now_ms, [] {}, nullptr};
    std::unique_ptr<QWidget> picker(tbv::market_picker(0, "BTC", state, nullptr, wd));
    EXPECT_TRUE(texts(picker.get()).contains("Top 10 by 24h volume"));
    EXPECT_NE(picker->findChild<QWidget*>("market-picker-top-0-9"), nullptr);
    EXPECT_EQ(picker->findChild<QWidget*>("market-picker-top-0-10"), nullptr);
    const auto top = ab::picker_top_markets(live->top_perp_markets_by_volume(std::numeric_limits<std::size_t>::max()));
    ASSERT_EQ(top.size(), 10u);
    EXPECT_EQ(top.front(), md::top_perp_markets_by_volume(1).front());
    const auto candidates = ab::picker_candidates(live->pulse_symbols(), live->perp_market_symbols(), "BTC");
    EXPECT_EQ(ab::picker_group_rows(candidates, 0),
              (std::vector<std::string>{"APE", "APT", "ARB", "ATOM", "AVAX", "BCH", "BNB", "BTC", "CFX", "CRV", "DOGE",
                                        "DYDX"}));
    const auto qt = ab::picker_group_rows(candidates, 4);
    EXPECT_NE(std::find(qt.begin(), qt.end(), "xyz:TSLA"), qt.end());
    EXPECT_NE(std::find(qt.begin(), qt.end(), "abc:TSLA"), qt.end());
  }

  // Aliases resolve through the registry: "tsla" names two venues' markets.
  const auto ambiguous = live->resolve_perp_market_alias("tsla");
  EXPECT_FALSE(ambiguous.coin);
  EXPECT_EQ(ambiguous.candidates, (std::vector<std::string>{"abc:TSLA", "xyz:TSLA"}));
  EXPECT_EQ(live->resolve_perp_market_alias("XYZ:tsla").coin, "xyz:TSLA");
  EXPECT_FALSE(live->resolve_perp_market_alias("nothing-like-it").coin);
  // A pinned alias of one market finds that market: its price and a draggable pill; an
  // ambiguous one finds none.
  ASSERT_TRUE(cfg::set_top_market_symbol(0, "XYZ:tsla"));
  bar.refresh();
  const auto xyz = md::market_selection("xyz:TSLA");
  ASSERT_TRUE(xyz);
  EXPECT_EQ(texts(pill1).value(1), qs(ab::price_text(250.5, xyz)));
  EXPECT_TRUE(static_cast<tbv::MarketPill*>(pill1)->draggable());
  ASSERT_TRUE(cfg::set_top_market_symbol(0, "tsla"));
  bar.refresh();
  EXPECT_EQ(texts(pill1).value(1), "—");
  EXPECT_FALSE(static_cast<tbv::MarketPill*>(pill1)->draggable());

  // Logos: a picked coin's icon is asked for once; once loaded it takes the badge's place and
  // the bar is told.
  EXPECT_FALSE(live->has_logo("ETH"));
  const auto calls = live->change_calls();
  live->start_logo_refresh({"ETH"}, 1);
  ASSERT_TRUE(pump_until([&] { return live->has_logo("ETH"); }, 10s));
  EXPECT_TRUE(pump_until([&] { return live->change_calls() > calls; }, 2s));
  live->start_logo_refresh({"ETH"}, 1);
  EXPECT_EQ(icon_requests("/coins/ETH.svg"), 1u);
  // A missing icon cools down: only a forced request asks again.
  const auto settled = [](const char* name) {
    return pump_until([name] { return !ml::detail::in_flight(name); }, 10s);
  };
  live->start_logo_refresh({"GONE"}, 0);
  ASSERT_TRUE(settled("GONE"));
  live->start_logo_refresh({"GONE"}, 0);
  ASSERT_TRUE(settled("GONE"));
  EXPECT_EQ(icon_requests("/coins/GONE.svg"), 1u);
  live->start_logo_refresh({"GONE"}, 1);
  ASSERT_TRUE(settled("GONE"));
  EXPECT_EQ(icon_requests("/coins/GONE.svg"), 2u);
  EXPECT_FALSE(live->has_logo("GONE"));

  // Bad input: a hanging icon host, marks of 0, below 0 and NaN, a coin nobody knows. Every
  // call answers from memory at once and the pill keeps its missing form.
  live->start_logo_refresh({"HANG"}, 1);
  EXPECT_FALSE(live->has_logo("HANG"));
  md::MarketRows odd(3);
  odd[0].name = "ZERO", odd[0].mark = 0;
  odd[1].name = "NEGA", odd[1].mark = -5;
  odd[2].name = "NANA", odd[2].mark = std::nan("");
  for (auto& r : odd) r.provider = "vorn";
  md::register_market_rows(odd);
  for (const char* coin : {"ZERO", "NEGA", "NANA", "NOPE"}) {
    ASSERT_TRUE(cfg::set_top_market_symbol(0, coin));
    bar.refresh();
    EXPECT_EQ(texts(pill1).mid(0, 2), (QStringList{coin, "—"})) << coin;
  }
  EXPECT_FALSE(live->market_selection("NOPE"));
}

TEST(LiveBarServices, TheBarShowsTheLoopbackExchangesMarkets) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The registry feed and the probe run for the rest of their process: a process of their own.
  EXPECT_EXIT(
      {
        live_bar_end_to_end();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The IP chip: "--" until the probe's first answer, then the address a loopback echo gave.
void bar_shows_the_probed_ip() {
  qt_testing::app();
  testkit::HttpServer echo, silent;
  echo.set_default_reply(testkit::HttpReply::text(" 203.0.113.7\n"));
  silent.set_default_reply(testkit::HttpReply::text("no", 503));
  auto live = std::make_shared<bs::LiveBarServices>(bs::qt_main_thread_post(), tbv::refresh_every_bar);
  tbv::BarDeps deps;
  deps.services = live;
  deps.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
  deps.rate_used = [] { return 0u; };
  deps.rate_official = []() -> std::optional<bool> { return true; };
  tbv::AddressBar bar(deps);
  bar.resize(1800, 38);
  bar.show();
  auto* ip = chip_value(&bar, "ip-pill");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->text(), "--");
  EXPECT_FALSE(live->public_ip());
  quillmarch::ip_data::ProbeDeps probe_deps;
  probe_deps.sources = {silent.url(), silent.url(), echo.url(), silent.url()};
  probe_deps.sleep = [](std::chrono::seconds, std::function<void()>) {};
  auto probe = quillmarch::ip_data::start_probe(quillmarch::ip_data::store(), probe_deps);
  for (int i = 0; i < 400 && !live->public_ip(); ++i) std::this_thread::sleep_for(10ms);
  bar.refresh();
  EXPECT_EQ(live->public_ip(), "203.0.113.7");
  EXPECT_EQ(ip->text(), "203.0.113.7");
}

TEST(LiveBarServices, TheIpChipShowsTheProbedAddress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process-wide address stays set once found: a process of its own.
  EXPECT_EXIT(
      {
        bar_shows_the_probed_ip();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A burst of registry and logo changes before the UI thread runs is one call of `changed`;
// a change after it makes the next.
TEST(LiveBarServices, ABurstOfChangesIsOneRedraw) {
  qt_testing::app();
  std::deque<std::function<void()>> queued;
  std::mutex m;
  int redraws = 0;
  bs::LiveBarServices live(
      [&](std::function<void()> fn) {
        std::lock_guard lk(m);
        queued.push_back(std::move(fn));
        return true;
      },
      [&] { ++redraws; });
  const auto run_queue = [&] {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lk(m);
      now.swap(queued);
    }
    for (auto& f : now) f();
    return now.size();
  };
  EXPECT_EQ(run_queue(), 0u);
  for (int i = 0; i < 5; ++i) md::notify_market_registry_changed();
  EXPECT_EQ(run_queue(), 1u);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(live.change_calls(), 1u);
  md::notify_market_registry_changed();
  md::notify_market_registry_changed();
  EXPECT_EQ(run_queue(), 1u);
  EXPECT_EQ(redraws, 2);
  EXPECT_EQ(run_queue(), 0u);
}

// Changes before the UI thread can take posts are not lost for later ones.
TEST(LiveBarServices, ChangesBeforeTheApplicationDoNotStopLaterRedraws) {
  qt_testing::app();
  bool ready = false;
  std::vector<std::function<void()>> queued;
  int redraws = 0;
  bs::LiveBarServices live(
      [&](std::function<void()> fn) {
        if (!ready) return false;
        queued.push_back(std::move(fn));
        return true;
      },
      [&] { ++redraws; });
  md::notify_market_registry_changed();
  EXPECT_TRUE(queued.empty());
  ready = true;
  md::notify_market_registry_changed();
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  EXPECT_EQ(redraws, 1);
}

TEST(LiveBarServices, AmbiguityTextsGiveTheirCandidates) {
  EXPECT_EQ(bs::alias_candidates(
                "market tsla is ambiguous; use one of these exact case-sensitive raw keys: abc:TSLA, xyz:TSLA"),
            (std::vector<std::string>{"abc:TSLA", "xyz:TSLA"}));
  EXPECT_TRUE(bs::alias_candidates("something else").empty());
}

// A tab's browser panel is its web panel; a tab showing none has none.
TEST(LiveBarServices, BrowserPanelsAreTheWebTabsPanels) {
  qt_testing::app();
  bs::LiveBarServices live([](std::function<void()>) { return false; }, [] {});
  EXPECT_EQ(live.browser_panel(1), nullptr);
  quillmarch::web_panel::WebPanel panel(nullptr, 5, "https://a.example/x");
  auto handle = live.browser_panel(5);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->url(), "https://a.example/x");
  EXPECT_EQ(live.browser_panel(1), nullptr);
}

// Fired price alerts reach the bar's notice loop with their condition, metric and value, each
// firing once.
TEST(LiveBarServices, FiredAlertsAreTakenOnceEach) {
  namespace ad = quillmarch::alerts_data;
  qt_testing::app();
  testkit::TempDir tmp;
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  auto& store = ad::alert_store();  // the program's, which the bar reads
  bs::LiveBarServices live([](std::function<void()>) { return false; }, [] {});
  EXPECT_TRUE(live.take_triggered_alerts().empty());
  ASSERT_TRUE(
      store.add_full("BTC", ad::AlertOp::Below, 100, ad::AlertMetric::Price, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(store.add_full("BTC", ad::AlertOp::AtOrAbove, 90, ad::AlertMetric::Price, std::nullopt, std::nullopt,
                             std::nullopt));
  store.handle_all_mids(hl_common::Network::Mainnet, {{"BTC", "101"}});
  store.handle_all_mids(hl_common::Network::Mainnet, {{"BTC", "95.5"}});
  const auto fired = live.take_triggered_alerts();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].condition, ab::FiredAlert::Condition::AtLeast);
  EXPECT_EQ(fired[0].value, 101.0);
  EXPECT_EQ(fired[1].coin, "BTC");
  EXPECT_EQ(fired[1].condition, ab::FiredAlert::Condition::CrossDown);
  EXPECT_EQ(fired[1].metric, ab::FiredAlert::Metric::Price);
  EXPECT_EQ(fired[1].value, 95.5);
  EXPECT_TRUE(live.take_triggered_alerts().empty());
  for (const auto& a : store.snapshot()) store.remove(a.id);
  ::unsetenv("LOCALAPPDATA");
}

// The bar shows the gateway's status with its data, and a click asks the supervisor for an
// attempt and redraws every bar.
TEST(LiveBarServices, McpStatusAndRetryReachTheGateway) {
  namespace rt = quillmarch::mcp_runtime;
  qt_testing::app();
  int redraws = 0;
  bs::LiveBarServices live([](std::function<void()>) { return false; }, [&] { ++redraws; });
  struct Case {
    rt::McpRuntimeStatus in;
    ab::McpStatus out;
  };
  const Case cases[] = {
      {rt::McpStarting{}, ab::McpStarting{}},
      {rt::McpReady{"http://127.0.0.1:38471/mcp", "0123abcd"}, ab::McpReady{"http://127.0.0.1:38471/mcp", "0123abcd"}},
      {rt::McpExisting{"http://127.0.0.1:38471/mcp"}, ab::McpExisting{"http://127.0.0.1:38471/mcp"}},
      {rt::McpDegraded{"start embedded MCP: bind"}, ab::McpDegraded{"start embedded MCP: bind"}},
      {rt::McpStopped{}, ab::McpStopped{}},
  };
  for (const auto& c : cases) {
    rt::set_status(c.in);
    const auto got = live.mcp_status();
    ASSERT_EQ(got.index(), c.out.index());
    if (auto* r = std::get_if<ab::McpReady>(&got)) {
      EXPECT_EQ(r->endpoint_url, std::get<ab::McpReady>(c.out).endpoint_url);
      EXPECT_EQ(r->detail, std::get<ab::McpReady>(c.out).detail);
    }
    if (auto* e = std::get_if<ab::McpExisting>(&got)) {
      EXPECT_EQ(e->text, std::get<ab::McpExisting>(c.out).text);
    }
    if (auto* d = std::get_if<ab::McpDegraded>(&got)) {
      EXPECT_EQ(d->message, std::get<ab::McpDegraded>(c.out).message);
    }
  }

  rt::take_retry_request();
  rt::set_status(rt::McpDegraded{"start embedded MCP: bind"});
  live.request_mcp_retry();
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(rt::take_retry_request());
  rt::set_status(rt::McpStopped{});
}

}  // namespace

namespace {

// The update check's outcomes reach the bar's notice loop through the live services, once.
TEST(LiveBarServices, UpdateOutcomesBecomeToastsOnce) {
  namespace up = quillmarch::updater;
  qt_testing::app();
  quillmarch::set_locale("en");
  bs::LiveBarServices live([](std::function<void()>) { return false; }, [] {});
  testkit::TempDir tmp;
  testkit::HttpServer host;
  hl_updater_testing::SigningKey key;
  up::Settings s;
  s.running_version = "0.2.1";
  s.public_key_hex = key.public_hex();
  s.platform = std::string(hl_updater::platform_key());
  s.staging_dir = tmp / "updates";
  s.executable = hl_updater_testing::install_bundle(tmp / "Q", "0.2.1", s.platform);

  s.url_setting = [] { return cfg::UpdateUrlSetting{cfg::UpdateUrlSetting::Kind::Disabled, ""}; };
  up::check_now(s);
  auto toasts = tbv::take_notice_toasts(live);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].title, "Updates are turned off in settings");
  EXPECT_TRUE(tbv::take_notice_toasts(live).empty());

  const auto zip = hl_updater_testing::make_zip(hl_updater_testing::bundle_entries("Q", "0.3.0", s.platform));
  host.reply_to("GET", "/a.zip", testkit::HttpReply::text(zip));
  host.reply_to(
      "GET", "/m",
      testkit::HttpReply::json(R"({"version":"0.3.0","channel":"stable","platforms":{")" + s.platform +
                               R"(":{"url":")" + host.url() + R"(/a.zip","sha256":")" + hl_updater::sha256_hex(zip) +
                               R"(","sig":")" + key.sign_artifact(zip) + R"(","size":1}}})"));
  s.url_setting = [&] { return cfg::UpdateUrlSetting{cfg::UpdateUrlSetting::Kind::Custom, host.url() + "/m"}; };
  up::check_now(s);
  toasts.clear();
  for (int i = 0; i < 500 && toasts.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    toasts = tbv::take_notice_toasts(live);
  }
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].title, "Update v0.3.0 staged — restart to upgrade");
  EXPECT_EQ(toasts[0].kind, ui_baseui::ToastKind::Success);
  EXPECT_TRUE(tbv::take_notice_toasts(live).empty());
}

}  // namespace
