// The MCP tool modules' hot paths: order-book normalisation, building an order action,
// checking a signed envelope, the proposal broker under eight principals, a terminal tool
// call answered by a fake host, and the order-book tool over loopback HTTP at 8 concurrent
// calls.
//
//   build/bench/vorn_mcp_tools_bench --benchmark_filter=Broker
//
// Targets: normalisation of 2 x 1,000 levels to 20 and an order action of 40 orders each
// under 20 us; a 1 MiB envelope checked in under 5 ms (linear in size); broker propose and
// cancel pairs above 200,000/s over 8 principals; a terminal tool call above 100,000/s;
// the loopback order-book call at 8 concurrent calls with p99 under 2 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <hl_common/network.hpp>
#include <json_io/parse.hpp>
#include <testkit/http_server.hpp>
#include <vorn_mcp/exchange_tools.hpp>
#include <vorn_mcp/quillmarch_broker.hpp>
#include <vorn_mcp/quillmarch_module.hpp>

namespace {

using namespace std::chrono_literals;
using namespace vorn_mcp::modules;
namespace bj = boost::json;
namespace qm = vorn_mcp::modules::quillmarch;

// ---- order book -----------------------------------------------------------------------------

hl_l2book::L2Book big_book() {
  // Two sides of 1,000 levels, both starting at 60000.5: side 0 falls in steps of 1 to 59001.5 and
  // side 1 rises to 60999.5. The coin matches the one the benchmark asks for.
  hl_l2book::L2Book b;
  b.coin = "BTC";
  b.time = 1700000000000;
  b.levels.resize(2);
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 1000; ++i) b.levels[s].push_back({std::to_string(60000 + (s ? i : -i)) + ".5", "0.0123", 3});
  return b;
}

void BM_NormalizeBook2x1000To20(benchmark::State& state) {
  const hl_l2book::L2Book source = big_book();
  // Only the coin is set, so the number of levels kept is the input type's default.
  l2book::GetL2BookInput in;
  in.coin = "BTC";
  for (auto _ : state) {
    state.PauseTiming();
    hl_l2book::L2Book copy = source;  // the reply is consumed
    state.ResumeTiming();
    auto data = l2book::normalize_book(in, std::move(copy));
    benchmark::DoNotOptimize(data);
  }
  state.SetLabel("target: under 20 us");
}
BENCHMARK(BM_NormalizeBook2x1000To20)->Unit(benchmark::kMicrosecond);

void BM_BuildOrderAction40(benchmark::State& state) {
  // Builds a JSON array of 40 equal orders; the comma is put before each order but the first, so
  // none trails.
  std::string orders = "[";
  for (int i = 0; i < 40; ++i)
    orders += std::string(i ? "," : "") +
              R"({"a":0,"b":true,"p":"60000.5","s":"0.01","r":false,"t":{"limit":{"tif":"Gtc"}}})";
  orders += "]";
  // Parsed once and kept whole as the master copy. Each iteration copies it with the clock
  // stopped, since build_action takes its arguments by move.
  const auto args = json_io::JsonValue(
      json_io::parse_value(
          R"({"orders":)" + orders +
          R"(,"grouping":"na","builder":"0xABCDEFabcdefABCDEFabcdefABCDEFabcdefABCD","builder_fee_tenth_bp":10})")
          .value());
  const auto& entry = *vorn_mcp::catalog::action_spec_by_tool("hyperliquid_build_order_action");
  for (auto _ : state) {
    state.PauseTiming();
    json_io::JsonValue copy = args;  // a call's arguments are moved in
    state.ResumeTiming();
    auto action = exchange::build_action(entry, std::move(copy));
    benchmark::DoNotOptimize(action);
  }
  state.SetLabel("target: under 20 us");
}
BENCHMARK(BM_BuildOrderAction40)->Unit(benchmark::kMicrosecond);

