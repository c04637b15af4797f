// The Smart Money catalog's bulk paths on one core: SHA-256 throughput over 512 MiB in 64 KiB
// pieces, encoding and fingerprinting a large snapshot (5,000 wallets, 20,000 profiles,
// 500,000 closed rounds) and parsing its artifacts back; building from 500 analysis runs of
// 2,000 orders on 40 coins with a 10,000-record curated snapshot, validating, publishing and
// loading the result. The counters give the encoded size
// and the growth of the peak resident size while encoding or parsing.
//
// Run pinned to one core: taskset -c 0 build/bench/smart_money_catalog_bench
// OpenSSL picks the SHA instructions when the processor has them; to measure without them:
// OPENSSL_ia32cap=":~0x20000000" taskset -c 0 build/bench/smart_money_catalog_bench
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <filesystem>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <quillmarch/smart_money_search/catalog/build.hpp>
#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/catalog/validate.hpp>

namespace {

namespace schema = quillmarch::smart_money_search::catalog::schema;
namespace publish = quillmarch::smart_money_search::catalog::publish;
namespace fp = quillmarch::smart_money_search::catalog::fingerprint;
namespace validate = quillmarch::smart_money_search::catalog::validate;
using namespace schema;

// Twenty distinct names, and large_snapshot relies on both facts: it dereferences market_record
// for each one unchecked, so a name added here must yield a record, and it spreads a wallet's
// markets by stepping 5 places through the list.
const char* kCoins[] = {"BTC", "ETH", "SOL", "DOGE", "AVAX", "ARB", "OP",  "SUI", "APT", "LINK",
                        "XRP", "ADA", "DOT", "NEAR", "ATOM", "INJ", "TIA", "SEI", "WIF", "xyz:CL"};

// Linux reports ru_maxrss in KiB, hence the factor of 1024. The value is a high-water mark for the
// whole process and does not fall when memory is freed, so the difference between two readings
// counts only growth beyond the highest point reached before the first.
double peak_rss_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0;
}

// Makes a repeatable address of "0x" and 40 hex digits from an index. Multiplying by an odd
// constant is one-to-one modulo 2^64, and the first 16 digits spell out that product, so different
// indexes give different addresses. bench_run and bench_curated count on the same index giving the
// same wallet.
std::string wallet_of(std::size_t i) {
  static const char* hex = "0123456789abcdef";
  std::string w = "0x";
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (i + 1);
  for (int k = 0; k < 40; ++k) {
    w += hex[x & 0xF];
    // Rotates right by one hex digit. Sixteen rotations bring the word back to where it began.
    x = (x >> 4) | (x << 60);
    // Fires at k = 15 and k = 31, when all 16 digits of the word have been used. Without it digits
    // 17 to 32 would repeat the first 16.
    if (k % 16 == 15) x ^= 0xD1B54A32D192ED03ull * (i + k);
  }
  return w;
}

