#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/json/value.hpp>

#include <json_io/value.hpp>
#include <json_io/write.hpp>

namespace json_io {

namespace bj = boost::json;

namespace {

// Bytes written as they are: everything from 0x20 on except the quote and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The position of the first byte in [p, end) that cannot be written as it is, or end. Sixteen
// bytes at a time: keys, addresses, ids and most texts have none, and this scan is the whole
// cost of writing them. The last block may read past the string (see below): the address
// checker would report that, and the thread checker sees the same neighbouring bytes, which
// another thread may just have freed or be writing, as a use after free or a race; the lanes
// read there are ignored, so neither checker looks at this function.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))
#endif
#if defined(__SANITIZE_THREAD__)
__attribute__((no_sanitize_thread))
#endif
const char*
first_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  // Bytes below 0x20: signed compare after flipping the top bit, so 0x80..0xff stay plain.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80)), below = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmplt_epi8(_mm_xor_si128(v, flip), below));
    if (const int mask = _mm_movemask_epi8(hit)) return p + std::countr_zero(static_cast<unsigned>(mask));
  }
  // The last bytes (most keys have fewer than sixteen): one more block read, when it stays on
  // the memory page of the last byte, with the lanes past the end ignored. A read within one
  // page cannot fault; it only looks past the string, which the address checker would report.
  if (p != end && (reinterpret_cast<std::uintptr_t>(p) & 4095) <= 4096 - 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmplt_epi8(_mm_xor_si128(v, flip), below));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)) & ((1u << (end - p)) - 1);
    return mask ? p + std::countr_zero(mask) : end;
  }
#endif
  for (; p != end; ++p)
    if (!kPlain[static_cast<unsigned char>(*p)]) return p;
  return end;
}

// Makes room for `add` more bytes at the end of `out`, lets `fill` write them from the pointer
// it is given, and keeps exactly those bytes: for the writer's small pieces one growth step
// instead of several appends, and no clearing of bytes about to be written. (The size handed
// to the callback is not used: the standard library this builds with passes the grown
// capacity there instead of the size asked for.)
template <class Fill>
void extend(std::string& out, std::size_t add, Fill fill) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + add, [&](char* d, std::size_t) {
    fill(d + at);
    return at + add;
  });
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  const char* run = s.data();
  const char* end = s.data() + s.size();
  const char* p = first_special(run, end);
  if (p == end) {
    // Nothing to escape (the common case): the quotes and the bytes in one step.
    extend(out, s.size() + 2, [&](char* d) {
      d[0] = '"';
      if (!s.empty()) std::memcpy(d + 1, s.data(), s.size());
      d[s.size() + 1] = '"';
    });
    return;
  }
  out.reserve(out.size() + s.size() + 8);
  out += '"';
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    out.append(run, static_cast<size_t>(p - run));
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(u, 6);
      }
    }
    p = first_special(run, end);
  }
  out.append(run, static_cast<size_t>(end - run));
  out += '"';
}

namespace {

// Decimal or exponent text from the shortest scientific form that std::to_chars gives,
// appended to `out`. `max_point` is the furthest position of the decimal point still written
// in decimal notation, `min_point` the lowest (exclusive). Built in a stack buffer: numbers
// are written often (every coordinate of every panel) and need no allocation of their own.
void append_from_scientific(std::string& out, std::string_view sci, int max_point, int min_point) {
  char text[64];
  std::size_t n = 0;
  size_t i = 0;
  if (sci[0] == '-') {
    text[n++] = '-';
    i = 1;
  }
  char digits[32];
  int len = 0;
  const size_t e = sci.find('e');
  for (size_t j = i; j < e; ++j)
    if (sci[j] != '.') digits[len++] = sci[j];
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // value = 0.d1d2... * 10^(exp10 + 1); kk is where the decimal point falls in `digits`.
  const int kk = exp10 + 1;
  auto put = [&](const char* p, int count) {
    std::memcpy(text + n, p, static_cast<size_t>(count));
    n += static_cast<size_t>(count);
  };
  auto zeros = [&](int count) {
    std::memset(text + n, '0', static_cast<size_t>(count));
    n += static_cast<size_t>(count);
  };
  if (kk >= len && kk <= max_point) {
    put(digits, len);
    zeros(kk - len);
    put(".0", 2);
  } else if (kk > 0 && kk <= max_point) {
    put(digits, kk);
    text[n++] = '.';
    put(digits + kk, len - kk);
  } else if (kk > min_point && kk <= 0) {
    put("0.", 2);
    zeros(-kk);
    put(digits, len);
  } else {
    text[n++] = digits[0];
    if (len > 1) {
      text[n++] = '.';
      put(digits + 1, len - 1);
    }
    text[n++] = 'e';
    auto r = std::to_chars(text + n, text + sizeof text, kk - 1);
    n = static_cast<size_t>(r.ptr - text);
  }
  out.append(text, n);
}

// The shortest round-trip text of a double that is a decimal of at most fifteen significant
// digits and at most eight after the point, between 1e-4 and 1e15 in size (prices, sizes and
// amounts read from decimal text nearly always are), written as the general path below writes
// it; false, with nothing written, for any other value.
//
// Why it is the same text: m / 10^k, both exact doubles, divides to the double nearest the
// decimal, so equality means the decimal reads back as v. Two decimals of at most fifteen
// digits never read as the same double, so at the fewest digits after the point (the fewest
// significant digits, the whole part being fixed) there is one such decimal: the shortest
// round-trip one, which is what the general path finds.
bool append_short_decimal(std::string& out, double v) {
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  const double a = std::fabs(v);
  if (!(a >= 1e-4 && a < 1e15)) return false;
  for (int k = 0; k < 9; ++k) {
    const double scaled = a * kPow10[k];
    if (!(scaled < 1e15)) return false;
    const auto m = static_cast<std::uint64_t>(std::llround(scaled));
    if (static_cast<double>(m) / kPow10[k] != a) continue;
    char digits[24];
    const int len = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
    char text[40];
    std::size_t n = 0;
    if (v < 0) text[n++] = '-';
    if (k == 0) {
      std::memcpy(text + n, digits, static_cast<std::size_t>(len));
      n += static_cast<std::size_t>(len);
      text[n++] = '.';
      text[n++] = '0';
    } else if (len > k) {
      std::memcpy(text + n, digits, static_cast<std::size_t>(len - k));
      n += static_cast<std::size_t>(len - k);
      text[n++] = '.';
      std::memcpy(text + n, digits + len - k, static_cast<std::size_t>(k));
      n += static_cast<std::size_t>(k);
    } else {
      text[n++] = '0';
      text[n++] = '.';
      std::memset(text + n, '0', static_cast<std::size_t>(k - len));
      n += static_cast<std::size_t>(k - len);
      std::memcpy(text + n, digits, static_cast<std::size_t>(len));
      n += static_cast<std::size_t>(len);
    }
    out.append(text, n);
    return true;
  }
  return false;
}

// Shortest round-trip digits, laid out by the exponent limits the float's width calls for.
template <class F>
void append_floating(std::string& out, F v, int upper, int lower) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  if constexpr (std::is_same_v<F, double>)
    if (append_short_decimal(out, v)) return;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  append_from_scientific(out, std::string_view(buf, static_cast<size_t>(res.ptr - buf)), upper, lower);
}

