// `zorvik acp` under load: a turn of 1,000,000 text deltas written to a reading pipe
// (notifications per second, and the delay from a delta to its line arriving, p50/p99); the
// resident memory while the client stops reading for 10 s in the middle of such a turn; and
// the time from starting the program to its initialize answer. Run by hand or scripts/bench.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <zorvik/agent.hpp>
#include <zorvik/provider.hpp>

// Measures the agent over its line protocol by playing the client on two pipes: requests go down
// one and lines come back on the other. Two of the benches run the agent inside this process, with
// a scripted model client that writes the clock into its deltas, so the reader gets a delay by
// subtracting that number from its own clock. A session has to be opened before a prompt is sent,
// and shutdown follows a fixed order of closing and draining. The last bench starts the built
// program as a child and times its first answer line.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace zorvik;
using Clock = std::chrono::steady_clock;

// Steady, so a change of the wall clock cannot bend a delay; sender and reader share this process,
// so their values can be subtracted.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Reads the resident page count, the second field, and scales it: with 4096-byte pages, 2,560
// pages give 10,240 KiB. Gives 0 when the file cannot be opened or parsed. The figure covers the
// whole process, so the agent and the client side of the bench are counted together.
long rss_kib() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Each delta carries the time it was handed over.
class DeltaClient final : public provider::ModelClient {
 public:
  explicit DeltaClient(std::size_t n) : n_(n) {}
  asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_turn(provider::Backend& b,
                                                                        provider::TurnContext& ctx) override {
    // The delta's text is nothing but the clock's digits, which BM_AcpMillionDeltas parses back. A
    // refused callback ends the turn at once with its error, so the remaining deltas are not
    // produced.
    for (std::size_t i = 0; i < n_; ++i)
      if (auto r = ctx.callback(provider::TextDelta{std::to_string(now_ns())}); !r)
        co_return std::unexpected(r.error());
    provider::history(b)->emplace_back(bj::value(bj::object{{"role", "assistant"}, {"content", "done"}}));
    co_return std::vector<ToolCall>{};
  }
  asio::awaitable<std::expected<std::vector<std::string>, Error>> list_models(const provider::Backend&) override {
    co_return std::vector<std::string>{};
  }

 private:
  std::size_t n_;
};

// Owns the thread pool, both pipes and the agent's future. The agent holds in_r and out_w; the
// bench writes to in_w and reads from out_r.
struct InProcessAgent {
  asio::thread_pool pool{2};
  int in_r = -1, in_w = -1, out_r = -1, out_w = -1;
  std::future<std::expected<void, Error>> done;
  // Bytes read but not yet given to a callback; they carry over from one read_lines call to the
  // next.
  std::string buf;

  explicit InProcessAgent(std::size_t deltas) {
    ::setenv("ZORVIK_BACKEND", "openai", 1);
    ::setenv("ZORVIK_OPENAI_API_KEY", "k", 1);
    ::setenv("HOME", "/nonexistent-zorvik-bench-home", 1);
    // Installed, like the environment above, before the agent is spawned, because the pool's
    // threads may start running it immediately.
    provider::set_model_client(provider::BackendKind::OpenAi, std::make_shared<DeltaClient>(deltas));
    int a[2], b[2];
    if (::pipe(a) != 0 || ::pipe(b) != 0) std::abort();
    in_r = a[0];
    in_w = a[1];
    out_r = b[0];
    out_w = b[1];
    done = asio::co_spawn(asio::make_strand(pool), agent::serve_acp(in_r, out_w), asio::use_future);
  }
  // The order matters. Closing in_w gives the agent end of input, and the drain thread keeps its
  // output pipe from filling, since an agent stuck in a write could never finish. Only after that
  // may out_w be closed, which ends the drain's read loop and lets it be joined.
  ~InProcessAgent() {
    ::close(in_w);
    // Drain until the agent has finished, then close its ends.
    std::thread drain([this] {
      char b[65536];
      while (::read(out_r, b, sizeof b) > 0) {}
    });
    // Waits without get(), so an exception stored in the future is not thrown out of the
    // destructor.
    done.wait();
    ::close(out_w);
    drain.join();
    ::close(in_r);
    ::close(out_r);
    provider::set_model_client(provider::BackendKind::OpenAi, nullptr);
  }
  // Sends the line and its newline in one write and aborts on a partial one, as half a request
  // would make the figures meaningless.
  void send(const std::string& line) {
    std::string l = line + "\n";
    if (::write(in_w, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::abort();
  }
  // Calls `on_line` with each line until it returns false.
  template <class F>
  void read_lines(F on_line) {
    char b[65536];
    for (;;) {
      std::size_t start = 0;
      for (std::size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1)
        if (!on_line(std::string_view(buf).substr(start, nl - start))) {
          // Removes the lines up to and including the one that stopped the loop. With "a\nb\nc"
          // and a stop at b, "c" stays for the next call.
          buf.erase(0, nl + 1);
          return;
        }
      // Drops the handled lines in one go rather than one by one, keeping the incomplete tail for
      // the next read to complete.
      buf.erase(0, start);
      const ssize_t n = ::read(out_r, b, sizeof b);
      if (n <= 0) return;
      buf.append(b, static_cast<std::size_t>(n));
    }
  }
  void open_session() {
    send(R"({"jsonrpc":"2.0","id":0,"method":"session/new","params":{"cwd":"/","mcpServers":[]}})");
    // Takes exactly one line, the answer, so that it is not counted among the lines of a later
    // turn.
    read_lines([](std::string_view) { return false; });
  }
  // The session id is written into the text, not taken from the answer that open_session discards.
  void prompt(int id) {
    send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"session/prompt","params":{"sessionId":"zorvik-0","prompt":[{"type":"text","text":"go"}]}})");
  }
};