// An envelope of about `bytes` bytes: an order batch with nested objects to search.
json_io::JsonValue envelope_of(std::size_t bytes) {
  // Whole orders are appended until the text reaches the requested size, so it overshoots by less
  // than one order, plus the fixed wrapper around it. For 65,536 the array holds at least that
  // many characters.
  std::string orders = "[";
  const std::string one =
      R"({"a":12,"b":true,"p":"60000.5","s":"0.0123","r":false,"t":{"limit":{"tif":"Gtc"}},"c":"0x0123456789abcdef0123456789abcdef"})";
  for (std::size_t n = 0; orders.size() < bytes; ++n) orders += (n ? "," : "") + one;
  orders += "]";
  return json_io::JsonValue(json_io::parse_value(R"({"signed_envelope":{"action":{"type":"order","orders":)" + orders +
                                                 R"(,"grouping":"na"},"nonce":1700000000000,"signature":{"r":"0x)" +
                                                 std::string(64, 'a') + R"(","s":"0x)" + std::string(64, 'b') +
                                                 R"(","v":27}}})")
                                .value());
}

void BM_TakeSignedEnvelope(benchmark::State& state) {
  const auto args = envelope_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    json_io::JsonValue copy = args;  // the arguments are consumed
    state.ResumeTiming();
    auto env = websocket::take_signed_envelope(copy);
    // A refusal could return early and look like a fast check, so it is reported as an error
    // instead of a time.
    if (!env) state.SkipWithError("refused");
    benchmark::DoNotOptimize(env);
  }
  // Gives the library the size of this run, from which it fits the linear curve over the four
  // sizes: 64 KiB, 256 KiB, 1 MiB and 4 MiB.
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetLabel("target: 1 MiB under 5 ms, linear in size");
}
BENCHMARK(BM_TakeSignedEnvelope)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// ---- proposal broker ---------------------------------------------------------------------------

// Holds each principal's latest execution as a human would: undecided until cancelled. A
// replaced completion is dropped, which a cancelled proposal ignores.
class WaitingExecutor final : public qm::TradeProposalExecutor {
 public:
  // Never decides a proposal up front, so each one is left to go on to execute().
  std::optional<qm::TradeProposalResolution> preflight(const std::string&, const qm::ProposeOrderInput&) override {
    return std::nullopt;
  }
  void execute(qm::TradeProposalExecution execution, qm::ExecutionDone done) override {
    std::lock_guard lock(m_);
    // The slot is the principal's hash modulo 64, so the table never grows however many proposals
    // come. A newer completion replaces the one in its slot; two principals that hash to the same
    // slot share it.
    held_[std::hash<std::string>{}(execution.principal_id) % held_.size()] = std::move(done);
  }

 private:
  // Guards held_: the benchmark's eight threads can reach execute() at the same time through the
  // one broker.
  std::mutex m_;
  std::array<qm::ExecutionDone, 64> held_;
};

void BM_BrokerProposeCancel8Principals(benchmark::State& state) {
  // Static because all eight threads run this function and must share one broker. Thread 0 builds
  // it anew for each run. The others may touch it only inside the loop, whose start waits for
  // every thread; using it earlier would race with emplace.
  static std::optional<qm::TradeProposalBroker> broker;
  if (state.thread_index() == 0) {
    qm::TradeProposalBrokerOptions o;
    // Posted work runs at once on the calling thread, so no executor thread or queue takes part in
    // the figure, and log lines are dropped.
    o.post = [](std::function<void()> f) { f(); };
    o.log = [](const std::string&) {};
    broker.emplace(qm::TradeProposalBroker::with_audit(std::make_shared<WaitingExecutor>(), nullptr, std::move(o)));
  }
  // Each thread acts as its own principal, "principal-0" to "principal-7", so the threads compete
  // for the broker but not for each other's proposals.
  const std::string principal = "principal-" + std::to_string(state.thread_index());
  const qm::TradeProposalIdentity who{principal, "cred-" + principal, std::nullopt};
  qm::ProposeOrderInput order;
  order.coin = "BTC";
  order.price = "64000.5";
  order.size = "0.01";
  const mcp::CancellationToken request;
  for (auto _ : state) {
    auto p = broker->propose_order_for(who, order, request);
    // Without a proposal there is no id to cancel, so the thread reports the error and leaves the
    // loop.
    if (!p) {
      state.SkipWithError(p.error().message.c_str());
      break;
    }
    // Cancelling each proposal at once means that a principal doesn't pile up open ones during the
    // run.
    auto c = broker->cancel_order_proposal(principal, p->proposal_id, std::nullopt);
    benchmark::DoNotOptimize(c);
  }
  // One item is a propose and cancel pair. The counts of the eight threads are added up, and wall
  // time is used so that the rate is for all of them together.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("target: above 200,000 pairs/s");
}
BENCHMARK(BM_BrokerProposeCancel8Principals)->Threads(8)->UseRealTime();

