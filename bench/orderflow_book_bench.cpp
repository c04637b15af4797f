// Order-flow panels under load: one book message applied to the live order book (2,000 heat
// trades) and to the depth ladder (2,000 and 50,000 retained trades) at 20 levels a side; one
// full paint of each panel into an image; and an end-to-end run in which the loopback server
// streams 50 books and 20 trade batches a second for each of 4 coins to a live book and a
// ladder per coin (messages applied, paints, paint time per panel, memory).
//
// Run offscreen (QT_QPA_PLATFORM=offscreen) and pinned to one core (taskset -c N) for the
// per-message figures. QM_ORDERFLOW_BENCH_SECONDS sets the streamed run's length (default 60).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <hl_common/network.hpp>
#include <qt_testing/qt_testing.hpp>
#include <quillmarch/dom_ladder_view.hpp>
#include <quillmarch/feed_runtime.hpp>
#include <quillmarch/orderbook_live_view.hpp>
#include <testkit/ws_server.hpp>

#include "pin.hpp"

namespace ol = quillmarch::orderbook_live;
namespace dp = quillmarch::dom_ladder_panel;

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

// A fixed time in milliseconds that books and trades are stamped from, so their ages relative to
// each other do not depend on when the benchmark runs.
constexpr std::uint64_t kT0 = 1'700'000'000'000;

// The second number in statm is the resident size in pages: 25,600 pages of 4,096 bytes give 100
// MiB. If the file cannot be read, the result is 0.
double rss_mib() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Nearest rank: the smallest sample with at least a share q of the samples at or below it. With 10
// samples, q = 0.5 reads index 4 and q = 0.99 index 9. q must be above 0 and at most 1, since 0
// would make the index wrap. The vector is taken by value, so sorting leaves the caller's order
// alone.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1];
}

// Six decimals, as std::to_string writes them: 64000.05 becomes 64000.050000.
std::string num(double v) { return std::to_string(v); }

// A book of 20 levels a side around `mid` (step 0.1), sizes varying with `seq`.
hl_wss_l2book::WsBook make_book(const std::string& coin, double mid, std::uint64_t seq, std::uint64_t time) {
  // Side 0 holds the bids, falling from mid - 0.05, and side 1 the asks, rising from mid + 0.05,
  // so the best prices are 0.1 apart and both sides start with the best level.
  hl_wss_l2book::WsBook b;
  b.coin = coin;
  b.time = time;
  b.levels.resize(2);
  for (int i = 0; i < 20; ++i) {
    // Sizes run from 0.5 to 10.25 in steps of 0.25. For seq 1 and level 2 the remainder is (7 +
    // 26) % 40 = 33, which gives 8.75. A new seq changes the size at every level, and the pattern
    // returns after 40.
    const double sz = 0.5 + static_cast<double>((seq * 7 + static_cast<std::uint64_t>(i) * 13) % 40) * 0.25;
    b.levels[0].push_back({num(mid - 0.05 - 0.1 * i), num(sz), 1});
    b.levels[1].push_back({num(mid + 0.05 + 0.1 * i), num(sz + 0.5), 1});
  }
  return b;
}

// Writes the exchange's message by hand. The order count is fixed at 1, which is also what
// make_book puts in its levels.
std::string book_json(const hl_wss_l2book::WsBook& b) {
  std::string s =
      R"({"channel":"l2Book","data":{"coin":")" + b.coin + R"(","time":)" + std::to_string(b.time) + R"(,"levels":[)";
  for (std::size_t side = 0; side < 2; ++side) {
    s += side ? ",[" : "[";
    for (std::size_t i = 0; i < b.levels[side].size(); ++i) {
      const auto& l = b.levels[side][i];
      if (i) s += ',';
      s += R"({"px":")" + l.px + R"(","sz":")" + l.sz + R"(","n":1})";
    }
    s += "]";
  }
  return s + "]}}";
}

