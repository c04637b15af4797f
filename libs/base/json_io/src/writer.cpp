#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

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

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  // Room for the common case (nothing to escape) at once.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* run = s.data();
  const char* end = s.data() + s.size();
  for (const char* p = run; p != end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (kPlain[c]) continue;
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
  separate();
  append_escaped(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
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
