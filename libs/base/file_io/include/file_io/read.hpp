#pragma once
// The one way to read a small file whole: opened without following the process into a
// blocking open when asked, read until its end, never more than a limit.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

namespace file_io {

struct ReadOptions {
  // More bytes than this is refused with EFBIG, whatever the file grew to while it was read.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  // Opens with O_NONBLOCK, so that a FIFO put in the file's place cannot hang the open.
  bool nonblocking = false;
};

// The whole content of `path`; on failure the system error (an errno value).
[[nodiscard]] std::expected<std::string, int> read_file(const std::filesystem::path& path, ReadOptions options = {});

}  // namespace file_io