// One batch holds five trades, priced from mid - 0.2 to mid + 0.2 with sides in turn. They take
// the ids tid to tid + 4, so a caller has to move tid on by 5 to keep ids unique.
std::string trades_json(const std::string& coin, double mid, std::uint64_t time, std::uint64_t tid) {
  std::string s = R"({"channel":"trades","data":[)";
  for (int i = 0; i < 5; ++i) {
    if (i) s += ',';
    s += R"({"coin":")" + coin + R"(","side":")" + (i % 2 ? "B" : "A") + R"(","px":")" + num(mid + 0.1 * (i - 2)) +
         R"(","sz":"0.5","time":)" + std::to_string(time) + R"(,"tid":)" +
         std::to_string(tid + static_cast<std::uint64_t>(i)) + R"(,"users":[]})";
  }
  return s + "]}";
}

hl_wss_trades::Trade trade_at(double px, std::uint64_t time, bool buy) {
  hl_wss_trades::Trade t;
  t.coin = "BTC";
  t.side = buy ? "B" : "A";
  t.px = num(px);
  t.sz = "0.5";
  t.time = time;
  return t;
}

// Repaint requests end here, so the message benchmarks time the model's work and no drawing.
struct NullHost : ol::BookHost {
  void repaint() override {}
};
struct NullLadderHost : dp::LadderHost {
  void repaint() override {}
};

// Sources that hand every subscription to the benchmark.
struct BookFake : ol::BookSources {
  // One sink of each kind is kept, so a later subscription replaces the earlier one. The benchmark
  // calls the sinks itself to deliver data on its own thread.
  BookSink book_sink;
  TradesSink trades_sink;
  ol::TaskHandle book(const std::string&, std::optional<ol::L2BookOptions>, BookSink s) override {
    book_sink = std::move(s);
    // A non-null token stands for the open subscription. There is no task behind it to stop.
    return std::make_shared<int>();
  }
  ol::TaskHandle trades(const std::string&, TradesSink s) override {
    trades_sink = std::move(s);
    return std::make_shared<int>();
  }
  // The callback is dropped, so no registry update reaches the panel while it is being timed.
  ol::TaskHandle registry(std::function<void()>) override { return nullptr; }
  std::string display_name(const std::string& c) override { return c; }
};
// The same arrangement as BookFake, for the ladder's two feeds.
struct LadderFake : dp::LadderSources {
  BookSink book_sink;
  TradesSink trades_sink;
  dp::TaskHandle book(const std::string&, BookSink s) override {
    book_sink = std::move(s);
    return std::make_shared<int>();
  }
  dp::TaskHandle trades(const std::string&, TradesSink s) override {
    trades_sink = std::move(s);
    return std::make_shared<int>();
  }
};

