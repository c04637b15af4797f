// A long run of the real application window, in this process, fed live from loopback servers:
// the program's start-up steps (as the program's entry runs them, without the self-update, the
// embedded browser and the MCP gateway, which listens on a fixed port), one workspace holding
// the thirteen market panels (market table, depth, chart, trades, quote, footprint, heatmap,
// liquidations, ladder, funding radar, Renko, tick bars, position watch), the Smart Money
// positions and overview panels following two wallets, the activity alerts watching both, the
// copilot idle, five armed price alerts, the news feed, a note, the terminal and the sample
// indicator script switched on.
//
// The exchange, the news backend and its realtime channel run in a child process made before
// anything else, so that what they queue and record is not counted here. The exchange answers
// every subscription the window makes: each l2Book stream 10 times a second, 200 trades a
// second over all trades streams (every stream of a coin gets the same trades, as from the
// exchange), allMids and the asset contexts every second, and for each wallet a fill every 4 s
// (orders of four fills, rounds of two orders; the same fill on each of its streams), its
// account every second and its open orders every 10 s. The news channel pushes a row every 5 s.
//
// Every sample (a minute by default) prints the resident size (statm), the anonymous memory
// (smaps_rollup), the heap in use and the heap held (mallinfo2), what of the heap SQLite holds
// (its caches and statements, sqlite3_memory_used), the objects and widgets alive,
// and at 5 and 15 minutes what the stores hold. At the end: the slopes in MB/h from minute 5 to
// the end (the target: the resident size within 10 MB/h over 30 minutes). The resident size
// counts file pages (libraries, fonts) the system drops when memory is short, which hides
// growth; the anonymous memory does not. A heap in use that stays flat under a growing resident
// size is memory the arenas hold free, not growth.
//
//   window_soak_bench [--minutes N] [--sample-seconds S] [--trim] [--trades N] [--book-hz N] [--fills N]
//                     [--panels ID,ID,...] [--pixmap-cache-kb N]
//
// --trades, --book-hz and --fills change the feed's rates (trades a second over all streams,
// books a second per stream, fills a minute per wallet; 0 turns one off), to tell which feed a
// slope follows. --panels names the sidebar items added (comma-separated; the default is the
// workspace above), to tell which panel a slope follows. --pixmap-cache-kb sets the limit of
// Qt's pixmap cache (the window's own 2 MB unless set; Qt's default is 10 MB), which buttons
// under a style sheet fill with a new drawing on each repaint, to tell that cache's filling
// from growth.
//
// --trim hands the arenas' free memory back after every sample (malloc_trim) and reports the
// resident slope after it too: a slope that goes away with it is memory held free, not in use.
#include <malloc.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmapCache>
#include <QTimer>
#include <QWidget>

#include <boost/json.hpp>
#include <heap_settings/heap_settings.hpp>
#include <hl_common/network.hpp>
#include <hl_common/runtime.hpp>
#include <quillmarch/ai_panel_view.hpp>
#include <quillmarch/alerts_panel_view.hpp>
#include <quillmarch/audit_panel_view.hpp>
#include <quillmarch/bar_services.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/depth_recorder.hpp>
#include <quillmarch/dom_heatmap_view.hpp>
#include <quillmarch/dom_ladder_panel.hpp>
#include <quillmarch/dom_ladder_view.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/footprint_view.hpp>
#include <quillmarch/funding_panel_view.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/ip_data.hpp>
#include <quillmarch/kline_input.hpp>
#include <quillmarch/kline_widget.hpp>
#include <quillmarch/liquidations_panel_view.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/markdown_panel.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/market_pulse.hpp>
#include <quillmarch/market_quote_view.hpp>
#include <quillmarch/market_table_view.hpp>
#include <quillmarch/news_panel_view.hpp>
#include <quillmarch/nontime_panel.hpp>
#include <quillmarch/nontime_panel_view.hpp>
#include <quillmarch/orderbook_live_view.hpp>
#include <quillmarch/palette.hpp>
#include <quillmarch/position_panel_view.hpp>
#include <quillmarch/renko_panel_view.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/smart_money/discovery_panel_view.hpp>
#include <quillmarch/smart_money/hyperdash_panel_view.hpp>
#include <quillmarch/smart_money/local_watch_service.hpp>
#include <quillmarch/smart_money/overview_panel.hpp>
#include <quillmarch/smart_money/positions_panel.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/smart_money/signals_panel_view.hpp>
#include <quillmarch/smart_money_workspace_hub.hpp>
#include <quillmarch/terminal_panel_view.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/trade_panel_view.hpp>
#include <quillmarch/trade_tape.hpp>
#include <quillmarch/trades_panel_view.hpp>
#include <quillmarch/workspace.hpp>
#include <ui_tab_popout/shell.hpp>
#include <ui_tab_popout/window.hpp>

