#include <cerrno>
#include <optional>

#include <unistd.h>

#include <mcp/line_reader.hpp>
#include <unicode_text/unicode_text.hpp>

namespace mcp {

LineReadResult read_lines(int fd, std::size_t max_line, const std::function<bool(std::string)>& on_line) {
  // Checks one line and hands it over; the result when the reading has to end.
  auto deliver = [&](std::string line) -> std::optional<LineReadResult> {
    if (line.size() > max_line) return LineReadResult{LineReadEnd::kTooLong};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!unicode_text::is_valid_utf8(line)) return LineReadResult{LineReadEnd::kNotUtf8};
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
    acc.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = acc.find('\n', scanned)) != std::string::npos; start = scanned = nl + 1)
      if (auto end = deliver(acc.substr(start, nl - start))) return *end;
    if (acc.size() - start > max_line) return {LineReadEnd::kTooLong};
    // What stays is the unfinished line alone, so moving it keeps the work linear.
    if (start > 0) acc.erase(0, start);
    scanned = acc.size();
  }
  if (!acc.empty())
    if (auto end = deliver(std::move(acc))) return *end;
  return {LineReadEnd::kEnd};
}

}  // namespace mcp
