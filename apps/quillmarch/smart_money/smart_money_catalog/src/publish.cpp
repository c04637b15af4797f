/*
 * Turns a catalog snapshot into in-memory artifacts and supplies the file primitives around them:
 * a size-capped read, an exclusive create with fsync, a directory fsync and a millisecond clock.
 * Encoding touches no files; it yields byte strings whose size and fingerprint artifact_meta then
 * describes. The file functions take a SystemCalls table, so a caller can replace the kernel
 * calls, and they report failures through Result with the path and the errno text. Reads share one
 * loop in stream_limited, on which read_limited builds.
 */
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/read.hpp>
#include <fs_private/fs_private.hpp>
#include <quillmarch/smart_money_search/catalog/fingerprint.hpp>
#include <quillmarch/smart_money_search/catalog/publish.hpp>

namespace quillmarch::smart_money_search::catalog::publish {

using namespace schema;

// Shrinks the range inward to whole 2 MiB pages, so memory outside the buffer is never advised.
// With a start at 1 MiB and 5 MiB of bytes, lo is 2 MiB and hi is 6 MiB, giving 4 MiB. A buffer
// that covers no aligned page is skipped, and the madvise result is ignored because this is only a
// hint.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t lo = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t hi = (begin + bytes) & ~(kHuge - 1);
  if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

// Size and fingerprint are taken from the bytes as they are now, so metadata must be made again if
// the bytes change.
schema::ArtifactMeta artifact_meta(const EncodedArtifact& a) {
  return ArtifactMeta{a.kind,
                      a.file_name,
                      a.media_type,
                      a.record_count,
                      a.bytes.size(),
                      std::string(fingerprint::kAlgorithm),
                      fingerprint::stable_fingerprint(a.bytes)};
}

namespace {

template <class T>
Result<void> add_jsonl(std::vector<EncodedArtifact>& out, const std::vector<T>& records) {
  auto a = jsonl_artifact(std::span<const T>(records));
  if (!a) return std::unexpected(std::move(a.error()));
  out.push_back(std::move(*a));
  return {};
}

}  // namespace

Result<std::vector<EncodedArtifact>> encode_artifacts(const CatalogSnapshot& s) {
  std::vector<EncodedArtifact> out;
  // One curated snapshot, ten JSONL artifacts and one completeness report make 12. Raise this when
  // another is added.
  out.reserve(12);
  {
    const auto& info = artifact_kind_info(ArtifactKind::HyperdashCuratedSnapshot);
    // An absent snapshot still yields an artifact, with the text null and a record count of 0, so
    // a successful result has the same kinds in the same order for every input.
    EncodedArtifact a{info.kind, std::string(info.file_name), std::string(info.media_type), 0, "null\n"};
    if (s.hyperdash) {
      auto bytes = json_bytes(*s.hyperdash);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      a.bytes = std::move(*bytes);
      a.record_count = 1;
    }
    out.push_back(std::move(a));
  }
  // The order of these calls is the order of the artifacts in the result. The first encoding error
  // drops everything collected so far.
  Result<void> r;
  if (!(r = add_jsonl(out, s.wallets))) return std::unexpected(std::move(r.error()));
  if (!(r = add_jsonl(out, s.markets))) return std::unexpected(std::move(r.error()));
  if (!(r = add_jsonl(out, s.curated_memberships))) return std::unexpected(std::move(r.error()));
  if (!(r = add_jsonl(out, s.wallet_market_profiles))) return std::unexpected(std::move(r.error()));
  if (!(r = add_jsonl(out, s.closed_rounds))) return std::unexpected(std::move(r.error()));
  if (!(r = add_jsonl(out, s.by_wallet))) return std::unexpected(std::move(r.error()));
  if (!(r = add_jsonl(out, s.by_market))) return std::unexpected(std::move(r.error()));
  if (!(r = add_jsonl(out, s.curated_by_wallet))) return std::unexpected(std::move(r.error()));
  if (!(r = add_jsonl(out, s.curated_by_market))) return std::unexpected(std::move(r.error()));
  if (!(r = add_jsonl(out, s.rounds_by_edge))) return std::unexpected(std::move(r.error()));
  {
    const auto& info = artifact_kind_info(ArtifactKind::CompletenessReport);
    auto bytes = json_bytes(s.completeness);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out.push_back({info.kind, std::string(info.file_name), std::string(info.media_type), 1, std::move(*bytes)});
  }
  return out;
}

// The views point into `bytes`, which must outlive them. "a\r\n\nb" gives "a", "" and "b"; a final
// LF adds no empty line, and an unterminated last line keeps a trailing CR.
std::vector<std::string_view> jsonl_lines(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      out.push_back(bytes.substr(start));
      break;
    }
    std::size_t end = lf;
    // The end > start test keeps an empty first line from reading index -1.
    if (end > start && bytes[end - 1] == '\r') --end;
    out.push_back(bytes.substr(start, end - start));
    start = lf + 1;
  }
  return out;
}

