// The Smart Money local store: printing the context document from the built program, a
// recording into a full document, an address-hub broadcast to many panels and a change of a
// large address book.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quillmarch/smart_money/address_prefs.hpp>
#include <quillmarch/smart_money/context.hpp>
#include <quillmarch/smart_money_address_hub.hpp>
#include <testkit/temp_dir.hpp>

extern char** environ;

namespace {

namespace ctx = quillmarch::smart_money::context;
namespace ap = quillmarch::smart_money::address_prefs;
namespace hub = quillmarch::smart_money_address_hub;

// Length counts characters, not bytes: wide(150) is 150 characters and 450 bytes, so limits on
// characters and on bytes are loaded differently.
std::string wide(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\xE8\x81\xAA";  // three bytes a character
  return out;
}

// A valid document of 8 + 1 overview summaries and 64 candidates with long texts.
ctx::SmartMoneyContextEnvelope full_document() {
  // The texts alone come to 153,510 bytes: 64 candidates of 240 + 4 × 450 bytes, and nine
  // overviews of 300 + 5 × 450. Longer texts or more entries eat into the room left below
  // kContextMaxBytes, which the print benchmark checks.
  ctx::SmartMoneyContextEnvelope doc;
  ctx::DiscoverySummary d;
  for (int i = 0; i < 64; ++i) {
    ctx::DiscoveryCandidateSummary c;
    c.report_rank = i + 1;
    c.address = "0x" + std::string(40, 'a');
    c.display_name = wide(80);
    for (int k = 0; k < 4; ++k) c.rejected_reasons.push_back(wide(150));
    c.score = 1.25;
    d.top_candidates.push_back(std::move(c));
  }
  doc.discovery = std::move(d);
  // The first summary becomes the current one and the other eight go to the recent list.
  for (int i = 0; i < 9; ++i) {
    ctx::OverviewSummary o;
    o.address = "0x" + std::string(39, 'b') + std::to_string(i);
    o.note = wide(100);
    for (int k = 0; k < 5; ++k) o.warnings.push_back(wide(150));
    if (i == 0)
      doc.overview.current = o;
    else
      doc.overview.recent.push_back(o);
  }
  return doc;
}

void BM_RecordOverviewIntoFullDocument(benchmark::State& state) {
  testkit::TempDir dir("qm-bench-ctx");
  const auto path = dir / "smart_money_context.json";
  // Seeding happens before the loop, so its cost is not in the measured time.
  if (!ctx::write_context_at(path, full_document())) state.SkipWithError("seed");
  quillmarch::smart_money::data::SmartMoneySnapshot s;
  int i = 0;
  for (auto _ : state) {
    // Ten addresses take turns, ending in 0 to 9. Their 'c' digits keep them apart from the seeded
    // 'b' addresses, so the first ten records bring addresses the document does not hold yet.
    s.address = "0x" + std::string(39, 'c') + std::to_string(i++ % 10);
    if (!ctx::detail::record_overview_snapshot_at(path, s, ctx::OverviewOrigin::PersonalLocal))
      state.SkipWithError("record");
  }
  state.SetLabel("target: under 10 ms plus the fsync");
}
BENCHMARK(BM_RecordOverviewIntoFullDocument)->Unit(benchmark::kMillisecond);

#ifdef QM_PROGRAM
// Exec to exit of `quillmarch --print-smart-money-context` with a 256 KiB document.
void BM_PrintOptionOf256KiB(benchmark::State& state) {
  testkit::TempDir dir("qm-bench-print");
  const auto path = dir / "quillmarch" / "smart_money" / "smart_money_context.json";
  std::string bytes = ctx::serialize_context(full_document());
  if (bytes.size() > ctx::kContextMaxBytes) state.SkipWithError("document too large");
  // Padding makes the file exactly kContextMaxBytes long, whatever the serialized length was. The
  // size check comes first because resize would cut a longer document short.
  bytes.resize(ctx::kContextMaxBytes, ' ');  // trailing white space is allowed
  testkit::write_file(path, bytes);
  // The child gets these three variables and nothing else, so its data folder is the temporary one
  // and the caller's environment cannot change the result.
  std::vector<std::string> env_text = {"LOCALAPPDATA=" + dir.path().string(), "HOME=" + dir.path().string(),
                                       "PATH=/usr/bin:/bin"};
  // These pointers borrow the buffers of env_text, which must stay unchanged for as long as
  // children are spawned. The closing null marks the end of the array for posix_spawn.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = QM_PROGRAM, option = "--print-smart-money-context";
  char* argv[] = {program.data(), option.data(), nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 is the child's standard output; sending it to /dev/null keeps the printed
    // document out of the benchmark's report.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, env.data()) != 0) state.SkipWithError("spawn");
    posix_spawn_file_actions_destroy(&fa);
    // Waiting inside the loop makes the time run up to the child's exit and reaps each child
    // before the next one starts.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("exit status");
  }
  state.SetLabel("target: under 150 ms exec to exit");
}
BENCHMARK(BM_PrintOptionOf256KiB)->Unit(benchmark::kMillisecond);
#endif

class CountingSink : public hub::SmartMoneyAddressSink {
 public:
  bool deliver(const hub::AddressBook& book, const std::optional<hub::SmartAddress>& selected,
               const std::optional<quillmarch::smart_money::SmartMoneyImportOperation>&) override {
    // Reading the size through DoNotOptimize keeps the compiler from dropping the sink's only use
    // of the book.
    benchmark::DoNotOptimize(book.addresses.size());
    return selected.has_value();
  }
  bool reload_from_cache_if_current(std::string_view) override { return false; }
};

// One broadcast of a ten-wallet book with a selection, to 64 panels (half linked).
void BM_BroadcastTo64Sinks(benchmark::State& state) {
  hub::AddressBook book;
  for (int i = 0; i < 10; ++i)
    book.addresses.push_back(hub::SmartAddress::make("0x" + std::string(39, 'd') + std::to_string(i), "note"));
  book.selected = book.addresses[0].address;
  hub::SmartMoneyAddressHub h(book);
  // Odd panel numbers get 1 and even ones 0, so 32 of the 64 share the value given to the sending
  // panel 999, which has no sink of its own.
  for (std::uint64_t p = 1; p <= 64; ++p) h.register_panel(p, 100, p % 2 ? 1 : 0, std::make_shared<CountingSink>());
  h.register_panel(999, 100, 1, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(h.broadcast(999, book, book.addresses[3], std::nullopt));
  state.SetLabel("target: under 50 us");
}
BENCHMARK(BM_BroadcastTo64Sinks)->Unit(benchmark::kMicrosecond);

// A favourite toggled in a 1,000-entry book: read, check, change and atomic write.
void BM_ChangeOfA1000EntryBook(benchmark::State& state) {
  testkit::TempDir dir("qm-bench-book");
  const auto path = dir / "smart_money_addresses.json";
  std::vector<ap::SmartAddress> entries;
  for (int i = 0; i < 1000; ++i) {
    // Forty digits and the terminating null. Padding with zeros gives each entry a distinct
    // address of full length: i = 0 ends in 001 and i = 999 in 3e8.
    char hex[41];
    std::snprintf(hex, sizeof hex, "%040x", i + 1);
    entries.push_back(ap::SmartAddress::make(std::string("0x") + hex, "wallet " + std::to_string(i)));
  }
  if (!ap::save_to(path, entries, entries[0].address)) state.SkipWithError("seed");
  // An entry from the middle of the book, whose address ends in 1f5 (501).
  const std::string target = entries[500].address;
  for (auto _ : state)
    if (!ap::at::toggle_favorite(path, target)) state.SkipWithError("toggle");
  state.SetLabel("target: under 5 ms plus the fsync");
}
BENCHMARK(BM_ChangeOfA1000EntryBook)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
