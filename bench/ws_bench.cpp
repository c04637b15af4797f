// WebSocket feed pipeline on loopback: a server streams "l2Book" frames of about 2 KB mixed
// with frames of another channel; the consumer takes each item from the subscription handle
// and reads it as a WsBook. Reports l2Book messages per second, send-to-receipt latency
// percentiles, and how far the resident memory grows while a slow consumer lags behind.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <hl_common/network.hpp>
#include <hl_common/ws_subscription.hpp>
#include <hl_wss_l2book/subscription.hpp>
#include <hl_wss_l2book/ws_book.hpp>

#include "pin.hpp"

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Twenty levels a side: about 2 KB of text per frame.
std::string levels_text() {
  std::string s = "[[";
  for (int side = 0; side < 2; ++side) {
    if (side) s += "],[";
    for (int i = 0; i < 20; ++i) {
      if (i) s += ",";
      s += R"({"px":")" + std::to_string(67000 + (side ? i : -i)) + R"(.5","sz":")" + std::to_string(1 + i) +
           R"(.23456","n":)" + std::to_string(1 + i % 9) + "}";
    }
  }
  return s + "]]";
}

// Accepts one client, waits for its subscribe message and sends `books` l2Book frames, with
// one "trades" frame after every second book. The book's "time" carries the send instant.
// With a `pace`, the frames go out at that interval instead of as fast as the socket takes them.
class FeedServer {
 public:
  explicit FeedServer(int books, std::chrono::nanoseconds pace = {})
      : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, books, pace] { run(books, pace); });
  }
  ~FeedServer() { thread_.join(); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws"; }

 private:
  void run(int books, std::chrono::nanoseconds pace) {
    try {
      websocket::stream<tcp::socket> ws(acceptor_.accept());
      ws.next_layer().set_option(tcp::no_delay(true));
      ws.accept();
      beast::flat_buffer buf;
      ws.read(buf);
      ws.text(true);
      const std::string head = R"({"channel":"l2Book","data":{"coin":"BTC","time":)";
      const std::string tail = R"(,"levels":)" + levels_text() + "}}";
      const std::string trade =
          R"({"channel":"trades","data":[{"coin":"BTC","side":"B","px":"67000.5","sz":"0.01","time":1,"hash":"0x0","tid":1,"users":["0xa","0xb"]}]})";
      std::string frame;
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < books; ++i) {
        if (pace.count() > 0) {
          next += pace;
          while (std::chrono::steady_clock::now() < next) {}
        }
        frame.clear();
        frame.append(head).append(std::to_string(now_ns())).append(tail);
        ws.write(asio::buffer(frame));
        if (i % 2 == 1) ws.write(asio::buffer(trade));
      }
      ws.close(websocket::close_code::normal);
      ws.read(buf);  // until the client's answer ends the stream
    } catch (const std::exception&) {}
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

long rss_kb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

constexpr int kBooks = 100'000;

// state.range(0): books per second sent by the server, 0 for as fast as possible. At full
// speed the latency is mostly time spent waiting in the socket buffers and the queue; the
// paced runs show the pipeline's own latency.
void BM_L2BookPipeline(benchmark::State& state) {
  const int books = state.range(0) ? int(state.range(0)) : kBooks;
  const auto pace =
      state.range(0) ? std::chrono::nanoseconds(1'000'000'000 / state.range(0)) : std::chrono::nanoseconds(0);
  std::vector<std::uint64_t> lat;
  lat.reserve(books);
  std::int64_t received = 0;
  for (auto _ : state) {
    FeedServer server(books, pace);
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:9", server.url()});
    auto sub = hl_common::ws::ws_subscribe_typed<hl_wss_l2book::WsBook>(
        hl_common::Network::Mainnet, hl_wss_l2book::l2book_subscription("BTC"), "l2Book");
    if (!sub) {
      state.SkipWithError(sub.error().display().c_str());
      return;
    }
    while (auto item = sub->next()) {
      if (!*item) break;  // the server's close ends the run
      lat.push_back(now_ns() - (*item)->time);
      benchmark::DoNotOptimize((*item)->levels.data());
      ++received;
    }
  }
  hl_common::reset_endpoints();
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) { return lat.empty() ? 0.0 : double(lat[std::size_t(p * double(lat.size() - 1))]) / 1e3; };
  state.SetItemsProcessed(received);
  state.counters["books"] = double(received);
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.SetLabel("target: above 50,000 l2Book messages/s on one core");
}
BENCHMARK(BM_L2BookPipeline)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(40'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A consumer that takes one book every 20 microseconds: the queue stays at its bound and the
// connection task stops reading, so memory must not grow with the volume sent.
void BM_SlowConsumerMemory(benchmark::State& state) {
  long base = 0, peak = 0;
  std::int64_t received = 0;
  for (auto _ : state) {
    FeedServer server(kBooks / 4);
    hl_common::set_endpoints(hl_common::Network::Mainnet, {"http://127.0.0.1:9", server.url()});
    auto sub = hl_common::ws::ws_subscribe_typed<hl_wss_l2book::WsBook>(
        hl_common::Network::Mainnet, hl_wss_l2book::l2book_subscription("BTC"), "l2Book");
    if (!sub) {
      state.SkipWithError(sub.error().display().c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the queue fill
    base = rss_kb();
    peak = base;
    while (auto item = sub->next()) {
      if (!*item) break;
      ++received;
      if (received % 256 == 0) peak = std::max(peak, rss_kb());
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
      while (std::chrono::steady_clock::now() < until) {}
    }
  }
  hl_common::reset_endpoints();
  state.SetItemsProcessed(received);
  state.counters["rss_after_fill_MB"] = double(base) / 1024;
  state.counters["rss_growth_MB"] = double(peak - base) / 1024;
  state.counters["sent_MB"] = double(received) * 2.0 / 1024;
  state.SetLabel("target: memory flat");
}
BENCHMARK(BM_SlowConsumerMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
