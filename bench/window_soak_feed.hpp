/*
 * Forks a child that plays an exchange and a news backend on loopback ports and passes the port
 * numbers back to the parent over a pipe. HTTP requests are answered by handlers, from recorded
 * replies and small generators. One loop at ten ticks a second reads what WebSocket clients sent,
 * keeps each connection's subscriptions and pushes whatever is due on that tick. Prices come from
 * one formula over the tick count, so the pushed channels agree with each other. The handler and
 * the loop share the request counts under a mutex, and the feed lasts as long as the parent holds
 * its end of a second pipe.
 */
#pragma once
// The loopback exchange and news backend of window_soak_bench and window_cpu_bench, run in a
// child process made before the measured window starts: the fixtures and the live feed it
// answers with, and the splitter that gives the news pages and the news realtime socket one
// address. Included by those two benchmarks alone.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include <testkit/http_server.hpp>
#include <testkit/ws_server.hpp>

#include "loopback_connect.hpp"

namespace {

namespace fs = std::filesystem;

// The two wallets named as the parties of every generated trade.
const std::string kWalletA = "0x1111111111111111111111111111111111111111";
const std::string kWalletB = "0x2222222222222222222222222222222222222222";

// A file that cannot be opened reads as empty text; the callers' JSON parse then throws on it.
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

// The two vectors run in parallel: mids[i] is the starting price of coins[i].
struct Universe {
  std::vector<std::string> coins;
  std::vector<double> mids;
};

// The recorded reply is a pair: the coin list first, then one context per coin in the same order,
// which is why one index serves both. The price is text in the JSON, hence the stod. A context
// list shorter than the coin list throws at `at(i)`.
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

// Prices and sizes travel as JSON strings. Six significant digits are kept and trailing zeros
// dropped, so 97123.46 becomes "97123.5" and 0.25 stays "0.25".
std::string px_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Twenty levels a side, one hundredth of a percent of the mid apart, bids first and both sides
// ordered away from the mid. With mid 100 the bids run from 99.99 down to 99.8 and the asks from
// 100.01 up to 100.2.
std::string book_json(const std::string& coin, double mid, std::uint64_t now_ms, std::uint64_t tick) {
  std::string out = R"({"coin":")" + coin + R"(","time":)" + std::to_string(now_ms) + R"(,"levels":[[)";
  const double step = mid * 0.0001;
  for (int side = 0; side < 2; ++side) {
    if (side) out += "],[";
    for (int i = 0; i < 20; ++i) {
      if (i) out += ",";
      const double px = side == 0 ? mid - step * (i + 1) : mid + step * (i + 1);
      // The tick shifts the sizes (1 to 17) and order counts (1 to 5) along the levels, so
      // successive books differ even while the mid stands still.
      out += R"({"px":")" + px_text(px) + R"(","sz":")" + px_text(1.0 + static_cast<double>((tick + i) % 17)) +
             R"(","n":)" + std::to_string(1 + (tick + i) % 5) + "}";
    }
  }
  return out + "]]}";
}

