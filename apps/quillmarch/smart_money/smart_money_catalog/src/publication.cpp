/*
 * Writes catalog snapshots to disk and reads them back, checking lengths, fingerprints and record
 * counts on the way in. Publishing encodes everything in memory, takes the lock, fills a staging
 * folder, renames it to its final name and then replaces current.json, which makes the snapshot
 * the current one. Loading follows the reverse path: the pointer vouches for the manifest's bytes,
 * the manifest for each artifact's, and the assembled snapshot is validated as a whole. If the
 * current snapshot does not load, the newest folder that does can stand in for it, both as an
 * answer and as the baseline that keeps current from moving backwards.
 */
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

// On disk these give <root>/current.json and <root>/snapshots/<id>/manifest.json, with the
// artifacts beside the manifest.
constexpr std::string_view kCurrent = "current.json";
constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kSnapshots = "snapshots";

std::string show(const fs::path& p) { return fs_private::display(p); }

std::unexpected<Error> wrap(Error e, std::string outer) {
  return std::unexpected(std::move(e).context(std::move(outer)));
}

// Takes the error code as an argument, so a caller can save errno before other calls change it.
std::unexpected<Error> os_fail(std::string message, int code) { return fail(std::move(message), std::strerror(code)); }

// Whether every byte is below 0x80 (then the text is valid UTF-8); eight bytes at a time, as
// most artifacts are plain ASCII and hundreds of megabytes long.
bool is_ascii(std::string_view bytes) {
  // The words are OR-ed together and tested once at the end, so the loop has no exit to branch on.
  // memcpy reads each word without needing the text to be aligned.
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  // The last 0 to 7 bytes land in the lowest byte of `high`, whose top bit the mask covers as
  // well.
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// Counts the records of one of the two verified JSON documents and keeps it decoded.
Result<std::uint64_t> count_records(const ArtifactKindInfo& info, std::string_view bytes,
                                    std::optional<HyperdashCuratedSnapshot>& hyperdash,
                                    CompletenessReport& completeness) {
  if (info.kind == ArtifactKind::HyperdashCuratedSnapshot) {
    auto v = parse_json<std::optional<HyperdashCuratedSnapshot>>(bytes);
    if (!v) return wrap(std::move(v.error()), "解析 Hyperdash artifact 以核对行数失败");
    hyperdash = std::move(*v);
    // An absent snapshot counts as 0 records, so the manifest entry for it must say 0 rather than
    // 1.
    return hyperdash ? 1 : 0;
  }
  auto v = parse_json<CompletenessReport>(bytes);
  if (!v) return wrap(std::move(v.error()), "解析 completeness artifact 以核对行数失败");
  completeness = std::move(*v);
  return 1;
}

// UTF-8 validity of a text given in pieces: a sequence cut by a piece boundary waits for the
// next piece, so the answer is that of the whole text.
class Utf8Pieces {
 public:
  void feed(std::string_view piece) {
    if (bad_) return;
    // The shortcut needs an empty carry: after a cut sequence, even a pure ASCII piece has to be
    // joined to it, because it proves the sequence broken.
    if (carry_.empty() && is_ascii(piece)) return;
    std::string text = std::move(carry_);
    text.append(piece);
    std::size_t cut = text.size();
    // Looks back for the lead byte of the last sequence; three bytes are enough, since a sequence
    // of four that is cut has at most three of them here. A piece ending in E4 B8 finds E4 at back
    // = 2, which needs 3 bytes, so the cut falls before E4 and both bytes are carried over.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      const auto c = static_cast<unsigned char>(text[text.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      if (c >= 0xC0) {
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (need > back) cut = text.size() - back;
      }
      break;
    }
    // Only the part before the cut is judged now. If no lead byte turned up, the cut is the full
    // length and stray continuation bytes are refused here.
    if (!unicode_text::is_valid_utf8(std::string_view(text).substr(0, cut))) bad_ = true;
    carry_ = text.substr(cut);
  }
  // Whether the whole text was valid.
  bool finish() {
    // Bytes still carried at the end belong to a sequence that never got its remaining bytes, so
    // the text is invalid.
    if (!bad_ && !carry_.empty() && !unicode_text::is_valid_utf8(carry_)) bad_ = true;
    return !bad_;
  }

 private:
  std::string carry_;
  bool bad_ = false;
};

