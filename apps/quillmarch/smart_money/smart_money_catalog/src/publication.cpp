#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_lock/file_lock.hpp>
#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>
#include <quillmarch/smart_money_search/catalog/validate.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::catalog::publish {

using namespace schema;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCurrent = "current.json";
constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kSnapshots = "snapshots";

std::string show(const fs::path& p) { return fs_private::display(p); }

std::unexpected<Error> wrap(Error e, std::string outer) { return std::unexpected(std::move(e).context(std::move(outer))); }

std::unexpected<Error> os_fail(std::string message, int code) { return fail(std::move(message), std::strerror(code)); }

template <class T>
Result<std::vector<T>> jsonl_records(std::map<ArtifactKind, std::string>& bodies) {
  const std::string body = take_body(bodies, ArtifactKindOf<T>::kind);
  return parse_jsonl<T>(body);
}

// Counts the records of one verified artifact; the two JSON documents are kept decoded.
Result<std::uint64_t> count_records(const ArtifactKindInfo& info, std::string_view bytes,
                                    std::optional<HyperdashCuratedSnapshot>& hyperdash,
                                    CompletenessReport& completeness) {
  if (info.kind == ArtifactKind::HyperdashCuratedSnapshot) {
    auto v = parse_json<std::optional<HyperdashCuratedSnapshot>>(bytes);
    if (!v) return wrap(std::move(v.error()), "解析 Hyperdash artifact 以核对行数失败");
    hyperdash = std::move(*v);
    return hyperdash ? 1 : 0;
  }
  if (info.kind == ArtifactKind::CompletenessReport) {
    auto v = parse_json<CompletenessReport>(bytes);
    if (!v) return wrap(std::move(v.error()), "解析 completeness artifact 以核对行数失败");
    completeness = std::move(*v);
    return 1;
  }
  if (!unicode_text::is_valid_utf8(bytes)) return fail("catalog JSONL 不是 UTF-8");
  std::uint64_t n = 0;
  for (std::string_view line : jsonl_lines(bytes)) {
    if (unicode_text::trim(line).empty()) return fail("catalog JSONL 含空行");
    ++n;
  }
  return n;
}

bool same_order_key_less(const CatalogManifest& a, const CatalogManifest& b) {
  return std::tie(a.data_cutoff_ms, a.generated_at_ms, a.snapshot_id) <
         std::tie(b.data_cutoff_ms, b.generated_at_ms, b.snapshot_id);
}

}  // namespace

std::string take_body(std::map<ArtifactKind, std::string>& bodies, ArtifactKind kind) {
  auto node = bodies.extract(kind);
  return node ? std::move(node.mapped()) : std::string();
}

Result<CatalogSnapshot> load_snapshot_dir(const fs::path& dir, std::string_view expected_id,
                                          std::optional<std::string_view> manifest_bytes) {
  std::string read_bytes;
  if (!manifest_bytes) {
    auto r = read_limited(dir / kManifest, kManifestMaxBytes);
    if (!r) return std::unexpected(std::move(r.error()));
    read_bytes = std::move(*r);
    manifest_bytes = read_bytes;
  }
  auto manifest = parse_json<CatalogManifest>(*manifest_bytes);
  if (!manifest) return wrap(std::move(manifest.error()), "解析 catalog manifest 失败");
  if (manifest->status != SnapshotStatus::Published) return fail("磁盘 catalog manifest 不是 Published 状态");
  if (manifest->snapshot_id != expected_id) return fail("catalog 目录名与 manifest snapshot_id 不一致");
  if (auto r = validate::validate_snapshot_id(manifest->snapshot_id); !r) return std::unexpected(std::move(r.error()));
  {
    bool seen[12] = {};
    std::size_t kinds = 0;
    for (const auto& a : manifest->artifacts) {
      auto& s = seen[static_cast<std::size_t>(a.kind)];
      if (!s) ++kinds;
      s = true;
    }
    if (manifest->artifacts.size() != 12 || kinds != 12) return fail("catalog manifest artifact 集合不完整");
  }
  CatalogSnapshot out;
  std::map<ArtifactKind, std::string> bodies;
  for (const auto& entry : manifest->artifacts) {
    const auto& info = artifact_kind_info(entry.kind);
    if (entry.path != info.file_name || entry.media_type != info.media_type)
      return fail("catalog artifact 路径或媒体类型不符合契约: " + std::string(info.display_name));
    auto bytes = read_limited(dir / entry.path, kArtifactMaxBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() != entry.byte_length || entry.fingerprint_algorithm != fingerprint::kAlgorithm ||
        fingerprint::stable_fingerprint(*bytes) != entry.fingerprint)
      return fail("catalog artifact 长度或指纹不一致: " + entry.path);
    auto count = count_records(info, *bytes, out.hyperdash, out.completeness);
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count != entry.record_count) return fail("catalog artifact record_count 不一致: " + entry.path);
    bodies[entry.kind] = std::move(*bytes);
  }
  // The two JSON documents were decoded while counting; the record lists are decoded here.
  take_body(bodies, ArtifactKind::HyperdashCuratedSnapshot);
  take_body(bodies, ArtifactKind::CompletenessReport);
