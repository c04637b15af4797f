// The agent console's hot paths: listing saved sessions (1,000 files of 100 KB; 10,000 small
// ones), saving a 10 MB history while another thread keeps reading the file (it must never
// see half a file), drawing a million answer pieces to a pipe, and the time from an approval
// answer typed on a pseudo-terminal to the approver's decision.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <json_io/parse.hpp>
#include <testkit/temp_dir.hpp>
#include <zorvik/console.hpp>
#include <zorvik/sessions.hpp>

namespace {

namespace asio = boost::asio;
using namespace zorvik;

// Runs one coroutine to its end on a private io_context. run() returns when no work is left, so
// get() finds the result ready, or throws what the coroutine threw.
template <class T>
T run_sync(asio::awaitable<T> aw) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
  io.run();
  return fut.get();
}

// Adds equal history items until their JSON size reaches history_bytes, rounding up. An item is
// item_bytes plus 28 bytes of JSON around it: for 102,400 bytes of 1000-byte texts, that is 100
// items of 1,028 bytes.
session::Session session_of(std::string id, std::size_t history_bytes, std::size_t item_bytes) {
  session::Session s;
  s.id = std::move(id);
  s.name = "bench";
  s.backend = "openai";
  s.model = "m1";
  s.updated = 1;
  const std::string text(item_bytes, 'x');
  const std::string item = R"({"role":"user","content":")" + text + "\"}";
  // Parsed once and copied into each item. The text is all 'x' and needs no escaping, so the value
  // is there to be dereferenced.
  const auto v = json_io::parse_value(item);
  for (std::size_t n = 0; n < history_bytes; n += item.size()) s.history.emplace_back(*v);
  return s;
}

void fill_dir(const std::filesystem::path& dir, int files, std::size_t bytes) {
  ::setenv("ZORVIK_SESSIONS_DIR", dir.c_str(), 1);
  for (int i = 0; i < files; ++i) {
    // The number in front makes the id unique, so no session overwrites another.
    auto s = session_of(std::to_string(i) + "-0000abcd", bytes, 1000);
    // Times run from 0 to 96 and then repeat, so many sessions share one and the order of writing
    // is not the order of time.
    s.updated = static_cast<std::uint64_t>(i % 97);
    (void)session::save_session(s);
  }
}