// The lines of a JSON-lines text given in pieces, as jsonl_lines splits them: how many there
// are and whether one is blank (nothing but white space).
class LinePieces {
 public:
  void feed(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size()) {
      // Once the line is known to have content, only its end matters, and memchr jumps there
      // instead of looking at each byte. State is kept in members, so a line may span any number
      // of pieces.
      if (content_) {
        const void* lf = std::memchr(piece.data() + i, '\n', piece.size() - i);
        if (lf == nullptr) {
          line_bytes_ += piece.size() - i;
          return;
        }
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - piece.data());
        line_bytes_ += at - i;
        i = at;
      }
      const char c = piece[i++];
      if (c == '\n') {
        end_line();
        continue;
      }
      ++line_bytes_;
      const auto u = static_cast<unsigned char>(c);
      // A byte of 0x80 or above may be part of a Unicode space, so it proves nothing alone and is
      // kept for end_line to judge with the whole prefix.
      if (u < 0x80 && !unicode_text::is_white_space(u)) {
        content_ = true;
        prefix_.clear();
      } else {
        prefix_.push_back(c);
      }
    }
  }
  // Counts a last line that has no line feed. "a\nb" and "a\nb\n" both give 2 lines, as nothing
  // follows the final line feed in the second; call this once, after the last piece.
  void finish() {
    if (line_bytes_ > 0) end_line();
  }
  std::uint64_t lines() const { return lines_; }
  bool blank_line() const { return blank_; }

 private:
  void end_line() {
    ++lines_;
    // Without a surely visible ASCII character, prefix_ holds the entire line, so trimming it
    // tells a line of Unicode spaces, or an empty one, from real non-ASCII text.
    if (!content_ && unicode_text::trim(prefix_).empty()) blank_ = true;
    content_ = false;
    prefix_.clear();
    line_bytes_ = 0;
  }
  // Until the line shows a character that is surely not white space: its bytes so far.
  std::string prefix_;
  bool content_ = false;
  std::uint64_t line_bytes_ = 0;
  std::uint64_t lines_ = 0;
  bool blank_ = false;
};

// First pass over a JSON-lines artifact: its length and fingerprint against the manifest, then
// the UTF-8 and blank-line rules and the record count, in that order of report; the bytes are
// not kept.
Result<void> verify_jsonl(const fs::path& file, const ArtifactMeta& entry) {
  // Three consumers share one read of the file, each keeping its own state between pieces, so
  // memory use does not grow with the number of records.
  fingerprint::Sha256 hash;
  Utf8Pieces utf8;
  LinePieces lines;
  auto length = stream_limited(file, kArtifactMaxBytes, [&](std::string_view piece) -> Result<void> {
    hash.update(piece);
    utf8.feed(piece);
    lines.feed(piece);
    return {};
  });
  if (!length) return std::unexpected(std::move(length.error()));
  lines.finish();
  // Compared before the text rules are reported, so a damaged file is named as a mismatch and not
  // as bad UTF-8 or a blank line.
  if (*length != entry.byte_length || entry.fingerprint_algorithm != fingerprint::kAlgorithm ||
      hash.finish_hex() != entry.fingerprint)
    return fail("catalog artifact 长度或指纹不一致: " + entry.path);
  if (!utf8.finish()) return fail("catalog JSONL 不是 UTF-8");
  if (lines.blank_line()) return fail("catalog JSONL 含空行");
  if (lines.lines() != entry.record_count) return fail("catalog artifact record_count 不一致: " + entry.path);
  return {};
}