#define QM_TAKE(member, T)                                       \
  {                                                              \
    auto v = jsonl_records<T>(bodies);                           \
    if (!v) return std::unexpected(std::move(v.error()));        \
    out.member = std::move(*v);                                  \
  }
  QM_TAKE(wallets, WalletRecord)
  QM_TAKE(markets, MarketRecord)
  QM_TAKE(curated_memberships, CuratedMembership)
  QM_TAKE(wallet_market_profiles, WalletMarketProfile)
  QM_TAKE(closed_rounds, ClosedRoundRecord)
  QM_TAKE(by_wallet, WalletIndexEntry)
  QM_TAKE(by_market, MarketIndexEntry)
  QM_TAKE(curated_by_wallet, CuratedWalletIndexEntry)
  QM_TAKE(curated_by_market, CuratedMarketIndexEntry)
  QM_TAKE(rounds_by_edge, RoundEdgeIndexEntry)
#undef QM_TAKE
  out.manifest = std::move(*manifest);
  if (auto r = validate::validate_catalog_snapshot(out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

Result<CatalogSnapshot> load_current_snapshot(const fs::path& root) {
  auto bytes = read_limited(root / kCurrent, kCurrentPointerMaxBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto pointer = parse_json<CurrentCatalogPointer>(*bytes);
  if (!pointer) return wrap(std::move(pointer.error()), "解析 catalog current.json 失败");
  if (pointer->schema_version != 1 || pointer->manifest_fingerprint_algorithm != fingerprint::kAlgorithm)
    return fail("catalog current pointer 版本或指纹算法不兼容");
  if (auto r = validate::validate_snapshot_id(pointer->snapshot_id); !r) return std::unexpected(std::move(r.error()));
  const fs::path dir = root / kSnapshots / pointer->snapshot_id;
  auto manifest = read_limited(dir / kManifest, kManifestMaxBytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (fingerprint::stable_fingerprint(*manifest) != pointer->manifest_fingerprint)
    return fail("catalog manifest 与 current pointer 指纹不一致");
  return load_snapshot_dir(dir, pointer->snapshot_id, std::string_view(*manifest));
}

Result<std::optional<CatalogSnapshot>> load_last_good_snapshot(const fs::path& root) {
  if (auto current = load_current_snapshot(root)) return std::optional<CatalogSnapshot>(std::move(*current));
  const fs::path snapshots = root / kSnapshots;
  std::error_code ec;
  fs::directory_iterator it(snapshots, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::optional<CatalogSnapshot>();
    return fail("读取 catalog snapshots 目录失败: " + show(snapshots), ec.message());
  }
  // Only the manifests are held while ordering; the folders are then loaded newest first and
  // the first that loads is the answer, so one snapshot is in memory at a time.
  struct Candidate {
    CatalogManifest manifest;
    fs::path dir;
  };
  std::vector<Candidate> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("读取 catalog snapshots 目录失败: " + show(snapshots), ec.message());
    std::error_code type_ec;
    const auto status = it->symlink_status(type_ec);
    if (type_ec || !fs::is_directory(status)) continue;
    const std::string name = it->path().filename().native();
    if (!unicode_text::is_valid_utf8(name) || !validate::validate_snapshot_id(name)) continue;
    auto bytes = read_limited(it->path() / kManifest, kManifestMaxBytes);
    if (!bytes) continue;
    auto manifest = parse_json<CatalogManifest>(*bytes);
    // A folder whose manifest names another id cannot load; its claimed order is not trusted.
    if (!manifest || manifest->snapshot_id != name) continue;
    candidates.push_back({std::move(*manifest), it->path()});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return same_order_key_less(b.manifest, a.manifest); });
  for (const auto& c : candidates) {
    if (auto loaded = load_snapshot_dir(c.dir, c.manifest.snapshot_id)) return std::optional<CatalogSnapshot>(std::move(*loaded));
  }
  return std::optional<CatalogSnapshot>();
}

// ---- publication -------------------------------------------------------------------------

Result<void> check_readable_sizes(std::span<const EncodedArtifact> artifacts, std::string_view manifest_bytes,
                                  std::uint64_t artifact_max, std::uint64_t manifest_max) {
  for (const auto& a : artifacts)
    if (a.bytes.size() > artifact_max) return fail("catalog artifact 超过读取上限，拒绝发布: " + a.file_name);
  if (manifest_bytes.size() > manifest_max) return fail("catalog manifest 超过读取上限，拒绝发布");
  return {};
}

Result<fs_private::File> acquire_publish_lock(const fs::path& root, std::chrono::milliseconds limit) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("创建 catalog 根目录失败: " + show(root), ec.message());
  const fs::path lock_path = root / ".publish.lock";
  fs_private::File file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!file.is_open()) return os_fail("打开 catalog 发布锁失败: " + show(lock_path), errno);
  auto locked = file_lock::lock_polling(file, true, limit, kPublishLockPoll);
  if (!locked) return fail("获取 catalog 发布锁失败: " + show(lock_path), locked.error().text());
  return file;
}

