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
// (smaps_rollup), the heap in use and the heap held (mallinfo2), the objects and widgets alive,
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
// Qt's pixmap cache (10 MB unless set), which the style's drawings fill as sizes change, to tell
// that cache's filling from growth.
//
// --trim hands the arenas' free memory back after every sample (malloc_trim) and reports the
// resident slope after it too: a slope that goes away with it is memory held free, not in use.
#include <malloc.h>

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
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <boost/json.hpp>
#include <hl_common/network.hpp>
#include <hl_common/runtime.hpp>
#include <quillmarch/ai_panel_view.hpp>
#include <quillmarch/alerts_data.hpp>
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
#include <quillmarch/script_panel.hpp>
#include <quillmarch/script_store_chart.hpp>
#include <quillmarch/shell_hooks.hpp>
#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/smart_money/discovery_panel_view.hpp>
#include <quillmarch/smart_money/hyperdash_panel_view.hpp>
#include <quillmarch/smart_money/local_watch_service.hpp>
#include <quillmarch/smart_money/overview_panel.hpp>
#include <quillmarch/smart_money/positions_panel.hpp>
#include <quillmarch/smart_money/routing.hpp>
#include <quillmarch/smart_money/signals_panel_view.hpp>
#include <quillmarch/smart_money/subscription_prefs.hpp>
#include <quillmarch/smart_money_workspace_hub.hpp>
#include <quillmarch/terminal_panel_view.hpp>
#include <quillmarch/top_bar_view.hpp>
#include <quillmarch/trade_panel_view.hpp>
#include <quillmarch/trade_tape.hpp>
#include <quillmarch/trades_panel_view.hpp>
#include <quillmarch/workspace.hpp>
#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>
#include <ui_tab_popout/shell.hpp>
#include <ui_tab_popout/window.hpp>

namespace {

namespace fs = std::filesystem;
namespace sm = quillmarch::smart_money;

const std::string kWalletA = "0x1111111111111111111111111111111111111111";
const std::string kWalletB = "0x2222222222222222222222222222222222222222";

// ---- the loopback exchange and news backend (the child process) -------------------------------

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The recorded reply of a fixture file.
std::string fixture_response(const std::string& file) {
  const auto doc = boost::json::parse(read_text(fs::path(QM_FIXTURE_DIR) / "exchange" / file));
  return boost::json::serialize(doc.at("response"));
}

struct Universe {
  std::vector<std::string> coins;
  std::vector<double> mids;
};

Universe load_universe() {
  Universe u;
  const auto doc = boost::json::parse(read_text(fs::path(QM_FIXTURE_DIR) / "exchange" / "meta_and_asset_ctxs.json"));
  const auto& r = doc.at("response").as_array();
  const auto& uni = r.at(0).at("universe").as_array();
  const auto& ctxs = r.at(1).as_array();
  for (std::size_t i = 0; i < uni.size(); ++i) {
    u.coins.emplace_back(uni[i].at("name").as_string());
    u.mids.push_back(std::stod(std::string(ctxs.at(i).at("markPx").as_string())));
  }
  return u;
}

std::string px_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string book_json(const std::string& coin, double mid, std::uint64_t now_ms, std::uint64_t tick) {
  std::string out = R"({"coin":")" + coin + R"(","time":)" + std::to_string(now_ms) + R"(,"levels":[[)";
  const double step = mid * 0.0001;
  for (int side = 0; side < 2; ++side) {
    if (side) out += "],[";
    for (int i = 0; i < 20; ++i) {
      if (i) out += ",";
      const double px = side == 0 ? mid - step * (i + 1) : mid + step * (i + 1);
      out += R"({"px":")" + px_text(px) + R"(","sz":")" + px_text(1.0 + static_cast<double>((tick + i) % 17)) +
             R"(","n":)" + std::to_string(1 + (tick + i) % 5) + "}";
    }
  }
  return out + "]]}";
}

