// The report host: rows and their key orders per kind, fill aggregates, key figures, file URLs,
// the report folder, resolution and its failures over scripted sources, the open-request queue,
// and the real sources on a loopback exchange.
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <sys/stat.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_common/network.hpp>
#include <quillmarch/report_host.hpp>
#include <testkit/http_server.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace rh = quillmarch::report_host;
namespace rep = vorn_mcp::modules::report;
namespace doc = vorn_mcp::modules::report::doc;
namespace bj = boost::json;
using hl_common::types::Fill;
using vorn_mcp::modules::common::ToolFailure;

// Boost.JSON objects keep their insertion order, so comparing these lists checks the order of the
// columns as well as their names.
std::vector<std::string> keys_of(const bj::object& o) {
  std::vector<std::string> out;
  for (const auto& m : o) out.emplace_back(m.key());
  return out;
}

// Builds a fill with fixed values that some checks rely on: the start position of 2 is the base
// for endPosition, and the trade id repeats the time.
Fill fill(std::uint64_t time, std::string coin, std::string side, std::string px, std::string sz, std::uint64_t oid = 1,
          bool crossed = false, std::string pnl = "0", std::string fee = "0.1") {
  Fill f;
  f.time = time;
  f.coin = std::move(coin);
  f.side = std::move(side);
  f.px = std::move(px);
  f.sz = std::move(sz);
  f.oid = oid;
  f.tid = time;
  f.crossed = crossed;
  f.closedPnl = std::move(pnl);
  f.fee = std::move(fee);
  f.startPosition = "2";
  f.dir = "Open Long";
  return f;
}

// 2025-01-06 (a Monday) at hh:mm in UTC+8.
std::uint64_t monday(int hh, int mm) { return 1736092800000ULL + (hh * 60 + mm) * 60000ULL; }

// Covers a time whose date differs between UTC and UTC+8, the epoch itself, and the leap day of a
// century year that is divisible by 400.
TEST(ReportHostRows, Utc8Dates) {
  struct Case {
    std::uint64_t ms;
    std::string date;
    std::string weekday;
    int hour;
  };
  for (const auto& c : std::vector<Case>{{1736094600000ULL, "2025-01-06", "周一", 0},  // 16:30 UTC on Sunday 5th
                                         {0, "1970-01-01", "周四", 8},
                                         {monday(9, 15), "2025-01-06", "周一", 9},
                                         {951782400000ULL, "2000-02-29", "周二", 8}}) {
    const auto t = rh::utc8_of(c.ms);
    EXPECT_EQ(t.date, c.date) << c.ms;
    EXPECT_EQ(t.weekday_name, c.weekday) << c.ms;
    EXPECT_EQ(t.hour, c.hour) << c.ms;
  }
}

TEST(ReportHostRows, KeysAndValuesPerKind) {
  quillmarch::market_data::MarketRow m;
  m.name = "BTC";
  m.mark = 100;
  m.change_pct = 1.23456;
  m.day_volume = 1234.6;
  m.open_interest = 2.5;
  m.funding = 0.0000125;
  // Comparing the serialised text fixes names, order and rounding together. Boost.JSON writes
  // doubles with an exponent, so 100 reads 1E2. The volume 1234.6 rounds to 1235, the open
  // interest is 2.5 * 100 = 250, and the funding 0.0000125 becomes 0.00125 percent.
  EXPECT_EQ(
      bj::serialize(rh::perp_row(m)),
      R"({"coin":"BTC","mark":1E2,"change24":1.23E0,"volume24":1.235E3,"openInterest":2.5E2,"fundingRate":1.25E-3})");

  EXPECT_EQ(keys_of(rh::candle_row({1000, 1, 2, 0.5, 1.5, 3.123456}, "ETH")),
            (std::vector<std::string>{"time", "coin", "open", "high", "low", "close", "volume"}));
  // 3.123456 * 10,000 is 31,234.56, which rounds to 31,235 and gives 3.1235.
  EXPECT_EQ(rh::candle_row({1000, 1, 2, 0.5, 1.5, 3.123456}, "ETH").at("volume"), bj::value(3.1235));

  quillmarch::account_data::PositionRow p;
  p.coin = "xyz:SKHY";
  p.dex = "xyz";
  // The size has no sign, so the short side and the -2.5 expected below can come only from
  // is_long. The entry price is left unset to get a null.
  p.size = "2.5";
  p.is_long = false;
  p.position_value = "250";
  p.unrealized_pnl = "-3";
  p.roe_pct = -12.5;
  p.leverage = 5;
  p.is_isolated = true;
  p.margin_used = "50";
  const auto pos = rh::position_row(p);
  EXPECT_EQ(keys_of(pos), (std::vector<std::string>{"coin", "provider", "side", "long", "size", "entryPx",
                                                    "positionValue", "unrealizedPnl", "roePct", "leverage",
                                                    "marginMode", "liquidationPx", "marginUsed"}));
  EXPECT_EQ(pos.at("side"), bj::value("short"));
  EXPECT_EQ(pos.at("size"), bj::value(-2.5));
  EXPECT_TRUE(pos.at("entryPx").is_null());
  EXPECT_EQ(pos.at("marginMode"), bj::value("isolated"));
  EXPECT_EQ(pos.at("leverage"), bj::value(5));

  // A sell of 0.5 at 100 from the start position 2: signedSz is -0.5, endPosition 1.5 and notional
  // 50. The fee is a text that cannot be read as a number.
  const auto f = rh::fill_row(fill(1736094600000ULL, "BTC", "A", "100", "0.5", 7, true, "1.5", "bad"));
  EXPECT_EQ(keys_of(f), (std::vector<std::string>{"time", "date", "weekday", "hour", "coin", "side", "dir", "px", "sz",
                                                  "signedSz", "notional", "startPosition", "endPosition", "closedPnl",
                                                  "fee", "oid", "tid", "crossed"}));
  EXPECT_EQ(f.at("signedSz"), bj::value(-0.5));
  EXPECT_EQ(f.at("endPosition"), bj::value(1.5));
  EXPECT_EQ(f.at("notional"), bj::value(50.0));
  EXPECT_EQ(f.at("fee"), bj::value(0.0));  // a text that does not read counts as 0
  EXPECT_EQ(f.at("date"), bj::value("2025-01-06"));
  EXPECT_EQ(f.at("hour"), bj::value(0));
  // Checks the stored kind and not just the value, because a reader that calls as_uint64 depends
  // on it.
  EXPECT_TRUE(f.at("time").is_uint64());
}

