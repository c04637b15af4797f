// The legacy data migration: a later start that finds the finished marker (a small one, and
// the one a 2,000-file catalog leaves), and the throughput of a first migration of a 200 MB
// SQLite database and of a 2,000-file catalog, each into a fresh configuration folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <quillmarch/smart_money/catalog_view.hpp>
#include <quillmarch/smart_money/migration.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
namespace mig = quillmarch::smart_money::migration;
namespace schema = quillmarch::smart_money_search::catalog::schema;

// Both legacy fields name the same folder, and target_dir lies inside config_dir, so removing
// config_dir also removes all that a migration put in the target. The callers pass a legacy folder
// that is a sibling of "quillmarch" under the same root, so that removal never touches the
// fixture.
mig::MigrationInputs inputs_under(const fs::path& root, const fs::path& legacy) {
  mig::MigrationInputs in;
  in.config_dir = root / "quillmarch";
  in.target_dir = in.config_dir / "smart_money";
  in.legacy_cache_dir = legacy;
  in.legacy_config_dir = legacy;
  return in;
}

// SkipWithError only records the failure and does not leave the benchmark, so a caller has to
// return after it; the void result lets it write `return fail(...)` in one statement.
void fail(benchmark::State& state, const std::string& why) { state.SkipWithError(why.c_str()); }

// A database of about `megabytes` MB of rows in WAL mode.
bool make_database(const fs::path& path, int megabytes) {
  // SQLite creates a database file but not the folders above it.
  fs::create_directories(path.parent_path());
  auto db = sqlite::Connection::open(path);
  if (!db || !db->use_wal() || !db->exec("CREATE TABLE fills(id INTEGER PRIMARY KEY, body TEXT)")) return false;
  // One transaction spans all the inserts; without it each row would be its own commit, 200,000 of
  // them for the 200 MB fixture.
  auto tx = sqlite::Transaction::begin(*db, sqlite::Transaction::Kind::Immediate);
  if (!tx) return false;
  const std::string body(1000, 'f');
  // With a 1,000-byte body, 1,000 rows make one MB: megabytes = 200 gives 200,000 rows and
  // 200,000,000 bytes of text, before SQLite's own overhead.
  const int rows = megabytes * 1000;
  for (int i = 0; i < rows; ++i) {
    auto st = db->prepare("INSERT INTO fills(body) VALUES (?1)");
    if (!st || !st->bind(1, std::string_view(body)) || !st->run()) return false;
  }
  // The commit has to come first, since a checkpoint moves only committed pages from the WAL into
  // the main file. If the commit fails, the checkpoint is not tried.
  return tx->commit() && db->checkpoint_truncate();
}

// A catalog with one published HyperDash snapshot and older files up to `files` in all.
bool make_catalog(const fs::path& smart_money_dir, int files) {
  schema::HyperdashCuratedSnapshot s;
  s.source_url = "https://hyperdash.info/copytrading";
  s.source_snapshot_id = "hyperdash-public-5";
  s.captured_at_ms = 5;
  s.data_cutoff_ms = 5;
  s.completeness = schema::CompletenessStatus::Complete;
  schema::HyperdashQueryScope scope;
  scope.scope_id = "g1-members";
  scope.group_id = "g1";
  scope.declared_label = "Whales";
  scope.market = "BTC";
  scope.window = "30d-public-page";
  scope.page_count = 1;
  // The imported and expected counts match the single record built below, in keeping with the
  // Complete status.
  scope.imported_rows = 1;
  scope.expected_rows = 1;
  scope.completeness = schema::CompletenessStatus::Complete;
  scope.source_ref = "https://api.hyperdash.info/graphql#GetSystemGroupTraders/g1";
  schema::HyperdashCuratedRecord r;
  r.source_record_id = "hd-g1-member-a1";
  r.scope_id = scope.scope_id;
  r.source_ref = scope.source_ref + "/member/0";
  r.wallet = "0x00000000000000000000000000000000000000a1";
  r.market = schema::HyperdashMarketRef{"BTC", "Bitcoin"};
  // This has to run before the scope is copied into `s.scopes`, because a later change to the
  // local `scope` would not reach the snapshot.
  if (!schema::count_missing(scope.field_missing_counts, r)) return false;
  s.records = {r};
  s.scopes = {scope};
  const fs::path root = smart_money_dir / "smart_money_catalog";
  quillmarch::smart_money::catalog_view::at::Places places{root, smart_money_dir};
  if (!quillmarch::smart_money::catalog_view::at::publish_hyperdash_snapshot(places, s)) return false;
  // Counting what publishing wrote lets the loop below top the tree up to `files` in all: with 10
  // files present and files = 2000 it adds 1,990, and with 2,000 or more it adds none.
  int have = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) ++have;
  const std::string line = "{\"wallet\":\"0x00000000000000000000000000000000000000a1\",\"market\":\"BTC\"}\n";
  std::string body;
  for (int i = 0; i < 60; ++i) body += line;  // about 4 KB a file
  for (int i = have; i < files; ++i) {
    // Twelve files go in a folder, so i = 25 becomes old-2/artifact-1.jsonl. Quotient and
    // remainder together identify i, so no filler file overwrites another.
    const fs::path dir = root / "snapshots" / ("old-" + std::to_string(i / 12));
    fs::create_directories(dir);
    std::FILE* f = std::fopen((dir / ("artifact-" + std::to_string(i % 12) + ".jsonl")).c_str(), "wb");
    if (!f) return false;
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  return true;
}