// A wallet's fill: orders of four fills, a round of one buy order and one sell order.
std::string fill_json(const std::string& coin, double mid, std::uint64_t tid, std::uint64_t now_ms) {
  // The id alone fixes the fill's place in a round of eight, so consecutive ids give a consistent
  // position history. For example, tid 8'000'005 is number 5 of its round: a sell, starting from
  // 1.0 - 0.25 = 0.75, in order 8'000'005 / 4 = 2'000'001, which the ids up to 8'000'007 share.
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
  // Port 0 lets the kernel choose, and the chosen port comes back in port_. The accept thread is
  // detached and keeps using this object, so the splitter has to live until the process ends;
  // run_feeder ensures that by never returning.
  UpgradeSplitter(std::uint16_t http_port, std::uint16_t ws_port) : http_port_(http_port), ws_port_(ws_port) {
    fd_ = bench_net::listen_loopback(0, 16, port_);
    std::thread([this] { accept_loop(); }).detach();
  }
  std::uint16_t port() const { return port_; }

 private:
  // Copies one direction until end of stream, an error or a short send. The shutdown then passes
  // the end on to the receiving side while the opposite direction may still be carrying data.
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would kill
  // the whole feeder.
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
      // Each connection gets its own thread, so a client slow to send its request does not hold up
      // the others.
      std::thread([this, c] {
        std::string head;
        char buf[4096];
        // The choice of server needs the complete request head, which may arrive in several reads.
        // Everything read is kept, since it has to be replayed to the chosen server, including
        // body bytes that came along with the head.
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) {
            ::close(c);
            return;
          }
          head.append(buf, static_cast<std::size_t>(n));
        }
        // Header names are case-insensitive, so the search runs on a lowered copy while the
        // original bytes are what is forwarded.
        std::string lower = head;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const bool upgrade = lower.find("upgrade: websocket") != std::string::npos;
        // The choice is made once per connection: later requests on a kept-alive connection go to
        // the same server as the first.
        const int b = bench_net::connect_loopback(upgrade ? ws_port_ : http_port_);
        if (b < 0) {
          ::close(c);
          return;
        }
        ::send(b, head.data(), head.size(), MSG_NOSIGNAL);
        // The reply direction runs on a second thread because both ends may send at any time. It
        // is joined before the descriptors are closed, so neither pump can be left using a number
        // the kernel has already given to a new connection.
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

// Wall-clock time for the timestamps inside messages; the pace of the feed is kept on the steady
// clock instead.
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
  return R"({"dayNtlVlm":"1000000.5","funding":"0.0000125","impactPxs":[")" + px + R"(",")" + px + R"("],"markPx":")" +
         px + R"(","midPx":")" + px + R"(","openInterest":"100.25","oraclePx":")" + px +
         R"(","premium":"0.0","prevDayPx":")" + px_text(mid * 0.98) + R"(","dayBaseVlm":"100.0"})";
}

// A wallet's account state (the recorded one, at `now_ms`).
std::string account_state(std::uint64_t now_ms) {
  // The fixture is read and parsed on the first call alone; later calls copy the parsed object and
  // change its time.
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
  // Interval lengths in milliseconds. A month counts as a fixed 30 days, which keeps the division
  // arithmetic below valid for every entry.
  static const std::map<std::string, std::uint64_t> kIntervals = {
      {"1m", 60'000},     {"3m", 180'000},     {"5m", 300'000},     {"15m", 900'000},     {"30m", 1'800'000},
      {"1h", 3'600'000},  {"2h", 7'200'000},   {"4h", 14'400'000},  {"8h", 28'800'000},   {"12h", 43'200'000},
      {"1d", 86'400'000}, {"3d", 259'200'000}, {"1w", 604'800'000}, {"1M", 2'592'000'000}};
  auto text = [&](const char* key) -> std::string {
    const auto* v = req.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  // A missing value, a non-number, or a number that does not fit an unsigned 64-bit integer
  // exactly, such as a negative one, gives the fallback.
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
  // No candle opens later than now, whatever end the request names.
  const std::uint64_t end = std::min(number("endTime", now_ms), now_ms);
  // Rounded down to a whole interval: for "1m", a startTime of 90'000 becomes 60'000.
  std::uint64_t start = number("startTime", 0) / step * step;
  // This test has to come before the subtraction below, which is unsigned and would wrap to a huge
  // count.
  if (end < start) return "[]";
  // Reached when more than 5000 intervals lie between the two, so end / step is above 5000 and the
  // subtraction cannot wrap. A missing startTime counts as 0 and ends up here too.
  if ((end - start) / step > 5000) start = (end / step - 5000) * step;
  const std::string coin = text("coin");
  std::string out = "[";
  for (std::uint64_t t = start; t <= end; t += step) {
    // Prices depend on nothing but the candle's index since the epoch, so repeated or overlapping
    // requests return the same candle for the same time. The high and low are set one beyond the
    // open and close, which keeps them the extremes.
    const double o = 100 + static_cast<double>((t / step) % 11);
    const double c = 100 + static_cast<double>((t / step + 3) % 11);
    if (out.size() > 1) out += ",";
    out += R"({"t":)" + std::to_string(t) + R"(,"T":)" + std::to_string(t + step - 1) + R"(,"s":")" + coin +
           R"(","i":")" + it->first + R"(","o":")" + px_text(o) + R"(","c":")" + px_text(c) + R"(","h":")" +
           px_text(std::max(o, c) + 1) + R"(","l":")" + px_text(std::min(o, c) - 1) + R"(","v":"12.5","n":40})";
  }
  return out + "]";
}

