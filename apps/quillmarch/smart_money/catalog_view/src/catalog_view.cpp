/*
 * Builds and publishes the desktop's catalog snapshots from two sources, a rankings report with
 * its archived analysis runs and a HyperDash capture, and reads the HyperDash part back. Both
 * publishing paths gather runs and a capture, derive an identifier from their content, and publish
 * unless the current snapshot already bears it. Each path carries the other source's data over
 * from the catalog on disk, so the old snapshot has to be read before the new one replaces it. The
 * functions in `at` take explicit locations; their outer namesakes supply those under the
 * configuration directory.
 */
#include <quillmarch/smart_money/catalog_view.hpp>

#include <algorithm>
#include <set>

#include <sys/stat.h>

#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/smart_money_search/catalog/build.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/report.hpp>
#include <quillmarch/smart_money_search/config.hpp>
#include <quillmarch/smart_money_search/hyperdash.hpp>

namespace quillmarch::smart_money::catalog_view {

namespace fs = std::filesystem;
namespace cat = smart_money_search::catalog;
using smart_money_search::model::Sha256;

namespace {

// A rankings report of the largest searches is tens of MiB; a file far beyond that is not one.
constexpr std::uint64_t kRankingMaxBytes = std::uint64_t{256} << 20;

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

// The usable snapshot: the current one, else the newest that loads; none when neither does.
std::optional<cat::schema::CatalogSnapshot> usable_snapshot(const fs::path& root) {
  if (auto current = cat::publish::load_current_snapshot(root)) return std::move(*current);
  // `last` tests that the load succeeded and `*last` that it found a snapshot; both must hold
  // before the double dereference.
  if (auto last = cat::publish::load_last_good_snapshot(root); last && *last) return std::move(**last);
  return std::nullopt;
}

// A current snapshot that fails to load counts as a different one, so callers go on to publish.
bool current_has_id(const fs::path& root, const std::string& id) {
  auto current = cat::publish::load_current_snapshot(root);
  return current && current->manifest.snapshot_id == id;
}

// stat follows symbolic links, so a link to a regular file passes; a directory or an absent path
// does not.
bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

fs::path catalog_root() { return config::config_dir() / "smart_money" / "smart_money_catalog"; }
// The publishing function in `at` spells out this same location from smart_money_dir, so the two
// must change together.
fs::path hyperdash_capture_path() {
  return config::config_dir() / "smart_money" / "data" / "hyperdash-curated-snapshot.json";
}

// Describes the sources as tab-separated lines, one for the contract, one per run and one for the
// capture if there is one. Equal sources give equal text, on which the snapshot identifier rests.
std::expected<std::string, std::string> desktop_catalog_source_identity(
    const std::vector<AnalysisRun>& runs, const std::optional<HyperdashCuratedSnapshot>& hyperdash) {
  std::vector<std::string> lines;
  // Changing any number here changes every identifier, so unchanged data is then published again
  // under a new one.
  lines.push_back(
      "catalog_contract\tschema=1\tcatalog=1\tnormalizer=1\tprofile=1\tindex=1\tanalysis_schema=1\t"
      "analysis_engine=3");
  for (const auto& r : runs)
    lines.push_back("analysis\t" + r.address + "\t" + r.run_id + "\t" + std::to_string(r.generated_at_ms) + "\t" +
                    r.source.input_checksum);
  // The capture enters as the hash of its JSON, which keeps it to one line however many records it
  // has.
  if (hyperdash) {
    std::string compact;
    json_io::Writer w(compact);
    if (!cat::schema::write_record(w, *hyperdash))
      return std::unexpected(std::string("序列化上一份 Hyperdash 策展快照失败：快照含有无法写出的数值"));
    lines.push_back("hyperdash\t" + sha256_hex(compact));
  }
  // Sorting removes the influence of the callers' run order: {a, b} and {b, a} yield the same
  // text.
  std::ranges::sort(lines);
  std::string out;
  // Line feeds go between lines only; two runs without a capture make three lines and two line
  // feeds.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// A cutoff of 42 gives "desktop-42-" and 64 hex digits. The hash separates snapshots that share a
// cutoff.
std::string snapshot_identifier(std::uint64_t data_cutoff_ms, const std::string& identity) {
  return "desktop-" + std::to_string(data_cutoff_ms) + "-" + sha256_hex(identity);
}

namespace at {

std::expected<std::string, std::string> publish_from_report(const Places& places, const RankingReport& report,
                                                            const fs::path& archive_path) {
  auto runs = cat::report::load_analysis_runs_for_report(report, archive_path, true);
  if (!runs) return std::unexpected("读取榜单精确分析失败：" + runs.error().display());
  // Stops before anything is written, so a round without qualified addresses leaves the published
  // catalog in place.
  if (runs->empty()) return std::unexpected(std::string("本轮没有可发布的合格地址，已保留上一份目录"));
  // A failed load ends the publication, since going on would lose the HyperDash data. An empty
  // result is no error: there is simply no capture to carry over.
  auto last = cat::publish::load_last_good_snapshot(places.catalog_root);
  if (!last) return std::unexpected("读取上一份目录失败：" + last.error().display());
  std::optional<HyperdashCuratedSnapshot> hyperdash;
  if (*last && (*last)->hyperdash) hyperdash = std::move((*last)->hyperdash);

  // The cutoff is the latest time among all sources: a report at 800000 with runs at 900000 and
  // 910000 gives 910000, and a carried capture with cutoff 950000 raises it to that.
  std::uint64_t cutoff = report.generated_at_ms;
  for (const auto& r : *runs) cutoff = std::max(cutoff, r.generated_at_ms);
  if (hyperdash) cutoff = std::max(cutoff, hyperdash->data_cutoff_ms);
  const std::uint64_t generated = hyperdash ? std::max(cutoff, hyperdash->captured_at_ms) : cutoff;

  // Has to precede the build input, which moves the runs and the capture away.
  auto identity = desktop_catalog_source_identity(*runs, hyperdash);
  if (!identity) return std::unexpected(std::move(identity.error()));
  std::string id = snapshot_identifier(cutoff, *identity);
  if (current_has_id(places.catalog_root, id)) return id;

  // `id` is copied, not moved, because it is still returned at the end.
  cat::build::CatalogBuildInput input{id, std::move(*runs), std::move(hyperdash), generated, cutoff};
  auto built = cat::build::build_catalog_snapshot(std::move(input));
  if (!built) return std::unexpected("构建聪明钱目录失败：" + built.error().display());
  if (auto published = cat::publish::publish_snapshot(places.catalog_root, *built); !published)
    return std::unexpected("发布聪明钱目录失败：" + published.error().display());
  return id;
}

std::expected<std::pair<std::string, HyperdashCuratedSnapshot>, std::string> load_hyperdash_only(const fs::path& root) {
  auto current = cat::publish::load_current_snapshot(root);
  std::optional<cat::schema::CatalogSnapshot> snapshot;
  // last-good is consulted only when the current snapshot fails to load. A current one that loads
  // but holds no HyperDash data ends in the error below, not in a search for an older capture.
  if (current) {
    snapshot = std::move(*current);
  } else {
    auto last = cat::publish::load_last_good_snapshot(root);
    if (!last)
      return std::unexpected("读取 Hyperdash 快照失败（" + root.string() + "）：current=" + current.error().display() +
                             "；last-good=" + last.error().display());
    if (!*last)
      return std::unexpected("尚未发布包含 Hyperdash 数据的可用目录（" + root.string() + "）：" +
                             current.error().display());
    snapshot = std::move(**last);
  }
  if (!snapshot->hyperdash)
    return std::unexpected("目录 " + snapshot->manifest.snapshot_id + " 不包含 Hyperdash 抓取快照");
  return std::pair{snapshot->manifest.snapshot_id, std::move(*snapshot->hyperdash)};
}

// Works in a fixed order: rebuild the runs the catalog refers to, save the capture file, then
// build and publish. A refusal during the rebuild therefore leaves both the file and the catalog
// untouched.
std::expected<std::pair<std::string, HyperdashCuratedSnapshot>, std::string> publish_hyperdash_snapshot(
    const Places& places, HyperdashCuratedSnapshot snapshot) {
  // The runs the existing catalog holds must be rebuilt, or the refresh would drop them.
  std::set<std::string> referenced;
  if (auto existing = usable_snapshot(places.catalog_root)) {
    for (const auto& p : existing->wallet_market_profiles)
      referenced.insert(p.analysis_run_ids.begin(), p.analysis_run_ids.end());
    for (const auto& r : existing->closed_rounds) referenced.insert(r.analysis_run_id);
    // Left in, an empty id would need a matching run below like any other.
    referenced.erase(std::string());
  }
  std::vector<AnalysisRun> runs;
  // With no runs to keep, neither the configuration nor a ranking is read, and the snapshot is
  // built from the capture alone.
  if (!referenced.empty()) {
    const fs::path config_path = places.smart_money_dir / "config.json";
    auto loaded = smart_money_search::config::AppConfig::load(config_path);
    if (!loaded)
      return std::unexpected("读取聪明钱搜索配置 " + config_path.string() + " 失败，无法保留现有本地分析：" +
                             loaded.error().display());
    // Tried in this order; the first report that supplies every referenced run wins. A candidate
    // that fails is noted and the next one tried, so failures surface only if none succeeds.
    const std::vector<fs::path> candidates = {places.smart_money_dir / "smart_money_rankings.json",
                                              loaded->paths.ranking_file};
    std::vector<std::string> failures;
    bool found_file = false, rebuilt = false;
    for (const auto& candidate : candidates) {
      if (!regular_file(candidate)) continue;
      found_file = true;
      std::string bytes;
      {
        auto read = cat::publish::read_limited(candidate, kRankingMaxBytes);
        if (!read) {
          failures.push_back("读取排行榜 " + candidate.string() + " 失败：" + read.error().display());
          continue;
        }
        bytes = std::move(*read);
      }
      auto report = json_io::from_text<RankingReport>(bytes);
      if (!report) {
        failures.push_back("解析排行榜 " + candidate.string() + " 失败：" + report.error().to_string());
        continue;
      }
      auto loaded_runs = cat::report::load_analysis_runs_for_report(*report, loaded->paths.history_archive_file, true);
      if (!loaded_runs) {
        failures.push_back("读取排行榜精确分析失败：" + loaded_runs.error().display());
        continue;
      }
      std::vector<AnalysisRun> picked;
      std::optional<std::string> missing;
      // All or nothing for each candidate: one absent run rejects the whole report. Runs the
      // report has but the catalog does not refer to are left out.
      for (const auto& id : referenced) {
        auto it = std::ranges::find_if(*loaded_runs, [&](const AnalysisRun& r) { return r.run_id == id; });
        if (it == loaded_runs->end()) {
          missing = id;
          break;
        }
        picked.push_back(*it);
      }
      if (missing) {
        failures.push_back("排行榜缺少当前目录引用的精确分析运行 " + *missing);
        continue;
      }
      // Assigned only once the selection is complete, so a rejected candidate leaves no partial
      // runs behind.
      runs = std::move(picked);
      rebuilt = true;
      break;
    }
    if (!rebuilt) {
      // Tells candidates that were found but unusable from the case where no ranking file exists
      // at all.
      if (!failures.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < failures.size(); ++i) joined += (i ? "；" : "") + failures[i];
        return std::unexpected("无法完整重建现有本地分析，已保留旧快照：" + joined);
      }
      (void)found_file;
      return std::unexpected(std::string("刷新会丢失现有本地分析，但找不到对应排行榜；已保留旧快照"));
    }
  }

  // Same rule as for rankings: a capture at 950000 with runs up to 910000 gives 950000.
  std::uint64_t cutoff = snapshot.data_cutoff_ms;
  for (const auto& r : runs) cutoff = std::max(cutoff, r.generated_at_ms);
  const std::uint64_t generated = std::max(cutoff, snapshot.captured_at_ms);
  auto identity = desktop_catalog_source_identity(runs, snapshot);
  if (!identity) return std::unexpected(std::move(identity.error()));
  const std::string id = snapshot_identifier(cutoff, *identity);

  // Must stay ahead of the build input, which moves `snapshot` away.
  if (auto written = smart_money_search::hyperdash::write_snapshot_atomic(
          places.smart_money_dir / "data" / "hyperdash-curated-snapshot.json", snapshot);
      !written)
    return std::unexpected("保存 Hyperdash 抓取快照失败：" + written.error().display());
  cat::build::CatalogBuildInput input{id, std::move(runs), std::move(snapshot), generated, cutoff};
  auto built = cat::build::build_catalog_snapshot(std::move(input));
  if (!built) return std::unexpected("构建 Hyperdash 目录失败：" + built.error().display());
  // An identical capture is still rebuilt, but not published a second time.
  if (!current_has_id(places.catalog_root, id))
    if (auto published = cat::publish::publish_snapshot(places.catalog_root, *built); !published)
      return std::unexpected("发布 Hyperdash 目录失败：" + published.error().display());
  // Answers from the catalog on disk, so the caller gets the identifier and capture as stored.
  return load_hyperdash_only(places.catalog_root);
}

}  // namespace at

namespace {
// Filled by position, catalog root first. Both members are paths, so a swap would still compile.
at::Places default_places() { return {catalog_root(), config::config_dir() / "smart_money"}; }
}  // namespace

std::expected<std::string, std::string> publish_from_report(const RankingReport& report, const fs::path& archive_path) {
  return at::publish_from_report(default_places(), report, archive_path);
}
std::expected<std::pair<std::string, HyperdashCuratedSnapshot>, std::string> publish_hyperdash_snapshot(
    HyperdashCuratedSnapshot snapshot) {
  return at::publish_hyperdash_snapshot(default_places(), std::move(snapshot));
}
std::expected<std::pair<std::string, HyperdashCuratedSnapshot>, std::string> load_hyperdash_only() {
  return at::load_hyperdash_only(catalog_root());
}

}  // namespace quillmarch::smart_money::catalog_view
