#pragma once
// The installed bundle and its replacement at start. A bundle is one folder B holding bin/
// (the programs), share/quillmarch/ and bundle.json {"app":"quillmarch","version":…,
// "platform":…}. Beside B live, for a while, the previous bundle (B's name + ".old") and the
// unpack folders of starting processes ("." + B's name + ".staging." + process id).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <hl_updater/update.hpp>

namespace hl_updater {

inline constexpr std::string_view kAppName = "quillmarch";

struct BundleRoot {
  std::filesystem::path root;  // B
  std::string exe_name;        // N: the executable is B/bin/N
};

// B and N when `exe` is B/bin/N and B/bundle.json is a regular file naming this application;
// nothing otherwise (a build tree or a system package is no bundle).
std::optional<BundleRoot> app_bundle_root(const std::filesystem::path& exe);

// B's sibling named B's name + ".old".
std::filesystem::path old_app_path(const std::filesystem::path& bundle);
// "." + B's name + ".staging.": every unpack folder beside B begins with it.
std::string unpack_prefix(const std::filesystem::path& bundle);
std::filesystem::path unpack_dir(const std::filesystem::path& bundle, long pid);

// What a bundle says of itself.
struct BundleInfo {
  std::string app;
  std::string version;
  std::string platform;
};

// The bundle in a ZIP archive held in memory must name this application, `offered` and this
// platform, and be newer than `running`: a signed build of another version or platform is
// refused. The archive's entries must all lie below one top-level folder.
[[nodiscard]] std::expected<void, UpdateError> check_archive_identity(std::string_view zip, std::string_view offered,
                                                                      std::string_view running);
// The same for an unpacked bundle folder.
[[nodiscard]] std::expected<void, UpdateError> check_bundle_identity(const std::filesystem::path& bundle,
                                                                     std::string_view offered,
                                                                     std::string_view running);

struct ArchiveLimits {
  std::uint64_t max_bytes = std::uint64_t{1} << 30;  // unpacked file content in all
  std::uint64_t max_entries = 50'000;
};

// Unpacks the ZIP archive open at `zip_fd` (read from its start) into the existing empty
// folder `dest`. Refused:
// absolute paths, "..", hard links, devices, FIFOs, sockets, a path through a symbolic link,
// a symbolic link that is absolute, at the top level, or reaching outside its bundle folder,
// and archives past the limits. Set-id bits are dropped. The error is a display text.
[[nodiscard]] std::expected<void, std::string> unpack_archive(int zip_fd, const std::filesystem::path& dest,
                                                              ArchiveLimits limits = {});

// Puts `fresh` in the place of `current`, keeping `current` at its old-bundle path. The two
// are exchanged in one step where the file system allows it, so `current` is never missing;
// elsewhere two renames with a roll-back of the first when the second fails.
[[nodiscard]] std::expected<void, UpdateError> swap_app_dirs(const std::filesystem::path& current,
                                                             const std::filesystem::path& fresh,
                                                             bool allow_exchange = true);

struct ApplyOptions {
  std::string public_key_hex;  // the build's update key; empty: no staged update verifies
  long pid = 0;                // 0: this process
  bool allow_exchange = true;
  ArchiveLimits limits;
};

// Installs the staged update when it is newer than `running`: the path of the executable to
// start (the same path as before), nothing when no update was applied, or the error.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, UpdateError> apply_staged(
    const std::filesystem::path& exe, const std::filesystem::path& staging_dir, std::string_view running,
    const ApplyOptions& options);

// Removes the previous bundle and every unpack folder beside the running bundle; silent.
void cleanup_after_start(const std::filesystem::path& exe);

}  // namespace hl_updater