// Second pass: the records, one per line. The bytes are hashed again, so a file changed since
// the first pass is refused as unverified rather than read.
template <class T>
Result<std::vector<T>> decode_jsonl(const fs::path& file, const ArtifactMeta& entry) {
  std::vector<T> out;
  // The count can be trusted for sizing because load_snapshot_dir runs verify_jsonl first, which
  // compared it with the lines found.
  out.reserve(static_cast<std::size_t>(entry.record_count));
  advise_huge_pages(out.data(), out.capacity() * sizeof(T));
  fingerprint::Sha256 hash;
  // The first parse error is held back instead of returned: the file has to be read to its end for
  // the hash, and a mismatch is reported ahead of the parse error.
  std::optional<Error> bad_line;
  std::size_t number = 0;
  std::string partial;
  const auto line = [&](std::string_view text, bool ended) {
    if (bad_line) return;
    // The carriage return is removed from the joined line, so a CRLF pair split between two pieces
    // is handled too. A last line without a line feed keeps its carriage return.
    if (ended && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    ++number;
    auto v = json_io::from_text<T>(text);
    if (!v)
      bad_line = Error("解析 catalog JSONL 第 " + std::to_string(number) + " 行失败", {v.error().to_string()});
    else
      out.push_back(std::move(*v));
  };
  auto length = stream_limited(file, kArtifactMaxBytes, [&](std::string_view piece) -> Result<void> {
    hash.update(piece);
    while (!piece.empty()) {
      const std::size_t lf = piece.find('\n');
      if (lf == std::string_view::npos) {
        // The tail of a piece waits in `partial` until its line feed arrives. Lines that lie
        // wholly inside one piece are parsed in place without a copy.
        partial.append(piece);
        break;
      }
      if (partial.empty()) {
        line(piece.substr(0, lf), true);
      } else {
        partial.append(piece.substr(0, lf));
        line(partial, true);
        partial.clear();
      }
      piece.remove_prefix(lf + 1);
    }
    return {};
  });
  if (!length) return std::unexpected(std::move(length.error()));
  if (!partial.empty()) line(partial, false);
  // The fingerprint algorithm was already matched in the first pass, so length and digest are
  // enough here.
  if (*length != entry.byte_length || hash.finish_hex() != entry.fingerprint)
    return fail("catalog artifact 长度或指纹不一致: " + entry.path);
  if (bad_line) return std::unexpected(std::move(*bad_line));
  return out;
}

// Orders by data cutoff, then generation time; the snapshot id only breaks ties, so the
// newest-first scan has a definite order.
bool same_order_key_less(const CatalogManifest& a, const CatalogManifest& b) {
  return std::tie(a.data_cutoff_ms, a.generated_at_ms, a.snapshot_id) <
         std::tie(b.data_cutoff_ms, b.generated_at_ms, b.snapshot_id);
}

}  // namespace

// Takes the text out of the map without copying it. A kind that is absent, or was taken before,
// gives an empty string.
std::string take_body(std::map<ArtifactKind, std::string>& bodies, ArtifactKind kind) {
  auto node = bodies.extract(kind);
  return node ? std::move(node.mapped()) : std::string();
}

