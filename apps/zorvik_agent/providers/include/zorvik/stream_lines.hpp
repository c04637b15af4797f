#pragma once
// The line discipline shared by the model stream readers: bytes arrive in pieces of any size,
// lines come out decoded (ill-formed UTF-8 replaced by U+FFFD) and trimmed of white space.
// A line feed or a character split between two pieces is handled; each byte is looked at a
// bounded number of times however the stream is cut up.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik::stream {

// Longest line accepted from a provider (a line feed not seen within it fails the stream).
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : max_(max_line) {}

  // Adds received bytes; the complete lines among them are then taken with next().
  void push(std::string_view bytes);
  // The next complete line, trimmed; valid until the next call of push() or next(). None when
  // no line feed is pending (an unfinished last line is never returned).
  std::optional<std::string_view> next();
  // True once a line longer than the cap has been seen; no further line is returned.
  bool overflowed() const { return overflowed_; }

 private:
  std::string buf_;
  std::size_t start_ = 0;  // first byte not yet returned
  std::size_t scan_ = 0;   // bytes before this hold no line feed after start_
  std::string line_;
  std::size_t max_;
  bool overflowed_ = false;
};

}  // namespace zorvik::stream