// A field the client left out stays empty. The text doubles as the identity of the subscription
// when it is cancelled.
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

// The death signal covers a parent that dies abruptly; on Linux it fires when the thread that
// forked exits, so that thread should last as long as the run. The handlers set here hold
// references to this function's locals, which stay valid because it never returns and leaves
// through _Exit.
[[noreturn]] void run_feeder(int ports_fd, int alive_fd, FeedRates rates) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const Universe uni = load_universe();
  testkit::HttpServer exchange;
  testkit::WsServer exchange_ws;
  testkit::HttpServer news_pages;
  testkit::WsServer news_ws;
  UpgradeSplitter news(news_pages.port(), news_ws.port());

  // Reply bodies by request type. The map is completed before the exchange handler is installed
  // and afterwards is just read, which is why lookups take no lock.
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
    // The plain metadata replies are cut from the first half of the combined ones, so both kinds
    // of request describe the same coins.
    auto meta = boost::json::parse(fixed["metaAndAssetCtxs"]).as_array().at(0);
    fixed["meta"] = boost::json::serialize(meta);
    auto spot = boost::json::parse(fixed["spotMetaAndAssetCtxs"]).as_array().at(0);
    fixed["spotMeta"] = boost::json::serialize(spot);
    auto state = boost::json::parse(fixture_response("get_user_state.json")).as_object();
    state["crossMaintenanceMarginUsed"] = "0.0";
    fixed["clearinghouseState"] = boost::json::serialize(state);
  }
  // Guards info_seen, which the request handler writes and the minute report in the loop below
  // reads.
  std::mutex seen_mu;
  std::map<std::string, std::uint64_t> info_seen;
  exchange.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    // The window's other outside asks, answered here: no coin has an icon beyond the
    // program's own, and the public-address echo says loopback.
    if (r.method == "GET")
      return r.target.starts_with("/coins/") ? testkit::HttpReply::text("", 404)
                                             : testkit::HttpReply::text("127.0.0.1");
    // The error-code form keeps a malformed body from throwing; it gets a 400 instead. A
    // well-formed request of an unknown type gets a plain null at the end and is still counted.
    boost::system::error_code ec;
    auto body = boost::json::parse(r.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("type") || !body.at("type").is_string())
      return testkit::HttpReply::json("null", 400);
    const std::string type(body.at("type").as_string());
    {
      std::lock_guard lock(seen_mu);
      ++info_seen[type];
    }
    // This type is also in the fixed map, so it must be handled before the general lookup, or the
    // reply would carry the recorded time.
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
      // Always built around 100 at tick 0, so between two requests for the same coin just the time
      // changes.
      return testkit::HttpReply::json(book_json(coin, 100, wall_ms(), 0));
    }
    if (auto it = fixed.find(type); it != fixed.end()) return testkit::HttpReply::json(it->second);
    return testkit::HttpReply::json("null");
  });
  news_pages.set_handler([](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    // The first page holds ids 100 down to 91 and every other page is empty, so a client that
    // keeps asking for older items reaches an end.
    if (r.target.find("offset=0") == std::string::npos) return testkit::HttpReply::json("[]");
    std::string rows = "[";
    for (int i = 0; i < 10; ++i) rows += (i ? "," : "") + news_row(100 - i);
    return testkit::HttpReply::json(rows + "]");
  });

  // Written after both handlers are set, so the parent cannot learn a port before its server can
  // answer. The order matches the sscanf in start_feeder, and the newline tells it the line is
  // complete.
  const std::string ports = std::to_string(exchange.port()) + " " + std::to_string(exchange_ws.port()) + " " +
                            std::to_string(news.port()) + "\n";
  [[maybe_unused]] auto w = ::write(ports_fd, ports.data(), ports.size());
  ::close(ports_fd);

  // Per connection: texts read so far and its subscriptions.
  struct Conn {
    std::size_t read = 0;
    std::vector<Subscription> subs;
  };
  // Indexed by connection number, the same number the servers' calls take. Entries of ended
  // connections therefore stay in place and are emptied, not removed.
  std::vector<Conn> conns;
  std::vector<Conn> news_conns;
  std::map<std::string, std::uint64_t> wallet_tid;  // each wallet's fills count on from its own start
  // Live news ids start at 1'001, above the 91 to 100 of the pages, so a pushed row never repeats
  // one already fetched.
  std::uint64_t tick = 0, tid = 1'000'000, news_id = 1'000, skipped = 0, sent = 0;
  auto next = std::chrono::steady_clock::now();
  const auto started = next;
  std::uint64_t reported_minute = 0;
  for (;; ++tick) {
    // The deadline advances by a fixed amount, not from the current time, so the work done in a
    // tick does not slow the rate. After an overrun the following ticks run without sleeping until
    // the schedule is caught up.
    next += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(next);
    pollfd p{alive_fd, POLLIN, 0};
    // Nothing is ever written to this pipe, so any event on it is the hang-up. _Exit skips
    // destructors, which matters because detached threads are still using the splitter.
    if (::poll(&p, 1, 0) > 0) std::_Exit(0);  // the parent closed its end
    const std::uint64_t now = wall_ms();

    // New client messages: subscriptions and pings.
    const std::size_t n = exchange_ws.connection_count();
    conns.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
      if (exchange_ws.ended(c)) {
        // Dropping the subscriptions takes the connection out of the trade stream count, the sends
        // and the live totals of the report.
        conns[c].subs.clear();
        continue;
      }
      // A connection that already has subscriptions is read every second tick. One without any is
      // read on every tick, so its first subscription is noticed within about 100 ms.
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
        // Compared as text on unsubscribe, so the client has to send the same fields in the same
        // order as when it subscribed.
        s.text = boost::json::serialize(*sub);
        if (*method == "subscribe") {
          // The confirmation goes out before the subscription is recorded, so it always precedes
          // the first data of that stream, which may follow in this same tick.
          exchange_ws.send_text(
              c, R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":)" + s.text + "}}");
          conns[c].subs.push_back(std::move(s));
        } else if (*method == "unsubscribe") {
          auto& v = conns[c].subs;
          // Removes every equal entry, so a subscription made twice is ended by one unsubscribe.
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
          // The bare lookup creates an empty entry, which collects the distinct coins; the
          // messages are filled in below.
          trades_of[s.coin.empty() ? "BTC" : s.coin];
          ++trade_streams;
        }
    if (trade_streams > 0 && rates.trades_per_second > 0) {
      const std::size_t per_tick = static_cast<std::size_t>(rates.trades_per_second) / 10;
      // Splits the tick's trades over the streams, rounded to nearest. At 200 a second a tick has
      // 20: three streams get (20 + 1) / 3 = 7 each, 21 in all. The minimum of one lets many
      // streams exceed the rate: with 50 streams each still gets 1, which makes 500 a second.
      const std::size_t k = std::max<std::size_t>(1, (per_tick + trade_streams / 2) / trade_streams);
      for (auto& [coin, msg] : trades_of) {
        double mid = 100;
        // The price climbs 0.1% each second from its recorded value to 0.6% above it, then drops
        // back. The same expression is used for every channel below, and a coin missing from the
        // universe stays at 100.
        for (std::size_t i = 0; i < uni.coins.size(); ++i)
          if (uni.coins[i] == coin) mid = uni.mids[i] * (1.0 + 0.001 * static_cast<double>((tick / 10) % 7));
        msg = R"({"channel":"trades","data":[)";
        for (std::size_t i = 0; i < k; ++i) {
          if (i) msg += ",";
          // One counter runs across all coins, so no two trades share an id. Its parity alternates
          // buys and sells, and the size cycles between 0.01 and 0.5.
          ++tid;
          msg += R"({"coin":")" + coin + R"(","side":")" + (tid % 2 ? "B" : "A") + R"(","px":")" + px_text(mid) +
                 R"(","sz":")" + px_text(0.01 * static_cast<double>(1 + tid % 50)) + R"(","time":)" +
                 std::to_string(now) + R"(,"hash":"0x)" + std::to_string(tid) + R"(","tid":)" + std::to_string(tid) +
                 R"(,"users":[")" + kWalletA + R"(",")" + kWalletB + R"("]})";
        }
        msg += "]}";
      }
    }
    // Fills made in this tick, by wallet; the map starts empty each tick.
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
        // The default 10 Hz gives a divisor of 1, a book on every tick; 5 Hz gives 2, and anything
        // above 10 is held at 1.
        if (s.type == "l2Book" && rates.book_hz > 0 &&
            tick % static_cast<std::uint64_t>(std::max(1, 10 / rates.book_hz)) == 0) {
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
          // The wallet's counter advances just when a fill is built, so several streams of one
          // wallet do not leave gaps in its ids or break the buy and sell rounds.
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
        // An empty message means the stream is not due on this tick or its type is not one the
        // feed produces.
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
              c,
              R"({"event":"phx_reply","topic":"realtime:public:telegram_messages","payload":{"status":"ok"},"ref":"1"})");
          // An empty subscription serves as the mark that this connection has joined; its contents
          // are never read.
          news_conns[c].subs.push_back({});
        } else if (t.find("heartbeat") != std::string::npos) {
          news_ws.send_text(c, R"({"event":"phx_reply","topic":"phoenix","payload":{"status":"ok"},"ref":"2"})");
        }
      }
      // Joining twice does not double the rows, since the test is for any mark at all. Each joined
      // connection draws a new id, so two connections receive different rows.
      if (!news_conns[c].subs.empty() && tick % 50 == 0)
        news_ws.send_text(c, R"({"event":"postgres_changes","payload":{"data":{"type":"INSERT","record":)" +
                                 news_row(++news_id) + "}}}");
    }

    // Measured on the tick schedule and not the clock, so a report always falls after the same
    // number of ticks, 600 per minute.
    const auto minute =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::minutes>(next - started).count());
    if (minute != reported_minute) {
      reported_minute = minute;
      // Messages sent, ticks skipped and info requests are totals since the start, while the
      // subscription lists show the present state. Acknowledgements, pongs and news rows are not
      // in the sent count.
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
        // Held just while the counts are copied into the line, so requests are not blocked while
        // it is printed.
        std::lock_guard lock(seen_mu);
        for (const auto& [k, v] : info_seen) line += " " + k + "=" + std::to_string(v);
      }
      line += "; news connections " + std::to_string(nn) + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
}