// Builds the records bottom up: markets and wallets, then four profiles per wallet with 25 rounds
// each, then the indexes over them. The default 5,000 wallets give 20,000 profiles and 500,000
// rounds. The manifest gets only its id here; publishable fills in the counts and times.
CatalogSnapshot large_snapshot(std::size_t kWallets = 5000, std::string id = "bench") {
  constexpr std::size_t kMarketsPerWallet = 4, kRoundsPerProfile = 25;
  CatalogSnapshot s;
  s.manifest.snapshot_id = id;
  for (const char* c : kCoins) s.markets.push_back(*market_record(c, std::nullopt));
  std::ranges::sort(s.markets, {}, &MarketRecord::market_id);
  for (std::size_t i = 0; i < kWallets; ++i) {
    const std::string w = wallet_of(i);
    s.wallets.push_back({w,
                         w,
                         "trader " + std::to_string(i),
                         1'690'000'000'000 + i,
                         1'700'000'000'000 + i,
                         {"analysis_run:run-" + std::to_string(i)}});
  }
  // From here on position i in s.wallets no longer matches wallet_of(i). Profiles below name their
  // run after the sorted position, while the wallet records named theirs after the generating
  // index, which is why publishable rewrites the wallets' source_refs.
  std::ranges::sort(s.wallets, {}, &WalletRecord::wallet_id);
  for (std::size_t i = 0; i < kWallets; ++i) {
    for (std::size_t m = 0; m < kMarketsPerWallet; ++m) {
      WalletMarketProfile p;
      // Provisional: the profiles are sorted later and then renumbered.
      p.ordinal = static_cast<std::uint32_t>(s.wallet_market_profiles.size());
      p.wallet_id = s.wallets[i].wallet_id;
      // Steps of 5 through 20 markets keep a wallet's four markets distinct: i = 7 gives 7, 12, 17
      // and 2. A duplicate would give two profiles the same wallet and market. With 5,000 wallets
      // every market gets 1,000 profiles.
      p.market_id = s.markets[(i + m * 5) % s.markets.size()].market_id;
      p.edge_id = edge_id(p.wallet_id, p.market_id);
      p.display_name = s.wallets[i].display_name;
      p.first_observed_at_ms = 1'690'000'000'000;
      p.last_observed_at_ms = 1'700'000'000'000;
      p.analysis_run_ids = {"run-" + std::to_string(i)};
      p.source_refs = {"analysis_run:run-" + std::to_string(i)};
      p.coverage = {
          CompletenessStatus::Complete, 1'690'000'000'000, 1'700'000'000'000, 1'690'000'000'000, 1'700'000'000'000, 0};
      std::vector<ClosedRoundRecord> rounds;
      for (std::size_t k = 0; k < kRoundsPerProfile; ++k) {
        ClosedRoundRecord r;
        r.edge_id = p.edge_id;
        r.wallet_id = p.wallet_id;
        r.market_id = p.market_id;
        r.analysis_run_id = p.analysis_run_ids[0];
        // Rounds open an hour apart and last about 20.6 minutes (1,234,567 ms plus k), so the
        // rounds of one profile do not overlap, and all of them fall inside the coverage span set
        // above.
        r.open_at_ms = 1'695'000'000'000 + k * 3'600'000;
        r.close_at_ms = r.open_at_ms + 1'234'567 + k;
        r.holding_ms = r.close_at_ms - r.open_at_ms;
        // The edge and k together differ for every round, so no two rounds feed the same parts to
        // the fingerprint.
        r.round_id = "round-" + fp::stable_fingerprint_parts({p.edge_id, r.analysis_run_id, std::to_string(k),
                                                              std::to_string(r.open_at_ms), "x", "y"});
        r.entry_price = 64000.5 + static_cast<double>(k) * 1.25;
        r.exit_price = r.entry_price * 1.003;
        r.quantity = 0.0125 * static_cast<double>(k + 1);
        r.notional = *r.quantity * r.entry_price;
        // The results cycle by k and are not worked out from the prices, whose exit is 0.3% above
        // the entry in every round. k = 0 gives -37.035, k = 3 gives 0 and k = 6 gives 37.035, so
        // the window metrics meet wins, losses and flat rounds. The fee cycles by 3: at k = 10 a
        // zero result less a fee of 0.731 nets -0.731.
        r.realized_pnl = (static_cast<double>(k % 7) - 3.0) * 12.345;
        r.fee = 0.731 * static_cast<double>(k % 3);
        r.net_pnl = r.realized_pnl - r.fee;
        r.order_count = 2 + static_cast<std::uint32_t>(k % 5);
        r.coverage_complete = true;
        rounds.push_back(std::move(r));
      }
      // The pointers are taken once the vector has stopped growing; taken during the loop above,
      // they would dangle at the next reallocation.
      std::vector<const ClosedRoundRecord*> ptrs;
      for (const auto& r : rounds) ptrs.push_back(&r);
      const RoundMetrics mt = window_metrics(ptrs);
      WalletMarketWindowSummary win;
      // The window's profit figures come from window_metrics over the 25 rounds, so they agree
      // with the rounds stored beside them. Volume and active days are fixed numbers.
      win.window_code = std::string(kLocalAnalysisWindow);
      win.sample_from_ms = p.coverage.requested_from_ms;
      win.sample_through_ms = p.coverage.requested_through_ms;
      win.realized_pnl = mt.realized_pnl;
      win.fee = mt.fee;
      win.net_pnl = mt.net_pnl;
      win.gross_profit = mt.gross_profit;
      win.gross_loss = mt.gross_loss;
      win.profit_factor = mt.profit_factor;
      win.closed_rounds = mt.closed_rounds;
      win.wins = mt.wins;
      win.losses = mt.losses;
      win.win_rate = mt.win_rate;
      win.wilson_lower_bound = mt.wilson_lower_bound;
      win.max_drawdown = mt.max_drawdown;
      win.volume = 123456.75;
      win.active_days = 17;
      win.median_holding_ms = mt.median_holding_ms;
      win.last_active_at_ms = mt.latest_close_at_ms;
      p.windows.push_back(std::move(win));
      s.wallet_market_profiles.push_back(std::move(p));
      // Moves the rounds out last, since the metrics above read them through ptrs, whose targets
      // are left emptied by this.
      for (auto& r : rounds) s.closed_rounds.push_back(std::move(r));
    }
  }
  // Profiles were made in wallet order but not in market order within a wallet, because the market
  // index wraps round.
  std::ranges::sort(s.wallet_market_profiles, [](const auto& a, const auto& b) {
    return std::tie(a.wallet_id, a.market_id) < std::tie(b.wallet_id, b.market_id);
  });
  // Ordinals must equal final positions, so they are assigned after the sort.
  for (std::size_t i = 0; i < s.wallet_market_profiles.size(); ++i)
    s.wallet_market_profiles[i].ordinal = static_cast<std::uint32_t>(i);
  order_rounds(s.closed_rounds);
  // The indexes are derived from the profiles and rounds as they now stand, so they have to come
  // after the sorting, the renumbering and order_rounds. A later change to any of these lists
  // means rebuilding them.
  s.by_wallet = *by_wallet_index(s.wallet_market_profiles);
  s.by_market = by_market_index(s.wallet_market_profiles);
  s.rounds_by_edge = round_edge_index(s.closed_rounds);
  // Reported with empty counts, as none are known yet; publishable replaces it.
  s.completeness = completeness_report(id, {}, nullptr, kWallets, 0);
  return s;
}

