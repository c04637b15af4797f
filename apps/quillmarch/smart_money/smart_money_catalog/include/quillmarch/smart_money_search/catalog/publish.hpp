#pragma once
// The file layer of the catalog: artifact encodings and decodings, bounded reads of catalog
// files, durable creation of new files, folder sync and the millisecond clock. Every failure
// carries its fixed message with the system or parser error under it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <file_io/bounds.hpp>
#include <fs_private/fs_private.hpp>
#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/error.hpp>

struct stat;
struct timespec;

namespace quillmarch::smart_money_search::catalog::publish {

// Size limits of read_limited for the catalog's files; publishing refuses to write a larger one.
inline constexpr std::uint64_t kCurrentPointerMaxBytes = file_io::kCatalogPointerMaxBytes;
inline constexpr std::uint64_t kManifestMaxBytes = file_io::kCatalogManifestMaxBytes;
inline constexpr std::uint64_t kArtifactMaxBytes = file_io::kCatalogArtifactMaxBytes;

// ---- encodings ---------------------------------------------------------------------------

struct EncodedArtifact {
  schema::ArtifactKind kind = schema::ArtifactKind::HyperdashCuratedSnapshot;
  std::string file_name;
  std::string media_type;
  std::uint64_t record_count = 0;
  std::string bytes;
};

// The manifest entry of an encoded artifact: its byte length and the fingerprint of its bytes.
schema::ArtifactMeta artifact_meta(const EncodedArtifact& artifact);

// Advice that a large buffer about to be written from its start be backed by transparent huge
// pages: a catalog's big lists and artifact texts are hundreds of megabytes, and page faults
// are a large share of the time spent filling them. Only advice; small buffers are left alone.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// The JSON document form: two-space pretty layout and one line feed; "序列化 catalog JSON 失败"
// when a value cannot be written so that it reads back.
template <class T>
[[nodiscard]] Result<std::string> json_bytes(const T& value) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  if (!write_record(w, value)) return fail("序列化 catalog JSON 失败");
  out += '\n';
  return out;
}

// The compact form of one record, without a line feed (identity digests, one JSONL line).
template <class T>
[[nodiscard]] Result<std::string> compact_bytes(const T& value) {
  std::string out;
  json_io::Writer w(out);
  if (!write_record(w, value)) return fail("序列化 catalog JSONL 行失败");
  return out;
}

// The JSON-lines form: every record compact and ended by a line feed; an empty list is an
// empty text; "序列化 catalog JSONL 行失败" for a record that cannot be written.
template <class T>
[[nodiscard]] Result<std::string> jsonl_bytes(std::span<const T> records) {
  std::string out;
  // One writer for every line: at the top level it puts nothing between values.
  json_io::Writer w(out);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!write_record(w, records[i])) return fail("序列化 catalog JSONL 行失败");
    out += '\n';
    // Large lists are sized once from the first lines instead of doubling many times.
    if (i == 63 && records.size() > 1024) {
      out.reserve(out.size() / 64 * records.size() / 8 * 9);
      advise_huge_pages(out.data(), out.capacity());
    }
  }
  return out;
}

template <class T>
struct ArtifactKindOf;
template <>
struct ArtifactKindOf<schema::WalletRecord> {
  static constexpr auto kind = schema::ArtifactKind::Wallets;
};
template <>
struct ArtifactKindOf<schema::MarketRecord> {
  static constexpr auto kind = schema::ArtifactKind::Markets;
};
template <>
struct ArtifactKindOf<schema::CuratedMembership> {
  static constexpr auto kind = schema::ArtifactKind::CuratedMemberships;
};
template <>
struct ArtifactKindOf<schema::WalletMarketProfile> {
  static constexpr auto kind = schema::ArtifactKind::WalletMarketProfiles;
};
template <>
struct ArtifactKindOf<schema::ClosedRoundRecord> {
  static constexpr auto kind = schema::ArtifactKind::ClosedRounds;
};
template <>
struct ArtifactKindOf<schema::WalletIndexEntry> {
  static constexpr auto kind = schema::ArtifactKind::ByWalletIndex;
};
template <>
struct ArtifactKindOf<schema::MarketIndexEntry> {
  static constexpr auto kind = schema::ArtifactKind::ByMarketIndex;
};
template <>
struct ArtifactKindOf<schema::CuratedWalletIndexEntry> {
  static constexpr auto kind = schema::ArtifactKind::CuratedByWalletIndex;
};
template <>
struct ArtifactKindOf<schema::CuratedMarketIndexEntry> {
  static constexpr auto kind = schema::ArtifactKind::CuratedByMarketIndex;
};
template <>
struct ArtifactKindOf<schema::RoundEdgeIndexEntry> {
  static constexpr auto kind = schema::ArtifactKind::RoundsByEdgeIndex;
};