// ---- terminal tool call ---------------------------------------------------------------------------

class FakeHost final : public qm::QuillmarchProvider {
 public:
  void get_market_snapshot(qm::GetMarketSnapshotInput in, mcp::CancellationToken,
                           qm::HostReply<qm::MarketSnapshot> reply) override {
    qm::MarketSnapshot s;
    s.coin = std::move(in.coin);
    // Copied from s.coin, because in.coin has just been moved from.
    s.name = s.coin;
    s.provider = "hyperliquid";
    s.mark = "64000.5";
    s.oracle = "64001";
    s.funding_rate_hourly = "0.0000125";
    s.open_interest = "12345.6";
    s.volume_24h = "987654321.5";
    s.change_24h_abs = "-120.5";
    s.change_24h_pct = "-0.19";
    s.max_leverage = 40;
    s.size_decimals = 5;
    reply(std::move(s));
  }
  void get_klines(qm::GetKlinesInput, mcp::CancellationToken, qm::HostReply<qm::KlinesSnapshot> r) override {
    r(std::unexpected(qm::QuillmarchProviderError::internal()));
  }
  void get_orderbook(qm::GetOrderbookInput, mcp::CancellationToken, qm::HostReply<qm::OrderbookSnapshot> r) override {
    r(std::unexpected(qm::QuillmarchProviderError::internal()));
  }
  void get_positions(mcp::CancellationToken, qm::HostReply<qm::PositionsSnapshot> r) override {
    r(std::unexpected(qm::QuillmarchProviderError::internal()));
  }
  void get_workspace_context(std::string, mcp::CancellationToken, qm::HostReply<qm::WorkspaceContext> r) override {
    r(std::unexpected(qm::QuillmarchProviderError::internal()));
  }
  void propose_order(qm::TradeProposalIdentity, qm::ProposeOrderInput, mcp::CancellationToken,
                     qm::HostReply<qm::OrderProposal> r) override {
    r(std::unexpected(qm::QuillmarchProviderError::internal()));
  }
  void get_order_proposal(std::string, std::string, mcp::CancellationToken,
                          qm::HostReply<qm::OrderProposal> r) override {
    r(std::unexpected(qm::QuillmarchProviderError::internal()));
  }
  void cancel_order_proposal(std::string, std::string, std::optional<std::string>, mcp::CancellationToken,
                             qm::HostReply<qm::CancelOrderProposalResult> r) override {
    r(std::unexpected(qm::QuillmarchProviderError::internal()));
  }
};

void BM_TerminalToolCallFakeHost(benchmark::State& state) {
  qm::QuillmarchModule module(std::make_shared<FakeHost>());
  // Passed to the module by pointer, so it has to live as long as the calls that use it.
  const json_io::JsonValue args(json_io::parse_value(R"({"coin":"BTC"})").value());
  const qm::TradeProposalIdentity who{"alice", "cred-alice", std::nullopt};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Adds up the text sizes so that the answers are really used. at(0) throws if a result carries
    // no text, which would end the run instead of timing an empty answer.
    module.call_authenticated("quillmarch_get_market_snapshot", &args, who, mcp::CancellationToken(),
                              [&](mcp::CallToolResult r) { bytes += r.text_content.at(0).size(); });
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("target: above 100,000 calls/s");
}
BENCHMARK(BM_TerminalToolCallFakeHost);

// ---- order-book tool over loopback --------------------------------------------------------------------

