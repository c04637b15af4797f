// The MCP gateway core in process: building the full catalog's registry with its revision,
// listing the 115 tools of the default principal, calling a trivial tool (text in, text out),
// validating catalog arguments into an information payload, and memory over a million calls.
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <json_io/parse.hpp>
#include <mcp/protocol.hpp>
#include <vorn_mcp/builtin.hpp>
#include <vorn_mcp/catalog.hpp>
#include <vorn_mcp/common.hpp>

#include "pin.hpp"

namespace {

// Its figures are on one core: it runs on the one it starts on.
[[maybe_unused]] const bool kOnOneCore = bench_pin::pin_to_one_core();

using namespace vorn_mcp;
namespace bj = boost::json;

// A provider with one tool that hands its arguments back, so that a call's time is nearly all the
// gateway's own.
class Trivial : public provider::ToolProvider {
 public:
  Trivial() {
    provider::RegisteredTool t;
    // This name must stay equal to the one in kCall, or the call benchmarks would no longer reach
    // this tool.
    t.tool.name = "quillmarch_echo";
    t.tool.input_schema = std::make_shared<const json_io::JsonValue>(bj::value(bj::object{{"type", "object"}}));
    t.tool.annotations = provider::ToolAnnotations{std::nullopt, true, std::nullopt, true, std::nullopt};
    t.policy = {true, true, access::ToolAccess::MarketRead};
    tools_.push_back(std::move(t));
  }
  // The span points into tools_, which is filled in the constructor and not changed afterwards, so
  // it holds for as long as the provider lives.
  std::span<const provider::RegisteredTool> tools() const override { return tools_; }
  void call(std::string_view, std::optional<json_io::JsonValue> arguments, provider::ToolCallContext,
            provider::ToolDone done) const override {
    // Answers before call() returns, on the caller's thread. Missing arguments are answered with a
    // default JSON value.
    done(modules::common::success_result(arguments ? std::move(*arguments) : json_io::JsonValue()));
  }

 private:
  std::vector<provider::RegisteredTool> tools_;
};

// value() throws if the server can't be built, so a benchmark never goes on without one.
std::shared_ptr<server::VornMcpServer> gateway() {
  return server::embedded_with_providers({}, {std::make_shared<Trivial>()}).value();
}

void BM_RegistryBuildFullCatalog(benchmark::State& state) {
  for (auto _ : state) {
    // The server is built and destroyed inside the loop, so both are in the time. Asking for the
    // revision keeps its cost in the figure too.
    auto g = gateway();
    benchmark::DoNotOptimize(g->revision());
  }
  state.SetLabel("target: under 20 ms");
}
BENCHMARK(BM_RegistryBuildFullCatalog)->Unit(benchmark::kMillisecond);

void BM_ToolsList115(benchmark::State& state) {
  auto g = gateway();
  mcp::Server server(g);
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The callback writes to a local variable, so it has to have run before this function returns.
    // No answer is recorded as 0 bytes, and the counter shows the last answer's size.
    server.handle(request, {}, [&](std::optional<std::string> r) { bytes = r ? r->size() : 0; });
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.SetLabel("target: under 300 us");
}
BENCHMARK(BM_ToolsList115)->Unit(benchmark::kMicrosecond);

// Shared by the throughput and the memory benchmark; parsing this text is part of each call
// measured.
const std::string kCall =
    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"quillmarch_echo","arguments":{"q":"BTC","n":1}}})";

void BM_ToolsCallTrivial(benchmark::State& state) {
  auto g = gateway();
  mcp::Server server(g);
  std::size_t bytes = 0;
  for (auto _ : state) {
    server.handle(kCall, {}, [&](std::optional<std::string> r) { bytes = r ? r->size() : 0; });
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.SetLabel("target: above 100,000 calls/s on one core");
}
BENCHMARK(BM_ToolsCallTrivial);

void BM_ValidateToInfoPayload(benchmark::State& state) {
  // The lookup result is dereferenced untested, so this type must stay in the catalog.
  const catalog::InfoSpec& entry = *catalog::info_spec_by_type("userFillsByTime");
  // Parsed once, outside the loop. The arguments have to satisfy the entry's fields, because the
  // validated result is dereferenced without a test below.
  const json_io::JsonValue args(
      json_io::parse_value(
          R"({"aggregate_by_time":true,"end_time":1700000001000,"start_time":1700000000000,"user":"0x0123456789abcdef0123456789abcdef01234567"})")
          .value());
  for (auto _ : state) {
    auto validated = catalog::validate_fields(entry.fields, args);
    auto body = catalog::info_wire_payload(entry, *validated);
    benchmark::DoNotOptimize(body);
  }
  state.SetLabel("target: under 2 us");
}
BENCHMARK(BM_ValidateToInfoPayload);

long resident_kib() {
  // substr(6) drops the six characters of "VmRSS:"; stol then skips the blanks and stops at the
  // unit. The result is in KiB, or -1 if the line isn't there.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A million calls: resident memory after the first 100,000 and after the million.
void BM_MillionCallsMemory(benchmark::State& state) {
  auto g = gateway();
  mcp::Server server(g);
  for (auto _ : state) {
    long warm = 0;
    for (int i = 0; i < 1'000'000; ++i) {
      server.handle(kCall, {}, [](std::optional<std::string> r) { benchmark::DoNotOptimize(r); });
      // Reading the first figure only after 100,000 calls keeps start-up growth, such as allocator
      // pools filling, out of the comparison. If the second figure is clearly higher, memory grows
      // with the number of calls.
      if (i == 100'000) warm = resident_kib();
    }
    state.counters["rss_kib_at_100k"] = static_cast<double>(warm);
    state.counters["rss_kib_at_1m"] = static_cast<double>(resident_kib());
  }
  state.SetLabel("target: memory flat");
}
// A single iteration, since the loop of a million calls is inside it.
BENCHMARK(BM_MillionCallsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
