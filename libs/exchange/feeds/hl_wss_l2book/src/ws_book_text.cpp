// A live book read straight from its text, for the shape the feed sends.
//
// Why this exists: every l2Book frame of a typed subscription is read with the general
// one-pass reader (json_io::from_text_unique_keys), and that read was about 5-8 µs of the
// 17-25 µs of client processor time a book took in bench/ws_pipeline_bench; half of it went to
// a virtual call per token, the field look-up per key and the key store that catches repeats.
// This reader knows the book's three members and the level's three and takes only what the
// feed sends: objects with each of those keys exactly once, strings of plain printable ASCII,
// integers without fraction or exponent, JSON white space anywhere between tokens. Anything
// else (an escape, another key, a repeat, a missing member, a level in array form, bytes after
// the book) makes it give up without a message, and the general reader reads the document
// from the start, so every other text is read and refused exactly as before. With no other key
// allowed, a repeat anywhere in a text this reader takes is impossible: each object's keys are
// its own three, each seen once. ws_book_frames_test holds the two readers to the same records.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <hl_wss_l2book/ws_book.hpp>
#include <json_io/plain_bytes.hpp>

#include "usual_depth.hpp"

namespace hl_wss_l2book {

namespace {

// What follows a member or an element.
enum class Next { More, End, Other };

class UsualBook {
 public:
  explicit UsualBook(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool book(WsBook& out) {
    if (!open('{')) return false;
    unsigned seen = 0;
    for (;;) {
      std::string_view key;
      if (!key_of(key)) return false;
      bool ok = false;
      if (key == "coin")
        ok = first(seen, 1) && string(out.coin);
      else if (key == "levels")
        ok = first(seen, 2) && levels(out.levels);
      else if (key == "time")
        ok = first(seen, 4) && uint(std::numeric_limits<std::uint64_t>::max(), out.time);
      if (!ok) return false;
      const Next next = after('}');
      if (next == Next::Other) return false;
      if (next == Next::End) break;
    }
    skip_ws();
    return seen == 7 && p_ == end_;
  }

 private:
  static bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  void skip_ws() {
    while (p_ != end_ && is_ws(*p_)) ++p_;
  }

  bool open(char c) {
    skip_ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // Whether the container ends at once (its closing bracket is then taken).
  bool closes(char c) {
    skip_ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  Next after(char close) {
    skip_ws();
    if (p_ == end_) return Next::Other;
    if (*p_ == ',') {
      ++p_;
      return Next::More;
    }
    if (*p_ == close) {
      ++p_;
      return Next::End;
    }
    return Next::Other;
  }

  // Marks a key as seen; false when it was seen before.
  static bool first(unsigned& seen, unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  }

  // A string of printable ASCII without escapes: its bytes as they stand in the text.
  bool plain(std::string_view& out) {
    skip_ws();
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    if (!plain_to_quote(p_)) return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }

  bool key_of(std::string_view& key) { return plain(key) && open(':'); }

  bool string(std::string& out) {
    std::string_view s;
    if (!plain(s)) return false;
    out.assign(s.data(), s.size());
    return true;
  }

  // A non-negative integer no larger than `max`, in digits only.
  bool uint(std::uint64_t max, std::uint64_t& out) {
    skip_ws();
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    std::uint64_t v = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      for (; p_ != end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(*p_ - '0'), &v))
          return false;
      }
    }
    // A fraction, an exponent, or a digit after a leading zero: the general reader's to judge.
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) return false;
    if (v > max) return false;
    out = v;
    return true;
  }

  bool levels(std::vector<std::vector<WsLevel>>& sides) {
    if (!open('[')) return false;
    sides.clear();
    sides.reserve(2);
    if (closes(']')) return true;
    for (;;) {
      auto& side = sides.emplace_back();
      side.reserve(detail::kUsualDepth);
      if (!open('[')) return false;
      if (!closes(']')) {
        for (;;) {
          if (!compact_level(side) && !level(side)) return false;
          const Next next = after(']');
          if (next == Next::Other) return false;
          if (next == Next::End) break;
        }
      }
      const Next next = after(']');
      if (next == Next::Other) return false;
      if (next == Next::End) return true;
    }
  }