// The same snapshot with the counts filled in, so that it passes validation and publishes.
CatalogSnapshot publishable(std::size_t wallets, std::string id, std::uint64_t cutoff) {
  // The id is copied, not moved, because the completeness report below needs it again.
  CatalogSnapshot s = large_snapshot(wallets, id);
  // The wallets were sorted after their references were named: take them from the profiles.
  std::map<std::string, std::set<std::string>> refs;
  // Gathers a wallet's references from its four profiles. All four carry the same run, so the set
  // folds them into one entry.
  for (const auto& p : s.wallet_market_profiles) refs[p.wallet_id].insert(p.source_refs.begin(), p.source_refs.end());
  for (auto& w : s.wallets) w.source_refs.assign(refs[w.wallet_id].begin(), refs[w.wallet_id].end());
  CatalogCounts c;
  // Every wallet was given one run of its own, so the number of wallets is also the number of
  // runs.
  c.selected_analysis_runs = wallets;
  c.wallets = s.wallets.size();
  c.markets = s.markets.size();
  c.wallet_market_profiles = s.wallet_market_profiles.size();
  c.closed_rounds = s.closed_rounds.size();
  c.by_wallet_entries = s.by_wallet.size();
  c.by_market_entries = s.by_market.size();
  c.rounds_by_edge_entries = s.rounds_by_edge.size();
  s.manifest.counts = c;
  s.manifest.data_cutoff_ms = cutoff;
  s.manifest.generated_at_ms = cutoff;
  // Has to follow the counts, which go into the report.
  s.completeness = completeness_report(id, c, nullptr, wallets, 0);
  return s;
}

