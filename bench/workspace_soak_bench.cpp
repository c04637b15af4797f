// A long run of the stores a busy workspace holds, on a fake clock: the Smart Money overview and
// positions panels following two wallets (live fills at 15 or 240 a minute per wallet, in orders
// of four fills and rounds of two orders; account states and the asset contexts of 300 markets
// every second; order updates and open orders every 10 s), the current-wallet activity service
// those updates reach, the news panel (a realtime row every 5 s) and the event log (a line a
// second). Thirty minutes of feed run in seconds of wall time through the models, and in about a
// minute through the panels' widgets (offscreen), where a run without fills shows what the feed
// alone leaves behind. Reported: what each store holds at 5 and 15 minutes, the heap in use
// (mallinfo2's arena + mmapped blocks, after a trim) and the resident size (before it) as slopes
// in MB/h between minute 5 and minute 30, and the heap each live fill adds.
#include <malloc.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/news_panel.hpp>
#include <quillmarch/smart_money/current_wallet_activity_service.hpp>
#include <quillmarch/smart_money/overview/model.hpp>
#include <quillmarch/smart_money/overview_panel.hpp>
#include <quillmarch/smart_money/positions/model.hpp>
#include <quillmarch/smart_money/positions_panel.hpp>

#include "../apps/quillmarch/aux_panels/news_panel/tests/news_panel_fakes.hpp"
#include "../apps/quillmarch/smart_money/overview/tests/overview_fake_host.hpp"
#include "../apps/quillmarch/smart_money/positions/tests/positions_fake_host.hpp"