TEST(ReportHostRows, PerpsByVolume) {
  quillmarch::market_data::MarketRows markets;
  for (int i = 0; i < 40; ++i) {
    quillmarch::market_data::MarketRow m;
    m.name = "C" + std::to_string(i);
    // The volumes rise from 0 to 390, so the list must really be sorted to come out largest first.
    // C7 gets a NaN, which the row holds as null.
    m.day_volume = i == 7 ? std::nan("") : i * 10.0;
    markets.push_back(m);
  }
  auto rows = rh::perps_rows(markets, std::nullopt);
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows.front().at("coin"), bj::value("C39"));
  // The 30 largest of the 39 numeric volumes run from C39 down to C10.
  EXPECT_EQ(rows.at(29).at("coin"), bj::value("C10"));
  // A limit of 0 is a real limit and is not replaced by the default.
  EXPECT_TRUE(rh::perps_rows(markets, 0).empty());
  // A limit above the 40 markets keeps them all, and C7 comes even after C0, whose volume is the
  // number 0.
  rows = rh::perps_rows(markets, 100);
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows.back().at("coin"), bj::value("C7"));  // no numeric volume: last
  EXPECT_TRUE(rows.back().at("volume24").is_null());
}

TEST(ReportHostRows, CoinFilter) {
  std::vector<Fill> fills;
  for (std::string c : {"BTC", "xyz:BTC", "WBTC", "BTC/USDC", "ETH", "a:b:btc"})
    fills.push_back(fill(1, c, "B", "1", "1"));
  auto coins = [](const std::vector<Fill>& f) {
    std::vector<std::string> out;
    for (const auto& x : f) out.push_back(x.coin);
    return out;
  };
  // The wanted coin has spaces around it and is in lower case. WBTC only ends in the same letters
  // and BTC/USDC only begins with them, so both are dropped.
  EXPECT_EQ(coins(rh::filter_coin(fills, std::string(" btc "))),
            (std::vector<std::string>{"BTC", "xyz:BTC", "a:b:btc"}));
  // A blank coin means no filter, not a coin that no fill has.
  EXPECT_EQ(rh::filter_coin(fills, std::string("  ")).size(), fills.size());
  EXPECT_EQ(rh::filter_coin(fills, std::nullopt).size(), fills.size());
}

