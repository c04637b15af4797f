// The glance at another channel's frame (ws_other_frame.hpp).
//
// Why this exists: a data subscription drops every frame of another channel, but only after
// checking it whole, since a frame that does not read or repeats a key must still end as an
// error item. On bench/ws_pipeline_bench, with a trades frame after every second book, that
// check was about a twentieth of the runtime threads' time. This walk takes only the plainest
// JSON (strings of printable ASCII without escapes, integers and decimal fractions of a few
// digits, the three literals, shallow nesting, objects of a few keys) and compares each
// object's keys with one another; whatever else it meets, it gives up and the whole check
// decides, so it can only ever agree with that check (ws_other_frame_test holds it to it).
#include "ws_other_frame.hpp"

#include <cstddef>
#include <cstring>

#include <json_io/plain_bytes.hpp>

namespace hl_common::ws::detail {

namespace {

class Glance {
 public:
  Glance(const char* p, const char* end) : p_(p), end_(end) {}

  // A value and the white space after it.
  bool value() {
    skip_ws();
    if (p_ == end_) return false;
    bool ok = false;
    switch (*p_) {
      case '"': ok = string(nullptr); break;
      case '{': ok = object(); break;
      case '[': ok = array(); break;
      case 't': ok = word("true"); break;
      case 'f': ok = word("false"); break;
      case 'n': ok = word("null"); break;
      default: ok = number(); break;
    }
    skip_ws();
    return ok;
  }

  // From inside a string: its bytes up to the closing quote, which is taken.
  bool string_rest(std::string_view* out) {
    const char* quote = json_io::plain_string_close(p_, end_);
    if (!quote) return false;
    if (out) *out = std::string_view(p_, static_cast<std::size_t>(quote - p_));
    p_ = quote + 1;
    return true;
  }

  const char* at() const { return p_; }

 private:
  static constexpr int kDepth = 16;
  static constexpr int kKeys = 16;
  static constexpr std::ptrdiff_t kNumberBytes = 18;

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool string(std::string_view* out) {
    ++p_;
    return string_rest(out);
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)? of a few bytes; an exponent is left to the whole check.
  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (is_digit(*p_)) {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      const char* fraction = ++p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      if (p_ == fraction) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E' || is_digit(*p_))) return false;
    return p_ - start <= kNumberBytes;
  }

  bool object() {
    if (++depth_ > kDepth) return false;
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    std::string_view keys[kKeys];
    int count = 0;
    for (;;) {
      skip_ws();
      std::string_view key;
      if (p_ == end_ || *p_ != '"' || !string(&key)) return false;
      // A repeat is the whole check's to report.
      for (int i = 0; i < count; ++i)
        if (keys[i] == key) return false;
      if (count == kKeys) return false;
      keys[count++] = key;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!value() || p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  bool array() {
    if (++depth_ > kDepth) return false;
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (!value() || p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
};

}  // namespace

bool plainly_other_channel(std::string_view frame, std::string_view channel) noexcept {
  if (frame.size() < kFrameHead.size() + kFrameMiddle.size() + 2 || !frame.starts_with(kFrameHead) ||
      frame.back() != '}')
    return false;
  const char* end = frame.data() + frame.size() - 1;  // the closing brace is looked at last
  Glance g(frame.data() + kFrameHead.size(), end);
  std::string_view name;
  if (!g.string_rest(&name) || name == channel) return false;
  // The name's closing quote was taken: the rest of the middle follows.
  const char* p = g.at();
  const std::string_view rest = kFrameMiddle.substr(1);
  if (static_cast<std::size_t>(end - p) < rest.size() || std::memcmp(p, rest.data(), rest.size()) != 0) return false;
  Glance data(p + rest.size(), end);
  return data.value() && data.at() == end;
}

}  // namespace hl_common::ws::detail