// A JSON-lines artifact with the kind, file name and media type of its record type; one
// record per line.
template <class T>
[[nodiscard]] Result<EncodedArtifact> jsonl_artifact(std::span<const T> records) {
  auto bytes = jsonl_bytes(records);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const auto& info = schema::artifact_kind_info(ArtifactKindOf<T>::kind);
  return EncodedArtifact{info.kind, std::string(info.file_name), std::string(info.media_type), records.size(),
                         std::move(*bytes)};
}

// The twelve artifacts of a snapshot in contract order, or the first encoding error.
[[nodiscard]] Result<std::vector<EncodedArtifact>> encode_artifacts(const schema::CatalogSnapshot& snapshot);

// ---- decodings ---------------------------------------------------------------------------

// One JSON value of the type, optionally surrounded by white space; the error is the parser's.
template <class T = schema::CompletenessReport>
[[nodiscard]] Result<T> parse_json(std::string_view bytes) {
  auto v = json_io::from_text<T>(bytes);
  if (!v) return fail(v.error().to_string());
  return std::move(*v);
}

// The lines of a JSON-lines text: split at line feeds, a carriage return right before a line
// feed dropped, a last line without a line feed counted, no line after a final line feed.
std::vector<std::string_view> jsonl_lines(std::string_view bytes);

// One record per line; the first line that is not one valid record fails with
// "解析 catalog JSONL 第 {} 行失败" (lines counted from 1) over the parser's message.
template <class T>
[[nodiscard]] Result<std::vector<T>> parse_jsonl(std::string_view bytes) {
  std::vector<T> out;
  const std::vector<std::string_view> lines = jsonl_lines(bytes);
  out.reserve(lines.size());
  advise_huge_pages(out.data(), lines.size() * sizeof(T));
  std::size_t number = 0;
  for (std::string_view line : lines) {
    ++number;
    auto v = json_io::from_text<T>(line);
    if (!v) return fail("解析 catalog JSONL 第 " + std::to_string(number) + " 行失败", v.error().to_string());
    out.push_back(std::move(*v));
  }
  return out;
}

// ---- files -------------------------------------------------------------------------------

// The system calls the file operations make; tests replace single entries to make a step fail.
struct SystemCalls {
  int (*stat)(const char* path, struct ::stat* out);  // follows links
  int (*open)(const char* path, int flags, unsigned mode);
  long (*read)(int fd, void* buf, unsigned long n);
  long (*write)(int fd, const void* buf, unsigned long n);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*realtime)(struct ::timespec* out);
};
// The operating system's own calls.
const SystemCalls& system_calls();

// The whole file at `path` (links followed), which must be a regular file of at most
// `max_bytes`. At most `max_bytes` + 1 bytes are ever read: a file that grew past the limit
// after the size check is refused like one that was too large from the start.
[[nodiscard]] Result<std::string> read_limited(const std::filesystem::path& path, std::uint64_t max_bytes,
                                               const SystemCalls& sys = system_calls());

// The same checks and failures as read_limited, with the bytes handed to `piece` in order
// through one reused buffer instead of being kept: a pass over a large artifact without
// holding it in memory. A failure of `piece` ends the pass and is returned unchanged.
[[nodiscard]] Result<std::uint64_t> stream_limited(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                   const std::function<Result<void>(std::string_view)>& piece,
                                                   const SystemCalls& sys = system_calls());