Result<PublishedCatalog> finish_publication(const fs::path& root, const fs::path& snapshot_dir,
                                            const CatalogManifest& manifest, std::string_view manifest_bytes,
                                            std::uint64_t published_at_ms) {
  const fs::path current = root / kCurrent;
  std::optional<CatalogManifest> baseline;
  struct ::stat st {};
  if (::stat(current.c_str(), &st) != 0) {
    const int code = errno;
    if (code != ENOENT) return os_fail("读取 catalog current pointer 元数据失败: " + show(current), code);
  } else if (!S_ISREG(st.st_mode)) {
    return fail("catalog current pointer 不是普通文件: " + show(current));
  } else if (auto loaded = load_current_snapshot(root)) {
    baseline = std::move(loaded->manifest);
  } else {
    const std::string why = loaded.error().display();
    auto good = load_last_good_snapshot(root);
    if (!good) {
      Error e("catalog current 无法完整验证，且扫描 last-good 失败：" + why);
      e.causes.push_back(good.error().message);
      e.causes.insert(e.causes.end(), good.error().causes.begin(), good.error().causes.end());
      return std::unexpected(std::move(e));
    }
    if (!*good) return fail("catalog current 无法完整验证，且没有可验证的 last-good，拒绝推进：" + why);
    baseline = std::move((*good)->manifest);
  }
  if (baseline && std::tie(manifest.data_cutoff_ms, manifest.generated_at_ms) <
                      std::tie(baseline->data_cutoff_ms, baseline->generated_at_ms)) {
    return fail("拒绝倒退 catalog current：候选 " + manifest.snapshot_id +
                " (cutoff=" + std::to_string(manifest.data_cutoff_ms) +
                ", generated=" + std::to_string(manifest.generated_at_ms) + ") 早于当前 " + baseline->snapshot_id +
                " (cutoff=" + std::to_string(baseline->data_cutoff_ms) +
                ", generated=" + std::to_string(baseline->generated_at_ms) + ")；候选不可变 snapshot 已保留");
  }
  CurrentCatalogPointer pointer{1, manifest.snapshot_id, published_at_ms, std::string(fingerprint::kAlgorithm),
                                fingerprint::stable_fingerprint(manifest_bytes)};
  auto bytes = json_bytes(pointer);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("创建 catalog 根目录失败: " + show(root), ec.message());
  const fs::path tmp = root / ("." + std::string(kCurrent) + ".tmp-" + std::to_string(::getpid()) + "-" +
                               fingerprint::stable_fingerprint(*bytes));
  if (auto w = write_new_file(tmp, *bytes); !w) return std::unexpected(std::move(w.error()));
  if (::rename(tmp.c_str(), current.c_str()) != 0)
    return os_fail("原子替换 catalog " + std::string(kCurrent) + " 失败", errno);
  if (auto s = sync_directory(root); !s) return std::unexpected(std::move(s.error()));
  return PublishedCatalog{root, snapshot_dir, std::move(pointer), manifest};
}

