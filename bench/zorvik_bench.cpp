// The agent's model stream readers: bytes through the line splitter, line parsing and turn
// state, per provider; one very long event fed in small pieces; and the delay from a loopback
// provider's first event to the first "message_update" line of an in-process turn.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <testkit/http_server.hpp>
#include <zorvik/agent_loop.hpp>
#include <zorvik/anthropic.hpp>
#include <zorvik/chatgpt.hpp>
#include <zorvik/openai.hpp>
#include <zorvik/rpc.hpp>
#include <zorvik/stream_lines.hpp>

#include "pin.hpp"

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

using namespace zorvik;
// 10 MiB per iteration, which is 640 pieces of 16 KiB plus whatever the last round of events adds.
constexpr std::size_t kStreamBytes = 10u << 20;
constexpr std::size_t kPiece = 16 * 1024;

// Checks the size only after a full round of `lines`, so the result ends on a whole event and may
// run past `bytes` by up to one round. `events` is reset, then counts entries added. The entries
// must hold some text, or the loop would not end.
std::string repeat_until(const std::vector<std::string>& lines, std::size_t bytes, std::size_t& events) {
  std::string out;
  events = 0;
  while (out.size() < bytes)
    for (const auto& l : lines) {
      out += l;
      ++events;
    }
  return out;
}

// Counts events and accepts them all. The callback keeps a reference to `n`, so the counter has to
// outlive it.
provider::EventCallback counting(std::size_t& n) {
  return [&n](provider::TurnEvent) -> std::expected<void, Error> {
    ++n;
    return {};
  };
}

// Pushes the bytes piece by piece and empties the splitter after each push, since one piece can
// complete many lines or none. substr shortens the last piece: 40,000 bytes in pieces of 16,384
// give 16,384, 16,384 and 7,232. `piece` must be above 0 for the loop to advance.
template <class OnLine>
void feed(const std::string& bytes, std::size_t piece, OnLine on_line) {
  stream::LineSplitter s;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    s.push(std::string_view(bytes).substr(i, piece));
    while (auto l = s.next()) on_line(*l);
  }
}

// Both totals are multiplied by the iterations; the library divides by the elapsed time to get the
// rates.
void report(benchmark::State& state, std::size_t bytes, std::size_t events) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * events), benchmark::Counter::kIsRate);
}

// Builds the stream once, outside the timed loop, then parses it with a fresh text and counter in
// each iteration. Lines that are not of kind Text cost a parse and nothing more.
void OpenAiReader(benchmark::State& state) {
  std::size_t events = 0;
  const std::string bytes = repeat_until(
      {"data: "
       "{\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hello, "
       "world \\u4e2d\"},\"finish_reason\":null}]}\n\n"},
      kStreamBytes, events);
  for (auto _ : state) {
    std::size_t seen = 0;
    auto cb = counting(seen);
    std::string text;
    feed(bytes, kPiece, [&](std::string_view line) {
      auto l = openai::parse_sse_line(line);
      if (l.kind == openai::SseLine::Kind::Text) {
        // Appended before the move below, which may leave l.text empty.
        text += l.text;
        (void)cb(provider::TextDelta{std::move(l.text)});
      }
    });
    benchmark::DoNotOptimize(text);
  }
  report(state, bytes.size(), events);
  // Only a label printed beside the figures; nothing here compares the result with it.
  state.SetLabel("target: 50 MB/s on one core");
}

// Mixes text, thinking and tool-input deltas on three block indexes, so that the turn state keeps
// switching between kinds. Each round of the list adds three events.
void AnthropicReader(benchmark::State& state) {
  std::size_t events = 0;
  const std::string bytes = repeat_until(
      {
          "event: content_block_delta\ndata: "
          "{\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hello, "
          "world\"}}\n\n",
          "event: content_block_delta\ndata: "
          "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"hmm, "
          "let me see\"}}\n\n",
          "event: content_block_delta\ndata: "
          "{\"type\":\"content_block_delta\",\"index\":2,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{"
          "\\\"q\\\":1\"}}\n\n",
      },
      kStreamBytes, events);
  for (auto _ : state) {
    std::size_t seen = 0;
    auto cb = counting(seen);
    // New for each iteration, because finish() is called on it as an rvalue and may take its
    // contents.
    anthropic::TurnState st;
    feed(bytes, kPiece, [&](std::string_view line) { (void)st.apply(anthropic::handle_stream_event(line), cb); });
    benchmark::DoNotOptimize(std::move(st).finish());
  }
  report(state, bytes.size(), events);
  state.SetLabel("target: 50 MB/s on one core");
}

