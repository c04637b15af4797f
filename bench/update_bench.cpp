// Update engine costs: verifying a 200 MiB artifact, installing a 150 MB bundle of 2,000
// files at start (time and extra resident memory), and a start with nothing staged.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include <hl_updater/bundle.hpp>
#include <hl_updater/update.hpp>
#include <hl_updater_testing/fixture.hpp>
#include <quillmarch/updater.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;

// Repeatable random bytes for a seed, which a compressor can hardly shrink. Whole 8-byte words are
// filled and a remainder of n % 8 bytes stays zero; 75,000 bytes are exactly 9,375 words.
std::string noise(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// Resident-set figures of this process in KiB ("VmRSS", "VmHWM").
long status_kib(const char* key) {
  // The key must match from the start of a line. stol skips the blanks after the colon and stops
  // at the unit, so "VmRSS:   5120 kB" gives 5120. A key that isn't found gives -1.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// Writing 5 here makes Linux set the peak (VmHWM) back to the current resident size. The temporary
// stream is flushed and closed at the end of the statement, so the reset is done on return.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_VerifyArtifact200MiB(benchmark::State& state) {
  const std::string art = noise(hl_updater::kMaxArtifactBytes, 1);
  hl_updater_testing::SigningKey key;
  const std::string sig = key.sign_artifact(art);
  // Signing and hashing happen once, outside the loop; the timed part is the check alone, at the
  // largest size the updater allows.
  const std::string digest = hl_updater::sha256_hex(art);
  for (auto _ : state) {
    auto r = hl_updater::verify_artifact(art, digest, sig, key.public_hex());
    if (!r) state.SkipWithError("verification failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(art.size()));
  state.SetLabel("target: under 1 s");
}
BENCHMARK(BM_VerifyArtifact200MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyStaged150MB2000Files(benchmark::State& state) {
  const std::string plat(hl_updater::platform_key());
  auto entries = hl_updater_testing::bundle_entries("Quillmarch", "0.3.0", plat);
  // 2,000 files of 75,000 bytes make 150 MB, spread over 40 directories of 50 files. Each file has
  // its own seed, so no two are built from the same random sequence.
  for (int i = 0; i < 2000; ++i)
    entries.push_back({"Quillmarch/share/quillmarch/d" + std::to_string(i % 40) + "/f" + std::to_string(i),
                       hl_updater_testing::ZipEntry::Type::File, noise(75'000, static_cast<std::uint32_t>(i)), 0644});
  const std::string zip = hl_updater_testing::make_zip(entries);
  // Frees the unpacked contents before memory is measured. The zip itself stays and is part of the
  // baseline.
  entries.clear();
  hl_updater_testing::SigningKey key;
  const std::string sig = key.sign_artifact(zip);
  double extra_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets a new directory with version 0.2.1 installed and 0.3.0 staged, because
    // applying the update changes the bundle it works on.
    testkit::TempDir tmp("qm-update-bench");
    const auto exe = hl_updater_testing::install_bundle(tmp / "Quillmarch", "0.2.1", plat);
    if (!hl_updater::stage(tmp / "updates", "0.3.0", sig, zip)) state.SkipWithError("staging failed");
    hl_updater::ApplyOptions opts;
    opts.public_key_hex = key.public_hex();
    // The order matters: the peak is reset after staging, so that staging's own peak doesn't
    // count, and the baseline is read just before the timed call.
    reset_peak_rss();
    const long before = status_kib("VmRSS:");
    state.ResumeTiming();
    auto r = hl_updater::apply_staged(exe, tmp / "updates", "0.2.1", opts);
    state.PauseTiming();
    // Peak less baseline, keeping the worst iteration: a peak of 300,000 KiB over a baseline of
    // 260,000 gives 39.06 MiB.
    extra_mib = std::max(extra_mib, static_cast<double>(status_kib("VmHWM:") - before) / 1024.0);
    // Both an error and a successful return whose inner value tests false count as a failed apply.
    if (!r || !*r) state.SkipWithError("apply failed");
    state.ResumeTiming();
  }
  state.counters["zip_MiB"] = static_cast<double>(zip.size()) / (1024.0 * 1024.0);
  state.counters["extra_rss_MiB"] = extra_mib;
  state.SetLabel("target: under 5 s and 64 MiB extra memory");
}
BENCHMARK(BM_ApplyStaged150MB2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_StartWithNothingStaged(benchmark::State& state) {
  testkit::TempDir tmp("qm-update-bench");
  const auto exe = hl_updater_testing::install_bundle(tmp / "Quillmarch", "0.2.1", hl_updater::platform_key());
  quillmarch::updater::Settings settings;
  settings.running_version = "0.2.1";
  settings.staging_dir = tmp / "cfg" / "updates";
  quillmarch::updater::StartHooks hooks = quillmarch::updater::default_start_hooks();
  // Replaces the default lookup, so the start looks at the temporary bundle and not at the
  // benchmark's own program. It captures exe by reference, which must outlive the loop.
  hooks.exe = [&] { return std::optional<fs::path>(exe); };
  for (auto _ : state) benchmark::DoNotOptimize(quillmarch::updater::install_staged_at_start({}, settings, hooks));
  state.SetLabel("target: adds under 2 ms");
}
BENCHMARK(BM_StartWithNothingStaged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
