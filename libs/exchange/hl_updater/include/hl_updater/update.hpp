#pragma once
// The update engine's records and checks: the manifest, the order of version texts, the
// artifact's size, digest and signature checks, and the staged update waiting in the
// configuration directory for the next start. Nothing here logs or shows anything; every
// operation answers with a value or an UpdateError for the caller to report.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hl_updater {

struct UpdateError {
  enum class Kind : std::uint8_t { Http, ManifestParse, MissingPlatform, Sha256Mismatch, Signature, TooLarge, Io };
  Kind kind = Kind::Io;
  std::string text;      // Http, ManifestParse, Io: the underlying text; MissingPlatform: the key
  std::string expected;  // Sha256Mismatch
  std::string actual;    // Sha256Mismatch

  [[nodiscard]] static UpdateError http(std::string t) { return {Kind::Http, std::move(t), {}, {}}; }
  [[nodiscard]] static UpdateError manifest_parse(std::string t) { return {Kind::ManifestParse, std::move(t), {}, {}}; }
  [[nodiscard]] static UpdateError missing_platform(std::string key) {
    return {Kind::MissingPlatform, std::move(key), {}, {}};
  }
  [[nodiscard]] static UpdateError sha256_mismatch(std::string e, std::string a) {
    return {Kind::Sha256Mismatch, {}, std::move(e), std::move(a)};
  }
  [[nodiscard]] static UpdateError signature() { return {Kind::Signature, {}, {}, {}}; }
  [[nodiscard]] static UpdateError too_large() { return {Kind::TooLarge, {}, {}, {}}; }
  [[nodiscard]] static UpdateError io(std::string t) { return {Kind::Io, std::move(t), {}, {}}; }

  std::string display() const;
};

struct PlatformArtifact {
  std::string url;
  std::string sha256;
  std::string sig;
  std::uint64_t size = 0;
};

struct Manifest {
  std::string version;
  std::string channel;
  std::string notes;
  std::map<std::string, PlatformArtifact> platforms;
};

// The record of a staged update. The signature is kept so that the archive is verified
// again, against the built-in key, before it is applied.
struct Staged {
  std::string version;
  std::string sha256;
  std::string sig;
};

// The largest artifact accepted (200 MiB); exactly this size passes.
inline constexpr std::uint64_t kMaxArtifactBytes = 209'715'200;

// The platform key of this build: "linux-x86_64" or "linux-aarch64".
std::string_view platform_key();

// True when `candidate` is a strictly later semantic version than `current`; false when
// either text does not read as one (no trimming, no leading "v").
bool is_newer(std::string_view current, std::string_view candidate);

[[nodiscard]] std::expected<Manifest, UpdateError> parse_manifest(std::string_view text);

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Size, digest and signature checks in that order. The signature is Ed25519 over the 32 raw
// bytes of the artifact's SHA-256 digest.
[[nodiscard]] std::expected<void, UpdateError> verify_artifact(std::string_view bytes, std::string_view expected_sha256,
                                                               std::string_view sig, std::string_view public_key_hex);

// Writes staged.zip, then staged.json, into `dir` (created owner-only; a link, a non-directory
// or a directory of another user there is refused). Calls are serialised, also across
// processes.
[[nodiscard]] std::expected<Staged, UpdateError> stage(const std::filesystem::path& dir, std::string_view version,
                                                       std::string_view sig, std::string_view bytes);

// The staged record when staged.json reads and parses and staged.zip is a file beside it.
std::optional<Staged> read_staged(const std::filesystem::path& dir);

// Removes staged.json and then staged.zip; failures are passed over.
void clear_staged(const std::filesystem::path& dir);

}  // namespace hl_updater