void ResponsesReader(benchmark::State& state) {
  std::size_t events = 0;
  const std::string bytes = repeat_until(
      {"event: response.output_text.delta\ndata: "
       "{\"type\":\"response.output_text.delta\",\"item_id\":\"m\",\"output_index\":0,\"delta\":\"Hello, world\"}\n\n"},
      kStreamBytes, events);
  for (auto _ : state) {
    std::size_t seen = 0;
    auto cb = counting(seen);
    // Made inside the loop so that the answer starts empty and does not grow from one iteration to
    // the next.
    chatgpt::ResponsesTurnState st;
    feed(bytes, kPiece, [&](std::string_view line) { (void)chatgpt::apply_stream_line(st, line, cb); });
    benchmark::DoNotOptimize(st.answer);
  }
  report(state, bytes.size(), events);
  state.SetLabel("target: 50 MB/s on one core");
}

// One event of 4 MiB arriving 1 KiB at a time: the cost must stay linear in the line.
void LongEventInSmallPieces(benchmark::State& state) {
  // The content is 4,194,304 bytes, so at 1 KiB a push the line's end comes only with push 4,097.
  // Searching again from the line's start on each push would go over about 8 GiB in total.
  const std::string bytes =
      "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(4u << 20, 'x') + "\"}}]}\n\n";
  for (auto _ : state) {
    std::size_t n = 0;
    feed(bytes, 1024, [&](std::string_view line) {
      auto l = openai::parse_sse_line(line);
      n += l.text.size();
    });
    benchmark::DoNotOptimize(n);
  }
  // Counts as a single event, so bytes per second is the figure to read here.
  report(state, bytes.size(), 1);
  state.SetLabel("target: 50 MB/s on one core");
}

// From the fake receiving the request to the first "message_update" line; the fake answers
// at once, so this is the client's share plus one loopback round.
void FirstEventToFirstLine(benchmark::State& state) {
  testkit::HttpServer server;
  std::atomic<std::int64_t> served_at{0};
  const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n";
  server.set_handler([&](const testkit::HttpRequest&) -> std::optional<testkit::HttpReply> {
    // Stamped before the reply is handed back, so the server's sending is part of the delay.
    // Atomic because the handler may run on a thread other than the bench's.
    served_at = std::chrono::steady_clock::now().time_since_epoch().count();
    return testkit::HttpReply::streamed({testkit::StreamStep::data(event)});
  });
  std::atomic<std::int64_t> first_line_at{0};
  rpc::set_line_sink([&](std::string_view) {
    // Zero means no line yet, so later lines of the same turn leave the first time alone.
    if (first_line_at == 0) first_line_at = std::chrono::steady_clock::now().time_since_epoch().count();
    return true;
  });
  std::vector<double> delays_ms;
  tools::ToolRegistry none;
  approval::NonInteractiveApprover approver;
  boost::asio::io_context io;
  for (auto _ : state) {
    // A new backend and turn state per iteration, so that history from one turn does not lengthen
    // the next request.
    provider::OpenAiBackend k;
    k.api_key = "k";
    k.base_url = server.url();
    k.model = "m";
    provider::Backend b{std::move(k)};
    rpc::RpcTurnState turn;
    provider::TurnContext ctx{[&](provider::TurnEvent e) { return rpc::forward_turn_event(turn, std::move(e)); }, none,
                              approver, false};
    // Cleared before the turn is spawned; otherwise the sink would keep the previous iteration's
    // time.
    first_line_at = 0;
    auto fut = boost::asio::co_spawn(io, provider::run_message(b, "q", ctx), boost::asio::use_future);
    // run() leaves the context stopped once its work is done. Without the restart, the next run()
    // would return at once and fut.get() would wait forever.
    io.restart();
    io.run();
    fut.get();
    // Both stamps are steady_clock ticks; dividing by 1e6 gives milliseconds where a tick is a
    // nanosecond.
    delays_ms.push_back(static_cast<double>(first_line_at - served_at) / 1e6);
  }
  // The sink refers to a local of this function, so it is removed before that local goes away.
  rpc::set_line_sink({});
  std::sort(delays_ms.begin(), delays_ms.end());
  state.counters["p50_ms"] = delays_ms[delays_ms.size() / 2];
  // With 1000 samples this is index 990, which leaves nine larger ones above it.
  state.counters["p99_ms"] = delays_ms[std::min(delays_ms.size() - 1, delays_ms.size() * 99 / 100)];
  state.SetLabel("target: p99 under 5 ms");
}

}  // namespace

BENCHMARK(OpenAiReader)->Unit(benchmark::kMillisecond);
BENCHMARK(AnthropicReader)->Unit(benchmark::kMillisecond);
BENCHMARK(ResponsesReader)->Unit(benchmark::kMillisecond);
BENCHMARK(LongEventInSmallPieces)->Unit(benchmark::kMillisecond);
// The count is fixed so that the percentiles rest on 1000 samples. The time the library prints
// covers the whole turn; the measured delay is in the counters.
BENCHMARK(FirstEventToFirstLine)->Iterations(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
