// The relay program quillmarch_mcp_stdio in front of a real loopback gateway with the full
// catalogue: a trivial "tools/call" through the relay against the same call straight to the
// gateway, at 1 and 8 requests in flight (latency percentiles; the relay's added p99 is the
// difference); the time from starting the relay to its first initialize answer (health probe,
// handshake and the whole tool listing included); and a 16 MiB answer relayed, with the
// relay's resident memory idle and at its peak. QM_RELAY_BENCH_STDERR=<file> keeps the relays'
// standard error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <json_io/parse.hpp>
#include <testkit/temp_dir.hpp>
#include <vorn_mcp/builtin.hpp>
#include <vorn_mcp/credentials.hpp>
#include <vorn_mcp/provider.hpp>
#include <vorn_mcp/server.hpp>
#include <vorn_mcp/streamable_http.hpp>

#include "loopback_http.hpp"

namespace {

using namespace vorn_mcp;
using namespace std::chrono_literals;

// That is 16,776,192 bytes, which leaves 1,024 for the JSON around the text. The text is all 'x',
// so JSON escaping adds nothing to it.
constexpr std::size_t kBigText = (std::size_t{16} << 20) - 1024;  // the answer stays under 16 MiB

// "bench_echo" answers "ok"; "bench_big" answers kBigText bytes of text.
class Tools : public provider::ToolProvider {
 public:
  Tools() {
    for (const char* name : {"bench_echo", "bench_big"}) {
      provider::RegisteredTool t;
      t.tool.name = name;
      t.tool.input_schema =
          std::make_shared<const json_io::JsonValue>(json_io::parse_value(R"({"type":"object"})").value());
      t.tool.annotations = provider::ToolAnnotations{std::nullopt, true, std::nullopt, true, std::nullopt};
      t.policy = access::ToolPolicy{true, true, access::ToolAccess::MarketRead};
      tools_.push_back(std::move(t));
    }
  }
  // The span points into tools_, which only the constructor fills, so it stays valid as long as
  // this object does.
  std::span<const provider::RegisteredTool> tools() const override { return tools_; }
  // Answers before it returns, on the caller's thread. Each "bench_big" call builds its text
  // afresh, and any other name gets "ok".
  void call(std::string_view name, std::optional<json_io::JsonValue>, provider::ToolCallContext,
            provider::ToolDone done) const override {
    mcp::CallToolResult r;
    r.text_content.push_back(name == "bench_big" ? std::string(kBigText, 'x') : std::string("ok"));
    done(std::move(r));
  }

 private:
  std::vector<provider::RegisteredTool> tools_;
};

// Members are destroyed in reverse order, so the gateway goes before the io_context it runs on,
// and the directory holding the runtime and credential files goes last.
struct Gateway {
  testkit::TempDir dir{"qm-relay-bench"};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::optional<transport::HttpGateway> gateway;
  std::string token;
  std::string credential_file;
  std::string runtime_file;
  std::size_t tools = 0;