namespace {

namespace data = quillmarch::smart_money::data;
namespace live = quillmarch::smart_money::live;
namespace ov = quillmarch::smart_money::overview;
namespace pos = quillmarch::smart_money::positions;
namespace cwa = quillmarch::smart_money::current_wallet_activity_service;
namespace ap = quillmarch::smart_money::address_prefs;
using hl_common::types::Fill;

// Base of the fake clock, in milliseconds: second t of a run is kSoakStart + t * 1000, and the
// cached fills are dated from one day (86'400'000 ms) before it, so history stays older than the
// live feed.
constexpr std::uint64_t kSoakStart = 1'700'000'000'000;
constexpr int kSoakMarkets = 300;
// Also the number of coins the fills rotate through, so it has to stay within kSoakMarkets for
// each traded coin to have a universe entry.
constexpr int kSoakHeld = 5;  // positions each wallet holds

// Universe names, positions, fills and orders all take their coin from here, which is what makes
// them refer to the same markets.
std::string soak_coin(int i) { return "K" + std::to_string(i); }

// Counts bytes handed out by malloc, not free memory the allocator keeps, so it falls on a free
// even when the resident size does not.
double soak_heap_mb() {
  const auto m = ::mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// Resident memory, before any trim: what the process holds as the system sees it.
double soak_rss_mb() {
  // The first two fields are total and resident size, in pages; the total is read only to reach
  // the second. If the file can't be read, both stay 0 and so does the result.
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A busy wallet's fills: orders of four fills each, a round of one buy order and one sell
// order on one coin at a time, coins in turn.
Fill soak_fill(std::uint64_t tid, std::uint64_t time) {
  // Everything derives from tid, so consecutive ids give consistent rounds of eight. For tid
  // 1'000'005, in_round is 5: a sell, starting from 1.0 - 0.25 * 1 = 0.75, on coin (125'000 % 5) =
  // K0.
  const std::uint64_t in_round = tid % 8;
  const bool buy = in_round < 4;
  // The position before the fill: buys start at 0, 0.25, 0.5 and 0.75, sells at 1, 0.75, 0.5 and
  // 0.25. Each round therefore ends flat, and the next one on that coin opens again from zero.
  const double start = buy ? 0.25 * static_cast<double>(in_round) : 1.0 - 0.25 * static_cast<double>(in_round - 4);
  Fill f;
  f.coin = soak_coin(static_cast<int>((tid / 8) % kSoakHeld));
  f.px = buy ? "100" : "101";
  f.sz = "0.25";
  f.side = buy ? "B" : "A";
  f.dir = buy ? "Open Long" : "Close Long";
  f.startPosition = std::to_string(start);
  // A quarter unit bought at 100 and sold at 101 gains 0.25; opening fills realise nothing.
  f.closedPnl = buy ? "0" : "0.25";
  f.fee = "0.01";
  f.feeToken = "USDC";
  f.hash = "0x" + std::to_string(tid);
  // Four consecutive fills share one order id, while tid and hash differ for each: tids 1'000'004
  // to 1'000'007 all belong to order 250'001.
  f.oid = tid / 4;
  f.tid = tid;
  f.time = time;
  f.crossed = true;
  return f;
}

// The starting state both panels of a wallet receive: closed rounds from the day before, open
// positions and the market list.
data::SmartMoneySnapshot soak_snapshot(const std::string& address) {
  std::vector<Fill> fills;
  // The ids run from 8 to 2'007, which is exactly 250 whole rounds, so the history leaves no round
  // half open. They also stay far below the live ids, which start at 1'000'000.
  for (std::uint64_t i = 0; i < 2'000; ++i) fills.push_back(soak_fill(i + 8, kSoakStart - 86'400'000 + i * 1000));
  auto snap = data::snapshot_from_cached_fills(address, "", fills, false);
  for (int i = 0; i < kSoakHeld; ++i) {
    data::PositionSnapshot p;
    p.coin = soak_coin(i);
    // Size and entry price match what soak_account_states reports each second, so the live states
    // change a position's value but not its shape.
    p.size = 1;
    p.entry_px = 100;
    snap.positions[p.coin] = p;
  }
  snap.market_universes.push_back({"", {}, {}});
  for (int i = 0; i < kSoakMarkets; ++i) {
    // Names and size decimals are parallel lists and must grow together. The context rows carry no
    // coin name, so soak_asset_contexts builds them in this same order and number.
    snap.market_universes[0].names.push_back(soak_coin(i));
    snap.market_universes[0].size_decimals.push_back(3);
  }
  snap.perp_dexes = {""};
  snap.history_state = data::kHistoryComplete;
  // Comes last because the positions, universe and history state were written straight into the
  // snapshot after it was built from the fills.
  data::rebuild_snapshot_analytics(snap);
  return snap;
}

// Builds one full set of contexts. It is returned as a shared pointer to const, so the same object
// can go to several receivers without being copied.
live::SharedUpdate soak_asset_contexts(std::uint64_t tick) {
  boost::json::array ctxs;
  // The mark cycles through 100 to 106, so two consecutive seconds never carry identical contexts;
  // the other values stay fixed.
  const std::string mark = std::to_string(100 + static_cast<int>(tick % 7));
  for (int i = 0; i < kSoakMarkets; ++i)
    ctxs.push_back(boost::json::object{{"funding", "0.0000125"},
                                       {"openInterest", "123456.78"},
                                       {"prevDayPx", "101.5"},
                                       {"dayNtlVlm", "98765432.1"},
                                       {"premium", "0.0001"},
                                       {"oraclePx", "102.25"},
                                       {"markPx", mark},
                                       {"midPx", "102.27"},
                                       {"impactPxs", boost::json::array{"102.2", "102.4"}}});
  live::update::AssetContexts u;
  u.contexts.emplace_back(boost::json::value(boost::json::array{"", std::move(ctxs)}));
  return std::make_shared<const live::LiveUpdate>(std::move(u));
}

// Sends the same held positions every time, with value and profit moving together: at tick 8 the
// value is 103 and the profit 3, against an entry of 100.
live::SharedUpdate soak_account_states(std::uint64_t tick) {
  boost::json::array positions;
  for (int i = 0; i < kSoakHeld; ++i)
    positions.push_back(boost::json::object{
        {"type", "oneWay"},
        {"position",
         boost::json::object{
             {"coin", soak_coin(i)},
             {"szi", "1"},
             {"entryPx", "100"},
             {"positionValue", std::to_string(100 + tick % 5)},
             {"unrealizedPnl", std::to_string(tick % 5)},
             {"returnOnEquity", "0"},
             {"liquidationPx", nullptr},
             {"marginUsed", "10"},
             {"leverage", boost::json::object{{"type", "cross"}, {"value", 10}}},
             {"maxLeverage", 50},
             {"cumFunding", boost::json::object{{"allTime", "0"}, {"sinceOpen", "0"}, {"sinceChange", "0"}}}}}});
  boost::json::object state{
      {"marginSummary", boost::json::object{{"accountValue", std::to_string(1000 + tick % 9)},
                                            {"totalNtlPos", "500"},
                                            {"totalRawUsd", "0"},
                                            {"totalMarginUsed", "50"}}},
      {"crossMarginSummary",
       boost::json::object{
           {"accountValue", "800"}, {"totalNtlPos", "0"}, {"totalRawUsd", "0"}, {"totalMarginUsed", "0"}}},
      {"crossMaintenanceMarginUsed", "40"},
      {"withdrawable", "900"},
      {"time", tick},
      {"assetPositions", std::move(positions)}};
  live::update::AccountStates u{{json_io::JsonValue(boost::json::value(std::move(state)))}};
  return std::make_shared<const live::LiveUpdate>(std::move(u));
}

// Three resting buy orders with ids of their own for each tick: tick 20 gives 200, 201 and 202,
// tick 30 gives 300 to 302. With i below 10 the ids of two ticks can't overlap, so stores keyed by
// order id keep meeting new keys.
std::vector<hl_common::types::OpenOrder> soak_open_orders(std::uint64_t tick) {
  std::vector<hl_common::types::OpenOrder> out;
  for (int i = 0; i < 3; ++i) {
    hl_common::types::OpenOrder o;
    o.coin = soak_coin(i);
    o.side = "B";
    o.limitPx = "99";
    o.sz = "1";
    o.oid = tick * 10 + static_cast<std::uint64_t>(i);
    o.timestamp = kSoakStart + tick * 1000;
    out.push_back(std::move(o));
  }
  return out;
}

// Built from soak_open_orders with the same tick, so these ids match the open-orders list sent in
// the same second. The status is always "open": the feed never reports an earlier order as filled
// or cancelled.
live::SharedUpdate soak_order_updates(std::uint64_t tick) {
  live::update::OrderUpdates u;
  for (const auto& o : soak_open_orders(tick)) {
    hl_wss_order_updates::OrderUpdate up;
    up.order.coin = o.coin;
    up.order.side = o.side;
    up.order.limitPx = o.limitPx;
    up.order.sz = o.sz;
    up.order.oid = o.oid;
    up.order.timestamp = o.timestamp;
    up.status = "open";
    up.statusTimestamp = o.timestamp;
    u.updates.push_back(std::move(up));
  }
  return std::make_shared<const live::LiveUpdate>(std::move(u));
}

// What the panels hand the outside: events counted, not kept; activity to the real service.
class SoakOverviewHost final : public overview_testing::FakeOverviewHost {
 public:
  void raise(const ov::OverviewEvent&) override { ++raised; }
  // The reference is dropped when the call ends instead of waiting in a list, so released objects
  // don't show up as heap growth.
  void release_later(std::shared_ptr<void>) override {}
  void baseline_activity(const data::SmartMoneySnapshot& s) override { service->baseline_snapshot(s); }
  void observe_live_update(const std::string& address, const live::LiveUpdate& u) override {
    service->observe_live_update(address, u);
  }
  // Must be set before the panel is created, since the two forwarding methods use it unchecked.
  // Both wallets' hosts share one service.
  std::shared_ptr<cwa::CurrentWalletActivityService> service;
  std::size_t raised = 0;
};
// Has no activity service of its own: an update sent to both panels reaches the service through
// the overview host alone.
class SoakPositionsHost final : public positions_testing::FakePositionsHost {
 public:
  void raise(const pos::PanelEvent&) override { ++raised; }
  void release_later(std::shared_ptr<void>) override {}
  std::size_t raised = 0;
};

// The hosts are declared before the panels built on them, so they are destroyed after them.
struct SoakWallet {
  std::string address;
  std::shared_ptr<SoakOverviewHost> ov_host = std::make_shared<SoakOverviewHost>();
  std::shared_ptr<SoakPositionsHost> pos_host = std::make_shared<SoakPositionsHost>();
  std::shared_ptr<ov::SmartMoneyOverviewPanel> overview;
  std::shared_ptr<pos::PositionsModel> positions;
  // Ids are unique within a wallet, not across wallets: both count up from the same number.
  std::uint64_t next_tid = 1'000'000;
};

// Hands one shared update to both panels' newest subscriptions. Calling back() on an empty list is
// undefined, so the caller checks first that both hosts have a subscription.
void soak_send(SoakWallet& w, const live::SharedUpdate& u) {
  w.ov_host->subscriptions.back().tx.send(u);
  w.pos_host->subscriptions.back().tx.send(u);
}

struct SoakCounts {
  double fills = 0, rounds = 0, fill_ids = 0, cached_fill_ids = 0, open_orders = 0, historical_orders = 0,
         ledger_rows = 0, seen_order_events = 0, tracker_fill_ids = 0, recent = 0, delivered = 0, event_log = 0,
         news = 0;
};

// Sums over four snapshots, two panels for each of two wallets, so a fill held by both panels of
// its wallet counts twice. Every panel must already have a snapshot. The references taken here end
// with the call and can't force a model to copy at its next update.
SoakCounts soak_counts(const std::vector<SoakWallet>& ws, const cwa::CurrentWalletActivityService& service,
                       const quillmarch::news_panel::NewsPanel& news) {
  SoakCounts c;
  c.news = static_cast<double>(news.items().size());
  for (const auto& w : ws)
    for (const auto& s : {w.overview->snapshot(), w.positions->snapshot()}) {
      c.fills += static_cast<double>(s->fills.size());
      c.rounds += static_cast<double>(s->rounds.size());
      c.fill_ids += static_cast<double>(s->fill_ids.size());
      c.cached_fill_ids += static_cast<double>(s->cached_fill_ids.size());
      c.open_orders += static_cast<double>(s->open_orders.size());
      c.historical_orders += static_cast<double>(s->historical_orders.size());
      c.ledger_rows += static_cast<double>(s->ledger_rows.size());
    }
  // Without a tracker its two counts stay 0.
  if (service.tracker) {
    c.seen_order_events = static_cast<double>(service.tracker->seen_order_events.size());
    c.tracker_fill_ids = static_cast<double>(service.tracker->seen_fill_ids.size());
  }
  c.recent = static_cast<double>(service.recent.size());
  c.delivered = static_cast<double>(service.delivered.size());
  c.event_log = static_cast<double>(quillmarch::event_log::len());
  return c;
}

// Prefixes each counter with the moment it was taken, as in m05_fills and m15_fills, so the two
// reports don't overwrite each other.
void soak_report(benchmark::State& state, const std::string& at, const SoakCounts& c) {
  auto put = [&](const char* name, double v) { state.counters[at + "_" + name] = v; };
  put("fills", c.fills);
  put("rounds", c.rounds);
  put("fill_ids", c.fill_ids);
  put("cached_fill_ids", c.cached_fill_ids);
  put("open_orders", c.open_orders);
  put("historical_orders", c.historical_orders);
  put("ledger_rows", c.ledger_rows);
  put("activity_order_events", c.seen_order_events);
  put("activity_fill_ids", c.tracker_fill_ids);
  put("activity_recent", c.recent);
  put("activity_delivered", c.delivered);
  put("event_log", c.event_log);
  put("news_items", c.news);
}

// Drives the models directly, without widgets: set up two wallets and the news panel, then for
// each simulated second queue the updates and advance the fake clocks, measuring at minutes 5, 15
// and 30.
void BM_WorkspaceSoak30Minutes(benchmark::State& state) {
  for (auto _ : state) {
    quillmarch::event_log::clear();  // process-wide: each run counts its own lines
    auto service = std::make_shared<cwa::CurrentWalletActivityService>();
    std::uint64_t wall = kSoakStart;
    // Reads wall by reference, so the service follows the loop's clock as soon as wall is
    // assigned.
    service->now_ms = [&wall] { return wall; };
    std::vector<SoakWallet> ws(2);
    for (std::size_t i = 0; i < ws.size(); ++i) {
      auto& w = ws[i];
      // Gives 40 characters after the prefix: 39 times a or b, then 1.
      w.address = "0x" + std::string(39, static_cast<char>('a' + i)) + "1";
      w.ov_host->service = service;
      w.ov_host->write_book({data::SmartAddress::make(w.address, "soak")}, w.address);
      w.pos_host->write_book({data::SmartAddress::make(w.address, "soak")}, w.address);
      w.overview = ov::SmartMoneyOverviewPanel::create(w.ov_host);
      w.positions = pos::PositionsModel::create(w.pos_host);
      // The fetch starts only after the switch delay, so the clocks must pass it before
      // fetches.back() has a request to answer below.
      w.ov_host->advance(ov::kSwitchDelayMs);
      w.pos_host->advance(pos::kSwitchDelayMs);
      const auto snap = soak_snapshot(w.address);
      w.ov_host->deliver(w.ov_host->fetches.back(), snap);
      w.pos_host->deliver(w.pos_host->fetches.back(), snap);
    }
    // Made for the first wallet only, and set after the deliveries, so it replaces whatever
    // tracker they may have left in the service.
    service->tracker = cwa::CurrentWalletTracker::make(ws[0].address, "soak");
    // News: the first page, then a realtime row every 5 s through the panel's own poll.
    news_fakes::ManualHost news_host;
    auto news_source = std::make_shared<news_fakes::ScriptedSource>();
    auto news = quillmarch::news_panel::NewsPanel::create(news_host, news_source);
    if (!news_source->requests.empty()) news_source->answer(news_fakes::page(100'000, 50));
    if (!news_source->senders.empty()) news_source->senders.back().send(supabase_news::Subscribed{});
    std::int64_t news_id = 100'001;
    double heap_at_5 = 0, rss_at_5 = 0;
    std::uint64_t fills_sent = 0, fills_at_5 = 0;
    constexpr std::uint64_t kSeconds = 30 * 60;
    for (std::uint64_t t = 1; t <= kSeconds; ++t) {
      // The clock moves before anything is sent, so the service stamps this second's updates with
      // the same time the fills carry.
      wall = kSoakStart + t * 1000;
      for (auto& w : ws) {
        if (w.ov_host->subscriptions.empty() || w.pos_host->subscriptions.empty()) continue;
        soak_send(w, soak_asset_contexts(t));
        soak_send(w, soak_account_states(t));
        const auto per_minute = static_cast<std::uint64_t>(state.range(0));
        // The difference of two rounded-down totals spreads the rate without drift. At 15 a minute
        // one fill falls due at t = 4, 8, 12 and so on; at 240 four fall due every second, a whole
        // order. Over 1'800 seconds that is exactly 450 or 7'200 per wallet.
        const std::uint64_t due = t * per_minute / 60 - (t - 1) * per_minute / 60;
        if (due > 0) {
          std::vector<Fill> fills;
          for (std::uint64_t k = 0; k < due; ++k) fills.push_back(soak_fill(w.next_tid++, wall));
          // Copies the fills, and must stay ahead of the next send, which moves them away.
          soak_send(w, std::make_shared<const live::LiveUpdate>(live::update::FillActivity{false, fills}));
          soak_send(w, std::make_shared<const live::LiveUpdate>(live::update::Fills{std::move(fills)}));
          // Counts a fill once per wallet, not once per panel.
          fills_sent += due;
        }
        if (t % 10 == 0) {
          soak_send(w, soak_order_updates(t));
          soak_send(w, std::make_shared<const live::LiveUpdate>(live::update::OpenOrders{"", soak_open_orders(t)}));
        }
        // Runs the hosts' clocks only after the whole second's updates are queued.
        w.ov_host->advance(1000);
        w.pos_host->advance(1000);
      }
      if (t % 5 == 0 && !news_source->senders.empty())
        news_source->senders.back().send(
            supabase_news::Row{news_fakes::row(news_id, static_cast<int>(news_id % 80'000))});
      // Steps every second although a row goes out every fifth, so the ids sent are 100'005,
      // 100'010 and so on, never repeated.
      ++news_id;
      news_host.advance(1000);
      quillmarch::event_log::push(quillmarch::event_log::EventLevel::Info, "soak",
                                  "tick " + std::to_string(t) + " mark " + std::to_string(100 + t % 7));
      // The order matters: resident size is read before malloc_trim gives free pages back to the
      // system, and the heap after it. The end of the run repeats this order so the differences
      // compare like with like.
      if (t == 5 * 60) {
        soak_report(state, "m05", soak_counts(ws, *service, *news));
        fills_at_5 = fills_sent;
        rss_at_5 = soak_rss_mb();
        ::malloc_trim(0);
        heap_at_5 = soak_heap_mb();
      }
      if (t == 15 * 60) soak_report(state, "m15", soak_counts(ws, *service, *news));
    }
    // Minutes 5 to 30 are 25/60 of an hour, so 5 MB of growth reads as 12 MB/h. Starting at minute
    // 5 keeps set-up and first-use allocations out of the slope.
    state.counters["rss_slope_mb_per_h"] = (soak_rss_mb() - rss_at_5) / (25.0 / 60.0);
    ::malloc_trim(0);
    const double heap_at_30 = soak_heap_mb();
    state.counters["heap_m05_mb"] = heap_at_5;
    state.counters["heap_m30_mb"] = heap_at_30;
    state.counters["heap_slope_mb_per_h"] = (heap_at_30 - heap_at_5) / (25.0 / 60.0);
    // Each live fill is held by both panels' snapshots of its wallet (and the activity service).
    if (fills_sent > fills_at_5)
      state.counters["heap_bytes_per_live_fill"] =
          (heap_at_30 - heap_at_5) * 1024.0 * 1024.0 / static_cast<double>(fills_sent - fills_at_5);
  }
  // The label is only printed; nothing here compares the counters with it.
  state.SetLabel("target: heap_slope_mb_per_h within 10 at 15 fills a minute; counts within the stores' bounds");
}
// Fills a minute per wallet: a wallet trading now and then, and a busy one (4 a second).
BENCHMARK(BM_WorkspaceSoak30Minutes)->Arg(15)->Arg(240)->Unit(benchmark::kSecond)->Iterations(1);

// The same feed through the two panels' widgets (offscreen), each update taken in by the Qt
// event loop as it comes and every panel painted once a simulated second.
struct SoakViews {
  std::string address;
  // One sender per subscribe call, normally one for each of the two views. Declared before the
  // views, so the list outlives them.
  std::vector<live::UpdateSender> streams;
  std::unique_ptr<ov::SmartMoneyOverviewView> overview;
  std::unique_ptr<pos::SmartMoneyPositionsPanel> positions;
  std::uint64_t next_tid = 1'000'000;
};

void soak_view_send(SoakViews& v, const live::SharedUpdate& u) {
  for (auto& tx : v.streams) tx.send(u);
}

// Each pass handles what is pending and returns without waiting; further passes pick up events
// posted by the one before.
void soak_pump(int rounds) {
  for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

void BM_SmartMoneyViewsSoak30Minutes(benchmark::State& state) {
  qt_testing::app();
  testkit::TempDir dir("qm-soak-views");
  testkit::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  cdn_symbol_icons::source::SourceOptions icons;
  icons.base_url = "http://127.0.0.1:9";  // closed: no outside host is asked for icons
  quillmarch::market_logo::detail::reset_for_tests(icons);
  for (auto _ : state) {
    // Held by pointer because the callbacks below capture each element's address, which must not
    // change when the vector grows.
    std::vector<std::unique_ptr<SoakViews>> vs;
    std::int64_t wall = static_cast<std::int64_t>(kSoakStart);
    std::vector<data::SmartAddress> book;
    for (int i = 0; i < 2; ++i) {
      auto v = std::make_unique<SoakViews>();
      v->address = "0x" + std::string(39, static_cast<char>('a' + i)) + "2";
      book.push_back(data::SmartAddress::make(v->address, "soak"));
      vs.push_back(std::move(v));
    }
    for (auto& v : vs) {
      // Makes this wallet the current one before its two views are created; both wallets stay in
      // the book.
      if (auto saved = ap::save_to(ap::AddressPaths::current(), book, v->address); !saved) return;
      auto* raw = v.get();
      auto fetch = [raw](const std::string& address, const std::string&, const auto&, bool) {
        // The answer is already queued when the receiver is returned, so a fetch completes as soon
        // as the view reads its channel.
        auto [tx, rx] = ::channel::unbounded<quillmarch::smart_money::SnapshotMessage>();
        tx.send({address, soak_snapshot(raw->address)});
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(rx);
      };
      auto subscribe = [raw](const std::string&, const std::vector<std::string>&, auto) {
        auto [tx, rx] = ::channel::unbounded<live::SharedUpdate>();
        // Keeps a sender so the loop can feed this view later.
        raw->streams.push_back(tx);
        return std::move(rx);
      };
      ov::OverviewSources os;
      os.fetch = fetch;
      os.subscribe = subscribe;
      // Activity tracking is left out here, so the slopes show the panels alone.
      os.baseline_activity = [](const data::SmartMoneySnapshot&) {};
      os.observe_live_update = [](const std::string&, const live::LiveUpdate&) {};
      os.wall_ms = [&wall] { return wall; };
      os.steady_ms = [&wall] { return static_cast<std::uint64_t>(wall); };
      pos::PanelSources ps;
      ps.fetch = fetch;
      ps.subscribe = subscribe;
      v->overview = std::make_unique<ov::SmartMoneyOverviewView>(os);
      v->positions = std::make_unique<pos::SmartMoneyPositionsPanel>(ps);
      v->overview->resize(600, 1000);
      v->positions->resize(900, 500);
      v->overview->show();
      v->positions->show();
      QElapsedTimer t;
      t.start();
      // Waits, by real time, until both views have subscribed and hold a snapshot. After 30
      // seconds it goes on regardless.
      while ((v->streams.size() < 2 || !v->overview->model().snapshot() || !v->positions->model().snapshot()) &&
             t.elapsed() < 30'000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Large enough for both views, 600 × 1000 and 900 × 500, and reused so painting doesn't
    // allocate an image every second.
    QImage canvas(900, 1000, QImage::Format_ARGB32_Premultiplied);
    auto paint_all = [&] {
      for (auto& v : vs)
        for (QWidget* w : {static_cast<QWidget*>(v->overview.get()), static_cast<QWidget*>(v->positions.get())}) {
          // Scoped to one widget, because an image accepts only one active painter at a time.
          QPainter p(&canvas);
          w->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        }
    };
    double heap_at_5 = 0, rss_at_5 = 0;
    std::uint64_t overview_copies = 0, positions_copies = 0;
    constexpr std::uint64_t kSeconds = 30 * 60;
    for (std::uint64_t t = 1; t <= kSeconds; ++t) {
      wall = static_cast<std::int64_t>(kSoakStart + t * 1000);
      for (auto& v : vs) {
        soak_view_send(*v, soak_asset_contexts(t));
        soak_view_send(*v, soak_account_states(t));
        const auto per_minute = static_cast<std::uint64_t>(state.range(0));
        const std::uint64_t due = t * per_minute / 60 - (t - 1) * per_minute / 60;
        if (due > 0) {
          std::vector<Fill> fills;
          for (std::uint64_t k = 0; k < due; ++k)
            fills.push_back(soak_fill(v->next_tid++, static_cast<std::uint64_t>(wall)));
          soak_view_send(*v, std::make_shared<const live::LiveUpdate>(live::update::Fills{std::move(fills)}));
        }
        if (t % 10 == 0) {
          soak_view_send(*v, soak_order_updates(t));
          soak_view_send(*v,
                         std::make_shared<const live::LiveUpdate>(live::update::OpenOrders{"", soak_open_orders(t)}));
        }
      }
      // Plain addresses, not shared pointers: holding a reference here would itself make the model
      // copy its snapshot and spoil the count.
      std::vector<const void*> before;
      for (auto& v : vs) {
        before.push_back(v->overview->model().snapshot().get());
        before.push_back(v->positions->model().snapshot().get());
      }
      soak_pump(4);
      paint_all();
      for (std::size_t i = 0; i < vs.size(); ++i) {
        // A snapshot replaced by a second's updates: the model copied it, someone else held it.
        overview_copies += before[2 * i] != vs[i]->overview->model().snapshot().get();
        // Entries come in pairs in the order they were pushed: the second wallet's overview is at
        // 2, its positions at 3.
        positions_copies += before[2 * i + 1] != vs[i]->positions->model().snapshot().get();
      }
      if (t == 5 * 60) {
        rss_at_5 = soak_rss_mb();
        ::malloc_trim(0);
        heap_at_5 = soak_heap_mb();
      }
      // Samples at minutes 5, 10, 15, 20, 25 and 30, named without padding, as in m5_objects. A
      // steadily rising object count would point to widgets or helpers left behind.
      if (t % 300 == 0) {
        std::size_t widgets = 0;
        for (auto& v : vs)
          widgets += static_cast<std::size_t>(v->overview->findChildren<QObject*>().size() +
                                              v->positions->findChildren<QObject*>().size());
        state.counters["m" + std::to_string(t / 60) + "_objects"] = static_cast<double>(widgets);
        state.counters["m" + std::to_string(t / 60) + "_heap_mb"] = soak_heap_mb();
        state.counters["m" + std::to_string(t / 60) + "_widgets"] =
            static_cast<double>(QApplication::allWidgets().size());
      }
    }
    state.counters["rss_slope_mb_per_h"] = (soak_rss_mb() - rss_at_5) / (25.0 / 60.0);
    ::malloc_trim(0);
    const double heap_at_30 = soak_heap_mb();
    state.counters["heap_m05_mb"] = heap_at_5;
    state.counters["heap_m30_mb"] = heap_at_30;
    state.counters["heap_slope_mb_per_h"] = (heap_at_30 - heap_at_5) / (25.0 / 60.0);
    // Counts view-seconds, so the highest possible value is 2 views × 1'800 seconds = 3'600.
    state.counters["overview_copied_seconds"] = static_cast<double>(overview_copies);
    state.counters["positions_copied_seconds"] = static_cast<double>(positions_copies);
  }
  state.SetLabel("target: heap_slope_mb_per_h within 10");
}
// With an argument of 0, due is 0 every second and no fills are sent, while contexts, account
// states and orders still flow; that run is the baseline for the other two.
BENCHMARK(BM_SmartMoneyViewsSoak30Minutes)->Arg(0)->Arg(15)->Arg(240)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

// This main creates no QApplication, which is why the widget benchmark calls qt_testing::app()
// itself.
BENCHMARK_MAIN();