// ---- files -------------------------------------------------------------------------------

namespace {

int sys_stat(const char* path, struct ::stat* out) { return ::stat(path, out); }
int sys_open(const char* path, int flags, unsigned mode) { return ::open(path, flags, static_cast<mode_t>(mode)); }
long sys_read(int fd, void* buf, unsigned long n) { return ::read(fd, buf, n); }
long sys_write(int fd, const void* buf, unsigned long n) { return ::write(fd, buf, n); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_realtime(struct ::timespec* out) { return ::clock_gettime(CLOCK_REALTIME, out); }

// Initialised by position, so the order must match the fields of SystemCalls.
constexpr SystemCalls kSystem{sys_stat, sys_open, sys_read, sys_write, sys_fsync, sys_close, sys_realtime};

std::string os_error(int code) { return std::strerror(code); }

// The code arrives by value, so callers capture errno before the string building here can
// overwrite it.
std::unexpected<Error> fail_path(std::string_view message, const std::filesystem::path& path, int code) {
  std::string m(message);
  m += fs_private::display(path);
  return fail(std::move(m), os_error(code));
}

// Closes the descriptor when the scope ends.
struct Fd {
  // Held by reference: the table must outlive this object. A copy would close the same descriptor
  // twice.
  const SystemCalls& sys;
  int fd;
  ~Fd() {
    if (fd >= 0) sys.close(fd);
  }
};

}  // namespace

const SystemCalls& system_calls() { return kSystem; }

// Hands the file to `piece` in chunks and returns the total byte count. Each view is valid only
// during its call, since the next read reuses the buffer. An error can come after earlier pieces
// were delivered, so the consumer must discard what it gathered.
Result<std::uint64_t> stream_limited(const std::filesystem::path& path, std::uint64_t max_bytes,
                                     const std::function<Result<void>(std::string_view)>& piece,
                                     const SystemCalls& sys) {
  struct ::stat st {};
  if (sys.stat(path.c_str(), &st) != 0) return fail_path("读取 catalog 文件元数据失败: ", path, errno);
  const auto size_or_type = [&] { return fail("catalog 文件类型或大小无效: " + fs_private::display(path)); };
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return size_or_type();
  // Opened without blocking and checked again on the descriptor: a FIFO or device put in the
  // file's place after the check above can hang nothing.
  auto opened = file_io::open_regular(path);
  if (!opened) {
    if (opened.error().kind == file_io::ReadError::Kind::NotRegularFile) return size_or_type();
    return fail_path("读取 catalog 文件失败: ", path, opened.error().error);
  }
  Fd file{sys, *opened};
  // One byte beyond the limit tells a file that grew since the size check.
  const std::uint64_t limit = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  constexpr std::size_t kChunk = 1 << 18;
  // A small limit gets a small buffer: max_bytes 10 makes limit 11 and an 11-byte buffer, while
  // large limits stop at 256 KiB.
  const std::size_t buffer_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, std::max<std::uint64_t>(limit, 1)));
  std::unique_ptr<char[]> buffer(new char[buffer_size]);
  std::uint64_t total = 0;
  for (;;) {
    const std::uint64_t room = limit - total;
    // Reached only when max_bytes is the u64 maximum; for other limits the total > max_bytes test
    // returns first.
    if (room == 0) break;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, buffer_size));
    const long n = sys.read(file.fd, buffer.get(), want);
    if (n < 0) {
      const int code = errno;
      if (code == EINTR) continue;
      return fail_path("读取 catalog 文件失败: ", path, code);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before the callback, so the chunk that crosses the limit is never delivered.
    if (total > max_bytes) return size_or_type();
    if (auto r = piece(std::string_view(buffer.get(), static_cast<std::size_t>(n))); !r)
      return std::unexpected(std::move(r.error()));
  }
  return total;
}

