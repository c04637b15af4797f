#pragma once
// The one reader of line-delimited standard input shared by the programs that speak a line
// protocol on their standard streams (the MCP server, the agent's RPC mode): a file
// descriptor read through a fixed buffer, each line handed over without its "\n" and a "\r"
// before it. Lines are bounded, each byte is looked at once however the input is cut up,
// and the reading is blocking, so it runs on a thread of its own (a regular file cannot be
// waited on asynchronously).
#include <cstddef>
#include <functional>
#include <string>

namespace mcp {

// Longest line taken from standard input.
inline constexpr std::size_t kMaxStdioLineBytes = std::size_t{16} << 20;

enum class LineReadEnd {
  kEnd,        // the input ended; an unfinished last line was handed over first
  kStopped,    // the line callback asked to stop
  kTooLong,    // a line longer than the cap
  kNotUtf8,    // a line that is not UTF-8, read without `on_not_utf8`
  kReadError,  // read() failed; `error` holds errno
};

struct LineReadResult {
  LineReadEnd end = LineReadEnd::kEnd;
  int error = 0;
};

// How much of an over-long line is handed to `on_too_long`.
inline constexpr std::size_t kTooLongPrefixBytes = 4096;

// Reads `fd` until it ends, calling `on_line` with each line; `on_line` returns false to stop.
// A line over `max_line` bytes (counting a "\r" before its "\n") or one that is not UTF-8 ends
// the reading before it is handed over. With `on_too_long`, an over-long line is instead
// skipped to its end without being kept, `on_too_long` gets its first kTooLongPrefixBytes
// bytes (returning false to stop), and the reading goes on with the next line. With
// `on_not_utf8`, a line that is not UTF-8 goes to it, as it came (returning false to stop),
// and the reading goes on: one bad line need not end a session.
LineReadResult read_lines(int fd, std::size_t max_line, const std::function<bool(std::string)>& on_line,
                          const std::function<bool(std::string)>& on_too_long = {},
                          const std::function<bool(std::string)>& on_not_utf8 = {});

}  // namespace mcp
