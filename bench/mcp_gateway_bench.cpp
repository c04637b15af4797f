// "tools/call" of a trivial tool through the whole loopback gateway (guard, credential store
// read, dispatch) over kept-alive connections: calls per second and per-connection latency
// percentiles at 1, 8 and 64 connections. Beside it, a call every 0.25 s on a fresh connection
// while 200 local clients flood the gateway (as shipped: 64 slots) with connections that send
// part of a head and reopen as soon as they are cut: the share answered and its latencies, for
// heads sent whole (/0) and in two pieces 50 ms apart (/1, the first already more than any
// flooding connection sends).
//
// QM_MCP_BENCH_PORT=<port> (and QM_MCP_BENCH_TOKEN) drives another server on 127.0.0.1 with the
// same load instead (bench/mcp_gateway_compare.sh runs the Node SDK server that way).
// QM_MCP_BENCH_SOAK=1 adds 100 clients for a minute, reporting resident memory before and after.
// QM_MCP_BENCH_SERVE=1 runs only the gateway: it prints its port and a managed token, one a line,
// and serves until its standard input ends (so its memory can be watched apart from clients).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <json_io/parse.hpp>
#include <testkit/connection_flood.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/credentials.hpp>
#include <vorn_mcp/provider.hpp>
#include <vorn_mcp/streamable_http.hpp>

#include "loopback_http.hpp"

namespace {

using namespace vorn_mcp;

class Echo : public provider::ToolProvider {
 public:
  Echo() {
    provider::RegisteredTool t;
    t.tool.name = "echo";
    t.tool.input_schema =
        std::make_shared<const json_io::JsonValue>(json_io::parse_value(R"({"type":"object"})").value());
    t.tool.annotations = provider::ToolAnnotations{std::nullopt, true, std::nullopt, true, std::nullopt};
    t.policy = access::ToolPolicy{true, true, access::ToolAccess::MarketRead};
    tools_.push_back(std::move(t));
  }
  std::span<const provider::RegisteredTool> tools() const override { return tools_; }
  void call(std::string_view, std::optional<json_io::JsonValue>, provider::ToolCallContext,
            provider::ToolDone done) const override {
    mcp::CallToolResult r;
    r.text_content.push_back("ok");
    done(std::move(r));
  }

 private:
  std::vector<provider::RegisteredTool> tools_;
};

struct Gateway {
  testkit::TempDir dir{"qm-gateway-bench"};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::optional<transport::HttpGateway> gateway;
  std::string token;
  std::string request;

  explicit Gateway(std::size_t max_connections = 128) {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    if (const char* port = std::getenv("QM_MCP_BENCH_PORT")) {
      const char* token = std::getenv("QM_MCP_BENCH_TOKEN");
      external_port = static_cast<std::uint16_t>(std::stoul(port));
      request = make_request(external_port, token ? token : "");
      return;
    }
    auto registry = provider::ProviderRegistry::build({std::make_shared<Echo>()}).value();
    auto server = std::make_shared<const server::VornMcpServer>(
        registry, access::ClientPrincipal::local(access::Toolset::MarketRead));
    auto config = config::HttpServerConfig::default_value();
    config.runtime_file = dir / "runtime.json";
    config.legacy_token_file = dir / "credential.token";
    config.port = 0;
    config.max_requests_per_minute = std::numeric_limits<std::uint32_t>::max();
    config.max_connections = max_connections;  // raised for the 100-client run
    gateway.emplace(std::move(*transport::HttpGateway::start(io, runtime::GatewayState(server), config)));
    auto store = credentials::CredentialStore::open_or_create_with_parent_policy(dir / "credentials.json", false);
    auto issued = store->create({"bench", access::Toolset::MarketRead, {}, std::nullopt});
    token = std::string(issued->token.view());
    request = make_request(gateway->port(), token);
  }
  static std::string make_request(std::uint16_t port, std::string_view token) {
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})";
    std::string r = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!token.empty()) r += "Authorization: Bearer " + std::string(token) + "\r\n";
    return r + "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::uint16_t port() const { return gateway ? gateway->port() : external_port; }
  std::uint16_t external_port = 0;
  ~Gateway() {
    if (gateway) (void)std::move(*gateway).shutdown();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

Gateway& gateway() {
  static Gateway g;
  return g;
}

// A call on a fresh connection, its first `split` bytes sent 50 ms ahead of the rest: the time
// from sending the rest to the answer, none when no 200 came within 5 s.
std::optional<double> fresh_call(std::uint16_t port, const std::string& request, std::size_t split) {
  int fd = bench_http::connect_to(port);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (split != 0) {
    (void)::send(fd, request.data(), split, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string buf;
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = bench_http::round_trip(fd, request.substr(split), buf);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ::close(fd);
  if (!ok) return std::nullopt;
  return ms;
}

void BM_GatewayCallsUnderReconnectingFlood(benchmark::State& state) {
  const bool external = std::getenv("QM_MCP_BENCH_PORT") != nullptr;
  std::optional<Gateway> own;
  if (!external) own.emplace(64);
  Gateway& g = external ? gateway() : *own;
  const std::string partial = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(g.port()) + "\r\n";
  testkit::ConnectionFlood flood(g.port(), 200, partial);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (flood.cut() < 400 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::size_t split = state.range(0) == 0 ? 0 : g.request.find("Accept:");
  std::vector<double> millis;
  int answered = 0;
  for (auto _ : state) {
    if (auto ms = fresh_call(g.port(), g.request, split)) {
      ++answered;
      millis.push_back(*ms);
    }
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    state.ResumeTiming();
  }
  state.counters["answered"] = answered;
  state.counters["calls"] = static_cast<double>(state.iterations());
  state.counters["flood_cuts"] = static_cast<double>(flood.cut());
  if (!millis.empty()) {
    std::sort(millis.begin(), millis.end());
    auto at = [&](double q) {
      return millis[std::min(millis.size() - 1, static_cast<std::size_t>(q * millis.size()))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
  }
}
BENCHMARK(BM_GatewayCallsUnderReconnectingFlood)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_GatewayToolsCall(benchmark::State& state) {
  Gateway& g = gateway();
  int fd = bench_http::connect_to(g.port());
  std::string buf;
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!bench_http::round_trip(fd, g.request, buf)) {
      state.SkipWithError("call failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
      return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
  }
}
BENCHMARK(BM_GatewayToolsCall)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2.0);

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    double kb = 0;
    if (key == "VmRSS:" && status >> kb) return kb / 1024.0;
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// 100 clients for a minute; the process's resident memory (gateway and clients) around it.
void BM_GatewayHundredClientsResident(benchmark::State& state) {
  static double before = 0;
  if (state.thread_index() == 0) {
    gateway();
    before = resident_mb();
  }
  BM_GatewayToolsCall(state);
  if (state.thread_index() == 0) {
    state.counters["rss_before_mb"] = before;
    state.counters["rss_after_mb"] = resident_mb();
  }
}

const bool kSoak = [] {
  if (!std::getenv("QM_MCP_BENCH_SOAK")) return false;
  benchmark::RegisterBenchmark("BM_GatewayHundredClientsResident", BM_GatewayHundredClientsResident)
      ->Threads(100)
      ->UseRealTime()
      ->MinTime(60.0);
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QM_MCP_BENCH_SERVE") && !std::getenv("QM_MCP_BENCH_PORT")) {
    Gateway& g = gateway();
    std::printf("%u\n%s\n", static_cast<unsigned>(g.port()), g.token.c_str());
    std::fflush(stdout);
    char sink[256];
    while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {}
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