Result<PublishedCatalog> resume_existing_publication(const fs::path& root, const fs::path& snapshot_dir,
                                                     const CatalogManifest& manifest) {
  if (auto current = load_current_snapshot(root); current && current->manifest.snapshot_id == manifest.snapshot_id)
    return fail("catalog snapshot 已存在且已是 current，禁止覆盖: " + show(snapshot_dir));
  auto bytes = read_limited(snapshot_dir / kManifest, kManifestMaxBytes);
  if (!bytes) return wrap(std::move(bytes.error()), "读取已存在 catalog snapshot 失败: " + show(snapshot_dir));
  auto loaded = load_snapshot_dir(snapshot_dir, manifest.snapshot_id, std::string_view(*bytes));
  if (!loaded)
    return wrap(std::move(loaded.error()), "已存在 catalog snapshot 无法完整验证: " + show(snapshot_dir / kManifest));
  if (loaded->manifest != manifest)
    return fail("catalog snapshot id 已被不同内容占用，禁止覆盖: " + show(snapshot_dir));
  auto t = now_ms();
  if (!t) return std::unexpected(std::move(t.error()));
  return finish_publication(root, snapshot_dir, loaded->manifest, *bytes, *t);
}

Result<PublishedCatalog> publish_snapshot(const fs::path& root, const CatalogSnapshot& snapshot,
                                          std::chrono::milliseconds lock_limit) {
  if (auto r = validate::validate_catalog_snapshot(snapshot); !r) return std::unexpected(std::move(r.error()));
  if (snapshot.manifest.status != SnapshotStatus::Built || !snapshot.manifest.artifacts.empty())
    return fail("只能发布尚未包含 artifact 的 Built catalog");
  const std::string& id = snapshot.manifest.snapshot_id;
  if (auto r = validate::validate_snapshot_id(id); !r) return std::unexpected(std::move(r.error()));

  // Encoding is pure and happens before anything is written, so that a snapshot the loaders
  // could never read back is refused without leaving a trace in the root.
  auto artifacts = encode_artifacts(snapshot);
  if (!artifacts) return std::unexpected(std::move(artifacts.error()));
  CatalogManifest published = snapshot.manifest;
  published.status = SnapshotStatus::Published;
  for (const auto& a : *artifacts) published.artifacts.push_back(artifact_meta(a));
  auto manifest_bytes = json_bytes(published);
  if (!manifest_bytes) return std::unexpected(std::move(manifest_bytes.error()));
  if (auto r = check_readable_sizes(*artifacts, *manifest_bytes); !r) return std::unexpected(std::move(r.error()));

  auto lock = acquire_publish_lock(root, lock_limit);
  if (!lock) return std::unexpected(std::move(lock.error()));
  const fs::path snapshots = root / kSnapshots;
  std::error_code ec;
  fs::create_directories(snapshots, ec);
  if (ec) return fail("创建 catalog snapshots 目录失败: " + show(snapshots), ec.message());
  const fs::path dir = snapshots / id;

  struct ::stat st {};
  if (::stat(dir.c_str(), &st) == 0) return resume_existing_publication(root, dir, published);

  auto t = now_ms();
  if (!t) return std::unexpected(std::move(t.error()));
  const fs::path staging =
      snapshots / ("." + id + ".staging-" + std::to_string(::getpid()) + "-" + std::to_string(*t));
  if (::mkdir(staging.c_str(), 0777) != 0) return os_fail("创建 catalog staging 目录失败: " + show(staging), errno);
  for (const auto& a : *artifacts)
    if (auto w = write_new_file(staging / a.file_name, a.bytes); !w) return std::unexpected(std::move(w.error()));
  if (auto w = write_new_file(staging / kManifest, *manifest_bytes); !w) return std::unexpected(std::move(w.error()));
  if (auto s = sync_directory(staging); !s) return std::unexpected(std::move(s.error()));
  if (::rename(staging.c_str(), dir.c_str()) != 0)
    return os_fail("原子发布 catalog snapshot 失败: " + show(staging) + " -> " + show(dir), errno);
  if (auto s = sync_directory(snapshots); !s) return std::unexpected(std::move(s.error()));
  return finish_publication(root, dir, published, *manifest_bytes, *t);
}

}  // namespace quillmarch::smart_money_search::catalog::publish