TEST(ReportHostRows, FillAggregates) {
  // Two ETH fills of one order on a Monday, a BTC fill a week later in the same weekday and hour,
  // and a BTC fill on the Sunday before. That makes two weekday-hour groups, three dates and two
  // coins.
  const std::vector<Fill> fills = {
      fill(monday(9, 15), "ETH", "B", "10", "1", 1, true, "2", "0.5"),
      fill(monday(9, 50), "ETH", "A", "20", "2", 1, false, "-1", "0.25"),
      fill(monday(9, 50) + 7 * 86'400'000ULL, "BTC", "A", "100", "1", 2, false),
      fill(monday(23, 10) - 86'400'000ULL, "BTC", "A", "100", "3", 3, true),
  };
  auto by_hour = rh::aggregate_fills(fills, doc::AggBy::WeekdayHour);
  ASSERT_EQ(by_hour.size(), 2u);
  const auto& mon = by_hour.at(0).as_object();
  EXPECT_EQ(keys_of(mon),
            (std::vector<std::string>{
                "group",      "weekday",  "hour",      "weekdayHour", "firstTime",   "lastTime",     "trades",
                "orderCount", "buySz",    "sellSz",    "netSz",       "buyNotional", "sellNotional", "notional",
                "avgPx",      "buyAvgPx", "sellAvgPx", "closedPnl",   "fee",         "takerTrades",  "makerTrades"}));
  EXPECT_EQ(mon.at("group"), bj::value("周一 09:00"));
  EXPECT_EQ(mon.at("weekdayHour"), bj::value("周一 09:00"));
  EXPECT_EQ(mon.at("hour"), bj::value(9));
  EXPECT_EQ(mon.at("trades"), bj::value(3));
  // Three trades but two orders, since the order ids are 1, 1 and 2.
  EXPECT_EQ(mon.at("orderCount"), bj::value(2));
  EXPECT_EQ(mon.at("firstTime"), bj::value(monday(9, 15)));
  EXPECT_EQ(by_hour.at(1).at("group"), bj::value("周日 23:00"));  // Monday first, Sunday last

  auto by_date = rh::aggregate_fills(fills, doc::AggBy::Date);
  ASSERT_EQ(by_date.size(), 3u);
  // The days are 5, 6 and 13 January, and the earliest comes first although its fill is last in
  // the input.
  EXPECT_EQ(by_date.at(0).at("date"), bj::value("2025-01-05"));
  EXPECT_FALSE(by_date.at(0).as_object().contains("weekdayHour"));

  auto by_coin = rh::aggregate_fills(fills, doc::AggBy::Coin);
  ASSERT_EQ(by_coin.size(), 2u);
  const auto& btc = by_coin.at(0).as_object();  // notional 400 before ETH's 50
  EXPECT_EQ(btc.at("coin"), bj::value("BTC"));
  // BTC was only sold here, so its buy average must be 0 and not the result of a division by zero.
  EXPECT_EQ(btc.at("buySz"), bj::value(0.0));
  EXPECT_EQ(btc.at("buyAvgPx"), bj::value(0.0));
  EXPECT_EQ(btc.at("sellAvgPx"), bj::value(100.0));
  const auto& eth = by_coin.at(1).as_object();
  // ETH was bought 1 at 10 and sold 2 at 20: the net size is 1 - 2 = -1, the average price (10 +
  // 40) / 3 and the closed profit 2 - 1 = 1.
  EXPECT_EQ(eth.at("netSz"), bj::value(-1.0));
  EXPECT_EQ(eth.at("avgPx"), bj::value(50.0 / 3.0));
  EXPECT_EQ(eth.at("closedPnl"), bj::value(1.0));
  EXPECT_EQ(eth.at("takerTrades"), bj::value(1));
  EXPECT_EQ(eth.at("makerTrades"), bj::value(1));
}

TEST(ReportHostRows, Metrics) {
  rep::Datasets none;
  EXPECT_FALSE(rh::metric("net_pnl", none));
  // An empty dataset differs from a missing one. The sums and the count are still zero figures,
  // while the win rate has nothing to divide by and stays absent.
  rep::Datasets empty{{"fills", rep::Rows{}}};
  EXPECT_EQ(rh::metric("net_pnl", empty), (rep::MetricValue{"+0", "pos"}));
  EXPECT_EQ(rh::metric("fee_total", empty), (rep::MetricValue{"\u22120", "neg"}));
  EXPECT_FALSE(rh::metric("win_rate", empty));
  EXPECT_EQ(rh::metric("trade_count", empty), (rep::MetricValue{"0", "neutral"}));
  // The text values are left out of the sums, yet their row counts in the total. The profit is 5 -
  // 10.6 = -5.6, shown as 6 with a minus sign; the fees are 0.4 + 1 = 1.4, shown as 1; one win in
  // four rows is 25.0.
  rep::Datasets some{{"fills", bj::parse(R"([{"closedPnl":5,"fee":0.4},{"closedPnl":-10.6,"fee":1},)"
                                         R"({"closedPnl":"x","fee":"y"},{"closedPnl":0}])")
                                   .as_array()}};
  EXPECT_EQ(rh::metric("net_pnl", some), (rep::MetricValue{"\u22126", "neg"}));
  EXPECT_EQ(rh::metric("win_rate", some), (rep::MetricValue{"25.0", "neutral"}));
  EXPECT_EQ(rh::metric("fee_total", some), (rep::MetricValue{"\u22121", "neg"}));
  EXPECT_EQ(rh::metric("trade_count", some), (rep::MetricValue{"4", "neutral"}));
  // Ids are compared with their exact case.
  EXPECT_FALSE(rh::metric("NET_PNL", some));
  // A profit of -0.0 is not below zero, so it must not take the minus sign.
  rep::Datasets negative_zero{{"fills", bj::parse(R"([{"closedPnl":-0.0}])").as_array()}};
  EXPECT_EQ(rh::metric("net_pnl", negative_zero), (rep::MetricValue{"+0", "pos"}));
}