// A wallet's fill: orders of four fills, a round of one buy order and one sell order.
std::string fill_json(const std::string& coin, double mid, std::uint64_t tid, std::uint64_t now_ms) {
  const std::uint64_t in_round = tid % 8;
  const bool buy = in_round < 4;
  const double start = buy ? 0.25 * static_cast<double>(in_round) : 1.0 - 0.25 * static_cast<double>(in_round - 4);
  boost::json::object f{{"coin", coin},
                        {"px", px_text(mid)},
                        {"sz", "0.25"},
                        {"side", buy ? "B" : "A"},
                        {"time", now_ms},
                        {"startPosition", px_text(start)},
                        {"dir", buy ? "Open Long" : "Close Long"},
                        {"closedPnl", buy ? "0.0" : "0.25"},
                        {"hash", "0x" + std::to_string(tid)},
                        {"oid", tid / 4},
                        {"crossed", true},
                        {"fee", "0.01"},
                        {"tid", tid},
                        {"feeToken", "USDC"}};
  return boost::json::serialize(f);
}

// Plain TCP in front of the news backend's two servers: a connection whose request asks for
// a WebSocket upgrade goes to the realtime server, any other to the pages server (the backend
// has one address for both).
class UpgradeSplitter {
 public:
  UpgradeSplitter(std::uint16_t http_port, std::uint16_t ws_port) : http_port_(http_port), ws_port_(ws_port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::thread([this] { accept_loop(); }).detach();
  }
  std::uint16_t port() const { return port_; }

 private:
  static int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static void pump(int from, int to) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
  }
  void accept_loop() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::thread([this, c] {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) {
            ::close(c);
            return;
          }
          head.append(buf, static_cast<std::size_t>(n));
        }
        std::string lower = head;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const bool upgrade = lower.find("upgrade: websocket") != std::string::npos;
        const int b = connect_to(upgrade ? ws_port_ : http_port_);
        if (b < 0) {
          ::close(c);
          return;
        }
        ::send(b, head.data(), head.size(), MSG_NOSIGNAL);
        std::thread back([c, b] { pump(b, c); });
        pump(c, b);
        back.join();
        ::close(b);
        ::close(c);
      }).detach();
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t http_port_;
  std::uint16_t ws_port_;
};

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::string news_row(std::int64_t id) {
  return R"({"id":)" + std::to_string(id) + R"(,"channel_name":"c","summary":"【headline )" + std::to_string(id) +
         R"(】body of the news item","tags":"#利好 #BTC","symbol":"BTC","created_at":"2025-01-01T00:00:00Z","ai_status":"done"})";
}

// One market's context as the asset-context feeds carry it.
std::string asset_ctx(double mid) {
  const std::string px = px_text(mid);
  return R"({"dayNtlVlm":"1000000.5","funding":"0.0000125","impactPxs":[")" + px + R"(",")" + px +
         R"("],"markPx":")" + px + R"(","midPx":")" + px + R"(","openInterest":"100.25","oraclePx":")" + px +
         R"(","premium":"0.0","prevDayPx":")" + px_text(mid * 0.98) + R"(","dayBaseVlm":"100.0"})";
}

// A wallet's account state (the recorded one, at `now_ms`).
std::string account_state(std::uint64_t now_ms) {
  static const boost::json::object base = [] {
    auto state = boost::json::parse(fixture_response("get_user_state.json")).as_object();
    state["crossMaintenanceMarginUsed"] = "0.0";
    return state;
  }();
  auto state = base;
  state["time"] = now_ms;
  return boost::json::serialize(state);
}

// The candles a candleSnapshot request asks for, up to now (at most 5000, the newest).
std::string candles_json(const boost::json::object& req, std::uint64_t now_ms) {
  static const std::map<std::string, std::uint64_t> kIntervals = {
      {"1m", 60'000},      {"3m", 180'000},      {"5m", 300'000},       {"15m", 900'000},
      {"30m", 1'800'000},  {"1h", 3'600'000},    {"2h", 7'200'000},     {"4h", 14'400'000},
      {"8h", 28'800'000},  {"12h", 43'200'000},  {"1d", 86'400'000},    {"3d", 259'200'000},
      {"1w", 604'800'000}, {"1M", 2'592'000'000}};
  auto text = [&](const char* key) -> std::string {
    const auto* v = req.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  auto number = [&](const char* key, std::uint64_t fallback) -> std::uint64_t {
    const auto* v = req.if_contains(key);
    if (!v || !v->is_number()) return fallback;
    boost::system::error_code ec;
    const auto n = v->to_number<std::uint64_t>(ec);
    return ec ? fallback : n;
  };
  const auto it = kIntervals.find(text("interval"));
  if (it == kIntervals.end()) return "[]";
  const std::uint64_t step = it->second;
  const std::uint64_t end = std::min(number("endTime", now_ms), now_ms);
  std::uint64_t start = number("startTime", 0) / step * step;
  if (end < start) return "[]";
  if ((end - start) / step > 5000) start = (end / step - 5000) * step;
  const std::string coin = text("coin");
  std::string out = "[";
  for (std::uint64_t t = start; t <= end; t += step) {
    const double o = 100 + static_cast<double>((t / step) % 11);
    const double c = 100 + static_cast<double>((t / step + 3) % 11);
    if (out.size() > 1) out += ",";
    out += R"({"t":)" + std::to_string(t) + R"(,"T":)" + std::to_string(t + step - 1) + R"(,"s":")" + coin +
           R"(","i":")" + it->first + R"(","o":")" + px_text(o) + R"(","c":")" + px_text(c) + R"(","h":")" +
           px_text(std::max(o, c) + 1) + R"(","l":")" + px_text(std::min(o, c) - 1) + R"(","v":"12.5","n":40})";
  }
  return out + "]";
}