void BM_AcpMillionDeltas(benchmark::State& state) {
  constexpr std::size_t kDeltas = 1'000'000;
  std::vector<std::int64_t> delays;
  delays.reserve(kDeltas);
  std::size_t lines = 0;
  double seconds = 0;
  for (auto _ : state) {
    InProcessAgent agent(kDeltas);
    agent.open_session();
    const auto t0 = Clock::now();
    agent.prompt(1);
    delays.clear();
    lines = 0;
    agent.read_lines([&](std::string_view l) {
      // The turn's own answer ends the reading and is not counted. Both marks are required, so a
      // line holding just one of them does not stop it.
      if (l.find("\"id\":1") != std::string_view::npos && l.find("stopReason") != std::string_view::npos) return false;
      const auto at = l.find("\"text\":\"");
      if (at != std::string_view::npos) {
        // The 8 skips the characters of "text":" and lands on the first digit; strtoll then stops
        // at the closing quote, so the view needs no terminator.
        const std::int64_t sent = std::strtoll(l.data() + at + 8, nullptr, 10);
        delays.push_back(now_ns() - sent);
      }
      ++lines;
      return true;
    });
    // Taken before the agent is destroyed, so shutdown stays out of the rate, though the library's
    // own time includes it.
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  std::sort(delays.begin(), delays.end());
  // Picks from the sorted delays and turns nanoseconds into microseconds. With 1,000,000 samples,
  // 0.99 * 999,999 is cut to index 989,999.
  auto pct = [&](double p) {
    return delays.empty() ? 0.0 : static_cast<double>(delays[static_cast<std::size_t>(p * (delays.size() - 1))]) / 1e3;
  };
  // Based on the lines that arrived, not on the number of deltas asked for.
  state.counters["notifications/s"] = static_cast<double>(lines) / seconds;
  state.counters["delta_to_line_p50_us"] = pct(0.50);
  state.counters["delta_to_line_p99_us"] = pct(0.99);
  state.counters["lines"] = static_cast<double>(lines);
  state.SetLabel("target: above 100,000 deltas/s, delta to flushed line p99 under 1 ms");
}
BENCHMARK(BM_AcpMillionDeltas)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AcpStalledClientMemory(benchmark::State& state) {
  long before = 0, peak = 0, after = 0;
  for (auto _ : state) {
    InProcessAgent agent(50'000'000);  // more than 10 s of deltas
    agent.open_session();
    agent.prompt(1);
    // Read a little, then stop reading for 10 s while the turn keeps producing.
    std::size_t n = 0;
    // Stops at the 1000th line, so the first memory sample is taken with the turn already running
    // and start-up costs behind it.
    agent.read_lines([&](std::string_view) { return ++n < 1000; });
    before = rss_kib();
    peak = before;
    // 20 sleeps of 500 ms make the 10 s. Nothing reads out_r meanwhile; a peak that falls between
    // two samples is missed.
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      peak = std::max(peak, rss_kib());
    }
    after = rss_kib();
    // Asks the turn to stop before the destructor runs, which waits for the agent to finish.
    agent.send(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"zorvik-0"}})");
  }
  state.counters["rss_start_kib"] = static_cast<double>(before);
  state.counters["rss_peak_kib"] = static_cast<double>(peak);
  state.counters["rss_growth_kib"] = static_cast<double>(after - before);
  state.SetLabel("target: memory flat");
}
BENCHMARK(BM_AcpStalledClientMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The built program from its start to the initialize answer on its standard output.
void BM_AcpStartToInitialize(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; holding its own copy of in[1],
    // the child would never see end of input. The dup2 actions below give it 0 and 1 without that
    // flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string bin = ZORVIK_BIN, mode = "acp";
    char* argv[] = {bin.data(), mode.data(), nullptr};
    // The child gets just these variables, so the caller's settings cannot change the result. envp
    // points into these strings, so they have to stay alive and unmoved until the spawn.
    std::vector<std::string> env_s = {"ZORVIK_BACKEND=echo", "HOME=/nonexistent-zorvik-bench-home",
                                      "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}})"
                             "\n";
    // No need to wait for the child to be ready: the pipe holds the request until it reads.
    if (::write(in[1], init.data(), init.size()) < 0) std::abort();
    std::string got;
    char b[4096];
    while (got.find('\n') == std::string::npos) {
      const ssize_t n = ::read(out[0], b, sizeof b);
      // Ends the loop if the child exits without answering. That works because the parent has
      // closed its own copy of out[1].
      if (n <= 0) break;
      got.append(b, static_cast<std::size_t>(n));
    }
    // Recorded before the pipes are closed and the child is reaped, so its exit is not part of the
    // time.
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ::close(in[1]);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
  }
  std::sort(ms.begin(), ms.end());
  // With 20 iterations this is index 10, the eleventh smallest.
  state.counters["start_to_initialize_p50_ms"] = ms[ms.size() / 2];
  state.counters["start_to_initialize_max_ms"] = ms.back();
  state.SetLabel("target: under 50 ms");
}
BENCHMARK(BM_AcpStartToInitialize)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