std::uint64_t bytes_below(const fs::path& dir) {
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// A first migration into a fresh folder each time; the legacy data stay as they are.
void run_fresh_migrations(benchmark::State& state, const fs::path& root, const fs::path& legacy) {
  const mig::MigrationInputs in = inputs_under(root, legacy);
  // Measured once, outside the timed loop, which holds because the legacy folder is the same for
  // each pass.
  const std::uint64_t bytes = bytes_below(legacy);
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, the second pass would start from the first one's result and no longer be a
    // first migration. It runs with the clock stopped, and remove_all accepts a folder that does
    // not exist yet.
    fs::remove_all(in.config_dir);
    state.ResumeTiming();
    auto r = mig::migrate(in);
    // A call that succeeds with another outcome also ends the run, so a pass that migrated nothing
    // cannot count as a fast migration.
    if (!r || !std::holds_alternative<mig::outcome::Migrated>(*r))
      return fail(state, r ? mig::debug_form(*r) : r.error());
  }
  // The library expects the total over all passes and divides by the time itself: three passes
  // over 200 MB report about 600 MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_SecondStartSmallMarker(benchmark::State& state) {
  testkit::TempDir dir{"qm-migration-bench"};
  const fs::path legacy = dir / "legacy";
  // The comma operator creates the folder before fopen runs, as fopen would fail in a missing one.
  std::FILE* f = (fs::create_directories(legacy), std::fopen((legacy / "smart_money_addresses.json").c_str(), "wb"));
  const std::string book = R"({"version":1,"selected":"0x00000000000000000000000000000000000000a1","addresses":[)"
                           R"({"address":"0x00000000000000000000000000000000000000a1","note":"n"}]})";
  std::fwrite(book.data(), 1, book.size(), f);
  // Closing flushes the buffered text, so the migration below reads a complete file.
  std::fclose(f);
  const mig::MigrationInputs in = inputs_under(dir.path(), legacy);
  // This untimed call does the first migration; the loop then times only the later starts on the
  // same folders.
  if (auto r = mig::migrate(in); !r) return fail(state, r.error());
  for (auto _ : state) {
    auto r = mig::migrate(in);
    if (!r) return fail(state, r.error());
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel("target: under 1 ms");
}
BENCHMARK(BM_SecondStartSmallMarker)->Unit(benchmark::kMicrosecond);

void BM_SecondStartAfterA2000FileCatalog(benchmark::State& state) {
  testkit::TempDir dir{"qm-migration-bench"};
  const fs::path legacy = dir / "legacy";
  if (!make_catalog(legacy, 2000)) return fail(state, "catalog fixture");
  const mig::MigrationInputs in = inputs_under(dir.path(), legacy);
  auto first = mig::migrate(in);
  if (!first) return fail(state, first.error());
  for (auto _ : state) {
    auto r = mig::migrate(in);
    if (!r) return fail(state, r.error());
    benchmark::DoNotOptimize(r);
  }
  // One more call after the loop puts the outcome of a repeated start in the label, so a reader
  // can see which path was timed.
  state.SetLabel(mig::debug_form(*mig::migrate(in)) + ", target: under 1 ms");
}
BENCHMARK(BM_SecondStartAfterA2000FileCatalog)->Unit(benchmark::kMicrosecond);

void BM_MigrateA200MBDatabase(benchmark::State& state) {
  testkit::TempDir dir{"qm-migration-bench"};
  const fs::path legacy = dir / "legacy";
  if (!make_database(legacy / "smart_money.sqlite3", 200)) return fail(state, "database fixture");
  run_fresh_migrations(state, dir.path(), legacy);
}
// A fixed count replaces the library's own search for one, which keeps the number of full
// migrations at three.
BENCHMARK(BM_MigrateA200MBDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MigrateA2000FileCatalog(benchmark::State& state) {
  testkit::TempDir dir{"qm-migration-bench"};
  const fs::path legacy = dir / "legacy";
  if (!make_catalog(legacy, 2000)) return fail(state, "catalog fixture");
  run_fresh_migrations(state, dir.path(), legacy);
}
BENCHMARK(BM_MigrateA2000FileCatalog)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// This expands to main(), so the file has to be linked as a program of its own.
BENCHMARK_MAIN();