// Creates `path`, which must not exist (nor a link there), with mode 0666 before the
// process's mask, writes every byte and flushes them to stable storage.
[[nodiscard]] Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                          const SystemCalls& sys = system_calls());

// Flushes a folder so that the entries created in it or renamed into it survive a crash.
[[nodiscard]] Result<void> sync_directory(const std::filesystem::path& path, const SystemCalls& sys = system_calls());

// Milliseconds since the Unix epoch, rounded down.
[[nodiscard]] Result<std::uint64_t> now_ms(const SystemCalls& sys = system_calls());

// ---- loading -----------------------------------------------------------------------------

// Removes and returns the bytes held for one kind (empty when none are held).
std::string take_body(std::map<schema::ArtifactKind, std::string>& bodies, schema::ArtifactKind kind);

// One published snapshot folder, every artifact verified against the manifest and the result
// against the catalog contract. Given manifest bytes are used instead of reading the file.
[[nodiscard]] Result<schema::CatalogSnapshot> load_snapshot_dir(
    const std::filesystem::path& dir, std::string_view expected_id,
    std::optional<std::string_view> manifest_bytes = std::nullopt);

// The snapshot that "current.json" of the root names, its manifest checked against the
// pointer's fingerprint.
[[nodiscard]] Result<schema::CatalogSnapshot> load_current_snapshot(const std::filesystem::path& root);

// The current snapshot, or when it does not load, the newest snapshot folder that does
// (data cutoff, then generated time, then id); none when no folder loads. Folders are tried
// newest first by their manifests and loaded one at a time.
[[nodiscard]] Result<std::optional<schema::CatalogSnapshot>> load_last_good_snapshot(const std::filesystem::path& root);

// ---- publication -------------------------------------------------------------------------

struct PublishedCatalog {
  std::filesystem::path root;
  std::filesystem::path snapshot_dir;
  schema::CurrentCatalogPointer pointer;
  schema::CatalogManifest manifest;
};

// A snapshot whose artifacts or manifest the loaders would refuse for size is not published:
// it would become current and never load. "catalog artifact 超过读取上限，拒绝发布: {}" with
// the file name, or "catalog manifest 超过读取上限，拒绝发布".
[[nodiscard]] Result<void> check_readable_sizes(std::span<const EncodedArtifact> artifacts,
                                                std::string_view manifest_bytes,
                                                std::uint64_t artifact_max = kArtifactMaxBytes,
                                                std::uint64_t manifest_max = kManifestMaxBytes);

// How long a publication waits for another holder of the root's publish lock.
inline constexpr std::chrono::milliseconds kPublishLockLimit{60'000};
inline constexpr std::chrono::milliseconds kPublishLockPoll{50};

// The root's ".publish.lock" opened (created 0666 before the mask, never truncated) and held
// exclusively; the lock ends when the file is closed.
[[nodiscard]] Result<fs_private::File> acquire_publish_lock(const std::filesystem::path& root,
                                                            std::chrono::milliseconds limit = kPublishLockLimit);

// The no-regression check against the current (or last good) catalog and the pointer switch.
[[nodiscard]] Result<PublishedCatalog> finish_publication(const std::filesystem::path& root,
                                                          const std::filesystem::path& snapshot_dir,
                                                          const schema::CatalogManifest& manifest,
                                                          std::string_view manifest_bytes,
                                                          std::uint64_t published_at_ms);

// Completes a publication whose snapshot folder is already in place.
[[nodiscard]] Result<PublishedCatalog> resume_existing_publication(const std::filesystem::path& root,
                                                                   const std::filesystem::path& snapshot_dir,
                                                                   const schema::CatalogManifest& manifest);

// Writes a built snapshot into its own folder under the root and makes it current, all under
// the root's publish lock.
[[nodiscard]] Result<PublishedCatalog> publish_snapshot(const std::filesystem::path& root,
                                                        const schema::CatalogSnapshot& snapshot,
                                                        std::chrono::milliseconds lock_limit = kPublishLockLimit);

}  // namespace quillmarch::smart_money_search::catalog::publish