  Gateway() {
    // The work guard keeps run() from returning while no handler is pending, so both threads can
    // start before the gateway exists.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    auto server = server::VornMcpServer::embedded_with_providers({}, {std::make_shared<Tools>()}).value();
    tools = server->registry().tools().size();
    auto config = config::HttpServerConfig::default_value();
    config.runtime_file = dir / "runtime.json";
    config.legacy_token_file = dir / "credential.token";
    // Port 0 lets the system pick a free port; callers read the real one from gateway->port().
    config.port = 0;
    // The benchmarks send thousands of calls as fast as they are answered, so the per-minute limit
    // is lifted out of their way.
    config.max_requests_per_minute = std::numeric_limits<std::uint32_t>::max();
    config.max_connections = 128;
    gateway.emplace(std::move(*transport::HttpGateway::start(io, runtime::GatewayState(server), config)));
    auto store = credentials::CredentialStore::open_or_create_with_parent_policy(dir / "credentials.json", false);
    auto issued = store->create({"local-stdio", access::Toolset::FullSafe, {}, std::nullopt});
    // One credential serves both paths: direct calls put the token in their header, while the
    // relay gets the path of the token file.
    token = std::string(issued->token.view());
    credential_file = issued->summary.token_file.string();
    runtime_file = config.runtime_file.string();
  }
  ~Gateway() {
    if (gateway) (void)std::move(*gateway).shutdown();
    // With the guard gone and the context stopped, run() returns in both threads. They must be
    // joined here, because destroying a joinable std::thread ends the program.
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

// Built on first use and then shared by all the benchmarks, until static objects are destroyed at
// exit.
Gateway& gateway() {
  static Gateway g;
  return g;
}

// ---- straight to the gateway ---------------------------------------------------------------

void percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // Nearest sample, without interpolation: of 4,000 sorted samples, 0.50 picks index 2000 and 0.99
  // picks index 3960. The min keeps q = 1 inside the vector.
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// One connection per request in flight, as the relay's client keeps one per request.
void BM_CallStraightToGateway(benchmark::State& state) {
  Gateway& g = gateway();
  const int in_flight = static_cast<int>(state.range(0));
  const std::string body =
      R"({"jsonrpc":"2.0","id":"b","method":"tools/call","params":{"name":"bench_echo","arguments":{}}})";
  const std::uint16_t port = g.gateway->port();
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + g.token +
                              "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<double> micros;
  std::mutex mu;
  constexpr int kPerIteration = 400;
  for (auto _ : state) {
    std::vector<std::thread> workers;
    // A shared budget, not a fixed share per worker: fetch_sub returns the old value, so the
    // values 400 down to 1 each grant one request, and a faster connection takes more of them.
    std::atomic<int> left{kPerIteration};
    for (int w = 0; w < in_flight; ++w) {
      workers.emplace_back([&] {
        int fd = bench_http::connect_to(port);
        std::string buf;
        // Samples stay local until the worker has finished, so no worker waits for the lock
        // between two timed requests.
        std::vector<double> mine;
        while (left.fetch_sub(1) > 0) {
          auto t0 = std::chrono::steady_clock::now();
          if (!bench_http::round_trip(fd, request, buf)) break;
          mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        ::close(fd);
        std::lock_guard lock(mu);
        micros.insert(micros.end(), mine.begin(), mine.end());
      });
    }
    for (auto& w : workers) w.join();
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
  percentiles(state, micros);
}
// Real time, because the main thread mostly sits in join and its CPU time would miss the work. Ten
// iterations of 400 calls give up to 4,000 samples for the percentiles.
BENCHMARK(BM_CallStraightToGateway)->Arg(1)->Arg(8)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- through the relay ---------------------------------------------------------------------

class Relay {
 public:
  Relay() {
    // Fetched before started_ is taken, so bringing up the gateway never counts as relay start
    // time.
    Gateway& g = gateway();
    int in[2], out[2];
    ::pipe2(in, O_CLOEXEC);
    ::pipe2(out, O_CLOEXEC);
    // Filled before the fork, so the child has its arguments ready. They are strings of their own
    // because argv needs writable char pointers.
    std::string program = QM_RELAY_PROGRAM, d = "--runtime-descriptor", c = "--credential-file";
    std::string rt = g.runtime_file, cred = g.credential_file;
    char* argv[] = {program.data(), d.data(), rt.data(), c.data(), cred.data(), nullptr};
    started_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    // The dup2 copies on 0 and 1 do not carry O_CLOEXEC and survive execv, while the original pipe
    // ends close there. An execv that fails ends the child with 127.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // Opened for appending, so relays started one after another add to the same file. Without
      // the variable the relay inherits this program's standard error.
      if (const char* log = std::getenv("QM_RELAY_BENCH_STDERR")) {
        int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(fd, 2);
      }
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has just closed its copies of the child's ends. Had it kept the write end of out,
    // line() would never see end of file after the relay exits.
    in_ = in[1];
    out_ = out[0];
  }
  ~Relay() {
    ::close(in_);
    // Closing in_ gives the relay end of file on its standard input, and the wait, which has no
    // time limit, relies on it exiting then. out_ stays open until it has.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
  }
  void send(std::string line) {
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    // A pipe may accept only part of a long line, so the loop goes on from the first byte not yet
    // written.
    while (left > 0) {
      ssize_t n = ::write(in_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  std::optional<std::string> line() {
    for (;;) {
      // The search resumes at scanned_, the part already known to hold no newline. The big answer
      // takes at least 256 reads of up to 65,536 bytes, and searching from the start after each
      // would rescan megabytes every time.
      if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        // What is left in buf_ may already hold further whole lines, so the next call searches
        // from its start before it reads again.
        scanned_ = 0;
        return l;
      }
      scanned_ = buf_.size();
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      // End of file or a read error; an unfinished last line is not handed out.
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void initialize() {
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    (void)line();
  }
  std::chrono::steady_clock::time_point started() const { return started_; }
  // A figure of /proc/<pid>/status, in MB ("VmRSS", "VmHWM").
  double memory_mb(std::string_view key) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string k;
    // Reads word by word: for "VmRSS: 20480 kB" the key matches with its colon, the next word is
    // the number, and 20480 / 1024 gives 20. A missing key or file gives 0.
    while (status >> k) {
      if (k == std::string(key) + ":") {
        double kb = 0;
        status >> kb;
        return kb / 1024.0;
      }
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
  std::size_t scanned_ = 0;
  std::chrono::steady_clock::time_point started_;
};

// The tool name goes in unescaped, so it must need no JSON escaping.
std::string call_line(std::uint64_t id, std::string_view tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":{}}})";
}

std::uint64_t id_of(const std::string& line) {
  auto p = line.find("\"id\":");
  // Takes the first "id": in the line, and stoull stops at the first non-digit, so
  // {"jsonrpc":"2.0","id":17,"result" gives 17 without parsing the whole answer.
  return p == std::string::npos ? 0 : std::stoull(line.substr(p + 5));
}

void BM_CallThroughRelay(benchmark::State& state) {
  Relay relay;
  relay.initialize();
  const int in_flight = static_cast<int>(state.range(0));
  constexpr int kPerIteration = 400;
  std::vector<double> micros;
  // Start times are kept by id, since with several calls in flight the answers may come back in
  // another order.
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> sent;
  // Ids run on across iterations, so no two calls to this relay share one.
  std::uint64_t next = 1;
  for (auto _ : state) {
    int issued = 0, answered = 0;
    auto issue = [&] {
      // Stamped before the line is built and written, so the latency includes the pipe in both
      // directions.
      sent[next] = std::chrono::steady_clock::now();
      relay.send(call_line(next++, "bench_echo"));
      ++issued;
    };
    while (issued < in_flight) issue();
    // Keeps the window full from a single thread: with 8 in flight, 8 calls go out first, each
    // answer releases one more until 400 are issued, and the last 8 answers drain it. An iteration
    // thus ends with nothing outstanding.
    while (answered < kPerIteration) {
      auto l = relay.line();
      if (!l || l->find("\"error\"") != std::string::npos) {
        state.SkipWithError(l ? l->c_str() : "the relay ended");
        return;
      }
      auto it = sent.find(id_of(*l));
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - it->second).count());
      sent.erase(it);
      ++answered;
      if (issued < kPerIteration) issue();
    }
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
  percentiles(state, micros);
  state.SetLabel("target: added p99 under 1 ms at 8 in flight");
}
BENCHMARK(BM_CallThroughRelay)->Arg(1)->Arg(8)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StartToFirstInitializeAnswer(benchmark::State& state) {
  state.counters["catalogue_tools"] = static_cast<double>(gateway().tools);
  for (auto _ : state) {
    Relay relay;
    relay.initialize();
    // Manual time ends at the answer, so the relay's shutdown in its destructor at the end of the
    // scope is left out.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - relay.started()).count());
  }
  state.SetLabel("target: under 150 ms");
}
BENCHMARK(BM_StartToFirstInitializeAnswer)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Relay16MiBAnswer(benchmark::State& state) {
  Relay relay;
  relay.initialize();
  // Lets the work around the handshake settle before the idle figure is read.
  std::this_thread::sleep_for(200ms);
  state.counters["idle_rss_mb"] = relay.memory_mb("VmRSS");
  std::uint64_t id = 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    relay.send(call_line(id++, "bench_big"));
    auto l = relay.line();
    // An error answer or a shortened text is smaller than kBigText, so the size alone tells; only
    // its first 300 characters are reported.
    if (!l || l->size() < kBigText) {
      state.SkipWithError(l ? l->substr(0, 300).c_str() : "the relay ended");
      return;
    }
    bytes = l->size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  // VmHWM is the kernel's high-water mark for the process, so reading it once after the loop still
  // catches a peak during any of the answers, or during startup.
  state.counters["peak_rss_mb"] = relay.memory_mb("VmHWM");
  state.SetLabel("target: peak resident under 64 MB, idle under 20 MB");
}
BENCHMARK(BM_Relay16MiBAnswer)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