#include "window_soak_feed.hpp"
#include "window_soak_setup.hpp"

namespace {

namespace sm = quillmarch::smart_money;

// ---- the measured process --------------------------------------------------------------------

struct Memory {
  double rss_mb = 0;
  double anon_mb = 0;
  double heap_used_mb = 0;  // mallinfo2: in use (arena blocks + mmapped)
  double heap_held_mb = 0;  // mallinfo2: what the arenas took from the system, with mmapped
};

double kb_field(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return 0;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

Memory memory_now() {
  Memory m;
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  m.rss_mb = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  const std::string rollup = read_text("/proc/self/smaps_rollup");
  m.anon_mb = kb_field(rollup, "\nAnonymous:") / 1024.0;
  const auto mi = ::mallinfo2();
  m.heap_used_mb = static_cast<double>(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
  m.heap_held_mb = static_cast<double>(mi.arena + mi.hblkhd) / (1024.0 * 1024.0);
  return m;
}

int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The widgets of one class under `top` (by the C++ type: not every panel class has a meta
// object of its own, so findChildren<T> would match its base).
template <class T>
std::vector<T*> find_all(QWidget* top) {
  std::vector<T*> out;
  for (QWidget* w : top->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
  return out;
}

// What the stores behind the open panels hold.
std::string store_counts() {
  std::string out;
  auto add = [&](const std::string& k, std::size_t v) { out += " " + k + "=" + std::to_string(v); };
  std::size_t objects = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) objects += 1 + top->findChildren<QObject*>().size();
  add("widgets", static_cast<std::size_t>(QApplication::allWidgets().size()));
  add("objects", objects);
  add("app_children", static_cast<std::size_t>(qApp->findChildren<QObject*>().size()));
  add("event_log", quillmarch::event_log::len());
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (auto* p : find_all<sm::positions::SmartMoneyPositionsPanel>(top)) {
      if (auto s = p->model().snapshot()) {
        add("positions_fills", s->fills.size());
        add("positions_rounds", s->rounds.size());
        add("positions_hist_orders", s->historical_orders.size());
      }
    }
    for (auto* p : find_all<quillmarch::nontime_panel::NonTimePanelView>(top))
      add("nontime_trades", p->model().held().size());
    for (auto* p : find_all<quillmarch::dom_ladder_panel::DomLadderView>(top))
      add("ladder_trades", p->model().ladder().trades.size());
    for (auto* p : find_all<sm::overview::SmartMoneyOverviewView>(top)) {
      if (auto s = p->model().snapshot()) {
        add("overview_fills", s->fills.size());
        add("overview_rounds", s->rounds.size());
      }
    }
  }
  auto cwa = sm::current_wallet_activity_service::CurrentWalletActivityService::install();
  add("wallet_recent", cwa->recent.size());
  add("wallet_delivered", cwa->delivered.size());
  auto lw = sm::local_watch::LocalWatchService::install();
  add("watch_recent", lw->recent.size());
  add("threads", static_cast<std::size_t>(thread_count()));
  return out;
}

struct Sample {
  double minute = 0;
  Memory m;
};

double slope_per_hour(const std::vector<Sample>& s, double from_minute, double Memory::*field) {
  // Least squares over the samples from `from_minute` on.
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& x : s) {
    if (x.minute + 1e-9 < from_minute) continue;
    const double h = x.minute / 60.0;
    const double y = x.m.*field;
    n += 1;
    sx += h;
    sy += y;
    sxx += h * h;
    sxy += h * y;
  }
  if (n < 2 || sxx * n - sx * sx == 0) return 0;
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 30, sample_seconds = 60;
  bool trim = false;
  int pixmap_cache_kb = 0;  // 0: the limit the window sets
  FeedRates rates;
  // The sidebar items added to the market watch tab's four panels.
  std::vector<std::string> items = {"quote", "footprint", "heatmap",  "liquidations",    "ladder",      "fundrate",
                                    "renko", "nontime",   "poswatch", "smart_positions", "smart_money", "alerts",
                                    "ai",    "news",      "notes",    "terminal",        "script"};
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--trim")
      trim = true;
    else if (k == "--trades" && i + 1 < argc)
      rates.trades_per_second = std::atoi(argv[++i]);
    else if (k == "--book-hz" && i + 1 < argc)
      rates.book_hz = std::atoi(argv[++i]);
    else if (k == "--fills" && i + 1 < argc)
      rates.fills_per_minute = std::atoi(argv[++i]);
    else if (k == "--pixmap-cache-kb" && i + 1 < argc)
      pixmap_cache_kb = std::atoi(argv[++i]);
    else if (k == "--panels" && i + 1 < argc) {
      items.clear();
      std::stringstream list(argv[++i]);
      for (std::string id; std::getline(list, id, ',');)
        if (!id.empty()) items.push_back(id);
    } else if (k == "--minutes" && i + 1 < argc)
      minutes = std::atof(argv[++i]);
    else if (k == "--sample-seconds" && i + 1 < argc)
      sample_seconds = std::atof(argv[++i]);
  }

  // The servers' process, before any thread of this one starts.
  const std::optional<Feeder> feed = start_feeder(rates);
  if (!feed) return 2;
  const unsigned http_port = feed->http_port, ws_port = feed->ws_port, news_port = feed->news_port;

  // The allocator's settings, as the program's entry makes them.
  heap_settings::configure_process();

  char home_template[] = "/tmp/qm-window-soak-XXXXXX";
  const char* home = ::mkdtemp(home_template);
  if (!home) return 2;
  ::setenv("HOME", home, 1);
  ::unsetenv("LOCALAPPDATA");
  ::setenv("TMPDIR", home, 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string news_url = "http://127.0.0.1:" + std::to_string(news_port);
  ::setenv("QUILLMARCH_NEWS_URL", news_url.c_str(), 1);
  ::setenv("QUILLMARCH_NEWS_ANON_KEY", "soak", 1);
  const std::string exchange_url = "http://127.0.0.1:" + std::to_string(http_port);
  hl_common::set_endpoints(hl_common::Network::Mainnet,
                           {exchange_url, "ws://127.0.0.1:" + std::to_string(ws_port) + "/ws"});
  // The coin icons and the public-address echo services from the loopback exchange too, so
  // nothing of the run leaves the machine.
  {
    cdn_symbol_icons::source::SourceOptions icons;
    icons.base_url = exchange_url;
    quillmarch::market_logo::detail::reset_for_tests(std::move(icons));
    quillmarch::ip_data::detail::set_engine_sources_for_tests({exchange_url, exchange_url, exchange_url, exchange_url});
  }

  // The followed wallets, the activity alerts watching both on BTC, five armed price alerts.
  if (!store_followed_wallets()) return 2;

  quillmarch::logging::WriterGuard log_guard = quillmarch::logging::init(quillmarch::config::config_dir());
  std::optional<SoakWindow> window = start_soak_window();
  if (!window) return 2;
  auto& ctx = window->ctx;
  ui_tab_popout::Config& config = window->config;

  std::vector<Sample> samples;
  std::vector<Sample> trimmed;
  QElapsedTimer clock;
  config.state_ready = [ready = std::move(config.state_ready), ctx_weak = std::weak_ptr(ctx), minutes, sample_seconds,
                        trim, items, pixmap_cache_kb, &samples, &trimmed, &clock](ui_tab_popout::AppState& state) {
    if (ready) ready(state);
    if (pixmap_cache_kb > 0) QPixmapCache::setCacheLimit(pixmap_cache_kb);
    QTimer::singleShot(500, qApp, [=, &samples, &trimmed, &clock] {
      auto c = ctx_weak.lock();
      if (!c) return;
      // The workspace: the market watch tab's four panels and the rest from the sidebar.
      open_soak_items(*c, items);
      if (auto h = c->focus_bus.get())
        if (auto w = h->lock()) std::fprintf(stderr, "workspace panels: %zu\n", w->canvas().snapshot().size());
      clock.start();
      auto* sampler = new QTimer(qApp);
      QObject::connect(sampler, &QTimer::timeout, qApp, [=, &samples, &trimmed, &clock] {
        const double minute = static_cast<double>(clock.elapsed()) / 60'000.0;
        Sample s{minute, memory_now()};
        samples.push_back(s);
        std::fprintf(stderr, "[mem] min %5.1f rss %7.1f anon %7.1f heap_used %7.1f heap_held %7.1f sqlite %7.1f",
                     minute, s.m.rss_mb, s.m.anon_mb, s.m.heap_used_mb, s.m.heap_held_mb,
                     static_cast<double>(sqlite3_memory_used()) / (1024.0 * 1024.0));
        if (trim) {
          ::malloc_trim(0);
          trimmed.push_back({minute, memory_now()});
          std::fprintf(stderr, " | after trim: rss %7.1f heap_held %7.1f", trimmed.back().m.rss_mb,
                       trimmed.back().m.heap_held_mb);
        }
        std::fprintf(stderr, "\n");
        const int whole = static_cast<int>(minute + 0.5);
        if ((whole == 5 || whole == 15 || whole == 30 || minute + 1e-6 >= minutes) &&
            std::abs(minute - whole) * 60 < sample_seconds / 2)
          std::fprintf(stderr, "[stores] min %d:%s\n", whole, store_counts().c_str());
        if (minute + 1e-6 >= minutes) QCoreApplication::quit();
      });
      sampler->start(static_cast<int>(sample_seconds * 1000));
    });
  };

  int qargc = 1;
  char name[] = "quillmarch";
  char* qargv[] = {name, nullptr};
  const int rc = ui_tab_popout::run_with_app_quit(qargc, qargv, std::move(config),
                                                  [] { sm::local_watch::LocalWatchService::install()->shutdown(); });

  const double from = std::min(5.0, minutes / 6.0);
  std::printf("window soak: %.1f minutes, samples every %.0f s, slopes from minute %.1f (least squares)\n", minutes,
              sample_seconds, from);
  std::printf("  rss_slope_mb_per_h        %8.2f   (target: within 10; lowered when the system drops file pages)\n",
              slope_per_hour(samples, from, &Memory::rss_mb));
  std::printf("  anon_slope_mb_per_h       %8.2f   (target: within 10; the resident growth without file pages)\n",
              slope_per_hour(samples, from, &Memory::anon_mb));
  std::printf("  heap_used_slope_mb_per_h  %8.2f\n", slope_per_hour(samples, from, &Memory::heap_used_mb));
  std::printf("  heap_held_slope_mb_per_h  %8.2f\n", slope_per_hour(samples, from, &Memory::heap_held_mb));
  if (trim)
    std::printf("  after malloc_trim: rss_slope_mb_per_h %8.2f\n", slope_per_hour(trimmed, from, &Memory::rss_mb));
  if (!samples.empty())
    std::printf(
        "  rss at %.1f min %.1f MB, at end %.1f MB\n", from,
        [&] {
          for (const auto& s : samples)
            if (s.minute + 1e-9 >= from) return s.m.rss_mb;
          return samples.back().m.rss_mb;
        }(),
        samples.back().m.rss_mb);
  std::fflush(stdout);

  ctx.reset();
  quillmarch::depth_recorder::stop(std::chrono::seconds(10));
  const bool stopped = hl_common::runtime::shutdown(std::chrono::seconds(5));
  ::close(feed->alive_fd);
  ::waitpid(feed->pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(home, ec);
  std::fflush(nullptr);
  if (!stopped) std::_Exit(rc);
  return rc;
}
