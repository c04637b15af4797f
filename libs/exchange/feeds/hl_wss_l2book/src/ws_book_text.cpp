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
#include <bit>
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

// A fixed part of the level's text (eight bytes at most), with the little-endian word of its
// bytes: checked with one load and compare instead of the byte-wise compares of a short
// memcmp, three times a level.
struct Fixed {
  std::string_view text;
  std::uint64_t word = 0;
  std::uint64_t mask = 0;
};
constexpr Fixed fixed_of(std::string_view s) {
  Fixed f{s};
  for (std::size_t i = 0; i < s.size(); ++i) {
    f.word |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
    f.mask |= std::uint64_t{0xff} << (8 * i);
  }
  return f;
}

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

  // The level as the feed writes it, {"px":"…","sz":"…","n":…} with no white space and prices
  // and sizes of up to 15 bytes, matched by its fixed bytes: about half the cost of reading it
  // token by token, and forty levels a book. It takes only texts level() takes, into the same
  // level; anything else (white space, another order, an escape, a leading zero, a longer text)
  // leaves the position as it was for level() to read.
  //
  // It starts only where the text holds the widest level it takes and what it loads beyond
  // that level (kLevelRoom bytes), so no step asks where the text ends: with a string's end
  // looked for in one sixteen-byte load and each fixed part compared as one word, a book's read
  // took about 8,700 instructions against 10,500 when every step checked the end (callgrind,
  // bench/records_bench BM_ReadUniqueKeys_L2Book). A level nearer the end (a book's last) is
  // read from a copy of the text's rest.
  //
  // Everything it calls is inlined into it (flatten): left to itself the compiler kept the
  // strings' resize_and_overwrite out of line, two calls a level. Inlined, a book's read took
  // about a tenth less (bench/records_bench BM_ReadUniqueKeys_L2Book on one core, three times
  // ten rounds interleaved, the best six of each: 908-992 ns against 1,013-1,125). Flattening
  // the sides' loop above it as well made the read slower (about 1,300 ns): it pulls the
  // general level reader into the loop.
  [[gnu::flatten]] bool compact_level(std::vector<WsLevel>& side) {
    if (end_ - p_ >= kLevelRoom) {
      const char* after = compact_level_at(p_, side);
      if (!after) return false;
      p_ = after;
      return true;
    }
    // Nearer the end (a book's last level): the rest of the text, padded with zero bytes, which
    // no part of a level matches, so what is taken lies within the text.
    char rest[kLevelRoom] = {};
    std::memcpy(rest, p_, static_cast<std::size_t>(end_ - p_));
    const char* after = compact_level_at(rest, side);
    if (!after) return false;
    p_ += after - rest;
    return true;
  }

  // The level at `p`, with kLevelRoom bytes there, added to the side; where it ends, or none.
  static const char* compact_level_at(const char* p, std::vector<WsLevel>& side) {
    if (!fixed(p, kPx)) return nullptr;
    const char* px = p;
    if (!short_plain_to_quote(p)) return nullptr;
    const char* px_end = p;
    if (!fixed(p, kSz)) return nullptr;
    const char* sz = p;
    if (!short_plain_to_quote(p)) return nullptr;
    const char* sz_end = p;
    if (!fixed(p, kN)) return nullptr;
    // Digits only, no leading zero but a lone one, within u32, then the level's end. Ten digits
    // at most are taken: an eleventh is not the closing brace, nor is a digit after a zero.
    const char* digits = p;
    unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d >= 10) return nullptr;
    std::uint64_t n = d;
    ++p;
    if (d != 0)
      for (; p != digits + 10 && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10; ++p) n = n * 10 + d;
    if (*p != '}' || n > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    WsLevel& added = side.emplace_back();
    set_short_text(added.px, px, px_end);
    set_short_text(added.sz, sz, sz_end);
    added.n = static_cast<std::uint32_t>(n);
    return p + 1;
  }

  static constexpr Fixed kPx = fixed_of("{\"px\":\"");
  static constexpr Fixed kSz = fixed_of("\",\"sz\":\"");
  static constexpr Fixed kN = fixed_of("\",\"n\":");
  // A string's end is looked for in the sixteen bytes from its start.
  static constexpr std::ptrdiff_t kTextRoom = 16;
  // The widest level compact_level() takes: its fixed parts, two texts of 15 bytes, ten
  // digits, the closing brace. Whatever the texts, each load it makes (eight bytes for a fixed
  // part, sixteen for a text) falls within that many bytes of the level's start.
  static constexpr std::ptrdiff_t kLevelRoom = 7 + 15 + 8 + 15 + 6 + 10 + 1;

  // Whether the bytes at `p` are `f`'s; `p` then moves past them. Eight bytes must be there.
  static bool fixed(const char*& p, const Fixed& f) {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & f.mask) != f.word) return false;
    } else if (std::memcmp(p, f.text.data(), f.text.size()) != 0) {
      return false;
    }
    p += f.text.size();
    return true;
  }

  // From inside a string whose first sixteen bytes are in the text, the closing quote within
  // them, with only printable ASCII and no escape before it.
  static bool short_plain_to_quote(const char*& p) {
    const char* quote = json_io::plain_string_close(p, p + kTextRoom);
    if (!quote) return false;
    p = quote;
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

  // A text of up to 15 bytes, with 15 bytes readable from its start, into a string that holds
  // 15 bytes without a block of its own (a new one): two overlapping eight-byte moves whatever
  // its length, no branch on it.
  static void set_short_text(std::string& out, const char* begin, const char* end) {
    const auto n = static_cast<std::size_t>(end - begin);
    out.resize_and_overwrite(15, [begin, n](char* dst, std::size_t) {
      __builtin_memcpy(dst, begin, 8);
      __builtin_memcpy(dst + 7, begin + 7, 8);
      return n;
    });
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