// The servers' process, forked before any thread of the caller starts, and the ports it
// listens on. The feeder ends when `alive_fd` is closed (or the caller dies).
struct Feeder {
  // The caller owns alive_fd and must keep it open for as long as it needs the servers; closing it
  // is the way to stop them. Any other process that inherits a copy also holds the pipe open.
  pid_t pid = -1;
  int alive_fd = -1;
  unsigned http_port = 0, ws_port = 0, news_port = 0;
};

std::optional<Feeder> start_feeder(FeedRates rates) {
  int ports_pipe[2], alive_pipe[2];
  if (::pipe(ports_pipe) != 0 || ::pipe(alive_pipe) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  // The child has to close its own copy of the alive pipe's write end, or it would never see the
  // hang-up when the parent closes its end. The parent likewise closes its copy of the ports
  // pipe's write end below, so a child that dies early shows up as end of file and not as an
  // endless wait.
  if (pid == 0) {
    ::close(ports_pipe[0]);
    ::close(alive_pipe[1]);
    run_feeder(ports_pipe[1], alive_pipe[0], rates);
  }
  ::close(ports_pipe[1]);
  ::close(alive_pipe[0]);
  char buf[128] = {};
  std::size_t got = 0;
  // The line may come in pieces, so reading goes on until the newline. One byte is held back,
  // which keeps the zeroed buffer terminated for sscanf.
  while (got < sizeof buf - 1) {
    const ssize_t n = ::read(ports_pipe[0], buf + got, sizeof buf - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (std::memchr(buf, '\n', got)) break;
  }
  Feeder f{pid, alive_pipe[1]};
  // Covers a failed fork as well as a child that ended before reporting: both leave the buffer
  // without three numbers.
  if (std::sscanf(buf, "%u %u %u", &f.http_port, &f.ws_port, &f.news_port) != 3) return std::nullopt;
  return f;
}

}  // namespace
