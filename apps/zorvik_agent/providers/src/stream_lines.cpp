#include <unicode_text/unicode_text.hpp>
#include <zorvik/stream_lines.hpp>

namespace zorvik::stream {

void LineSplitter::push(std::string_view bytes) {
  if (overflowed_) return;
  // What is left after the lines already taken is at most the tail of the last piece (or a
  // line still growing, when nothing was taken), so moving it keeps the work linear.
  if (start_ > 0) {
    buf_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  buf_.append(bytes);
}

std::optional<std::string_view> LineSplitter::next() {
  if (overflowed_) return std::nullopt;
  const std::size_t nl = buf_.find('\n', scan_);
  if (nl == std::string::npos) {
    scan_ = buf_.size();
    if (buf_.size() - start_ > max_) overflowed_ = true;
    return std::nullopt;
  }
  if (nl - start_ > max_) {
    overflowed_ = true;
    return std::nullopt;
  }
  const std::string_view raw(buf_.data() + start_, nl - start_);
  start_ = nl + 1;
  scan_ = start_;
  if (unicode_text::is_valid_utf8(raw)) return unicode_text::trim(raw);
  line_ = unicode_text::to_valid_utf8(raw);
  return unicode_text::trim(line_);
}

}  // namespace zorvik::stream