TEST(ReportHostRows, FileUrls) {
  // The cases cover the escaped characters, a path with a leading slash and one with a drive
  // letter and backslashes, which must both end up with three slashes. Letters outside ASCII pass
  // through unescaped.
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/a b/report-1.html", "file:///tmp/a%20b/report-1.html"},
      {"/tmp/x#y/50%?\"q\".html", "file:///tmp/x%23y/50%25%3F%22q%22.html"},
      {"C:\\Users\\r\\报告.html", "file:///C:/Users/r/报告.html"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(rh::file_url(path), url);
}

// Puts changed environment variables back at the end of the scope, including those that were not
// set before. The environment belongs to the whole process, so a leftover value would reach later
// tests.
struct EnvGuard {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    // Goes from the newest entry to the oldest, so a name that was set twice ends with its first
    // saved value. ReportFolder sets LOCALAPPDATA twice and depends on this.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
};

TEST(ReportHostRows, ReportFolder) {
  testkit::TempDir tmp{"qm-report-dir"};
  EnvGuard env;
  env.set("LOCALAPPDATA", (tmp / "local").string());
  EXPECT_EQ(rh::report_dir(), tmp / "local" / "quillmarch" / "reports");
  EXPECT_FALSE(std::filesystem::exists(tmp / "local"));  // named only

  // With LOCALAPPDATA and XDG_RUNTIME_DIR unset, the base folder is made under TMPDIR, which
  // points into the test's own directory.
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", tmp.path().string());
  const auto private_base = tmp / ("quillmarch-" + std::to_string(::geteuid()));
  auto dir = rh::report_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, private_base / "reports");
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(private_base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link planted in place of the folder is refused, never followed.
  std::filesystem::remove(*dir);
  // The link leads to a real directory, so a check that followed links would accept it. The
  // refusal shows that the entry itself is examined.
  std::filesystem::create_directory(tmp / "elsewhere");
  std::filesystem::create_directory_symlink(tmp / "elsewhere", *dir);
  EXPECT_FALSE(rh::report_dir());
}

// ---- resolution over scripted sources -------------------------------------------------------

using RowsOutcome = std::expected<rep::Rows, ToolFailure>;

// Turns the callback form of resolve into a blocking call. The answer may come before resolve
// returns or from another thread, and the promise serves both. The ten seconds are far above the
// 80 ms limit that the scripted sources set for positions.
RowsOutcome resolve(rh::QuillmarchReportHost& host, const std::string& handle,
                    mcp::CancellationToken token = mcp::CancellationToken{}) {
  auto h = doc::read_dataset_handle(bj::parse(handle));
  EXPECT_TRUE(h) << handle;
  std::promise<RowsOutcome> p;
  auto f = p.get_future();
  host.resolve(*h, token, [&p](RowsOutcome r) mutable { p.set_value(std::move(r)); });
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready) << handle;
  return f.get();
}

// The functions made by sources() capture this, so the object must stay in place for as long as
// the host may call them. They read the fields at each call, so a test changes the next answer by
// assigning a field.
struct Scripted {
  std::vector<std::string> calls;
  std::optional<quillmarch::market_data::RowsResult> perps;
  std::optional<quillmarch::kline_data::BarsResult> bars;
  std::vector<quillmarch::account_data::AccountUpdate> account;
  bool keep_account_open = false;
  std::optional<std::expected<std::vector<Fill>, std::string>> fills;
  std::vector<std::string> opened;
  std::optional<std::string> open_failure;
  std::vector<channel::Sender<quillmarch::account_data::AccountUpdate>> open_streams;