// A caller that has already checked the manifest's bytes passes them in, so what is parsed is
// exactly what was checked and the file is not read again.
Result<CatalogSnapshot> load_snapshot_dir(const fs::path& dir, std::string_view expected_id,
                                          std::optional<std::string_view> manifest_bytes) {
  // Declared outside the branch because manifest_bytes becomes a view of it and is used after the
  // branch ends.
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
    // Twelve entries with twelve distinct kinds means each kind occurs exactly once. The size
    // alone would let a repeated kind hide a missing one. The indexing relies on the kinds being
    // numbered 0 to 11.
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
  // Filled for all twelve kinds by the loop below, thanks to the check above. The pointers lead
  // into manifest->artifacts, so the manifest may be moved into the result only after the last
  // list is decoded.
  const ArtifactMeta* entries[12] = {};
  for (const auto& entry : manifest->artifacts) {
    const auto& info = artifact_kind_info(entry.kind);
    // The path must equal the fixed name of its kind, so a manifest cannot direct the reads below
    // to some other file.
    if (entry.path != info.file_name || entry.media_type != info.media_type)
      return fail("catalog artifact 路径或媒体类型不符合契约: " + std::string(info.display_name));
    entries[static_cast<std::size_t>(entry.kind)] = &entry;
    if (entry.kind != ArtifactKind::HyperdashCuratedSnapshot && entry.kind != ArtifactKind::CompletenessReport) {
      // The record lists are verified in one pass and decoded in another, never held whole.
      if (auto r = verify_jsonl(dir / entry.path, entry); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    // These two documents are read whole, and the same bytes are fingerprinted and parsed, so one
    // pass is enough for them.
    auto bytes = read_limited(dir / entry.path, kArtifactMaxBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() != entry.byte_length || entry.fingerprint_algorithm != fingerprint::kAlgorithm ||
        fingerprint::stable_fingerprint(*bytes) != entry.fingerprint)
      return fail("catalog artifact 长度或指纹不一致: " + entry.path);
    auto count = count_records(info, *bytes, out.hyperdash, out.completeness);
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count != entry.record_count) return fail("catalog artifact record_count 不一致: " + entry.path);
  }
  // The two JSON documents were decoded while counting; the record lists are decoded here.
#define QM_TAKE(member, T)                                                                   \
  {                                                                                          \
    const ArtifactMeta& entry = *entries[static_cast<std::size_t>(ArtifactKindOf<T>::kind)]; \
    auto v = decode_jsonl<T>(dir / entry.path, entry);                                       \
    if (!v) return std::unexpected(std::move(v.error()));                                    \
    out.member = std::move(*v);                                                              \
  }
  // The record type selects both the artifact, through ArtifactKindOf, and the member it fills.
  // The first list that fails ends the load, and no partly filled snapshot is returned.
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
  // Fingerprints show that each file is the one the manifest describes; this call judges the
  // assembled snapshot, and it needs the manifest already in place.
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
  // The id comes from a file and is about to become a folder name, so it is validated before the
  // path is built.
  if (auto r = validate::validate_snapshot_id(pointer->snapshot_id); !r) return std::unexpected(std::move(r.error()));
  const fs::path dir = root / kSnapshots / pointer->snapshot_id;
  auto manifest = read_limited(dir / kManifest, kManifestMaxBytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // The fingerprint covers the raw bytes, so even a manifest with equal content but different
  // spacing is refused. The bytes checked here are handed on to the loader.
  if (fingerprint::stable_fingerprint(*manifest) != pointer->manifest_fingerprint)
    return fail("catalog manifest 与 current pointer 指纹不一致");
  return load_snapshot_dir(dir, pointer->snapshot_id, std::string_view(*manifest));
}

// An empty optional means that no snapshot could be loaded; an error means that the snapshots
// folder itself could not be read.
Result<std::optional<CatalogSnapshot>> load_last_good_snapshot(const fs::path& root) {
  if (auto current = load_current_snapshot(root)) return std::optional<CatalogSnapshot>(std::move(*current));
  const fs::path snapshots = root / kSnapshots;
  std::error_code ec;
  fs::directory_iterator it(snapshots, ec);
  if (ec) {
    // A root where nothing has been published yet is an ordinary case, not an error.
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
    // symlink_status does not follow links, so a link to a folder is skipped like a plain file.
    const auto status = it->symlink_status(type_ec);
    if (type_ec || !fs::is_directory(status)) continue;
    // The folder name must equal the manifest's id. A staging folder left behind, named
    // ".<id>.staging-...", holds a manifest that says <id>, so it never becomes a candidate.
    const std::string name = it->path().filename().native();
    if (!unicode_text::is_valid_utf8(name) || !validate::validate_snapshot_id(name)) continue;
    auto bytes = read_limited(it->path() / kManifest, kManifestMaxBytes);
    // An unreadable or unparsable candidate is passed over instead of ending the scan, since an
    // older folder may still load.
    if (!bytes) continue;
    auto manifest = parse_json<CatalogManifest>(*bytes);
    // A folder whose manifest names another id cannot load; its claimed order is not trusted.
    if (!manifest || manifest->snapshot_id != name) continue;
    candidates.push_back({std::move(*manifest), it->path()});
  }
  // The arguments are swapped to sort in descending order: cutoff 2000 comes before 1000, and for
  // equal cutoffs the later generation time comes first.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return same_order_key_less(b.manifest, a.manifest); });
  // Sorting used only what the manifests claim; the full check happens here, and a folder that
  // fails it gives way to the next older one.
  for (const auto& c : candidates) {
    if (auto loaded = load_snapshot_dir(c.dir, c.manifest.snapshot_id))
      return std::optional<CatalogSnapshot>(std::move(*loaded));
  }
  return std::optional<CatalogSnapshot>();
}

// ---- publication -------------------------------------------------------------------------

Result<void> check_readable_sizes(std::span<const EncodedArtifact> artifacts, std::string_view manifest_bytes,
                                  std::uint64_t artifact_max, std::uint64_t manifest_max) {
  // A size equal to its limit is accepted; one byte more is refused.
  for (const auto& a : artifacts)
    if (a.bytes.size() > artifact_max) return fail("catalog artifact 超过读取上限，拒绝发布: " + a.file_name);
  if (manifest_bytes.size() > manifest_max) return fail("catalog manifest 超过读取上限，拒绝发布");
  return {};
}

// Creates the root if needed, as the lock file lives in it, and waits up to `limit` for the lock.
// The caller has to keep the returned file for as long as the lock is needed.
Result<fs_private::File> acquire_publish_lock(const fs::path& root, std::chrono::milliseconds limit) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("创建 catalog 根目录失败: " + show(root), ec.message());
  const fs::path lock_path = root / ".publish.lock";
  // The file is opened without truncation, because it serves for locking and not for content.
  // O_CLOEXEC keeps the descriptor out of programs this process may start.
  fs_private::File file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!file.is_open()) return os_fail("打开 catalog 发布锁失败: " + show(lock_path), errno);
  auto locked = file_lock::lock_polling(file, true, limit, kPublishLockPoll);
  if (!locked) return fail("获取 catalog 发布锁失败: " + show(lock_path), locked.error().text());
  return file;
}

