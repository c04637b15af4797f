#include <cerrno>
#include <optional>
#include <string_view>

#include <unistd.h>

#include <mcp/line_reader.hpp>
#include <unicode_text/unicode_text.hpp>

namespace mcp {

LineReadResult read_lines(int fd, std::size_t max_line, const std::function<bool(std::string)>& on_line,
                          const std::function<bool(std::string)>& on_too_long,
                          const std::function<bool(std::string)>& on_not_utf8) {
  // An over-long line being skipped: its first bytes, kept for `on_too_long`.
  std::optional<std::string> skipping;
  auto too_long = [&](std::string prefix) -> std::optional<LineReadResult> {
    if (!on_too_long) return LineReadResult{LineReadEnd::kTooLong};
    if (prefix.size() > kTooLongPrefixBytes) prefix.resize(kTooLongPrefixBytes);
    skipping = std::move(prefix);
    return std::nullopt;
  };
  auto skipped = [&]() -> std::optional<LineReadResult> {
    std::string prefix = std::move(*skipping);
    skipping.reset();
    if (!on_too_long(std::move(prefix))) return LineReadResult{LineReadEnd::kStopped};
    return std::nullopt;
  };
  // Checks one line and hands it over; the result when the reading has to end.
  auto deliver = [&](std::string line) -> std::optional<LineReadResult> {
    if (line.size() > max_line) {
      if (auto end = too_long(std::move(line))) return end;
      return skipped();
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!unicode_text::is_valid_utf8(line)) {
      if (!on_not_utf8) return LineReadResult{LineReadEnd::kNotUtf8};
      if (!on_not_utf8(std::move(line))) return LineReadResult{LineReadEnd::kStopped};
      return std::nullopt;
    }
    if (!on_line(std::move(line))) return LineReadResult{LineReadEnd::kStopped};
    return std::nullopt;
  };
  std::string acc;          // the unfinished line, from its first byte
  std::size_t scanned = 0;  // bytes of `acc` already known to hold no line feed
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {LineReadEnd::kReadError, errno};
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    if (skipping) {
      // The rest of an over-long line is dropped as it comes.
      const std::size_t nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      if (skipping->size() < kTooLongPrefixBytes)
        skipping->append(part.substr(0, kTooLongPrefixBytes - skipping->size()));
      if (nl == std::string_view::npos) continue;
      if (auto end = skipped()) return *end;
      chunk.remove_prefix(nl + 1);
    }
    acc.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl; (nl = acc.find('\n', scanned)) != std::string::npos; start = scanned = nl + 1)
      if (auto end = deliver(acc.substr(start, nl - start))) return *end;
    if (acc.size() - start > max_line) {
      if (auto end = too_long(acc.substr(start))) return *end;
      acc.clear();
      scanned = 0;
      continue;
    }
    // What stays is the unfinished line alone, so moving it keeps the work linear.
    if (start > 0) acc.erase(0, start);
    scanned = acc.size();
  }
  if (skipping) {
    if (auto end = skipped()) return *end;
  } else if (!acc.empty()) {
    if (auto end = deliver(std::move(acc))) return *end;
  }
  return {LineReadEnd::kEnd};
}

}  // namespace mcp
