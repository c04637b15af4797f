#pragma once
// The one way to read a file that a program keeps as its own data (settings, layouts, stores,
// transcripts): opened without blocking, so that a FIFO or device put in the file's place can
// neither hang the open nor the reads; checked on the descriptor to be a regular file; read
// whole, never more than a bound that the caller chooses for that kind of file.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace file_io {

// Why a file could not be read.
struct ReadError {
  enum class Kind : std::uint8_t {
    System,          // the open or a read failed: `error` holds the errno value
    NotRegularFile,  // a FIFO, device, socket or directory (`error` EISDIR) stands at the path
    TooLarge,        // more than `limit` bytes
  };
  Kind kind = Kind::System;
  int error = 0;  // the errno value for System; EISDIR for a directory, else 0, for NotRegularFile
  std::size_t limit = 0;

  // Nothing at the path (a link to nothing included).
  bool missing() const { return kind == Kind::System && error == ENOENT; }
  // The display text: the system's text, or "不是普通文件", or the bound that was passed.
  std::string message() const;
};

struct ReadOptions {
  // When false, a symbolic link at the last component is refused (the system's ELOOP).
  bool follow_links = true;
};

// Opens `path` read-only without blocking and refuses anything but a regular file, checked on
// the descriptor itself, so that what was checked is what is read; the descriptor is then an
// ordinary blocking one. The caller owns it and closes it.
[[nodiscard]] std::expected<int, ReadError> open_regular(const std::filesystem::path& path, ReadOptions options = {});

// The whole content of the regular file at `path`, opened as open_regular does. A file of more
// than `max_bytes` is refused (TooLarge) without being read, and so is one that grew beyond it
// while it was read.
[[nodiscard]] std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                              ReadOptions options = {});

}  // namespace file_io