// Expects the snapshot folder to be in place under its final name and the publish lock to be held,
// as both callers ensure. manifest_bytes must be the bytes in that folder's manifest file, because
// the pointer's fingerprint is made from them.
Result<PublishedCatalog> finish_publication(const fs::path& root, const fs::path& snapshot_dir,
                                            const CatalogManifest& manifest, std::string_view manifest_bytes,
                                            std::uint64_t published_at_ms) {
  const fs::path current = root / kCurrent;
  // Stays empty when current.json does not exist, and then the order check below is skipped.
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
    // A current.json that exists but does not load must not switch the order check off, so the
    // newest loadable snapshot becomes the baseline. If there is none, the publication is refused.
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
  // The id is left out, so an equal pair passes. Against a baseline of cutoff 1000 and generated
  // 50, a candidate with (1000, 40) is refused, while (1000, 50) and (1001, 10) go ahead. A
  // refusal leaves the candidate's folder where it is.
  if (baseline && std::tie(manifest.data_cutoff_ms, manifest.generated_at_ms) <
                      std::tie(baseline->data_cutoff_ms, baseline->generated_at_ms)) {
    return fail("拒绝倒退 catalog current：候选 " + manifest.snapshot_id + " (cutoff=" +
                std::to_string(manifest.data_cutoff_ms) + ", generated=" + std::to_string(manifest.generated_at_ms) +
                ") 早于当前 " + baseline->snapshot_id + " (cutoff=" + std::to_string(baseline->data_cutoff_ms) +
                ", generated=" + std::to_string(baseline->generated_at_ms) + ")；候选不可变 snapshot 已保留");
  }
  CurrentCatalogPointer pointer{1, manifest.snapshot_id, published_at_ms, std::string(fingerprint::kAlgorithm),
                                fingerprint::stable_fingerprint(manifest_bytes)};
  auto bytes = json_bytes(pointer);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // load_current_snapshot reads with this same limit, so a larger pointer could be written but not
  // read back.
  if (bytes->size() > kCurrentPointerMaxBytes) return fail("catalog current 超过读取上限，拒绝发布");
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("创建 catalog 根目录失败: " + show(root), ec.message());
  // The temporary file is in the root, beside its target, so the rename stays within one directory
  // and swaps the pointer in one step: a reader finds the old pointer or the new one, not a
  // half-written file.
  const fs::path tmp = root / ("." + std::string(kCurrent) + ".tmp-" + std::to_string(::getpid()) + "-" +
                               fingerprint::stable_fingerprint(*bytes));
  if (auto w = write_new_file(tmp, *bytes); !w) return std::unexpected(std::move(w.error()));
  if (::rename(tmp.c_str(), current.c_str()) != 0)
    return os_fail("原子替换 catalog " + std::string(kCurrent) + " 失败", errno);
  // The directory is synced after the rename, because the change of name is recorded in the
  // directory and not in the file.
  if (auto s = sync_directory(root); !s) return std::unexpected(std::move(s.error()));
  return PublishedCatalog{root, snapshot_dir, std::move(pointer), manifest};
}

