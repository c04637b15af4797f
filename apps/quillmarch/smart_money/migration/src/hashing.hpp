#pragma once
// The length and SHA-256 of a file, read in pieces so that a large database never sits in
// memory whole.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quillmarch::smart_money::migration::detail {

struct FileDigest {
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// A migrated JSON file (the marker, a snapshot, any store) is read whole only up to this: the
// largest Hyperdash snapshots are tens of MiB.
inline constexpr std::size_t kMigratedTextMaxBytes = std::size_t{256} << 20;

// The whole file through file_io::read_file, without following a link: never blocking, a
// regular file only, at most kMigratedTextMaxBytes; the error is its display text.
std::expected<std::string, std::string> read_no_follow(const std::filesystem::path& path);

// Opened and checked the same way; the error is the system's text.
std::expected<FileDigest, std::string> digest_file(const std::filesystem::path& path);

}  // namespace quillmarch::smart_money::migration::detail