// Rounds of 8 concurrent calls; reports the latency percentiles of single calls.
void BM_L2BookLoopback8Concurrent(benchmark::State& state) {
  // The canned reply has two sides of 20 levels, 60000.5 to 60019.5, joined by "],[". It is served
  // as the default reply, so any number of requests get the same book.
  testkit::HttpServer http;
  std::string reply = R"({"coin":"BTC","time":1700000000000,"levels":[[)";
  for (int s = 0; s < 2; ++s) {
    if (s) reply += "],[";
    for (int i = 0; i < 20; ++i)
      reply += std::string(i ? "," : "") + R"({"px":")" + std::to_string(60000 + i) + R"(.5","sz":"0.01","n":2})";
  }
  reply += "]]}";
  http.set_default_reply(testkit::HttpReply::json(reply));
  // Only the HTTP address leads to the local server. It is set before the module and its live
  // source are created, and reset once all rounds are over.
  hl_common::set_endpoints(hl_common::Network::Mainnet, {http.url(), "ws://127.0.0.1:1/ws"});
  // The limiter is created with 8, the same as the calls in one round; if the round grows, this
  // number has to be looked at too.
  auto module = l2book::L2BookModule::with_shared_policy(std::make_shared<l2book::LiveL2BookSource>(),
                                                         common::ConcurrencyLimiter::create(8),
                                                         vorn_mcp::policy::WeightGate::create(60s, 1u << 30), 12s);
  const json_io::JsonValue args(json_io::parse_value(R"({"coin":"BTC"})").value());
  std::vector<double> micros;
  for (auto _ : state) {
    // The latch and both arrays belong to one round and are captured by reference, so all.wait()
    // must come before the end of the loop body. If a call never answered, the round would wait
    // forever.
    std::latch all(8);
    std::array<std::chrono::steady_clock::time_point, 8> starts{};
    std::array<double, 8> took{};
    for (int i = 0; i < 8; ++i) {
      starts[i] = std::chrono::steady_clock::now();
      // i is captured by value, since the loop moves on before the answer may arrive. Each
      // callback writes only its own slot, so the array needs no lock.
      module.call(args, mcp::CancellationToken(), [&, i](mcp::CallToolResult r) {
        took[i] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - starts[i]).count();
        // -1 marks a failed call; a real duration can't be negative on a steady clock. The count
        // goes down after the slot is written, and on failure too, so the waiting thread sees
        // every result.
        if (r.is_error) took[i] = -1;
        all.count_down();
      });
    }
    all.wait();
    for (double t : took) micros.push_back(t);
  }
  hl_common::reset_endpoints();
  // Checked before the percentiles, since failed calls would sort to the front and pull them down.
  if (std::count(micros.begin(), micros.end(), -1.0) > 0) state.SkipWithError("a call failed");
  std::sort(micros.begin(), micros.end());
  // Takes the element at the cut-off index without interpolation: 80 samples at 0.99 give 78.21,
  // so element 78, the second largest. No samples give 0.
  auto pct = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  // Each iteration is a round of 8 calls, so the items are single calls.
  state.SetItemsProcessed(state.iterations() * 8);
  state.SetLabel("target: p99 under 2 ms");
}
BENCHMARK(BM_L2BookLoopback8Concurrent)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- memory over a million calls ----------------------------------------------------------------------

long rss_kib() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, resident = 0;
  // Text that doesn't parse counts as 0, the same as a file that can't be opened.
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * 4;
}

void BM_MillionTerminalCallsMemory(benchmark::State& state) {
  qm::QuillmarchModule module(std::make_shared<FakeHost>());
  const json_io::JsonValue args(json_io::parse_value(R"({"coin":"BTC"})").value());
  const qm::TradeProposalIdentity who{"alice", "cred-alice", std::nullopt};
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i)  // warm up the allocator
      module.call_authenticated("quillmarch_get_market_snapshot", &args, who, {}, [](mcp::CallToolResult) {});
    // Taken after the 10,000 warm-up calls, so the growth reported is only that of the million
    // calls that follow. It can be negative if pages are given back in the meantime.
    const long before = rss_kib();
    for (int i = 0; i < 1'000'000; ++i)
      module.call_authenticated("quillmarch_get_market_snapshot", &args, who, {}, [](mcp::CallToolResult) {});
    state.counters["rss_growth_kib"] = static_cast<double>(rss_kib() - before);
  }
}
BENCHMARK(BM_MillionTerminalCallsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
