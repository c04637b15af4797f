#pragma once
// Reads a small settings-like file whole through file_io::read_file (never blocking, a regular
// file only, at most `limit` bytes) and requires UTF-8.
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>

#include <file_io/read.hpp>
#include <unicode_text/unicode_text.hpp>

namespace zorvik::detail {

struct SmallFileError {
  int code = 0;  // errno when the system refused, else 0
  std::string text;
};

[[nodiscard]] inline std::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& path,
                                                                                std::size_t limit) {
  auto read = file_io::read_file(path, limit);
  if (!read) {
    const file_io::ReadError& e = read.error();
    switch (e.kind) {
      case file_io::ReadError::Kind::System: return std::unexpected(SmallFileError{e.error, std::strerror(e.error)});
      case file_io::ReadError::Kind::NotRegularFile:
        // A directory says so in the system's words.
        if (e.error == EISDIR) return std::unexpected(SmallFileError{EISDIR, std::strerror(EISDIR)});
        return std::unexpected(SmallFileError{0, "not a regular file"});
      case file_io::ReadError::Kind::TooLarge:
        return std::unexpected(SmallFileError{0, "file exceeds " + std::to_string(limit >> 20) + " MiB"});
    }
  }
  std::string out = std::move(*read);
  if (!unicode_text::is_valid_utf8(out))
    return std::unexpected(SmallFileError{0, "stream did not contain valid UTF-8"});
  return out;
}

}  // namespace zorvik::detail