  rh::Sources sources() {
    rh::Sources s;
    s.fetch_perps = [this](hl_common::Network) {
      calls.push_back("perps");
      auto [tx, rx] = channel::unbounded<quillmarch::market_data::RowsResult>();
      // With no scripted answer nothing is sent, and tx is destroyed when the function returns.
      // The receiver then finds a closed channel, which plays a fetch that ends without an answer.
      if (perps) tx.send(*perps);
      // A structured binding is not moved implicitly by a return, so the move is written out.
      return std::move(rx);
    };
    s.fetch_history = [this](hl_common::Network, std::string coin, std::string interval, std::int64_t end) {
      calls.push_back("history " + coin + " " + interval + " " + std::to_string(end));
      auto [tx, rx] = channel::unbounded<quillmarch::kline_data::BarsResult>();
      if (bars) tx.send(*bars);
      return std::move(rx);
    };
    s.stream_account = [this](hl_common::Network, std::string address) {
      calls.push_back("account " + address);
      auto [tx, rx] = channel::unbounded<quillmarch::account_data::AccountUpdate>();
      for (const auto& u : account) tx.send(u);
      // A stored copy of the sender keeps the stream open after the scripted updates. Without it
      // the stream ends when tx is destroyed.
      if (keep_account_open) open_streams.push_back(tx);
      return std::move(rx);
    };
    s.fetch_fills = [this](std::string address, std::uint32_t days, rh::StopFlag, rh::FillsDone done) {
      calls.push_back("fills " + address + " " + std::to_string(days));
      // done is called inside the fetch itself, so the host must also cope with an answer that
      // arrives before fetch_fills has returned.
      if (fills) done(*fills);
    };
    s.open_browser = [this](const std::optional<std::string>& browser,
                            const std::string& url) -> std::expected<void, std::string> {
      opened.push_back(browser.value_or("default") + " " + url);
      if (open_failure) return std::unexpected(*open_failure);
      return {};
    };
    // The clock stands at day 10, or 864,000,000 ms, which makes the candle windows and the
    // recorded end times predictable.
    s.now_ms = [] { return std::int64_t{10 * 86'400'000LL}; };
    s.positions_wait = std::chrono::milliseconds(80);
    return s;
  }
};

TEST(ReportHostResolve, FailuresTable) {
  Scripted sc;
  sc.perps = std::unexpected(std::string("meta down"));
  sc.bars = std::unexpected(std::string("candles down"));
  sc.fills = std::unexpected(std::string("HTTP 500"));
  auto [host, rx] = rh::QuillmarchReportHost::channel(std::nullopt, sc.sources());
  const std::string addr = "0x" + std::string(40, 'a');
  struct Case {
    std::string handle;
    std::string code;
    std::string message;
    bool retryable;
  };
  // The unsupported kinds and the bad addresses, one of them a digit short, are refused by the
  // host itself and are not retryable. The upstream failures carry the scripted text unchanged and
  // are retryable.
  const std::vector<Case> cases = {
      {R"({"kind":"funding","coins":["BTC"]})", "UNSUPPORTED", "数据句柄 \"funding\" 在当前版本还没有接上", false},
      {R"({"kind":"panel","panel":"x"})", "UNSUPPORTED", "数据句柄 \"panel\" 在当前版本还没有接上", false},
      {R"({"kind":"fills","address":"0x)" + std::string(39, 'a') + "\"}", "INVALID_ARGUMENT",
       "address 必须是 0x 开头的 40 位十六进制地址", false},
      {R"({"kind":"positions","address":"nope"})", "INVALID_ARGUMENT", "address 必须是 0x 开头的 40 位十六进制地址",
       false},
      {R"({"kind":"perps"})", "UPSTREAM_ERROR", "meta down", true},
      {R"({"kind":"candles","coin":"BTC"})", "UPSTREAM_ERROR", "candles down", true},
      {R"({"kind":"fills_agg","address":")" + addr + R"(","by":"date"})", "UPSTREAM_ERROR", "HTTP 500", true},
  };
  for (const auto& c : cases) {
    auto r = resolve(*host, c.handle);
    ASSERT_FALSE(r) << c.handle;
    EXPECT_EQ(r.error().code, c.code) << c.handle;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().retryable, c.retryable);
    EXPECT_FALSE(r.error().retry_after_ms);
  }
  // A fetch that ends without an answer.
  sc.perps.reset();
  sc.bars.reset();
  // With both answers unset the scripted channels close without a value, so the host has to supply
  // its own message.
  EXPECT_EQ(resolve(*host, R"({"kind":"perps"})").error().message, "行情请求被取消");
  EXPECT_EQ(resolve(*host, R"({"kind":"candles","coin":"BTC"})").error().message, "K 线请求被取消");
}

