#pragma once
// The length and SHA-256 of a file, read in pieces so that a large database never sits in
// memory whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quillmarch::smart_money::migration::detail {

struct FileDigest {
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// The whole file, opened without following a link and without blocking, and refused unless
// the descriptor is a regular file (a FIFO put in its place cannot hang the read); the error
// is the system's text.
std::expected<std::string, std::string> read_no_follow(const std::filesystem::path& path);

// Opened and checked the same way; the error is the system's text.
std::expected<FileDigest, std::string> digest_file(const std::filesystem::path& path);

}  // namespace quillmarch::smart_money::migration::detail
