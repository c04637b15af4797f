// Manifest, version order, artifact checks and the staged files.
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <file_io/file_io.hpp>
#include <file_lock/file_lock.hpp>
#include <fs_private/fs_private.hpp>
#include <hl_updater/update.hpp>
#include <json_io/record_io.hpp>
#include <unicode_text/unicode_text.hpp>

#include "private.hpp"

namespace hl_updater {

// Reads manifests, orders versions, checks an artifact's digest and signature, and keeps one
// staged update on disk. verify_artifact hashes the bytes once, and both the digest comparison and
// the Ed25519 check use that result. stage writes the archive first and its JSON record second,
// under a process mutex and then a lock file. read_staged starts from the record and also wants
// the archive to be present, but it does not compare the two.
JSON_IO_RECORD(PlatformArtifact);
JSON_IO_DEFINE_RECORD(PlatformArtifact, "struct PlatformArtifact", JSON_IO_FIELD(PlatformArtifact, url, Required),
                      JSON_IO_FIELD(PlatformArtifact, sha256, Required), JSON_IO_FIELD(PlatformArtifact, sig, Required),
                      JSON_IO_FIELD(PlatformArtifact, size, Required))
JSON_IO_RECORD(Manifest);
// notes is the one manifest field that may be left out.
JSON_IO_DEFINE_RECORD(Manifest, "struct Manifest", JSON_IO_FIELD(Manifest, version, Required),
                      JSON_IO_FIELD(Manifest, channel, Required), JSON_IO_FIELD(Manifest, notes, Default),
                      JSON_IO_FIELD(Manifest, platforms, Required))
// The staged update's record is read and written from this table, in this key order.
JSON_IO_RECORD_IO(Staged);
JSON_IO_DEFINE_RECORD_IO(Staged, "struct Staged", JSON_IO_IO_FIELD(Staged, version, Required),
                         JSON_IO_IO_FIELD(Staged, sha256, Required), JSON_IO_IO_FIELD(Staged, sig, Required))

std::string UpdateError::display() const {
  // The bundle tests compare these texts, some whole and some by prefix, so a change of wording
  // must be made there too.
  switch (kind) {
    case Kind::Http: return "HTTP 失败: " + text;
    case Kind::ManifestParse: return "清单解析失败: " + text;
    case Kind::MissingPlatform: return "清单缺平台 " + text;
    case Kind::Sha256Mismatch: return "工件 sha256 不符（期望 " + expected + "，实际 " + actual + "）";
    case Kind::Signature: return "Ed25519 签名校验失败";
    case Kind::TooLarge: return "工件超过体积上限";
    case Kind::Io: return "IO 失败: " + text;
  }
  // Reached only for a value outside the enumerators; without a default label the compiler can
  // warn about a kind that has no case.
  return {};
}

std::string_view platform_key() {
#if defined(__aarch64__)
  // Chosen when compiling: a target without __aarch64__ gets the x86_64 key.
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

// ---- versions ----------------------------------------------------------------------------

namespace {

// Numbers stay as text, so no part can overflow. pre and build are views into the string given to
// read_version, which must outlive the Version.
struct Version {
  std::string major, minor, patch;  // digits without leading zeros
  std::vector<std::string_view> pre;
  std::vector<std::string_view> build;
  bool has_build = false;
};

// False for empty text, which is what rejects a version such as "1..2".
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ident_chars(std::string_view s) {
  if (s.empty()) return false;
  // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

// Gives at least one item, and keeps empty ones: "" yields one empty item and "a." yields "a" and
// "". The callers' checks then refuse those.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// "0" and "10" pass; "01" and empty text do not.
bool numeric_part(std::string_view s) { return all_digits(s) && (s.size() == 1 || s[0] != '0'); }

std::optional<Version> read_version(std::string_view s) {
  Version v;
  // The build part is cut off before looking for a dash, since it may hold dashes itself:
  // "1.0.0+a-b" has no pre-release.
  auto plus = s.find('+');
  if (plus != std::string_view::npos) {
    v.has_build = true;
    v.build = split_dots(s.substr(plus + 1));
    for (auto id : v.build)
      if (!ident_chars(id)) return std::nullopt;
    s = s.substr(0, plus);
  }
  // Only the first dash separates, so "1.0.0-rc-1" has the single pre-release item "rc-1".
  auto dash = s.find('-');
  if (dash != std::string_view::npos) {
    v.pre = split_dots(s.substr(dash + 1));
    // A numeric pre-release item may not start with a zero, so "rc.01" is refused. Build items
    // have no such rule, and cmp_build relies on that.
    for (auto id : v.pre)
      if (!ident_chars(id) || (all_digits(id) && !numeric_part(id))) return std::nullopt;
    s = s.substr(0, dash);
  }
  auto core = split_dots(s);
  if (core.size() != 3) return std::nullopt;
  for (auto p : core)
    if (!numeric_part(p) || p.size() > 20) return std::nullopt;
  v.major = core[0];
  v.minor = core[1];
  v.patch = core[2];
  return v;
}

// Digits without leading zeros, compared by value.
int cmp_number(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  // Without leading zeros the longer number is the larger, as 10 against 9. At equal length the
  // text order is the numeric order, as 10 against 12.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int cmp_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int cmp_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  if (a.empty() != b.empty()) return a.empty() ? 1 : -1;  // a pre-release orders first
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    // Two numeric items compare by value, so rc.2 comes before rc.10. A numeric item comes before
    // a textual one, and two textual ones compare byte by byte.
    int c = (na && nb) ? cmp_number(a[i], b[i]) : (na != nb ? (na ? -1 : 1) : cmp_bytes(a[i], b[i]));
    if (c != 0) return c;
  }
  // When the shared items are equal, the longer list is the newer: rc comes before rc.1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int cmp_build(const Version& a, const Version& b) {
  // Semantic Versioning leaves build metadata out of precedence; here it breaks a tie, and a
  // version without it orders first: 1.0.0 before 1.0.0+1.
  if (!a.has_build || !b.has_build) return a.has_build == b.has_build ? 0 : (a.has_build ? 1 : -1);
  for (std::size_t i = 0; i < a.build.size() && i < b.build.size(); ++i) {
    bool na = all_digits(a.build[i]), nb = all_digits(b.build[i]);
    int c = 0;
    if (na && nb) {
      c = cmp_number(a.build[i], b.build[i]);
      // Equal value with different length means leading zeros. The shorter orders first, 1 before
      // 01, so only identical items compare as equal.
      if (c == 0 && a.build[i].size() != b.build[i].size()) c = a.build[i].size() < b.build[i].size() ? -1 : 1;
    } else if (na != nb) {
      c = na ? -1 : 1;
    } else {
      c = cmp_bytes(a.build[i], b.build[i]);
    }
    if (c != 0) return c;
  }
  return a.build.size() == b.build.size() ? 0 : (a.build.size() < b.build.size() ? -1 : 1);
}

}  // namespace

// Compares major, minor and patch, then pre-release, then build; the first difference decides. A
// version that cannot be read on either side gives false, so "v1.2.3" is never offered as an
// update.
bool is_newer(std::string_view current, std::string_view candidate) {
  auto a = read_version(current);
  auto b = read_version(candidate);
  if (!a || !b) return false;
  for (auto [x, y] :
       {std::pair{&a->major, &b->major}, std::pair{&a->minor, &b->minor}, std::pair{&a->patch, &b->patch}}) {
    int c = cmp_number(*x, *y);
    if (c != 0) return c < 0;
  }
  int c = cmp_pre(a->pre, b->pre);
  if (c != 0) return c < 0;
  return cmp_build(*a, *b) < 0;
}

// ---- manifest ----------------------------------------------------------------------------

std::expected<Manifest, UpdateError> parse_manifest(std::string_view text) {
  auto m = json_io::from_text<Manifest>(text);
  if (!m) return std::unexpected(UpdateError::manifest_parse(m.error().to_string()));
  return std::move(*m);
}

// ---- digests and signatures ----------------------------------------------------------------

namespace detail {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// High half of each byte first: 0xA3 becomes "a3". The digits must stay lower case, because
// digest_matches lowers only the expected side.
std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

// Accepts both cases and refuses an odd length or any other character. Empty text gives an empty
// vector, not nullopt, so callers must check the size themselves.
std::optional<std::vector<unsigned char>> unhex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<unsigned char> out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int h = val(s[2 * i]), l = val(s[2 * i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(h * 16 + l);
  }
  return out;
}

// The second argument must already be lower case: "AB" matches "ab", but not the other way round.
bool digest_matches(std::string_view expected, std::string_view actual_lower) {
  if (expected.size() != actual_lower.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(expected[i])) != actual_lower[i]) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The signed message is the 32 raw digest bytes, neither the artifact itself nor the hexadecimal
// text. Malformed input and OpenSSL failures return false just like a wrong signature.
bool ed25519_verify(const std::array<unsigned char, 32>& message, std::string_view sig_hex, std::string_view key_hex) {
  auto key = unhex(unicode_text::trim(key_hex));
  // 32 bytes are 64 hexadecimal digits after trimming; the signature below needs 64 bytes, so 128
  // digits.
  if (!key || key->size() != 32) return false;
  auto sig = unhex(unicode_text::trim(sig_hex));
  if (!sig || sig->size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes no separate digest, hence the null type, and OpenSSL offers it only through the
  // one-shot EVP_DigestVerify. The result must be compared with 1, as errors can be negative and
  // would count as true.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig->data(), sig->size(), message.data(), message.size()) == 1;
  // Also reached when ctx is null, which EVP_MD_CTX_free accepts.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace detail

std::string sha256_hex(std::string_view bytes) {
  auto d = detail::sha256(bytes);
  return detail::hex(d.data(), d.size());
}

std::expected<void, UpdateError> verify_artifact(std::string_view bytes, std::string_view expected_sha256,
                                                 std::string_view sig, std::string_view public_key_hex) {
  // The size is tested first, so an oversized artifact is refused without hashing it.
  if (bytes.size() > kMaxArtifactBytes) return std::unexpected(UpdateError::too_large());
  auto digest = detail::sha256(bytes);
  std::string actual = detail::hex(digest.data(), digest.size());
  if (!detail::digest_matches(unicode_text::trim(expected_sha256), actual))
    return std::unexpected(UpdateError::sha256_mismatch(detail::ascii_lower(expected_sha256), actual));
  if (!detail::ed25519_verify(digest, sig, public_key_hex)) return std::unexpected(UpdateError::signature());
  return {};
}

// ---- staged files ----------------------------------------------------------------------------

namespace detail {

std::string errno_text(int e) { return std::strerror(e); }

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    // Missing parents get ordinary permissions; only the last directory is made private.
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  // mkdir sets the mode at creation, so the directory is never open to others in between. One that
  // already exists goes on to the checks below.
  if (::mkdir(dir.c_str(), fs_private::kPrivateDirMode) != 0 && errno != EEXIST)
    return std::unexpected(errno_text(errno));
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and report its target as a
  // directory.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected(fs_private::display(dir) + " 是符号链接，拒绝使用");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fs_private::display(dir) + " 不是目录");
  if (st.st_uid != ::geteuid()) return std::unexpected(fs_private::display(dir) + " 不属于当前用户");
  // Needed for a directory that existed with another mode. Ownership is checked before this, so
  // permissions are changed only on the user's own directory.
  if ((st.st_mode & 0777) != fs_private::kPrivateDirMode) {
    if (auto r = fs_private::set_private_dir_permissions(dir); !r) return std::unexpected(r.error().text());
  }
  return {};
}

}  // namespace detail

namespace {

std::mutex& stage_mutex() {
  static std::mutex m;
  return m;
}

std::string staged_json(const Staged& s) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, s);
  return out;
}

}  // namespace

// Does not verify anything: it records the digest of the bytes it is given and the trimmed
// signature. The caller gets back the same record that was written.
std::expected<Staged, UpdateError> stage(const std::filesystem::path& dir, std::string_view version,
                                         std::string_view sig, std::string_view bytes) {
  if (auto ok = detail::ensure_private_dir(dir); !ok) return std::unexpected(UpdateError::io(ok.error()));
  // Taken before the lock file, so threads of one process queue here. The locals go in reverse
  // order, which closes the lock file before the mutex is released.
  std::lock_guard in_process(stage_mutex());
  // Another instance of the program may stage at the same time: one lock file orders them.
  const auto lock_path = dir / ".stage.lock";
  // O_NOFOLLOW makes the open fail if the name is a link, and O_CLOEXEC keeps the descriptor out
  // of programs started later.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(UpdateError::io(detail::errno_text(errno)));
  fs_private::File lock_file(fd);
  // Waits up to 60 seconds, trying every 50 milliseconds, and then gives up with an IO error.
  if (auto locked = file_lock::lock_polling(lock_file, true, std::chrono::seconds{60}, std::chrono::milliseconds{50});
      !locked)
    return std::unexpected(UpdateError::io(locked.error().text()));

  file_io::ReplaceOptions opts;
  opts.mode = 0600;
  // Archive before record: on a first staging, a stop between the two writes leaves no record, so
  // read_staged finds nothing. Over an older update it leaves the old digest beside the new
  // archive, which a digest check refuses.
  if (auto w = file_io::replace_file(dir / "staged.zip", bytes, opts); !w)
    return std::unexpected(UpdateError::io(w.error().message()));
  Staged rec{std::string(version), sha256_hex(bytes), std::string(unicode_text::trim(sig))};
  if (auto w = file_io::replace_file(dir / "staged.json", staged_json(rec), opts); !w)
    return std::unexpected(UpdateError::io(w.error().message()));
  return rec;
}

// A missing, unreadable or malformed record and a missing archive all give nullopt, so callers
// cannot tell them apart.
std::optional<Staged> read_staged(const std::filesystem::path& dir) {
  auto f = fs_private::open_read_no_follow(dir / "staged.json");
  if (!f) return std::nullopt;
  auto text = f->read_all();
  if (!text) return std::nullopt;
  auto rec = json_io::from_text<Staged>(*text);
  if (!rec) return std::nullopt;
  struct stat st {};
  if (::lstat((dir / "staged.zip").c_str(), &st) != 0) return std::nullopt;
  return std::move(*rec);
}

// The record goes first, so a stop in between already reads as nothing staged. Errors are dropped,
// and files that do not exist are no problem.
void clear_staged(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove(dir / "staged.json", ec);
  std::filesystem::remove(dir / "staged.zip", ec);
}

}  // namespace hl_updater