// A scratch root on tmpfs when there is one.
std::filesystem::path scratch_root(std::string_view name) {
  // The process id keeps simultaneous runs apart, and remove_all clears anything left under the
  // same name. The path does not exist on return, so a benchmark starts from an empty root.
  const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  auto p = base / (std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  return p;
}

// Built on the first call and then shared by the encoding and parsing benchmarks. Both call it
// before their timed loop and before their first memory reading, so neither the time nor the
// memory of building it is counted.
const CatalogSnapshot& snapshot() {
  static const CatalogSnapshot s = large_snapshot();
  return s;
}

void BM_Sha256_512MiB_64KiBPieces(benchmark::State& state) {
  const std::string piece(64 * 1024, '\x5a');
  // 512 x 16 = 8,192 pieces of 64 KiB make 512 MiB.
  constexpr std::size_t kPieces = 512 * 16;
  for (auto _ : state) {
    // A new hasher for each iteration, so every digest covers exactly 512 MiB.
    fp::Sha256 h;
    for (std::size_t i = 0; i < kPieces; ++i) h.update(piece);
    benchmark::DoNotOptimize(h.finish_hex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPieces * piece.size()));
  state.SetLabel("target: 400 MB/s without SHA instructions");
}
BENCHMARK(BM_Sha256_512MiB_64KiBPieces)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncodeAndFingerprintSnapshot(benchmark::State& state) {
  const CatalogSnapshot& s = snapshot();
  double encoded = 0;
  // Read after the snapshot exists, so the growth reported below leaves out the snapshot itself.
  const double before = peak_rss_bytes();
  for (auto _ : state) {
    auto arts = publish::encode_artifacts(s);
    if (!arts) {
      state.SkipWithError(arts.error().display().c_str());
      return;
    }
    // Reset so that the ratios below divide by the size of one encoding, however many iterations
    // run.
    encoded = 0;
    for (const auto& a : *arts) {
      // The metadata is computed for its cost alone; DoNotOptimize keeps the unused result from
      // being dropped.
      benchmark::DoNotOptimize(publish::artifact_meta(a));
      encoded += static_cast<double>(a.bytes.size());
    }
  }
  state.counters["encoded_bytes"] = encoded;
  state.counters["peak_growth_per_encoded_byte"] = (peak_rss_bytes() - before) / encoded;
  state.counters["peak_rss_per_encoded_byte"] = peak_rss_bytes() / encoded;
  state.SetLabel("target: under 3 s, peak growth under three times the encoded bytes");
}
// A fixed count stops the library from repeating the run to fill its minimum time, so the peak
// belongs to a single encoding.
BENCHMARK(BM_EncodeAndFingerprintSnapshot)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ParseSnapshotArtifacts(benchmark::State& state) {
  // Encoding is preparation here and happens before the timed loop. The artifacts stay alive
  // throughout, so the first memory reading already includes them.
  auto arts = publish::encode_artifacts(snapshot());
  if (!arts) {
    state.SkipWithError("encoding failed");
    return;
  }
  double encoded = 0;
  for (const auto& a : *arts) encoded += static_cast<double>(a.bytes.size());
  const double before = peak_rss_bytes();
  for (auto _ : state) {
    const auto& a = *arts;
    // Artifacts are picked by their position in what encode_artifacts returns, and positions 0, 3,
    // 8 and 9 are not parsed. If that order changes, these numbers must change with it, or a
    // record type would be parsed from another type's lines.
    auto wallets = publish::parse_jsonl<WalletRecord>(a[1].bytes);
    auto markets = publish::parse_jsonl<MarketRecord>(a[2].bytes);
    auto profiles = publish::parse_jsonl<WalletMarketProfile>(a[4].bytes);
    auto rounds = publish::parse_jsonl<ClosedRoundRecord>(a[5].bytes);
    auto by_wallet = publish::parse_jsonl<WalletIndexEntry>(a[6].bytes);
    auto by_market = publish::parse_jsonl<MarketIndexEntry>(a[7].bytes);
    auto by_edge = publish::parse_jsonl<RoundEdgeIndexEntry>(a[10].bytes);
    auto report = publish::parse_json(a[11].bytes);
    // All the parsed lists are still alive at this point, so the peak covers holding them
    // together, as a loader of the whole snapshot would.
    if (!wallets || !markets || !profiles || !rounds || !by_wallet || !by_market || !by_edge || !report) {
      state.SkipWithError("parse failed");
      return;
    }
    benchmark::DoNotOptimize(rounds->size());
  }
  state.counters["encoded_bytes"] = encoded;
  state.counters["peak_growth_per_encoded_byte"] = (peak_rss_bytes() - before) / encoded;
  state.counters["peak_rss_per_encoded_byte"] = peak_rss_bytes() / encoded;
  state.SetLabel("target: under 4 s, peak growth under three times the encoded bytes");
}
BENCHMARK(BM_ParseSnapshotArtifacts)->Unit(benchmark::kMillisecond)->Iterations(1);

// Publishing the large snapshot into an empty root, then loading it back.
void BM_PublishThenLoadSnapshot(benchmark::State& state) {
  const CatalogSnapshot s = publishable(5000, "bench", 1000);
  // Taken once the snapshot is built, so the growth covers validating, publishing and loading.
  const double rss0 = peak_rss_bytes();
  double publish_ms = 0, load_ms = 0, validate_ms = 0, bytes = 0;
  for (auto _ : state) {
    // The benchmark's own time also includes preparing and removing this folder; the counters time
    // the three phases separately.
    const auto root = scratch_root("qm-catalog-bench");
    auto t0 = std::chrono::steady_clock::now();
    auto v = validate::validate_catalog_snapshot(s);
    auto t1 = std::chrono::steady_clock::now();
    auto pub = publish::publish_snapshot(root, s);
    auto t2 = std::chrono::steady_clock::now();
    auto loaded = publish::load_current_snapshot(root);
    auto t3 = std::chrono::steady_clock::now();
    // Does not return, so that the folder is still removed below. The manifest is read only when
    // publishing succeeded.
    if (!v || !pub || !loaded) state.SkipWithError("publish or load failed");
    if (pub)
      for (const auto& a : pub->manifest.artifacts) bytes = bytes + static_cast<double>(a.byte_length);
    validate_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    publish_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
    load_ms = std::chrono::duration<double, std::milli>(t3 - t2).count();
    std::filesystem::remove_all(root);
  }
  state.counters["validate_ms"] = validate_ms;
  state.counters["publish_ms"] = publish_ms;
  state.counters["load_ms"] = load_ms;
  state.counters["encoded_bytes"] = bytes;
  state.counters["peak_rss_growth_bytes"] = peak_rss_bytes() - rss0;
}
BENCHMARK(BM_PublishThenLoadSnapshot)->Unit(benchmark::kMillisecond)->Iterations(1);

// load_last_good_snapshot over 30 snapshot folders whose current one is damaged.
void BM_LoadLastGoodThirtyFolders(benchmark::State& state) {
  const auto root = scratch_root("qm-catalog-lastgood");
  for (int i = 0; i < 30; ++i) {
    // Publishes s100 to s129 with cutoffs 1000 to 1029, so ids and times rise together and the
    // last one published is s129. Each has 100 wallets, which makes 400 profiles and 10,000
    // rounds.
    auto pub = publish::publish_snapshot(root, publishable(100, "s" + std::to_string(100 + i), 1000 + i));
    if (!pub) {
      state.SkipWithError(pub.error().display().c_str());
      return;
    }
  }
  {
    // The extra line makes the file differ from what was published in both length and content. The
    // enclosing block closes the stream, so the damage is written out before loading starts.
    std::ofstream f(root / "snapshots" / "s129" / "wallets.jsonl", std::ios::app);
    f << "damaged\n";
  }
  const double rss0 = peak_rss_bytes();
  for (auto _ : state) {
    auto good = publish::load_last_good_snapshot(root);
    // Three outcomes count as wrong: the call failed, it found no usable snapshot, or it chose
    // another than s128, the newest undamaged one.
    if (!good || !*good || (*good)->manifest.snapshot_id != "s128") state.SkipWithError("wrong last good");
  }
  state.counters["peak_rss_growth_bytes"] = peak_rss_bytes() - rss0;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_LoadLastGoodThirtyFolders)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- building ---------------------------------------------------------------------------

namespace build = quillmarch::smart_money_search::catalog::build;
namespace analysis = quillmarch::smart_money_search::analysis;
namespace model = quillmarch::smart_money_search::model;

// Both the end of the runs' time range and the cutoff of the build. The fills lie before it: the
// last is 1,999 minutes after the first.
constexpr std::uint64_t kBuildCutoff = 1'700'000'000'000;

// One wallet's run: 2,000 orders on 40 coins, each coin 25 long rounds of one buy and one sell.
model::AnalysisRun bench_run(std::size_t wallet) {
  constexpr std::size_t kCoinsPerRun = 40, kOrdersPerCoin = 50;
  std::vector<model::Fill> fills;
  fills.reserve(kCoinsPerRun * kOrdersPerCoin);
  for (std::size_t c = 0; c < kCoinsPerRun; ++c) {
    for (std::size_t k = 0; k < kOrdersPerCoin; ++k) {
      model::Fill f;
      f.coin = "K" + std::to_string(c);
      // Unique within a run as long as a coin has at most 1,000 orders: c = 2, k = 3 gives 2004.
      // The trade id is the same number because each order has a single fill.
      f.oid = c * 1000 + k + 1;
      f.tid = f.oid;
      // One order a minute, going round all 40 coins before any coin gets its next, so a buy is
      // closed 40 minutes later and 40 positions overlap.
      f.time = 1'695'000'000'000 + (k * kCoinsPerRun + c) * 60'000;
      const bool buy = k % 2 == 0;
      f.side = buy ? "B" : "A";
      // A buy starts flat and the sell starts from the full 1.5, so each sell closes the position
      // entirely and 50 orders make 25 complete rounds.
      f.startPosition = buy ? "0" : "1.5";
      f.sz = "1.5";
      f.px = std::to_string(100 + (wallet + c + k) % 17);
      // The remainder is cast to int before 11 is taken off, since the unsigned subtraction would
      // wrap. The whole part runs from -11 to 11, and the suffix is added as text: wallet 0, coin
      // 0, k = 1 gives "-10.25". No sell comes out at exactly zero.
      f.closedPnl = buy ? "0" : std::to_string(static_cast<int>((wallet * 7 + c * 3 + k) % 23) - 11) + ".25";
      f.fee = "0.0375";
      f.feeToken = "USDC";
      fills.push_back(std::move(f));
    }
  }
  return analysis::build_analysis_run(fills, wallet_of(wallet), "trader " + std::to_string(wallet), kBuildCutoff, 0,
                                      kBuildCutoff, false, {{0, kBuildCutoff, false}});
}

// 10,000 curated records: 50 groups, each a membership scope of 100 wallets (half of them also
// analysed) and a top-asset scope of 100 wallet-market rows.
HyperdashCuratedSnapshot bench_curated() {
  HyperdashCuratedSnapshot s;
  s.source_url = "https://hyperdash.info/copytrading";
  s.source_snapshot_id = "hyperdash-public-bench";
  s.captured_at_ms = s.data_cutoff_ms = kBuildCutoff;
  s.completeness = CompletenessStatus::Complete;
  for (std::size_t g = 0; g < 50; ++g) {
    const std::string group = "g" + std::to_string(g);
    // Kind 0 is the group's membership scope and kind 1 its top-asset scope; both list the same
    // 100 wallets.
    for (int kind = 0; kind < 2; ++kind) {
      HyperdashQueryScope scope;
      scope.scope_id = group + (kind == 0 ? "-members" : "-top-assets");
      scope.group_id = group;
      scope.declared_label = "group " + group;
      scope.window = "30d-public-page";
      scope.page_count = 1;
      // emplace returns a reference to the value it stores, so this sets the expected and the
      // imported rows to 100 together. It must match the row loop below for the scope to be
      // complete.
      scope.imported_rows = scope.expected_rows.emplace(100);
      scope.completeness = CompletenessStatus::Complete;
      scope.source_ref = "https://api.hyperdash.info/graphql#GetSystemGroupTraders/" + group;
      for (std::size_t j = 0; j < 100; ++j) {
        HyperdashCuratedRecord r;
        r.source_record_id = "hd-" + scope.scope_id + "-" + std::to_string(j);
        r.scope_id = scope.scope_id;
        r.source_ref = scope.source_ref + "/member/" + std::to_string(j);
        // The first 50 rows use wallets 0 to 499, the ones bench_build_input makes runs for.
        // Groups overlap, starting 10 apart: g = 0 takes 0 to 49, g = 1 takes 10 to 59, and g = 49
        // wraps round to 0 to 39 after 499. The other rows start at 1050 and so have no run.
        r.wallet = wallet_of(j < 50 ? (g * 10 + j) % 500 : 1000 + g * 100 + j);
        r.display_name = "curated " + std::to_string(j);
        if (kind == 1) {
          // Uses the coin names K0 to K39 that bench_run trades, so curated rows can name markets
          // that were also analysed.
          r.market = HyperdashMarketRef{"K" + std::to_string((g + j) % 40), std::nullopt};
          r.top_asset_summary = HyperdashTopAssetSummary{static_cast<double>(j) * 1.5, 1000.0 + static_cast<double>(j)};
        } else {
          r.trader_summary = HyperdashTraderSummary{};
          r.trader_summary->label = "label";
          r.trader_summary->reported_pnl = 12345.5;
          r.trader_summary->portfolio_graph = {{kBuildCutoff - 1000, 1.0}, {kBuildCutoff, 2.0}};
        }
        (void)count_missing(scope.field_missing_counts, r);
        // The record is moved only after count_missing has looked at its fields.
        s.records.push_back(std::move(r));
      }
      // The scope is stored after its rows, because each row updates its missing-field counts and
      // the row loop reads its id and reference.
      s.scopes.push_back(std::move(scope));
    }
  }
  return s;
}

// The runs, a million fills in all, and the curated records are made on the first call and kept
// for the life of the process, so both building benchmarks work from the same data without paying
// for it twice.
build::CatalogBuildInput bench_build_input() {
  static const std::vector<model::AnalysisRun> runs = [] {
    std::vector<model::AnalysisRun> v;
    v.reserve(500);
    for (std::size_t i = 0; i < 500; ++i) v.push_back(bench_run(i));
    return v;
  }();
  static const HyperdashCuratedSnapshot curated = bench_curated();
  return {"bench-build", runs, curated, kBuildCutoff, kBuildCutoff};
}

// Building from 500 runs and the curated snapshot (final validation included), then validation
// alone over the result.
void BM_BuildCatalogFromRuns(benchmark::State& state) {
  double validate_ms = 0, rounds = 0;
  for (auto _ : state) {
    // Making the input, which on the first call means generating all the runs, is kept off the
    // clock.
    state.PauseTiming();
    auto input = bench_build_input();
    std::optional<CatalogSnapshot> result;
    state.ResumeTiming();
    auto built = build::build_catalog_snapshot(std::move(input));
    state.PauseTiming();
    if (!built) {
      state.SkipWithError(built.error().display().c_str());
      return;
    }
    result = std::move(*built);
    // The benchmark's timer is paused here, so validation is timed by a clock of its own and does
    // not add to the build time.
    const auto t0 = std::chrono::steady_clock::now();
    auto v = validate::validate_catalog_snapshot(*result);
    validate_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!v) state.SkipWithError(v.error().display().c_str());
    // The runs hold 500 x 40 x 25 = 500,000 pairs of a buy and a sell, the number to compare this
    // counter with.
    rounds = static_cast<double>(result->closed_rounds.size());
    result.reset();  // freeing the snapshot is not part of building it
    state.ResumeTiming();
  }
  state.counters["validate_ms"] = validate_ms;
  state.counters["closed_rounds"] = rounds;
  state.SetLabel("target: under 3 s (validation alone under 1.5 s)");
}
BENCHMARK(BM_BuildCatalogFromRuns)->Unit(benchmark::kMillisecond)->Iterations(1);