struct Subscription {
  std::string type;
  std::string coin;
  std::string user;
  std::string text;  // the subscription object as sent
};

// Runs the servers and their feed until the parent goes away (its end of `alive` closes).
struct FeedRates {
  int trades_per_second = 200;  // over all trades streams
  int book_hz = 10;             // each l2Book stream
  int fills_per_minute = 15;    // each wallet
};

[[noreturn]] void run_feeder(int ports_fd, int alive_fd, FeedRates rates) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const Universe uni = load_universe();
  testkit::HttpServer exchange;
  testkit::WsServer exchange_ws;
  testkit::HttpServer news_pages;
  testkit::WsServer news_ws;
  UpgradeSplitter news(news_pages.port(), news_ws.port());

  std::map<std::string, std::string> fixed = {
      {"metaAndAssetCtxs", fixture_response("meta_and_asset_ctxs.json")},
      {"spotMetaAndAssetCtxs", fixture_response("spot_meta_and_asset_ctxs.json")},
      {"allMids", fixture_response("get_all_mids.json")},
      {"frontendOpenOrders", fixture_response("get_frontend_open_orders.json")},
      {"openOrders", fixture_response("get_open_orders.json")},
      {"historicalOrders", fixture_response("historical_orders.json")},
      {"userFunding", fixture_response("user_funding_history_with_end_time.json")},
      {"userNonFundingLedgerUpdates", fixture_response("user_non_funding_ledger_updates_with_end_time.json")},
      {"fundingHistory", fixture_response("get_funding_history_None-0.json")},
      {"portfolio", fixture_response("portfolio.json")},
      {"userRole", fixture_response("user_role.json")},
      {"userRateLimit", fixture_response("user_rate_limit.json")},
      {"delegatorHistory", fixture_response("delegator_history.json")},
      {"extraAgents", fixture_response("extra_agents.json")},
      {"userVaultEquities", fixture_response("user_vault_equities.json")},
      {"userFills", "[]"},
      {"orderStatus", R"({"status":"unknownOid"})"},
      {"userFillsByTime", "[]"},
      {"userTwapSliceFills", "[]"},
      {"userTwapSliceFillsByTime", "[]"},
      {"twapHistory", "[]"},
      {"spotClearinghouseState", R"({"balances":[]})"},
      {"perpDexs", "[null]"},
  };
  {
    auto meta = boost::json::parse(fixed["metaAndAssetCtxs"]).as_array().at(0);
    fixed["meta"] = boost::json::serialize(meta);
    auto spot = boost::json::parse(fixed["spotMetaAndAssetCtxs"]).as_array().at(0);
    fixed["spotMeta"] = boost::json::serialize(spot);
    auto state = boost::json::parse(fixture_response("get_user_state.json")).as_object();
    state["crossMaintenanceMarginUsed"] = "0.0";
    fixed["clearinghouseState"] = boost::json::serialize(state);
  }
  std::mutex seen_mu;
  std::map<std::string, std::uint64_t> info_seen;
  exchange.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    boost::system::error_code ec;
    auto body = boost::json::parse(r.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("type") || !body.at("type").is_string())
      return testkit::HttpReply::json("null", 400);
    const std::string type(body.at("type").as_string());
    {
      std::lock_guard lock(seen_mu);
      ++info_seen[type];
    }
    if (type == "clearinghouseState") {
      auto state = boost::json::parse(fixed["clearinghouseState"]).as_object();
      state["time"] = wall_ms();
      return testkit::HttpReply::json(boost::json::serialize(state));
    }
    if (type == "candleSnapshot") {
      const auto* req = body.as_object().if_contains("req");
      if (!req || !req->is_object()) return testkit::HttpReply::json("[]");
      return testkit::HttpReply::json(candles_json(req->as_object(), wall_ms()));
    }
    if (type == "l2Book") {
      const std::string coin = body.as_object().contains("coin") ? std::string(body.at("coin").as_string()) : "BTC";
      return testkit::HttpReply::json(book_json(coin, 100, wall_ms(), 0));
    }
    if (auto it = fixed.find(type); it != fixed.end()) return testkit::HttpReply::json(it->second);
    return testkit::HttpReply::json("null");
  });
  news_pages.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    if (r.target.find("offset=0") == std::string::npos) return testkit::HttpReply::json("[]");
    std::string rows = "[";
    for (int i = 0; i < 10; ++i) rows += (i ? "," : "") + news_row(100 - i);
    return testkit::HttpReply::json(rows + "]");
  });

  const std::string ports = std::to_string(exchange.port()) + " " + std::to_string(exchange_ws.port()) + " " +
                            std::to_string(news.port()) + "\n";
  [[maybe_unused]] auto w = ::write(ports_fd, ports.data(), ports.size());
  ::close(ports_fd);

  // Per connection: texts read so far and its subscriptions.
  struct Conn {
    std::size_t read = 0;
    std::vector<Subscription> subs;
  };
  std::vector<Conn> conns;
  std::vector<Conn> news_conns;
  std::map<std::string, std::uint64_t> wallet_tid;  // each wallet's fills count on from its own start
  std::uint64_t tick = 0, tid = 1'000'000, news_id = 1'000, skipped = 0, sent = 0;
  auto next = std::chrono::steady_clock::now();
  const auto started = next;
  std::uint64_t reported_minute = 0;
  for (;; ++tick) {
    next += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(next);
    pollfd p{alive_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) std::_Exit(0);  // the parent closed its end
    const std::uint64_t now = wall_ms();

    // New client messages: subscriptions and pings.
    const std::size_t n = exchange_ws.connection_count();
    conns.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
      if (exchange_ws.ended(c)) {
        conns[c].subs.clear();
        continue;
      }
      if (tick % 2 != 0 && !conns[c].subs.empty()) continue;
      const auto texts = exchange_ws.texts(c);
      for (; conns[c].read < texts.size(); ++conns[c].read) {
        boost::system::error_code ec;
        auto m = boost::json::parse(texts[conns[c].read], ec);
        if (ec || !m.is_object()) continue;
        const auto& o = m.as_object();
        const auto* method = o.if_contains("method");
        if (!method || !method->is_string()) continue;
        if (*method == "ping") {
          exchange_ws.send_text(c, R"({"channel":"pong"})");
          continue;
        }
        const auto* sub = o.if_contains("subscription");
        if (!sub || !sub->is_object()) continue;
        Subscription s;
        s.type = sub->as_object().contains("type") ? std::string(sub->at("type").as_string()) : "";
        if (auto* coin = sub->as_object().if_contains("coin"); coin && coin->is_string()) s.coin = coin->as_string();
        if (auto* user = sub->as_object().if_contains("user"); user && user->is_string()) s.user = user->as_string();
        s.text = boost::json::serialize(*sub);
        if (*method == "subscribe") {
          exchange_ws.send_text(c, R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":)" +
                                       s.text + "}}");
          conns[c].subs.push_back(std::move(s));
        } else if (*method == "unsubscribe") {
          auto& v = conns[c].subs;
          std::erase_if(v, [&](const Subscription& x) { return x.text == s.text; });
        }
      }
    }

    // This tick's trades, per coin: the exchange sends a coin's trades to every stream of
    // that coin, so every subscriber of one coin gets the same trades.
    // The rate counts what reaches the window: the trades of every stream summed.
    std::map<std::string, std::string> trades_of;
    std::size_t trade_streams = 0;
    for (const auto& c : conns)
      for (const auto& s : c.subs)
        if (s.type == "trades") {
          trades_of[s.coin.empty() ? "BTC" : s.coin];
          ++trade_streams;
        }
    if (trade_streams > 0 && rates.trades_per_second > 0) {
      const std::size_t per_tick = static_cast<std::size_t>(rates.trades_per_second) / 10;
      const std::size_t k = std::max<std::size_t>(1, (per_tick + trade_streams / 2) / trade_streams);
      for (auto& [coin, msg] : trades_of) {
        double mid = 100;
        for (std::size_t i = 0; i < uni.coins.size(); ++i)
          if (uni.coins[i] == coin) mid = uni.mids[i] * (1.0 + 0.001 * static_cast<double>((tick / 10) % 7));
        msg = R"({"channel":"trades","data":[)";
        for (std::size_t i = 0; i < k; ++i) {
          if (i) msg += ",";
          ++tid;
          msg += R"({"coin":")" + coin + R"(","side":")" + (tid % 2 ? "B" : "A") + R"(","px":")" + px_text(mid) +
                 R"(","sz":")" + px_text(0.01 * static_cast<double>(1 + tid % 50)) + R"(","time":)" +
                 std::to_string(now) + R"(,"hash":"0x)" + std::to_string(tid) + R"(","tid":)" + std::to_string(tid) +
                 R"(,"users":[")" + kWalletA + R"(",")" + kWalletB + R"("]})";
        }
        msg += "]}";
      }
    }
    std::map<std::string, std::string> fill_of;
    for (std::size_t c = 0; c < n; ++c) {
      if (conns[c].subs.empty()) continue;
      // A client that does not read its socket gets nothing more until it has caught up.
      if (exchange_ws.steps_left(c) > 200) {
        ++skipped;
        continue;
      }
      for (const auto& s : conns[c].subs) {
        const std::string coin = s.coin.empty() ? "BTC" : s.coin;
        double mid = 100;
        for (std::size_t i = 0; i < uni.coins.size(); ++i)
          if (uni.coins[i] == coin) mid = uni.mids[i] * (1.0 + 0.001 * static_cast<double>((tick / 10) % 7));
        std::string msg;
        if (s.type == "l2Book" && rates.book_hz > 0 && tick % static_cast<std::uint64_t>(std::max(1, 10 / rates.book_hz)) == 0) {
          msg = R"({"channel":"l2Book","data":)" + book_json(coin, mid, now, tick) + "}";
        } else if (s.type == "trades") {
          if (auto it = trades_of.find(coin); it != trades_of.end()) msg = it->second;
        } else if (s.type == "allMids" && tick % 10 == 0) {
          boost::json::object mids;
          for (std::size_t i = 0; i < uni.coins.size(); ++i)
            mids[uni.coins[i]] = px_text(uni.mids[i] * (1.0 + 0.001 * static_cast<double>((tick / 10) % 7)));
          msg = R"({"channel":"allMids","data":{"mids":)" + boost::json::serialize(mids) + "}}";
        } else if (s.type == "userFills" && rates.fills_per_minute > 0 &&
                   tick % static_cast<std::uint64_t>(std::max(1, 600 / rates.fills_per_minute)) == 0) {
          const bool snapshot = false;
          // One fill of the wallet, the same on each of its streams.
          auto& fill = fill_of[s.user];
          if (fill.empty()) fill = fill_json("BTC", mid, 8'000'000 + ++wallet_tid[s.user], now);
          msg = R"({"channel":"userFills","data":{"isSnapshot":)" + std::string(snapshot ? "true" : "false") +
                R"(,"user":")" + s.user + R"(","fills":[)" + fill + "]}}";
        } else if (s.type == "allDexsClearinghouseState" && tick % 10 == 0) {
          msg = R"({"channel":"allDexsClearinghouseState","data":{"user":")" + s.user +
                R"(","clearinghouseStates":[["",)" + account_state(now) + "]]}}";
        } else if (s.type == "allDexsAssetCtxs" && tick % 10 == 0) {
          msg = R"({"channel":"allDexsAssetCtxs","data":{"ctxs":[["",[)";
          for (std::size_t i = 0; i < uni.coins.size(); ++i)
            msg += (i ? "," : "") + asset_ctx(uni.mids[i] * (1.0 + 0.001 * static_cast<double>((tick / 10) % 7)));
          msg += "]]]}}";
        } else if (s.type == "fastAssetCtxs" && tick % 10 == 0) {
          boost::json::object ctxs;
          for (std::size_t i = 0; i < uni.coins.size(); ++i) {
            const std::string px = px_text(uni.mids[i] * (1.0 + 0.001 * static_cast<double>((tick / 10) % 7)));
            ctxs[uni.coins[i]] = boost::json::object{{"markPx", px}, {"midPx", px}};
          }
          msg = R"({"channel":"fastAssetCtxs","data":)" + boost::json::serialize(ctxs) + "}";
        } else if (s.type == "openOrders" && tick % 100 == 0) {
          msg = R"({"channel":"openOrders","data":{"dex":"","user":")" + s.user + R"(","orders":[]}})";
        } else if (s.type == "activeAssetCtx" && tick % 10 == 0) {
          msg = R"({"channel":"activeAssetCtx","data":{"coin":")" + coin +
                R"(","ctx":{"funding":"0.0000125","openInterest":"100.25","prevDayPx":")" + px_text(mid * 0.98) +
                R"(","dayNtlVlm":"1000000.5","premium":"0.0","oraclePx":")" + px_text(mid) + R"(","markPx":")" +
                px_text(mid) + R"(","midPx":")" + px_text(mid) + R"(","impactPxs":[")" + px_text(mid) + R"(",")" +
                px_text(mid) + R"("],"dayBaseVlm":"100.0"}}})";
        }
        if (!msg.empty()) {
          exchange_ws.send_text(c, std::move(msg));
          ++sent;
        }
      }
    }

    // The news channel: a join reply, then a row every 5 s.
    const std::size_t nn = news_ws.connection_count();
    news_conns.resize(nn);
    for (std::size_t c = 0; c < nn; ++c) {
      if (news_ws.ended(c)) continue;
      const auto texts = news_ws.texts(c);
      for (; news_conns[c].read < texts.size(); ++news_conns[c].read) {
        const std::string& t = texts[news_conns[c].read];
        if (t.find("phx_join") != std::string::npos) {
          news_ws.send_text(
              c, R"({"event":"phx_reply","topic":"realtime:public:telegram_messages","payload":{"status":"ok"},"ref":"1"})");
          news_conns[c].subs.push_back({});
        } else if (t.find("heartbeat") != std::string::npos) {
          news_ws.send_text(c, R"({"event":"phx_reply","topic":"phoenix","payload":{"status":"ok"},"ref":"2"})");
        }
      }
      if (!news_conns[c].subs.empty() && tick % 50 == 0)
        news_ws.send_text(c, R"({"event":"postgres_changes","payload":{"data":{"type":"INSERT","record":)" +
                                 news_row(++news_id) + "}}}");
    }

    const auto minute =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::minutes>(next - started).count());
    if (minute != reported_minute) {
      reported_minute = minute;
      std::string line = "[feed] min " + std::to_string(minute) + ": ws connections " + std::to_string(n) +
                         ", messages sent " + std::to_string(sent) + ", ticks skipped " + std::to_string(skipped) +
                         "; live subscriptions:";
      std::map<std::string, int> live;
      for (const auto& c : conns)
        for (const auto& s : c.subs) ++live[s.type];
      for (const auto& [k, v] : live) line += " " + k + "=" + std::to_string(v);
      line += "; l2Book coins:";
      for (const auto& c : conns)
        for (const auto& s : c.subs)
          if (s.type == "l2Book") line += " " + s.text;
      line += "; info requests:";
      {
        std::lock_guard lock(seen_mu);
        for (const auto& [k, v] : info_seen) line += " " + k + "=" + std::to_string(v);
      }
      line += "; news connections " + std::to_string(nn) + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
}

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