TEST(ReportHostResolve, CandleWindowAndFills) {
  Scripted sc;
  const std::int64_t day = 86'400'000;
  // The bars open on days 2, 3 and 9. Seven days back from day 10 is exactly day 3, so this also
  // checks that the start of the window is included.
  sc.bars = std::vector<quillmarch::kline_data::KlineBar>{
      {2 * day, 1, 1, 1, 1, 1}, {3 * day, 2, 2, 2, 2, 2}, {9 * day, 3, 3, 3, 3, 3}};
  const std::string addr = "0x" + std::string(20, 'A') + std::string(20, 'b');
  sc.fills = std::vector<Fill>{fill(1, "xyz:SKHY", "B", "1", "1"), fill(2, "BTC", "B", "1", "1")};
  auto [host, rx] = rh::QuillmarchReportHost::channel(std::nullopt, sc.sources());
  auto week = resolve(*host, R"({"kind":"candles","coin":"BTC","days":7})");
  ASSERT_TRUE(week);
  EXPECT_EQ(week->size(), 2u);  // from day 3 on
  EXPECT_EQ(resolve(*host, R"({"kind":"candles","coin":"ETH","interval":"15m"})")->size(), 3u);
  // Thirty days back from day 10 lies before time 0, so the start is held at 0 and all three bars
  // stay.
  EXPECT_EQ(resolve(*host, R"({"kind":"candles","coin":"ETH","days":30})")->size(), 3u);
  // The address has spaces around it, and the recorded call below must show it without them. The
  // coin skhy matches the part after the colon in another case.
  auto fills = resolve(*host, R"({"kind":"fills","address":"  )" + addr + R"( ","coin":"skhy","days":3})");
  ASSERT_TRUE(fills);
  ASSERT_EQ(fills->size(), 1u);
  EXPECT_EQ(fills->at(0).at("coin"), bj::value("xyz:SKHY"));
  EXPECT_EQ(resolve(*host, R"({"kind":"fills_agg","address":")" + addr + R"(","by":"coin"})")->size(), 2u);
  // Shows what reached the sources: the interval falls back to 1h, the days for fills fall back to
  // 120, and the end of the candle window is the fixed clock. The order of the entries is the
  // order of the calls above.
  EXPECT_EQ(sc.calls,
            (std::vector<std::string>{"history BTC 1h 864000000", "history ETH 15m 864000000",
                                      "history ETH 1h 864000000", "fills " + addr + " 3", "fills " + addr + " 120"}));
}

TEST(ReportHostResolve, Positions) {
  Scripted sc;
  const std::string addr = "0x" + std::string(40, 'c');
  // The error update comes before the good one, so the result is right only if the wait passes it
  // over instead of failing.
  quillmarch::account_data::AccountUpdate err{addr, std::unexpected(std::string("bad frame"))};
  hl_common::types::ClearinghouseState state;
  state.assetPositions.push_back(json_io::JsonValue(bj::parse(
      R"({"type":"oneWay","position":{"coin":"BTC","szi":"-0.5","entryPx":"100","positionValue":"50","unrealizedPnl":"1",)"
      R"("returnOnEquity":"0.1","leverage":{"type":"cross","value":3},"liquidationPx":null,"marginUsed":"10"}})")));
  quillmarch::account_data::AccountUpdate ok{addr, std::vector<hl_common::types::ClearinghouseState>{state}};
  sc.account = {err, ok};
  auto [host, rx] = rh::QuillmarchReportHost::channel(std::nullopt, sc.sources());
  auto rows = resolve(*host, R"({"kind":"positions","address":" )" + addr + R"( "})");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).at("side"), bj::value("short"));
  EXPECT_EQ(rows->at(0).at("size"), bj::value(-0.5));
  EXPECT_EQ(sc.calls.back(), "account " + addr);

  // Only errors and the stream stays open: the time limit.
  sc.account = {err};
  // The stored sender means that neither states nor the end of the stream will come, so only the
  // timer can give the answer.
  sc.keep_account_open = true;
  auto slow = resolve(*host, R"({"kind":"positions","address":")" + addr + R"("})");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().code, "UPSTREAM_TIMEOUT");
  EXPECT_EQ(slow.error().message, "Hyperliquid positions request timed out");
  // The stream closes.
  sc.keep_account_open = false;
  // The sender stored by the previous call belongs to another channel. This call's own stream
  // closes right after the error update, so the answer is the closed stream and not the time
  // limit.
  auto closed = resolve(*host, R"({"kind":"positions","address":")" + addr + R"("})");
  EXPECT_EQ(closed.error().message, "全 DEX 持仓数据流意外关闭");
  // The call is cancelled.
  sc.keep_account_open = true;
  // The thread cancels its own copy of the token, and copies share their state, so the host's copy
  // is cancelled too. The 10 ms delay is shorter than the 80 ms limit, and the expected code tells
  // the two endings apart.
  mcp::CancellationToken token;
  std::thread([token] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    token.cancel();
  }).detach();
  auto cancelled = resolve(*host, R"({"kind":"positions","address":")" + addr + R"("})", token);
  EXPECT_EQ(cancelled.error().code, "CANCELLED");
}