Result<std::string> read_limited(const std::filesystem::path& path, std::uint64_t max_bytes, const SystemCalls& sys) {
  std::string out;
  bool sized = false;
  auto n = stream_limited(
      path, max_bytes,
      [&](std::string_view piece) -> Result<void> {
        // Runs on the first piece, after the type and size checks have passed; an empty file never
        // gets here. A failed stat merely loses the reservation. The advice precedes the append so
        // that it is in place when the new pages are first touched.
        if (!sized) {
          // The size seen at the check is the usual final size; growth within the limit still fits.
          struct ::stat st {};
          if (sys.stat(path.c_str(), &st) == 0 && st.st_size > 0 &&
              static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
            out.reserve(static_cast<std::size_t>(st.st_size) + 1);
            advise_huge_pages(out.data(), out.capacity());
          }
          sized = true;
        }
        out.append(piece);
        return {};
      },
      sys);
  if (!n) return std::unexpected(std::move(n.error()));
  return out;
}

// O_EXCL refuses an existing path. Nothing here removes the file after a failed write or fsync, so
// a second call with that path fails too. Empty input still creates and syncs a file.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes, const SystemCalls& sys) {
  Fd file{sys, sys.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.fd < 0) return fail_path("创建 catalog 文件失败: ", path, errno);
  // A write may be short: if 4 of 10 bytes go out, the next round sends the remaining 6.
  while (!bytes.empty()) {
    const long n = sys.write(file.fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_path("写入 catalog 文件失败: ", path, errno);
    }
    // Zero progress would loop forever and sets no errno, hence the explicit EIO.
    if (n == 0) return fail_path("写入 catalog 文件失败: ", path, EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (sys.fsync(file.fd) != 0) return fail_path("同步 catalog 文件失败: ", path, errno);
  return {};
}

// Syncing a file does not by itself persist its directory entry, so this belongs after the files
// in the directory are created.
Result<void> sync_directory(const std::filesystem::path& path, const SystemCalls& sys) {
  Fd dir{sys, sys.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)};
  if (dir.fd < 0) return fail_path("打开 catalog 目录以同步失败: ", path, errno);
  if (sys.fsync(dir.fd) != 0) return fail_path("同步 catalog 目录失败: ", path, errno);
  return {};
}

Result<std::uint64_t> now_ms(const SystemCalls& sys) {
  struct ::timespec ts {};
  if (sys.realtime(&ts) != 0 || ts.tv_sec < 0) return fail("系统时间早于 Unix epoch");
  const auto sec = static_cast<std::uint64_t>(ts.tv_sec);
  const auto sub = static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The bound is rearranged so that the check itself cannot overflow. 1 s and 999,999,999 ns give
  // 1000 + 999 = 1999.
  if (sec > (kMax - sub) / 1000) return fail("当前时间戳超过 u64");
  return sec * 1000 + sub;
}

}  // namespace quillmarch::smart_money_search::catalog::publish