// Covers a folder that reached its final name although current.json does not point to it, as when
// an earlier run stopped between the two renames. Nothing in the folder is rewritten; only the
// pointer step is done again.
Result<PublishedCatalog> resume_existing_publication(const fs::path& root, const fs::path& snapshot_dir,
                                                     const CatalogManifest& manifest) {
  // If current does not load, this test is passed over and finish_publication looks for a baseline
  // itself.
  if (auto current = load_current_snapshot(root); current && current->manifest.snapshot_id == manifest.snapshot_id)
    return fail("catalog snapshot 已存在且已是 current，禁止覆盖: " + show(snapshot_dir));
  auto bytes = read_limited(snapshot_dir / kManifest, kManifestMaxBytes);
  if (!bytes) return wrap(std::move(bytes.error()), "读取已存在 catalog snapshot 失败: " + show(snapshot_dir));
  auto loaded = load_snapshot_dir(snapshot_dir, manifest.snapshot_id, std::string_view(*bytes));
  if (!loaded)
    return wrap(std::move(loaded.error()), "已存在 catalog snapshot 无法完整验证: " + show(snapshot_dir / kManifest));
  // The manifests hold the artifacts' lengths and fingerprints, so equality covers the content
  // too. An id reused for different data is refused.
  if (loaded->manifest != manifest)
    return fail("catalog snapshot id 已被不同内容占用，禁止覆盖: " + show(snapshot_dir));
  auto t = now_ms();
  if (!t) return std::unexpected(std::move(t.error()));
  // Passes on the bytes read from disk, not a fresh encoding, so the pointer's fingerprint matches
  // the file that is there.
  return finish_publication(root, snapshot_dir, loaded->manifest, *bytes, *t);
}

Result<PublishedCatalog> publish_snapshot(const fs::path& root, const CatalogSnapshot& snapshot,
                                          std::chrono::milliseconds lock_limit) {
  if (auto r = validate::validate_catalog_snapshot(snapshot); !r) return std::unexpected(std::move(r.error()));
  // The entries are appended to a copy of this manifest below, so it must start without any; the
  // loader accepts exactly twelve.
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
  // The manifest can be encoded only after the artifacts, because it carries their metadata.
  for (const auto& a : *artifacts) published.artifacts.push_back(artifact_meta(a));
  auto manifest_bytes = json_bytes(published);
  if (!manifest_bytes) return std::unexpected(std::move(manifest_bytes.error()));
  if (auto r = check_readable_sizes(*artifacts, *manifest_bytes); !r) return std::unexpected(std::move(r.error()));

  // Held until this function returns, so checking for the folder, creating it and moving the
  // pointer form one step among publishers that take this lock.
  auto lock = acquire_publish_lock(root, lock_limit);
  if (!lock) return std::unexpected(std::move(lock.error()));
  const fs::path snapshots = root / kSnapshots;
  std::error_code ec;
  fs::create_directories(snapshots, ec);
  if (ec) return fail("创建 catalog snapshots 目录失败: " + show(snapshots), ec.message());
  const fs::path dir = snapshots / id;

  struct ::stat st {};
  // An existing folder is never written to; its content is compared with this snapshot instead.
  if (::stat(dir.c_str(), &st) == 0) return resume_existing_publication(root, dir, published);

  auto t = now_ms();
  if (!t) return std::unexpected(std::move(t.error()));
  // Placed in the same folder as the target so that the rename below does not cross file systems.
  // The process id and the time keep it apart from leftovers of earlier runs, and mkdir fails if
  // the name exists after all.
  const fs::path staging = snapshots / ("." + id + ".staging-" + std::to_string(::getpid()) + "-" + std::to_string(*t));
  if (::mkdir(staging.c_str(), 0777) != 0) return os_fail("创建 catalog staging 目录失败: " + show(staging), errno);
  for (const auto& a : *artifacts)
    if (auto w = write_new_file(staging / a.file_name, a.bytes); !w) return std::unexpected(std::move(w.error()));
  // The manifest is written after the artifacts it describes, and the staging folder is synced
  // before the rename, so the final name is given only to a folder whose files are all written.
  if (auto w = write_new_file(staging / kManifest, *manifest_bytes); !w) return std::unexpected(std::move(w.error()));
  if (auto s = sync_directory(staging); !s) return std::unexpected(std::move(s.error()));
  // rename refuses to replace a folder that is not empty, so this step cannot overwrite a
  // published snapshot either.
  if (::rename(staging.c_str(), dir.c_str()) != 0)
    return os_fail("原子发布 catalog snapshot 失败: " + show(staging) + " -> " + show(dir), errno);
  if (auto s = sync_directory(snapshots); !s) return std::unexpected(std::move(s.error()));
  // Until this call succeeds the snapshot is on disk but not current. If it fails, publishing the
  // same snapshot again takes the resume path above.
  return finish_publication(root, dir, published, *manifest_bytes, *t);
}

}  // namespace quillmarch::smart_money_search::catalog::publish
