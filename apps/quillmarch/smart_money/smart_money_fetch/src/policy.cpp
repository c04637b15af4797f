// Loading by snapshot policy, pinning a discovery candidate's run and reusing its history.
#include <quillmarch/smart_money/policy.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money_search/config.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money {

namespace model = smart_money_search::model;
using smart_money_search::history_archive::FillArchive;

namespace {

// Turns a snapshot policy into a snapshot from the search archive, and prepares a discovery
// candidate for later viewing. Loading a pinned policy reads the stored run, maps it and copies
// the candidate's fills into the fill cache. Pinning does the same read and mapping first, writes
// the pin after both succeed, and then drops the address's cached and running snapshots. Reusing
// history skips the run and just seeds the fill cache. Failures come back as text to show, with
// the run-related ones also logged to stderr.
void run_log(const std::string& line) {
  const std::string text = "[smart_money analysis_run] " + line + '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

struct RunRef {
  std::string path;
  std::string address;
  std::string run_id;
  // Handed to the archive together with the address and run id to select the run, and logged as
  // the expected generation time.
  std::uint64_t expected = 0;
};

void log_error(std::string_view event, const RunRef& r, std::string_view error) {
  run_log("level=error event=" + std::string(event) + " consumer=overview_positions path=" + r.path +
          " address=" + r.address + " run_id=" + r.run_id + " expected_generated_at_ms=" + std::to_string(r.expected) +
          " error=" + std::string(error));
}

// Stays at the maximum instead of wrapping to 0, so a counter that has been raised cannot read as
// unused.
std::uint64_t saturating_inc(std::uint64_t v) { return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1; }

// Lowers ASCII letters only. " 0xAB " and "0xab" therefore give the same reseed key.
std::string lowered_trimmed(std::string_view address) {
  std::string out(unicode_text::trim(address));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The archive's run, or the text to show. `missing` is the text of a run that is not there.
std::expected<model::AnalysisRun, std::string> load_run(const FillArchive& archive, const RunRef& ref,
                                                        std::string_view event, std::string_view missing,
                                                        bool prefix_error) {
  // Two layers come back: the outer one tells whether the read worked, the inner one whether the
  // run exists. Each gets its own log line and its own text.
  auto loaded = archive.load_analysis_run_for_report(ref.address, ref.run_id, ref.expected);
  if (!loaded) {
    const std::string text = loaded.error().display();
    log_error(event, ref, text);
    return std::unexpected(prefix_error ? "读取固定 analysis_run 失败: " + text : text);
  }
  if (!*loaded) {
    log_error(event, ref, "missing");
    return std::unexpected(std::string(missing));
  }
  // A run from an older engine is still accepted; the difference is logged and nothing else
  // changes.
  if ((*loaded)->engine_version < data::kCurrentAnalysisEngine)
    run_log("level=info event=legacy_compatible consumer=overview_positions path=" + ref.path + " address=" +
            ref.address + " run_id=" + ref.run_id + " expected_generated_at_ms=" + std::to_string(ref.expected) +
            " engine=" + std::to_string((*loaded)->engine_version) +
            " current_engine=" + std::to_string(data::kCurrentAnalysisEngine));
  // The first dereference opens the read result and the second the optional run, both checked
  // above.
  return std::move(**loaded);
}

// Runs whose fill history has been copied into the fill cache in this process.
struct ReseedSuccesses {
  std::mutex mu;
  // Holds reseed_key values. The set lives in memory, so after a restart each run is seeded again
  // on its first load.
  std::set<std::string> keys;
};
ReseedSuccesses& reseed_successes() {
  static ReseedSuccesses* s = new ReseedSuccesses();  // never destroyed: used until exit
  return *s;
}

// The zero characters keep the parts apart: without them "a" + "bc" and "ab" + "c" would be one
// key. They are appended as single chars because a "\0" literal would append nothing.
std::string reseed_key(const std::filesystem::path& archive, std::string_view address,
                       const data::SnapshotAnalysis& a) {
  std::string key = archive.string();
  key += '\0';
  key += lowered_trimmed(address);
  key += '\0';
  key += a.run_id;
  key += '\0';
  key += std::to_string(a.generated_at_ms);
  return key;
}

}  // namespace

namespace discovery {

// The configuration is loaded on each call, so a changed archive path applies to the next request.
std::expected<std::filesystem::path, std::string> discovery_history_archive_path() {
  const auto path = smart_money_search::config::default_config_path();
  auto loaded = smart_money_search::config::AppConfig::load(path);
  if (!loaded) return std::unexpected("读取聪明钱搜索配置 " + path.string() + " 失败：" + loaded.error().display());
  return loaded->paths.history_archive_file;
}

}  // namespace discovery

// Three outcomes: no value sends the caller to the normal fetch, a string is an error to show, and
// a snapshot is the pinned run's picture.
std::optional<std::variant<SmartMoneySnapshot, std::string>> load_snapshot_for_policy(std::string_view address,
                                                                                      std::string_view note,
                                                                                      const SnapshotPolicy& policy) {
  // A personal wallet is fetched normally; nothing here reads the search configuration, so a
  // broken configuration cannot take the personal wallets down with it.
  const auto* pinned = std::get_if<SnapshotPolicy::PinnedAnalysis>(&policy.value);
  if (!pinned) return std::nullopt;
  auto archive_path = discovery::discovery_history_archive_path();
  if (!archive_path) return archive_path.error();
  const FillArchive archive(*archive_path);
  const RunRef ref{archive_path->string(), std::string(address), pinned->run_id, pinned->generated_at_ms};

  auto run = load_run(archive, ref, "pinned_load", "发现地址固定的 analysis_run 已丢失，请重新搜索后再导入", true);
  if (!run) return run.error();
  auto built = data::snapshot_from_analysis_run(*run, address, pinned->run_id, pinned->generated_at_ms, note);
  if (!built) {
    log_error("pinned_map", ref, built.error());
    return built.error();
  }
  SmartMoneySnapshot snapshot = std::move(*built);
  // The proof below and the reseed key both read the analysis data, so a mapping without it ends
  // here as an error.
  if (!snapshot.analysis) return std::string("analysis_run 映射结果缺少分析元数据");
  auto& proof = snapshot.analysis->reuse_proof;
  proof.scope = "pinned_discovery_route";
  proof.pinned_discovery_route_entered = saturating_inc(proof.pinned_discovery_route_entered);
  proof.analysis_run_hit = saturating_inc(proof.analysis_run_hit);

  // The candidate's downloaded history goes into the fill cache once per run and process.
  const std::string key = reseed_key(*archive_path, address, *snapshot.analysis);
  bool seeded_before = false;
  {
    auto& r = reseed_successes();
    std::lock_guard lk(r.mu);
    // Just the lookup is done under the lock. The seeding below may take long and runs without it.
    seeded_before = r.keys.contains(key);
  }
  if (!seeded_before) {
    auto seeded = cache::seed_overview_cache_from_candidate_archive(*archive_path, address);
    if (!seeded) {
      log_error("pinned_cache_reseed", ref, seeded.error());
      // A failed reseed costs the cached history, not the analysis. The snapshot is still
      // returned, with a warning added unless the same text is already there.
      std::string warning = "固定分析历史缓存恢复失败，合约分析仍可用：" + seeded.error();
      if (std::ranges::find(snapshot.warnings, warning) == snapshot.warnings.end())
        snapshot.warnings.push_back(std::move(warning));
    } else if (seeded->kind == cache::OverviewSeedResult::Kind::Seeded) {
      auto& r = reseed_successes();
      std::lock_guard lk(r.mu);
      // Only a Seeded result is remembered. After an error or any other result, the next load of
      // this run tries again.
      r.keys.insert(key);
    }
  }
  return snapshot;
}

// The order matters: load, map, write the pin, then invalidate. A failure before the last step
// returns with the cached pictures and running fetches untouched.
CandidateHistoryReuse pin_candidate_analysis_for_overview(std::string_view address, std::string_view note,
                                                          std::string_view run_id,
                                                          std::uint64_t expected_generated_at_ms) {
  using R = CandidateHistoryReuse;
  auto archive_path = discovery::discovery_history_archive_path();
  if (!archive_path) return R{R::Failed{archive_path.error()}};
  const FillArchive archive(*archive_path);
  const RunRef ref{archive_path->string(), std::string(address), std::string(run_id), expected_generated_at_ms};
  auto run = load_run(archive, ref, "pin_load", "排行榜引用的 analysis_run 不存在，请重新搜索后再导入", false);
  if (!run) return R{R::Failed{run.error()}};
  // Nothing is written before the run is proven to map to a snapshot.
  auto built = data::snapshot_from_analysis_run(*run, address, run_id, expected_generated_at_ms, note);
  if (!built) {
    log_error("pin_map", ref, built.error());
    return R{R::Failed{built.error()}};
  }
  std::uint64_t pinned_at = wall_now_ms();
  // A clock reading of 0 is not used as the pin time; the run's own generation time stands in for
  // it.
  if (pinned_at == 0) pinned_at = expected_generated_at_ms;
  auto pinned = archive.pin_selected_analysis_run(address, run_id, expected_generated_at_ms, pinned_at);
  if (!pinned) {
    const std::string text = pinned.error().display();
    log_error("pin_write", ref, text);
    return R{R::Failed{text}};
  }
  // Drops the personal entries of this address too, and stops its running fetches, so later
  // requests start from the newly pinned state.
  invalidate_snapshot_state(address);
  std::uint64_t orders = 0;
  for (const auto& [coin, list] : built->orders_by_coin) orders += list.size();
  // The counts come from the snapshot mapped above. Rounds that are still open are left out.
  std::uint64_t closed = 0;
  for (const auto& r : built->rounds)
    if (!r.is_open) ++closed;
  return R{R::AnalysisRun{std::string(run_id), orders, closed}};
}

// Invalidation comes first and stays in effect even if the archive path or the seeding then fails.
// The set of reseeded runs is not consulted, so each call seeds anew.
CandidateHistoryReuse reuse_candidate_history_for_overview(std::string_view address) {
  using R = CandidateHistoryReuse;
  invalidate_snapshot_state(address);
  auto archive_path = discovery::discovery_history_archive_path();
  if (!archive_path) return R{R::Failed{archive_path.error()}};
  auto seeded = cache::seed_overview_cache_from_candidate_archive(*archive_path, address);
  if (!seeded) return R{R::Failed{seeded.error()}};
  if (seeded->kind == cache::OverviewSeedResult::Kind::SourceEmpty) return R{R::SourceEmpty{}};
  return R{R::Seeded{seeded->fills, seeded->coverage_intervals}};
}

}  // namespace quillmarch::smart_money