  // The level as the feed writes it, {"px":"…","sz":"…","n":…} with no white space, matched by
  // its fixed bytes: about half the cost of reading it token by token, and forty levels a book.
  // It takes only texts level() takes, into the same level; anything else (white space, another
  // order, an escape, a leading zero) leaves the position as it was for level() to read.
  //
  // Everything it calls is inlined into it (flatten): left to itself the compiler kept the
  // strings' resize_and_overwrite out of line, two calls a level. Inlined, a book's read took
  // about a tenth less (bench/records_bench BM_ReadUniqueKeys_L2Book on one core, three times
  // ten rounds interleaved, the best six of each: 908-992 ns against 1,013-1,125). Flattening
  // the sides' loop above it as well made the read slower (about 1,300 ns): it pulls the
  // general level reader into the loop.
  [[gnu::flatten]] bool compact_level(std::vector<WsLevel>& side) {
    static constexpr std::string_view kPx = "{\"px\":\"";
    static constexpr std::string_view kSz = "\",\"sz\":\"";
    static constexpr std::string_view kN = "\",\"n\":";
    const char* p = p_;
    if (!fixed(p, kPx)) return false;
    const char* px = p;
    if (!plain_to_quote(p)) return false;
    const char* px_end = p;
    if (!fixed(p, kSz)) return false;
    const char* sz = p;
    if (!plain_to_quote(p)) return false;
    const char* sz_end = p;
    if (!fixed(p, kN)) return false;
    // Digits only, no leading zero but a lone one, within u32, then the level's end.
    const char* digits = p;
    std::uint64_t n = 0;
    while (p != end_ && *p >= '0' && *p <= '9' && p - digits < 11) n = n * 10 + static_cast<unsigned>(*p++ - '0');
    const auto count = p - digits;
    if (count == 0 || count > 10 || (*digits == '0' && count > 1) || n > std::numeric_limits<std::uint32_t>::max())
      return false;
    if (p == end_ || *p != '}') return false;
    WsLevel& added = side.emplace_back();
    set_text(added.px, std::string_view(px, static_cast<std::size_t>(px_end - px)));
    set_text(added.sz, std::string_view(sz, static_cast<std::size_t>(sz_end - sz)));
    added.n = static_cast<std::uint32_t>(n);
    p_ = p + 1;
    return true;
  }

  // Whether the bytes at `p` are `s`; `p` then moves past them.
  bool fixed(const char*& p, std::string_view s) const {
    if (static_cast<std::size_t>(end_ - p) < s.size() || std::memcmp(p, s.data(), s.size()) != 0) return false;
    p += s.size();
    return true;
  }

  // From inside a string, the closing quote, with only printable ASCII and no escape before
  // it (what plain() takes).
  bool plain_to_quote(const char*& p) const {
    const char* quote = json_io::plain_string_close(p, end_);
    if (!quote) return false;
    p = quote;
    return true;
  }

  // A level is added once it is whole, its texts made straight from the book's bytes.
  bool level(std::vector<WsLevel>& side) {
    if (!open('{')) return false;
    unsigned seen = 0;
    std::string_view px;
    std::string_view sz;
    std::uint64_t n = 0;
    for (;;) {
      std::string_view key;
      if (!key_of(key)) return false;
      bool ok = false;
      if (key == "px")
        ok = first(seen, 1) && plain(px);
      else if (key == "sz")
        ok = first(seen, 2) && plain(sz);
      else if (key == "n")
        ok = first(seen, 4) && uint(std::numeric_limits<std::uint32_t>::max(), n);
      if (!ok) return false;
      const Next next = after('}');
      if (next == Next::Other) return false;
      if (next == Next::End) break;
    }
    if (seen != 7) return false;
    WsLevel& added = side.emplace_back();
    set_text(added.px, px);
    set_text(added.sz, sz);
    added.n = static_cast<std::uint32_t>(n);
    return true;
  }

  // A price or size of up to 15 bytes (nearly all of them) is copied into the string's own
  // room by a few fixed-size moves rather than a library call: with two such texts a level,
  // forty levels a book, the calls were about a tenth of the read.
  static void set_text(std::string& out, std::string_view s) {
    const std::size_t n = s.size();
    if (n > 15) {
      out.assign(s.data(), n);
      return;
    }
    out.resize_and_overwrite(n, [src = s.data()](char* dst, std::size_t len) {
      if (len >= 8) {
        __builtin_memcpy(dst, src, 8);
        __builtin_memcpy(dst + len - 8, src + len - 8, 8);
      } else if (len >= 4) {
        __builtin_memcpy(dst, src, 4);
        __builtin_memcpy(dst + len - 4, src + len - 4, 4);
      } else {
        for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
      }
      return len;
    });
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool read_usual_text(std::string_view text, WsBook& book) { return UsualBook(text).book(book); }

}  // namespace hl_wss_l2book