void BM_ListSessions1000Of100KB(benchmark::State& state) {
  testkit::TempDir dir("zorvik-bench-sessions");
  fill_dir(dir.path(), 1000, 100 * 1024);
  for (auto _ : state) {
    auto all = session::list_sessions();
    // Also catches files that were not saved, since fill_dir ignores the result of save_session.
    if (all.size() != 1000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(all);
  }
  state.SetLabel("target: under 1 s");
}
BENCHMARK(BM_ListSessions1000Of100KB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListSessions10000Small(benchmark::State& state) {
  testkit::TempDir dir("zorvik-bench-sessions");
  // 200 bytes still means one whole item, so these files hold a single message of about 1 KB.
  fill_dir(dir.path(), 10000, 200);
  for (auto _ : state) {
    auto all = session::list_sessions();
    if (all.size() != 10000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_ListSessions10000Small)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveSession10MBWithAConcurrentReader(benchmark::State& state) {
  testkit::TempDir dir("zorvik-bench-save");
  ::setenv("ZORVIK_SESSIONS_DIR", dir.path().c_str(), 1);
  // 2,604 items of 4,028 bytes. It is saved once before the reader starts, so that the file exists
  // at the reader's first open.
  auto s = session_of("1-00000001", 10u << 20, 4000);
  (void)session::save_session(s);
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, half{0};
  std::thread reader([&] {
    const auto path = dir.path() / "1-00000001.json";
    // Opens the path anew each time, so that it meets whichever file is there at that moment, and
    // counts a text that does not parse as a half file.
    while (!stop) {
      std::ifstream in(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ++reads;
      if (!session::parse_session(text)) ++half;
    }
  });
  for (auto _ : state) {
    // Makes the content differ from one save to the next.
    ++s.updated;
    if (!session::save_session(s)) state.SkipWithError("save failed");
  }
  // The reader uses the directory and the counters, so it is joined before they are read or
  // destroyed.
  stop = true;
  reader.join();
  state.counters["reads"] = static_cast<double>(reads.load());
  state.counters["half_files_seen"] = static_cast<double>(half.load());
  state.SetLabel("target: under 200 ms, never a half file");
}
BENCHMARK(BM_SaveSession10MBWithAConcurrentReader)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MillionTextDeltasToAPipe(benchmark::State& state) {
  int p[2];
  if (::pipe(p) != 0) return state.SkipWithError("pipe");
  // Keeps the pipe from filling, which would block the drawing. It ends when p[1] is closed below.
  std::thread drain([fd = p[0]] {
    char buf[1 << 16];
    while (::read(fd, buf, sizeof buf) > 0) {}
  });
  cli::set_streams({0, p[1], 2});
  // Holds a multi-byte character as well as ASCII, so both pass through the drawing code.
  const provider::TurnEvent piece = provider::TextDelta{"token 中 "};
  for (auto _ : state) {
    for (int i = 0; i < 1'000'000; ++i) cli::render_turn_event(piece);
    cli::finish_answer_text();
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
  // The streams are put back before p[1] is closed, so that nothing later is drawn to a closed
  // descriptor.
  cli::set_streams({});
  ::close(p[1]);
  drain.join();
  ::close(p[0]);
  state.SetLabel("target: above 100,000 deltas/s");
}
BENCHMARK(BM_MillionTextDeltasToAPipe)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ApprovalAnswerOnAPty(benchmark::State& state) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return state.SkipWithError("openpty");
  // The terminal's slave end serves as input and as the third stream, where the typer can see the
  // prompt through the master end.
  cli::set_streams({slave, 1, slave});
  auto reader = std::make_shared<SharedLineReader>(slave);
  approval::TerminalApprover ap(reader, approval::ApprovalPolicy::Default);
  const ToolCall call{"c", "shell", json_io::JsonValue(*json_io::parse_value(R"({"command":"ls"})"))};
  std::vector<double> times;
  for (auto _ : state) {
    std::atomic<std::int64_t> typed_at{0};
    // Started before decide(), which blocks this thread until an answer arrives.
    std::thread typer([&] {
      std::string seen;
      char buf[4096];
      // Gathers the reads, because the prompt may come in parts, and looks for its end anywhere in
      // them, so text left from the previous round does no harm.
      while (seen.find("拒绝: ") == std::string::npos) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return;
        seen.append(buf, static_cast<std::size_t>(n));
      }
      // Stamped before the write, so the decision cannot come earlier than the time it is measured
      // from.
      typed_at = std::chrono::steady_clock::now().time_since_epoch().count();
      (void)::write(master, "y\n", 2);
      // Take what follows the answer (the notification is not written: no terminal check
      // matters here), so the next prompt starts clean.
    });
    auto d = run_sync(ap.decide(call, true));
    // Taken before the join, so the typer's exit is not counted.
    const auto done = std::chrono::steady_clock::now().time_since_epoch().count();
    typer.join();
    benchmark::DoNotOptimize(d);
    const double secs = static_cast<double>(done - typed_at.load()) * 1e-9;
    times.push_back(secs);
    // Reports only the span from typing to decision; starting the thread and drawing the prompt
    // are left out.
    state.SetIterationTime(secs);
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    // With 200 samples this is index 198, the second largest.
    state.counters["p99_ms"] = times[times.size() * 99 / 100] * 1e3;
    state.counters["worst_ms"] = times.back() * 1e3;
  }
  cli::set_streams({});
  ::close(master);
  ::close(slave);
  state.SetLabel("target: within 5 ms");
}
BENCHMARK(BM_ApprovalAnswerOnAPty)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