void append_float(std::string& out, double v) { append_floating(out, v, 16, -5); }

void append_float32(std::string& out, float v) { append_floating(out, v, 13, -6); }

}  // namespace

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

std::string format_float(double v) {
  std::string out;
  append_float(out, v);
  return out;
}

std::string format_float32(float v) {
  std::string out;
  append_float32(out, v);
  return out;
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = 1;
  if (style_ == Style::Pretty) newline_indent(filled_.size());
}

void Writer::close(char bracket) {
  const bool had_members = filled_.back() != 0;
  filled_.pop_back();
  if (style_ == Style::Pretty && had_members) newline_indent(filled_.size());
  out_ += bracket;
}

void Writer::begin_object() {
  separate();
  out_ += '{';
  filled_.push_back(0);
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  separate();
  out_ += '[';
  filled_.push_back(0);
}

void Writer::end_array() { close(']'); }

void Writer::key(std::string_view k) {
  const bool pretty = style_ == Style::Pretty;
  const char* end = k.data() + k.size();
  if (after_key_ || filled_.empty() || first_special(k.data(), end) != end) {
    separate();
    append_escaped(out_, k);
    out_ += pretty ? ": " : ":";
    after_key_ = true;
    return;
  }
  // A key is written for every member: the separator, the quoted key and the colon go in at
  // once rather than piece by piece.
  const bool comma = filled_.back() != 0;
  filled_.back() = 1;
  const std::size_t indent = pretty ? filled_.size() * 2 : 0;
  const std::size_t add = (comma ? 1 : 0) + (pretty ? 1 + indent : 0) + k.size() + 2 + (pretty ? 2 : 1);
  extend(out_, add, [&](char* p) {
    if (comma) *p++ = ',';
    if (pretty) {
      *p++ = '\n';
      std::memset(p, ' ', indent);
      p += indent;
    }
    *p++ = '"';
    if (!k.empty()) std::memcpy(p, k.data(), k.size());
    p += k.size();
    *p++ = '"';
    *p++ = ':';
    if (pretty) *p = ' ';
  });
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  separate();
  append_escaped(out_, s);
}

void Writer::uint(std::uint64_t v) {
  separate();
  append_uint(out_, v);
}

void Writer::sint(std::int64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::number(double v) {
  separate();
  append_float(out_, v);
}

void Writer::number_f32(float v) {
  separate();
  append_float32(out_, v);
}

void Writer::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::value(const JsonValue& v) { value(v.get()); }

void Writer::value(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: null(); return;
    case bj::kind::bool_: boolean(v.get_bool()); return;
    case bj::kind::int64: sint(v.get_int64()); return;
    case bj::kind::uint64: uint(v.get_uint64()); return;
    case bj::kind::double_: number(v.get_double()); return;
    case bj::kind::string: string(std::string_view(v.get_string().data(), v.get_string().size())); return;
    case bj::kind::array:
      begin_array();
      for (const auto& e : v.get_array()) value(e);
      end_array();
      return;
    case bj::kind::object:
      begin_object();
      for (const auto& kv : v.get_object()) {
        key(std::string_view(kv.key().data(), kv.key().size()));
        value(kv.value());
      }
      end_object();
      return;
  }
}

}  // namespace json_io