// Blocks until the report has been opened or has failed. The promise is local to each call, so
// several threads can use this at once, as the queue test does.
std::expected<rep::ReportOpenedIn, ToolFailure> open(rh::QuillmarchReportHost& host, std::filesystem::path path) {
  std::promise<std::expected<rep::ReportOpenedIn, ToolFailure>> p;
  auto f = p.get_future();
  host.open_report(std::move(path), [&p](auto r) mutable { p.set_value(std::move(r)); });
  return f.get();
}

TEST(ReportHostOpen, QueueReadyFlagAndBrowser) {
  Scripted sc;
  auto [host, receiver] = rh::QuillmarchReportHost::channel(std::string("Firefox"), sc.sources());
  // Before the tab is up: the browser, with the file URL.
  auto r = open(*host, "/tmp/my reports/report-1#.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, rep::ReportOpenedIn::Browser);
  EXPECT_EQ(sc.opened, std::vector<std::string>{"Firefox file:///tmp/my%20reports/report-1%23.html"});
  // When the browser is used directly no request may stay in the queue, or the tab would show the
  // same report later.
  EXPECT_FALSE(receiver.requests.try_recv());

  receiver.ready->store(true, std::memory_order_release);
  // The tab answers: true shows it in the application, false sends it to the browser.
  for (bool shown : {true, false}) {
    // Plays the tab from a second thread, because open blocks this one until the reply comes. The
    // request must carry the file name alone, without its folder.
    std::thread tab([&receiver, shown] {
      for (;;) {
        if (auto req = receiver.requests.try_recv()) {
          EXPECT_EQ(req->name, "report-2.html");
          std::move(req->reply).send(shown);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto where = open(*host, "/r/report-2.html");
    tab.join();
    ASSERT_TRUE(where);
    EXPECT_EQ(*where, shown ? rep::ReportOpenedIn::InApp : rep::ReportOpenedIn::Browser);
  }
  // One opening is from before the tab was ready and one from the declined request; the report
  // shown in the application adds none.
  EXPECT_EQ(sc.opened.size(), 2u);

  // Eight requests wait: the ninth goes to the browser at once.
  std::vector<std::future<std::expected<rep::ReportOpenedIn, ToolFailure>>> waiting;
  // Each open blocks until its request is answered, so each of the eight needs a thread of its
  // own.
  for (int i = 0; i < 8; ++i)
    waiting.push_back(std::async(
        std::launch::async, [&host = *host, i] { return open(host, "/r/report-" + std::to_string(i) + ".html"); }));
  // Nothing reports that a request has been queued. The loop therefore gives the threads a little
  // over 50 ms and checks that none has an answer yet, which a fall back to the browser would have
  // given. The 2000 rounds bound the wait.
  for (int spins = 0; spins < 2000; ++spins) {
    if (receiver.requests.is_closed()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool all_queued = true;
    for (auto& w : waiting) all_queued = all_queued && w.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (spins > 50 && all_queued) break;
  }
  // Set only now, while the eight requests are still waiting and have not reached the browser, so
  // the failure meets the ninth alone. Its text must come through unchanged.
  sc.open_failure = "打开浏览器失败：no opener";
  auto ninth = open(*host, "/r/report-9.html");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().code, "OPEN_FAILED");
  EXPECT_EQ(ninth.error().message, "打开浏览器失败：no opener");
  // A tab that drops a request unanswered sends the report to the browser.
  sc.open_failure.reset();
  // Each request is destroyed at the end of its round, which closes its reply channel. The
  // scripted failure was cleared first, because all eight reports now go to the browser and must
  // succeed there.
  while (auto req = receiver.requests.try_recv()) {
    (void)req;  // dropped: the reply sender goes with it
  }
  for (auto& w : waiting) {
    auto got = w.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, rep::ReportOpenedIn::Browser);
  }
}

// ---- the real sources on a loopback exchange ----------------------------------------------

std::string fixture(const std::string& name) {
  // The recorded files keep the exchange's reply under "response", and only that part is what the
  // loopback server should send.
  auto doc = bj::parse(testkit::read_file(std::string(QM_FIXTURE_DIR) + "/exchange/" + name));
  return bj::serialize(doc.at("response"));
}

TEST(ReportHostLive, MarketsCandlesAndFillsFromTheLoopbackExchange) {
  testkit::TempDir tmp{"qm-report-live"};
  EnvGuard env;
  env.set("LOCALAPPDATA", tmp.path().string());
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The recorded fills, moved into the last days, with the trade ids and fee token today's
  // replies carry.
  bj::array fills = bj::parse(fixture("get_user_fills.json")).as_array();
  std::uint64_t tid = 1;
  for (auto& f : fills) {
    auto& o = f.as_object();
    o["feeToken"] = "USDC";
    o["tid"] = tid;
    // The times start five days before now and rise by one minute per fill, which puts them in the
    // 30 days asked for below. Together with the new trade ids this keeps the fills distinct from
    // each other.
    o["time"] = static_cast<std::uint64_t>(now) - 3'600'000ULL * 24 * 5 + tid * 60'000ULL;
    ++tid;
  }
  testkit::HttpServer server;
  std::mutex mu;
  std::vector<std::string> types;
  server.set_handler([&](const testkit::HttpRequest& r) -> std::optional<testkit::HttpReply> {
    auto body = bj::parse(r.body).as_object();
    const std::string type(body.at("type").as_string());
    {
      std::lock_guard g(mu);
      types.push_back(type);
    }
    if (type == "perpDexs") return testkit::HttpReply::json("[null]");
    if (type == "metaAndAssetCtxs") return testkit::HttpReply::json(fixture("meta_and_asset_ctxs.json"));
    if (type == "spotMetaAndAssetCtxs") return testkit::HttpReply::json(fixture("spot_meta_and_asset_ctxs.json"));
    if (type == "candleSnapshot") return testkit::HttpReply::json(fixture("get_candles_snapshot-1.json"));
    if (type == "userFillsByTime") {
      const auto start = body.at("startTime").to_number<std::uint64_t>();
      const auto end = body.contains("endTime") ? body.at("endTime").to_number<std::uint64_t>() : UINT64_MAX;
      bj::array page;
      for (const auto& f : fills) {
        const auto t = f.at("time").to_number<std::uint64_t>();
        // The start is included and the end is not, so two ranges that touch do not both return
        // the same fill. A page holds at most 2000 fills.
        if (t >= start && t < end && page.size() < 2000) page.push_back(f);
      }
      return testkit::HttpReply::json(bj::serialize(page));
    }
    return testkit::HttpReply::json("[]");
  });
  hl_common::set_endpoints(hl_common::Network::Mainnet, {server.url(), "ws://127.0.0.1:9"});
  ::setenv("HYPERLIQUID_MAINNET_INFO_URL", (server.url() + "/info").c_str(), 1);
  // Markets cached earlier in this process would hide the loopback server, so the cache is emptied
  // once the new endpoints are set.
  quillmarch::market_data::invalidate_universe_cache();

  auto sources = rh::Sources::live();
  // Everything but the clock is the real source. The recorded candles belong to a past moment, and
  // a one-day window that ended at the current time would leave them all out.
  sources.now_ms = [] { return std::int64_t{1684784807000}; };
  auto [host, rx] = rh::QuillmarchReportHost::channel(std::nullopt, sources);
  auto perps = resolve(*host, R"({"kind":"perps","limit":5})");
  ASSERT_TRUE(perps) << perps.error().message;
  ASSERT_EQ(perps->size(), 5u);
  for (std::size_t i = 1; i < perps->size(); ++i)
    EXPECT_GE(perps->at(i - 1).at("volume24").as_double(), perps->at(i).at("volume24").as_double());
  auto candles = resolve(*host, R"({"kind":"candles","coin":"kPEPE","days":1})");
  ASSERT_TRUE(candles) << candles.error().message;
  EXPECT_FALSE(candles->empty());
  // The start of the window is applied by the host and not by the server, which returns the same
  // recorded candles whatever range is asked for.
  for (const auto& c : *candles) EXPECT_GE(c.at("time").as_int64(), 1684784807000 - 86'400'000);
  EXPECT_EQ(candles->at(0).at("coin"), bj::value("kPEPE"));

  const std::string wallet = "0x" + std::string(40, 'e');
  auto by_coin = resolve(*host, R"({"kind":"fills_agg","address":")" + wallet + R"(","by":"coin","days":30})");
  ASSERT_TRUE(by_coin) << by_coin.error().message;
  ASSERT_FALSE(by_coin->empty());
  std::uint64_t trades = 0;
  for (const auto& g : *by_coin) trades += g.at("trades").as_uint64();
  // The trades of all groups must add up to the number of recorded fills, which shows that none
  // was lost or counted twice between the fetch and the aggregation.
  EXPECT_EQ(trades, fills.size());
  auto sui = resolve(*host, R"({"kind":"fills","address":")" + wallet + R"(","coin":"sui","days":30})");
  ASSERT_TRUE(sui);
  for (const auto& f : *sui) EXPECT_EQ(f.at("coin"), bj::value("SUI"));
  // The endpoints are shared by the whole process, so they are put back for whatever runs next.
  hl_common::reset_endpoints();
  ::unsetenv("HYPERLIQUID_MAINNET_INFO_URL");
}

}  // namespace