// Publishing and loading the snapshot the build above makes.
void BM_PublishThenLoadBuiltSnapshot(benchmark::State& state) {
  // Built once before the loop, so neither the build nor its input counts towards the times or the
  // memory growth below.
  auto built = build::build_catalog_snapshot(bench_build_input());
  if (!built) {
    state.SkipWithError(built.error().display().c_str());
    return;
  }
  const double rss0 = peak_rss_bytes();
  double publish_ms = 0, load_ms = 0, bytes = 0;
  for (auto _ : state) {
    const auto root = scratch_root("qm-catalog-bench-built");
    const auto t0 = std::chrono::steady_clock::now();
    auto pub = publish::publish_snapshot(root, *built);
    const auto t1 = std::chrono::steady_clock::now();
    auto loaded = publish::load_current_snapshot(root);
    const auto t2 = std::chrono::steady_clock::now();
    // Goes on after a failure so that the scratch folder is removed.
    if (!pub || !loaded) state.SkipWithError("publish or load failed");
    if (pub)
      for (const auto& a : pub->manifest.artifacts) bytes += static_cast<double>(a.byte_length);
    publish_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    load_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
    std::filesystem::remove_all(root);
  }
  state.counters["publish_ms"] = publish_ms;
  state.counters["load_ms"] = load_ms;
  state.counters["encoded_bytes"] = bytes;
  // Growth is set against the artifact sizes listed in the published manifest, not against sizes
  // measured on disk.
  state.counters["peak_rss_growth_per_encoded_byte"] = (peak_rss_bytes() - rss0) / bytes;
  state.SetLabel("target: publishing and loading under 4 s each on tmpfs");
}
BENCHMARK(BM_PublishThenLoadBuiltSnapshot)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The benchmarks run in the order they are registered, within one process, so a later one's memory
// readings start from the peak its predecessors left. Passing --benchmark_filter runs one by
// itself.
BENCHMARK_MAIN();