// The AlertWatchServices of the program's entry.
class AlertWatchServices final : public quillmarch::smart_money_address_hub::WatchServices {
 public:
  void revalidate_address_book(const quillmarch::smart_money_address_hub::AddressBook& book) override {
    sm::local_watch::LocalWatchService::install()->revalidate_address_book(book);
  }
  void select_from_address_book(const quillmarch::smart_money_address_hub::AddressBook& book) override {
    sm::current_wallet_activity_service::CurrentWalletActivityService::install()->select_from_address_book(book);
  }
};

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
  int pixmap_cache_kb = 0;  // 0: Qt's own limit
  FeedRates rates;
  // The sidebar items added to the market watch tab's four panels.
  std::vector<std::string> items = {"quote",    "footprint",       "heatmap",     "liquidations", "ladder", "fundrate",
                                    "renko",    "nontime",         "poswatch",    "smart_positions", "smart_money",
                                    "alerts",   "ai",              "news",        "notes",        "terminal", "script"};
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--trim") trim = true;
    else if (k == "--trades" && i + 1 < argc) rates.trades_per_second = std::atoi(argv[++i]);
    else if (k == "--book-hz" && i + 1 < argc) rates.book_hz = std::atoi(argv[++i]);
    else if (k == "--fills" && i + 1 < argc) rates.fills_per_minute = std::atoi(argv[++i]);
    else if (k == "--pixmap-cache-kb" && i + 1 < argc) pixmap_cache_kb = std::atoi(argv[++i]);
    else if (k == "--panels" && i + 1 < argc) {
      items.clear();
      std::stringstream list(argv[++i]);
      for (std::string id; std::getline(list, id, ',');)
        if (!id.empty()) items.push_back(id);
    }
    else if (k == "--minutes" && i + 1 < argc) minutes = std::atof(argv[++i]);
    else if (k == "--sample-seconds" && i + 1 < argc) sample_seconds = std::atof(argv[++i]);
  }

  // The servers' process, before any thread of this one starts.
  int ports_pipe[2], alive_pipe[2];
  if (::pipe(ports_pipe) != 0 || ::pipe(alive_pipe) != 0) return 2;
  const pid_t feeder = ::fork();
  if (feeder == 0) {
    ::close(ports_pipe[0]);
    ::close(alive_pipe[1]);
    run_feeder(ports_pipe[1], alive_pipe[0], rates);
  }
  ::close(ports_pipe[1]);
  ::close(alive_pipe[0]);
  char buf[128] = {};
  std::size_t got = 0;
  while (got < sizeof buf - 1) {
    const ssize_t n = ::read(ports_pipe[0], buf + got, sizeof buf - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (std::memchr(buf, '\n', got)) break;
  }
  unsigned http_port = 0, ws_port = 0, news_port = 0;
  if (std::sscanf(buf, "%u %u %u", &http_port, &ws_port, &news_port) != 3) return 2;

  // As the program's entry does: two malloc arenas for the process.
  mallopt(M_ARENA_MAX, 2);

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
  hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:" + std::to_string(http_port),
                                                         "ws://127.0.0.1:" + std::to_string(ws_port) + "/ws"});

  // The followed wallets, the activity alerts watching both on BTC, five armed price alerts.
  {
    auto a = sm::data::SmartAddress::make(kWalletA, "soak A");
    auto b = sm::data::SmartAddress::make(kWalletB, "soak B");
    if (!sm::address_prefs::save_to(sm::address_prefs::AddressPaths::current(), {a, b}, kWalletA)) return 2;
    sm::subscription_prefs::SubscriptionPrefs prefs;
    prefs.enabled = true;
    prefs.active_market_id = "BTC";
    prefs.markets.push_back({"BTC", {kWalletA, kWalletB}});
    if (!sm::subscription_prefs::save(prefs)) return 2;
  }

  quillmarch::logging::WriterGuard log_guard = quillmarch::logging::init(quillmarch::config::config_dir());
  quillmarch::trade_tape::init_from_config();
  quillmarch::alerts_data::alert_store().start_engine(hl_common::Network::Mainnet);
  const char* alert_coins[] = {"BTC", "ETH", "SOL", "ARB", "DOGE"};
  for (const char* coin : alert_coins)
    if (!quillmarch::alerts_data::alert_store().add_full(coin, quillmarch::alerts_data::AlertOp::Above, 1e9,
                                                          quillmarch::alerts_data::AlertMetric::Price, std::nullopt,
                                                          std::nullopt, std::nullopt))
      return 2;
  quillmarch::market_pulse::start_probe(hl_common::Network::Mainnet);
  quillmarch::market_data::ensure_market_registry_feed(hl_common::Network::Mainnet);
  quillmarch::depth_recorder::start();
  quillmarch::ip_data::start_engine();

  quillmarch::kline_widget::set_default_alerts(&quillmarch::alerts_panel::chart_alerts());
  quillmarch::alerts_panel::install();
  sm::discovery::install();
  sm::hyperdash_panel::install();
  quillmarch::terminal_panel::install();
  quillmarch::trades_panel::install();
  quillmarch::liquidations_panel::install();
  quillmarch::position_panel::install();
  quillmarch::funding_panel::install();
  quillmarch::orderbook_live::install();
  quillmarch::dom_ladder_panel::install();
  quillmarch::dom_heatmap_panel::install();
  quillmarch::footprint_panel::install();
  quillmarch::kline_widget::install(quillmarch::script_store::chart_scripts());
  quillmarch::renko_panel::install();
  quillmarch::nontime_panel::install();
  quillmarch::trade_panel::install();
  quillmarch::audit_panel::install();
  quillmarch::script_panel::install();
  quillmarch::markdown_panel::install();
  quillmarch::ai_panel_view::install();
  quillmarch::news_render::install();
  quillmarch::set_locale("zh-CN");
  quillmarch::skin::load_persisted();

  auto ctx = std::make_shared<quillmarch::shell_hooks::Context>();
  quillmarch::market_table::install_panel(ctx->drags);
  quillmarch::market_quote::install_panel();
  auto address_hub = std::make_shared<quillmarch::smart_money_address_hub::WorkspaceAddressHub>(
      quillmarch::smart_money_address_hub::SmartMoneyAddressHub(sm::address_prefs::load()),
      std::make_shared<AlertWatchServices>());
  ctx->wallet_scopes = address_hub;
  ctx->attach_workspace = sm::routing::attacher(address_hub);
  ctx->install_alert_services = [] {
    sm::local_watch::LocalWatchService::install();
    sm::current_wallet_activity_service::CurrentWalletActivityService::install();
  };
  ctx->selected_address = [] { return sm::address_prefs::load().selected; };
  sm::positions::install();
  sm::signals_panel::install();
  sm::overview::install();

  ui_tab_popout::Config config =
      quillmarch::shell_hooks::build_config(ctx, quillmarch::shell_hooks::default_tab_titles());
  auto bar_services = std::make_shared<quillmarch::bar_services::LiveBarServices>(
      quillmarch::bar_services::qt_main_thread_post(), quillmarch::top_bar_view::refresh_every_bar);
  std::weak_ptr<quillmarch::shell_hooks::Context> bar_ctx = ctx;
  config.header_view = [bar_services, bar_ctx, drags = ctx->drags](ui_tab_popout::BrowserWindow& window) -> QWidget* {
    quillmarch::top_bar_view::BarDeps deps;
    deps.services = bar_services;
    deps.shell_state = [bar_ctx]() -> ui_tab_popout::AppState* {
      auto c = bar_ctx.lock();
      return c ? c->state : nullptr;
    };
    deps.window_id = window.window_id();
    deps.drags = drags;
    return quillmarch::top_bar_view::make_address_bar(std::move(deps));
  };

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
      for (const std::string& id : items)
        if (!quillmarch::shell_hooks::sidebar_click(*c, id))
          std::fprintf(stderr, "sidebar item %s not added\n", id.c_str());
      QApplication::processEvents();
      for (QWidget* top : QApplication::topLevelWidgets()) {
        for (auto* s : find_all<quillmarch::script_panel::ScriptPanel>(top)) {
          s->sample();
          s->run();
          if (!quillmarch::script_store::S().enabled()) s->toggle();
        }
        for (auto* e : top->findChildren<QPlainTextEdit*>()) {
          if (e->objectName().contains("note", Qt::CaseInsensitive))
            e->setPlainText("# Soak note\n\nA note kept open for the whole run.\n");
        }
      }
      if (auto h = c->focus_bus.get())
        if (auto w = h->lock()) std::fprintf(stderr, "workspace panels: %zu\n", w->canvas().snapshot().size());
      clock.start();
      auto* sampler = new QTimer(qApp);
      QObject::connect(sampler, &QTimer::timeout, qApp, [=, &samples, &trimmed, &clock] {
        const double minute = static_cast<double>(clock.elapsed()) / 60'000.0;
        Sample s{minute, memory_now()};
        samples.push_back(s);
        std::fprintf(stderr, "[mem] min %5.1f rss %7.1f anon %7.1f heap_used %7.1f heap_held %7.1f", minute,
                     s.m.rss_mb, s.m.anon_mb, s.m.heap_used_mb, s.m.heap_held_mb);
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
  const int rc = ui_tab_popout::run_with_app_quit(qargc, qargv, std::move(config), [] {
    sm::local_watch::LocalWatchService::install()->shutdown();
  });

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
    std::printf("  rss at %.1f min %.1f MB, at end %.1f MB\n", from,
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
  ::close(alive_pipe[1]);
  ::waitpid(feeder, nullptr, 0);
  std::error_code ec;
  fs::remove_all(home, ec);
  std::fflush(nullptr);
  if (!stopped) std::_Exit(rc);
  return rc;
}