std::vector<hl_wss_l2book::WsBook> books_for(std::size_t n, std::uint64_t time) {
  // The mid rises by 0.1 from book to book and returns to 64,000 after 50, so neighbouring books
  // differ in both price and size. They all carry the same time.
  std::vector<hl_wss_l2book::WsBook> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(make_book("BTC", 64'000.0 + 0.1 * static_cast<double>(i % 50), i, time));
  return out;
}

// Trades spread over the last `span` ms before `now`, around the books' prices.
std::vector<hl_wss_trades::Trade> trades_for(std::size_t n, std::uint64_t now, std::uint64_t span) {
  // Oldest first: 2,000 trades over 60,000 ms are 30 ms apart, and the last is stamped 30 ms
  // before now. Prices run from 63,996.0 to 64,003.9, across the top of the books.
  std::vector<hl_wss_trades::Trade> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(trade_at(64'000.0 + 0.1 * static_cast<double>(i % 80) - 4.0, now - span + span * i / n, i % 2));
  return out;
}

void BM_BookApplyMessage(benchmark::State& state) {
  // The Qt application has to exist before panels and views are made.
  qt_testing::app();
  auto host = std::make_shared<NullHost>();
  auto sources = std::make_shared<BookFake>();
  auto panel = ol::OrderbookLivePanel::create(host, sources);
  const std::uint64_t now = kT0;
  // Loaded once before the loop, so each timed message meets a panel that already has its trade
  // heat.
  panel->apply_trades("BTC", trades_for(2'000, now, 60'000));
  // The books are made in advance, which keeps formatting their numbers out of the timing.
  const auto books = books_for(64, now);
  std::size_t i = 0;
  for (auto _ : state) panel->apply("BTC", 0, books[i++ % books.size()]);
  // Shows how many trades the panel still held at the end, and so what load the figure stands for.
  state.counters["heat_trades"] = static_cast<double>(panel->trade_heat().trades.size());
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("target: above 10,000 messages a second on one core");
}
BENCHMARK(BM_BookApplyMessage)->Unit(benchmark::kMicrosecond);

void BM_LadderApplyMessage(benchmark::State& state) {
  qt_testing::app();
  auto host = std::make_shared<NullLadderHost>();
  auto sources = std::make_shared<LadderFake>();
  auto panel = dp::DomLadderPanel::create(host, sources);
  const std::uint64_t now = kT0;
  // The argument sets how many trades are spread over the same 290 seconds: 2,000 lie 145 ms
  // apart, 50,000 about 6 ms.
  panel->apply_trades("BTC", trades_for(static_cast<std::size_t>(state.range(0)), now, 290'000));
  const auto books = books_for(64, now);
  std::size_t i = 0;
  for (auto _ : state) panel->apply_book("BTC", books[i++ % books.size()]);
  state.counters["retained_trades"] = static_cast<double>(panel->ladder().trades.size());
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("target: above 10,000 messages a second, under 1 ms at 50,000 trades");
}
BENCHMARK(BM_LadderApplyMessage)->Arg(2'000)->Arg(50'000)->Unit(benchmark::kMicrosecond);

// One full paint of a panel (header, strips, rows) into an image; p99 over the iterations.
template <class View, class Feed>
void paint_panel(benchmark::State& state, View& view, Feed feed) {
  // The size is set before the data arrives, and the settings are toggled once before the loop, so
  // the timed paints share one layout.
  view.resize(520, 700);
  feed();
  view.toggle_settings();
  // Premultiplied 32-bit pixels are a format Qt's raster painter draws to directly, so no
  // conversion is added to the paint.
  QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  for (auto _ : state) {
    // Clearing the image happens before the timer starts. It counts in the library's own time per
    // iteration but not in the p50 and p99 counters.
    img.fill(Qt::black);
    QElapsedTimer t;
    t.start();
    // Draws the widget and its children at once into the image, without a window being shown.
    view.render(&img);
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}

void BM_BookPaint(benchmark::State& state) {
  qt_testing::app();
  auto sources = std::make_shared<BookFake>();
  ol::OrderbookLiveView view(sources);
  paint_panel(state, view, [&] {
    // The view must have subscribed by now, because the sinks are empty until it does. Trades go
    // in first, then two books whose mids differ by 0.1.
    sources->trades_sink({{"BTC", trades_for(2'000, kT0, 60'000)}});
    const auto books = books_for(2, kT0);
    sources->book_sink({{"BTC", books[0]}, {"BTC", books[1]}});
  });
  state.SetLabel("target: p99 under 4 ms");
}
BENCHMARK(BM_BookPaint)->Unit(benchmark::kMicrosecond);

void BM_LadderPaint(benchmark::State& state) {
  qt_testing::app();
  auto sources = std::make_shared<LadderFake>();
  dp::DomLadderView view(sources);
  paint_panel(state, view, [&] {
    // Filled like the book view, but with the trades spread over 290 seconds, as in the ladder's
    // message benchmark.
    sources->trades_sink({{"BTC", trades_for(2'000, kT0, 290'000)}});
    const auto books = books_for(2, kT0);
    sources->book_sink({{"BTC", books[0]}, {"BTC", books[1]}});
  });
  state.SetLabel("target: p99 under 4 ms");
}
BENCHMARK(BM_LadderPaint)->Unit(benchmark::kMicrosecond);

// CPU time of the calling thread alone. A single value means little; callers subtract two readings
// taken on the same thread.
double thread_cpu_ms() {
  timespec c{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c);
  return static_cast<double>(c.tv_sec) * 1e3 + static_cast<double>(c.tv_nsec) / 1e6;
}

// Times every paint of a widget: the filter runs the paint itself and swallows the event.
// Wall time includes being preempted on a busy machine; the thread's CPU time does not.
struct PaintTimes : QObject {
  // One entry is added to both lists per paint, so the same index in each belongs to the same
  // paint.
  std::vector<double> ms, cpu_ms;
  bool inside = false;
  bool eventFilter(QObject* o, QEvent* e) override {
    // A paint that arrives while another is running is let through untimed, since its time already
    // lies inside the outer one.
    if (e->type() != QEvent::Paint || inside) return false;
    inside = true;
    QElapsedTimer t;
    t.start();
    const double c0 = thread_cpu_ms();
    // Calling event() directly goes past the event filters, so the paint does not come back here.
    o->event(e);
    cpu_ms.push_back(thread_cpu_ms() - c0);
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    inside = false;
    // True tells Qt that the event is dealt with. Otherwise the widget would paint a second time.
    return true;
  }
};

// Counts the messages each panel is handed.
struct CountingBook : ol::BookSources {
  // A layer between the panels and the real source: it passes subscriptions on and puts its own
  // callback in front of the panel's. The source and both counters must be set before a view
  // subscribes, and the counters must outlive the subscriptions.
  std::shared_ptr<ol::BookSources> inner;
  std::atomic<std::size_t>* books_in;
  std::atomic<std::size_t>* trades_in;
  ol::TaskHandle book(const std::string& c, std::optional<ol::L2BookOptions> o, BookSink s) override {
    // The callback keeps a pointer to this object, so the object has to live as long as the
    // subscription does.
    return inner->book(c, o, [this, s = std::move(s)](std::vector<ol::BookMsg> m) {
      // Books for BTC, which is not among the streamed coins, stay out of the count. The batch is
      // judged by its first message and must not be empty. Its size is read before the next line
      // moves it away.
      if (m.front().first != "BTC") *books_in += m.size();
      s(std::move(m));
    });
  }
  ol::TaskHandle trades(const std::string& c, TradesSink s) override {
    return inner->trades(c, [this, s = std::move(s)](std::vector<ol::TradesMsg> m) {
      *trades_in += m.size();
      s(std::move(m));
    });
  }
  // Registry updates and names pass through uncounted.
  ol::TaskHandle registry(std::function<void()> f) override { return inner->registry(std::move(f)); }
  std::string display_name(const std::string& c) override { return inner->display_name(c); }
};
// The ladder's counterpart of CountingBook. Both add to the same two counters, so the totals cover
// both kinds of panel.
struct CountingLadder : dp::LadderSources {
  std::shared_ptr<dp::LadderSources> inner;
  std::atomic<std::size_t>* books_in;
  std::atomic<std::size_t>* trades_in;
  dp::TaskHandle book(const std::string& c, BookSink s) override {
    return inner->book(c, [this, s = std::move(s)](std::vector<dp::BookMsg> m) {
      if (m.front().first != "BTC") *books_in += m.size();
      s(std::move(m));
    });
  }
  dp::TaskHandle trades(const std::string& c, TradesSink s) override {
    return inner->trades(c, [this, s = std::move(s)](std::vector<dp::TradesMsg> m) {
      *trades_in += m.size();
      s(std::move(m));
    });
  }
};

// Three threads take part: the main one runs the event loop and paints, the driver sends through
// the loopback server, and the waiter turns the driver's end into an event for the loop.
void BM_EndToEnd4Coins(benchmark::State& state) {
  qt_testing::app();
  const char* env = std::getenv("QM_ORDERFLOW_BENCH_SECONDS");
  // Text that is not a number reads as 0 and is raised to 1, so the run lasts at least a second.
  const int seconds = env ? std::max(1, std::atoi(env)) : 60;
  const std::vector<std::string> coins{"AAA", "BBB", "CCC", "DDD"};
  for (auto _ : state) {
    testkit::WsServer server;
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:1", server.url()});
    // Hands a function to the main thread's event loop. The live sources deliver through it, so
    // the views are touched on the thread that owns them.
    const auto post = [](std::function<void()> fn) {
      QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    };
    std::atomic<std::size_t> books_in{0}, trades_in{0};
    // The four book views share this source and the four ladders share the next, which is why one
    // pair of counters is enough.
    auto book_src = std::make_shared<CountingBook>();
    book_src->inner = ol::live_sources(post);
    book_src->books_in = &books_in;
    book_src->trades_in = &trades_in;
    auto ladder_src = std::make_shared<CountingLadder>();
    ladder_src->inner = dp::live_sources(post);
    ladder_src->books_in = &books_in;
    ladder_src->trades_in = &trades_in;

    std::vector<std::unique_ptr<ol::OrderbookLiveView>> book_views;
    std::vector<std::unique_ptr<dp::DomLadderView>> ladder_views;
    PaintTimes book_paints, ladder_paints;
    int x = 0;
    for (const auto& c : coins) {
      auto b = std::make_unique<ol::OrderbookLiveView>(book_src);
      auto l = std::make_unique<dp::DomLadderView>(ladder_src);
      b->deliver_market({c, "vorn", 2, false});
      l->deliver_market({c, "vorn", 2, false});
      b->setGeometry(x, 0, 320, 520);
      l->setGeometry(x, 540, 520, 680);
      // Columns are 540 apart and the wider panel is 520, so neighbours do not overlap, and the
      // ladders start below the books.
      x += 540;
      // The filter sits on the inner area and not on the view, so the paint times leave out the
      // view's own painting around it.
      b->book_area()->installEventFilter(&book_paints);
      l->body_area()->installEventFilter(&ladder_paints);
      b->show();
      l->show();
      book_views.push_back(std::move(b));
      ladder_views.push_back(std::move(l));
    }

    // The driver: once the 16 subscriptions of the four coins are open, books every 20 ms
    // and trade batches every 50 ms to each of them.
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> books_out{0}, trades_out{0};
    std::thread driver([&] {
      std::vector<std::pair<std::size_t, std::size_t>> book_conns, trade_conns;  // (conn, coin)
      // The wait for subscriptions ends after 20 seconds at the latest. The driver then streams to
      // whatever connections it has found.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!stop && std::chrono::steady_clock::now() < deadline) {
        // The lists are rebuilt on each poll, because connections may have ended or been added
        // since the last one.
        book_conns.clear();
        trade_conns.clear();
        for (std::size_t c = 0; c < server.connection_count(); ++c) {
          if (server.ended(c)) continue;
          const auto texts = server.texts(c);
          // The first message tells what a connection is for, so one that has sent nothing yet is
          // looked at again on the next poll. A coin is matched with its quotes, and what is not
          // l2Book counts as trades.
          if (texts.empty()) continue;
          for (std::size_t k = 0; k < coins.size(); ++k)
            if (texts.front().find("\"" + coins[k] + "\"") != std::string::npos)
              (texts.front().find("l2Book") != std::string::npos ? book_conns : trade_conns).emplace_back(c, k);
        }
        // Four coins, each shown in a book and a ladder, make eight connections of either kind.
        if (book_conns.size() == 8 && trade_conns.size() == 8) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const auto start = std::chrono::steady_clock::now();
      std::uint64_t tick = 0, tid = 1;
      while (!stop) {
        // Due times are counted from the start and not from the last wake-up, so a late tick does
        // not delay the ones after it: tick 50 is due at 1,000 ms in either case.
        const auto due = start + std::chrono::milliseconds(20 * tick);
        std::this_thread::sleep_until(due);
        // Message times advance by 20 ms a tick from the fixed start, whatever the real clock
        // does.
        const std::uint64_t now = kT0 + 20 * tick;
        for (const auto& [conn, k] : book_conns) {
          // Coins sit at 100, 200, 300 and 400. The mid moves by 0.1 every 25 ticks, or half a
          // second, and starts over after 15 seconds: tick 60 of the second coin gives 200.2.
          const double mid = 100.0 * static_cast<double>(k + 1) + 0.1 * static_cast<double>((tick / 25) % 30);
          // Counts accepted sends per connection. A coin's book goes to two panels and counts
          // twice, which matches the count on the receiving side.
          if (server.send_text(conn, book_json(make_book(coins[k], mid, tick, now)))) ++books_out;
        }
        // Two ticks in five, at 50 ticks a second. The gaps alternate between 40 and 60 ms: 0, 40,
        // 100, 140.
        if (tick % 5 == 0 || tick % 5 == 2)  // 20 batches a second
          for (const auto& [conn, k] : trade_conns) {
            const double mid = 100.0 * static_cast<double>(k + 1) + 0.1 * static_cast<double>((tick / 25) % 30);
            if (server.send_text(conn, trades_json(coins[k], mid, now, tid))) ++trades_out;
            // Moves past the five ids just used, so no id repeats within the run.
            tid += 5;
          }
        ++tick;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds)) break;
      }
    });

    QElapsedTimer wall;
    wall.start();
    // Zero means that the early reading has not been taken yet. A run that ends within 10 seconds
    // leaves it at zero.
    double rss_early = 0;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      if (rss_early == 0 && wall.elapsed() > 10'000) rss_early = rss_mib();
      // A fallback that ends the loop even if the driver has not reported: 20 seconds for the
      // subscriptions, the streaming time and 5 more. With 60 seconds that is 85.
      if (wall.elapsed() > (seconds + 25) * 1000) loop.quit();
    });
    check.start(100);
    // The join blocks, so it has a thread of its own and the main thread stays free to receive and
    // paint. The call back to the loop is queued to the loop's thread, where a timer can run.
    std::thread waiter([&] {
      driver.join();
      QMetaObject::invokeMethod(&loop, [&] {
        // Let the last messages arrive and paint.
        QTimer::singleShot(1'000, &loop, &QEventLoop::quit);
      });
    });
    loop.exec();
    // Needed if the fallback ended the loop while the driver was still sending. The waiter
    // finishes after the driver, so joining it covers both and makes the sent counts final.
    stop = true;
    waiter.join();

    state.counters["books_sent"] = static_cast<double>(books_out);
    state.counters["books_applied"] = static_cast<double>(books_in);
    state.counters["trades_sent"] = static_cast<double>(trades_out);
    state.counters["trades_applied"] = static_cast<double>(trades_in);
    state.counters["book_paints"] = static_cast<double>(book_paints.ms.size());
    state.counters["ladder_paints"] = static_cast<double>(ladder_paints.ms.size());
    state.counters["book_paint_p50_ms"] = percentile(book_paints.ms, 0.5);
    state.counters["ladder_paint_p50_ms"] = percentile(ladder_paints.ms, 0.5);
    state.counters["book_paint_p99_ms"] = percentile(book_paints.ms, 0.99);
    state.counters["ladder_paint_p99_ms"] = percentile(ladder_paints.ms, 0.99);
    state.counters["book_paint_cpu_p99_ms"] = percentile(book_paints.cpu_ms, 0.99);
    state.counters["ladder_paint_cpu_p99_ms"] = percentile(ladder_paints.cpu_ms, 0.99);
    // A share of 1.0 picks the last sorted sample, the longest paint.
    state.counters["book_paint_max_ms"] = percentile(book_paints.ms, 1.0);
    state.counters["ladder_paint_max_ms"] = percentile(ladder_paints.ms, 1.0);
    state.counters["rss_10s_mib"] = rss_early;
    // Read while the views still exist. Compared with the reading at 10 seconds, it shows growth
    // after start-up.
    state.counters["rss_end_mib"] = rss_mib();
    // The largest number of trades held by one panel, read before the views are destroyed below.
    std::size_t heat = 0, retained = 0;
    for (const auto& b : book_views) heat = std::max(heat, b->model().trade_heat().trades.size());
    for (const auto& l : ladder_views) retained = std::max(retained, l->model().ladder().trades.size());
    state.counters["max_heat_trades"] = static_cast<double>(heat);
    state.counters["max_ladder_trades"] = static_cast<double>(retained);
    // The views go first, while the counters, paint filters and server they are tied to still
    // exist. The endpoints are reset after that.
    book_views.clear();
    ladder_views.clear();
    hl_common::reset_endpoints();
  }
  state.SetLabel("target: every message applied, frame p99 under 4 ms, memory flat");
}
// One iteration is a whole streamed run whose length is set by the environment, so the library
// must not repeat it to gather time.
BENCHMARK(BM_EndToEnd4Coins)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
