// Pull reader over JSON text. Unlike a parse into a DOM it sees every key, so it can report
// duplicates, and it reports positions as " at line L column C" (1-based, in bytes).
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>

#include <json_io/plain_bytes.hpp>
#include <json_io/read.hpp>
#include <json_io/read_unique_keys.hpp>
#include <json_io/value.hpp>

#include "describe.hpp"
#include "text_tree.hpp"
#include "utf8.hpp"

namespace json_io {
namespace {

namespace bj = boost::json;

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

struct Number {
  enum Type { U, S, F } type = U;
  std::uint64_t u = 0;
  std::int64_t s = 0;
  double f = 0;
};

class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()), begin_(text.data()) {}

  struct UniqueKeys;
  // From here on every object's keys are checked for a repeat as they are read, whoever reads
  // them (a record, a map, a skip, a kept raw value), with `keys` as the store.
  void refuse_repeated_keys(UniqueKeys& keys) {
    keys.count = 0;
    keys.levels = 0;
    keys.escaped.clear();
    unique_ = &keys;
  }

  bool failed() const { return failed_; }
  ReadError take_error() { return std::move(err_); }

  // After the top-level value: only white space may follow.
  bool finish() {
    if (failed_) return false;
    skip_ws();
    if (p_ != end_) return syntax_at_peek("trailing characters");
    return true;
  }

  bool peek(Kind& kind) override {
    if (failed_) return false;
    skip_ws();
    if (p_ == end_) return syntax_at_peek("EOF while parsing a value");
    switch (*p_) {
      case 'n': kind = Kind::Null; return true;
      case 't':
      case 'f': kind = Kind::Bool; return true;
      case '"': kind = Kind::String; return true;
      case '[': kind = Kind::Array; return true;
      case '{': kind = Kind::Object; return true;
      case '-': kind = Kind::Number; return true;
      default:
        if (*p_ >= '0' && *p_ <= '9') {
          kind = Kind::Number;
          return true;
        }
        return syntax_at_peek("expected value");
    }
  }

  bool read_null() override {
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    if (k != Kind::Null) return invalid_type("null");
    return ident("null");
  }

  bool read_bool(bool& out, std::string_view expected) override {
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    if (k != Kind::Bool) return invalid_type(expected);
    out = *p_ == 't';
    return ident(out ? "true" : "false");
  }

  bool read_uint(std::uint64_t& out, std::uint64_t max, std::string_view expected) override {
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    if (k != Kind::Number) return invalid_type(expected);
    Number n;
    if (!parse_number(n)) return false;
    switch (n.type) {
      case Number::U:
        if (n.u > max) return fail(detail::invalid_value(detail::describe_uint(n.u), expected));
        out = n.u;
        return true;
      case Number::S: return fail(detail::invalid_value(detail::describe_sint(n.s), expected));
      case Number::F: return fail(detail::invalid_type(detail::describe_float(n.f), expected));
    }
    return false;
  }

  bool read_int(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) override {
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    if (k != Kind::Number) return invalid_type(expected);
    Number n;
    if (!parse_number(n)) return false;
    switch (n.type) {
      case Number::U:
        if (max < 0 || n.u > static_cast<std::uint64_t>(max) || static_cast<std::int64_t>(n.u) < min)
          return fail(detail::invalid_value(detail::describe_uint(n.u), expected));
        out = static_cast<std::int64_t>(n.u);
        return true;
      case Number::S:
        if (n.s < min || n.s > max) return fail(detail::invalid_value(detail::describe_sint(n.s), expected));
        out = n.s;
        return true;
      case Number::F: return fail(detail::invalid_type(detail::describe_float(n.f), expected));
    }
    return false;
  }

  bool read_double(double& out, std::string_view expected) override {
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    if (k != Kind::Number) return invalid_type(expected);
    Number n;
    if (!parse_number(n)) return false;
    out = n.type == Number::U ? static_cast<double>(n.u) : n.type == Number::S ? static_cast<double>(n.s) : n.f;
    return true;
  }

  bool read_string(std::string& out, std::string_view expected) override {
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    if (k != Kind::String) return invalid_type(expected);
    std::string_view sv;
    if (!parse_string(sv)) return false;
    out.assign(sv.data(), sv.size());
    return true;
  }

  bool read_raw(JsonValue& out) override {
    if (failed_) return false;
    bj::value v;
    if (!build(v, false)) return false;
    out = JsonValue(std::move(v));
    return true;
  }

  bool skip() override {
    if (failed_) return false;
    // Iterative, so the depth limit is the only bound on nesting.
    int base = depth_;
    do {
      Kind k = Kind::Null;
      if (!peek(k)) return false;
      if (!step_over(k)) return false;
      // Move to the next value to skip, closing every container that ends here.
      while (depth_ > base) {
        bool has = false;
        if (is_object_[depth_]) {
          std::string_view key;
          if (!next_key(key, has)) return false;
        } else {
          if (!next_element(has)) return false;
          if (!has && !end_array()) return false;
        }
        if (has) break;
      }
    } while (depth_ > base);
    return true;
  }

  bool begin_object(std::string_view expected) override {
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    if (k != Kind::Object) return invalid_type(expected);
    return enter('{');
  }

  bool next_key(std::string_view& key, bool& has) override {
    if (failed_) return false;
    skip_ws();
    if (p_ == end_) return syntax_at_peek("EOF while parsing an object");
    if (*p_ == '}') {
      ++p_;
      --depth_;
      has = false;
      if (unique_) unique_->count = unique_->first[--unique_->levels];
      return true;
    }
    if (!first_[depth_]) {
      if (*p_ != ',') return syntax_at_peek("expected `,` or `}`");
      ++p_;
      skip_ws();
      if (p_ == end_) return syntax_at_peek("EOF while parsing a value");
      if (*p_ == '}') return syntax_at_peek("trailing comma");
    }
    first_[depth_] = false;
    if (*p_ != '"') return syntax_at_peek("key must be a string");
    if (!parse_string(key)) return false;
    skip_ws();
    if (p_ == end_) return syntax_at_peek("EOF while parsing an object");
    if (*p_ != ':') return syntax_at_peek("expected `:`");
    ++p_;
    if (unique_ && !note_unique_key(*unique_, key)) return false;
    has = true;
    return true;
  }

  bool begin_array(std::string_view expected) override {
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    if (k != Kind::Array) return invalid_type(expected);
    return enter('[');
  }

  bool next_element(bool& has) override {
    if (failed_) return false;
    skip_ws();
    if (p_ == end_) return syntax_at_peek("EOF while parsing a list");
    if (*p_ == ']') {
      has = false;
      return true;
    }
    if (!first_[depth_]) {
      if (*p_ != ',') return syntax_at_peek("expected `,` or `]`");
      ++p_;
      skip_ws();
      if (p_ == end_) return syntax_at_peek("EOF while parsing a value");
      if (*p_ == ']') return syntax_at_peek("trailing comma");
    }
    first_[depth_] = false;
    has = true;
    return true;
  }

  bool end_array() override {
    if (failed_) return false;
    skip_ws();
    if (p_ == end_) return syntax_at_peek("EOF while parsing a list");
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    if (*p_ == ',') {
      ++p_;
      skip_ws();
      if (p_ != end_ && *p_ == ']') return syntax_at_peek("trailing comma");
    }
    return syntax_at_peek("trailing characters");
  }

  bool invalid_type(std::string_view expected) override {
    if (failed_) return false;
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    std::string found;
    switch (k) {
      case Kind::Null:
        if (!ident("null")) return false;
        found = "null";
        break;
      case Kind::Bool: {
        bool b = *p_ == 't';
        if (!ident(b ? "true" : "false")) return false;
        found = detail::describe_bool(b);
        break;
      }
      case Kind::Number: {
        Number n;
        if (!parse_number(n)) return false;
        found = n.type == Number::U   ? detail::describe_uint(n.u)
                : n.type == Number::S ? detail::describe_sint(n.s)
                                      : detail::describe_float(n.f);
        break;
      }
      case Kind::String: {
        std::string_view sv;
        if (!parse_string(sv)) return false;
        found = detail::describe_string(sv);
        break;
      }
      case Kind::Array: found = "sequence"; break;
      case Kind::Object: found = "map"; break;
    }
    return fail(detail::invalid_type(found, expected));
  }

  bool fail(std::string message) override { return record(std::move(message), p_); }

 private:
  void skip_ws() {
    while (p_ != end_ && is_ws(*p_)) ++p_;
  }

  // Position of the byte before `at` (the last one consumed), as line and column.
  bool record(std::string message, const char* at) {
    if (failed_) return false;
    failed_ = true;
    err_.message = std::move(message);
    std::uint32_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    err_.line = line;
    err_.column = static_cast<std::uint32_t>(at - line_start);
    return false;
  }

  // Errors found on the byte about to be read point at that byte.
  bool syntax_at_peek(const char* message) { return record(message, p_ == end_ ? p_ : p_ + 1); }

  // Reads a scalar of kind k whole, or the opening bracket of a container.
  bool step_over(Kind k) {
    switch (k) {
      case Kind::Null: return ident("null");
      case Kind::Bool: return ident(*p_ == 't' ? "true" : "false");
      case Kind::Number: {
        Number n;
        return parse_number(n);
      }
      case Kind::String: {
        std::string_view sv;
        return parse_string(sv);
      }
      case Kind::Array: return enter('[');
      case Kind::Object: return enter('{');
    }
    return false;
  }

  bool enter(char open) {
    if (depth_ >= max_depth) return syntax_at_peek("recursion limit exceeded");
    ++p_;
    ++depth_;
    first_[depth_] = true;
    is_object_[depth_] = open == '{';
    if (unique_ && open == '{') unique_->first[unique_->levels++] = unique_->count;
    return true;
  }

  bool ident(std::string_view word) {
    for (char c : word) {
      if (p_ == end_) return syntax_at_peek("EOF while parsing a value");
      if (*p_ != c) return syntax_at_peek("expected ident");
      ++p_;
    }
    return true;
  }

  bool parse_number(Number& n) {
    const char* start = p_;
    bool neg = false;
    if (*p_ == '-') {
      neg = true;
      ++p_;
    }
    if (p_ == end_) return syntax_at_peek("EOF while parsing a value");
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return syntax_at_peek("invalid number");
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return syntax_at_peek("invalid number");
    }
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_) return syntax_at_peek("EOF while parsing a value");
      if (!(*p_ >= '0' && *p_ <= '9')) return syntax_at_peek("invalid number");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return syntax_at_peek("EOF while parsing a value");
      if (!(*p_ >= '0' && *p_ <= '9')) return syntax_at_peek("invalid number");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (!is_float) {
      const char* digits = start + (neg ? 1 : 0);
      std::uint64_t u = 0;
      auto [ptr, ec] = std::from_chars(digits, p_, u);
      if (ec == std::errc() && ptr == p_) {
        if (!neg) {
          n.type = Number::U;
          n.u = u;
          return true;
        }
        if (u <= std::uint64_t{1} << 63) {
          n.type = Number::S;
          n.s = u == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(u);
          if (n.s == 0) {  // "-0" is a plain zero
            n.type = Number::U;
            n.u = 0;
          }
          return true;
        }
      }
      // Too large for 64 bits: falls through to a floating-point value.
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      // Overflow is refused; underflow to zero is not an error.
      if (std::fabs(d) > 1.0 || !std::isfinite(d)) return record("number out of range", p_);
      bool any_nonzero = false;
      for (const char* q = start; q < p_ && *q != 'e' && *q != 'E'; ++q)
        if (*q >= '1' && *q <= '9') any_nonzero = true;
      // A tiny value: read it as the nearest representable number (zero or a subnormal).
      d = any_nonzero ? std::strtod(std::string(start, p_).c_str(), nullptr) : 0.0;
      if (!std::isfinite(d)) return record("number out of range", p_);
    } else if (ec != std::errc() || ptr != p_) {
      return record("invalid number", p_);
    }
    if (!std::isfinite(d)) return record("number out of range", p_);
    n.type = Number::F;
    n.f = d;
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return syntax_at_peek("EOF while parsing a string");
      int h = hex_digit(*p_);
      if (h < 0) return syntax_at_peek("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(h);
      ++p_;
    }
    return true;
  }

  // Moves p_ over plain string bytes eight at a time, up to the first byte that needs a
  // look of its own or to the last eight bytes of the text.
  void skip_plain_bytes() { p_ = skip_plain_string_bytes(p_, end_); }

  // Parses a string at '"'. The view points into the text when there was no escape, else
  // into a scratch buffer that stays valid until the next string.
  bool parse_string(std::string_view& out) {
    ++p_;  // opening quote
    const char* start = p_;
    skip_plain_bytes();
    if (p_ != end_ && *p_ == '"') {
      string_escaped_ = false;
      out = std::string_view(start, static_cast<size_t>(p_ - start));
      ++p_;
      return true;
    }
    return parse_string_rest(start, out);
  }

  // The rest of a string from its first byte that is not plain ASCII text (or from the end of
  // the text).
  [[gnu::noinline]] bool parse_string_rest(const char* start, std::string_view& out) {
    bool escaped = false;
    for (;;) {
      if (p_ == end_) return syntax_at_peek("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        break;
      }
      if (c < 0x20) return syntax_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c < 0x80) {
        ++p_;
      } else {
        size_t n =
            detail::utf8_len(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return syntax_at_peek("invalid unicode code point");
        p_ += n;
      }
      skip_plain_bytes();
    }
    string_escaped_ = escaped;
    if (!escaped) {
      out = std::string_view(start, static_cast<size_t>(p_ - start));
      ++p_;
      return true;
    }
    scratch_.assign(start, static_cast<size_t>(p_ - start));
    for (;;) {
      if (p_ == end_) return syntax_at_peek("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        break;
      }
      if (c == '\\') {
        ++p_;
        if (p_ == end_) return syntax_at_peek("EOF while parsing a string");
        char e = *p_++;
        switch (e) {
          case '"': scratch_ += '"'; break;
          case '\\': scratch_ += '\\'; break;
          case '/': scratch_ += '/'; break;
          case 'b': scratch_ += '\b'; break;
          case 'f': scratch_ += '\f'; break;
          case 'n': scratch_ += '\n'; break;
          case 'r': scratch_ += '\r'; break;
          case 't': scratch_ += '\t'; break;
          case 'u': {
            std::uint32_t cp;
            if (!read_hex4(cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return syntax_at_peek("unexpected end of hex escape");
              p_ += 2;
              std::uint32_t lo;
              if (!read_hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return syntax_at_peek("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return syntax_at_peek("lone leading surrogate in hex escape");
            }
            detail::put_utf8(scratch_, cp);
            break;
          }
          default: --p_; return syntax_at_peek("invalid escape");
        }
        continue;
      }
      if (c < 0x20) return syntax_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c < 0x80) {
        scratch_ += static_cast<char>(c);
        ++p_;
        continue;
      }
      size_t n =
          detail::utf8_len(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return syntax_at_peek("invalid unicode code point");
      scratch_.append(p_, n);
      p_ += n;
    }
    out = scratch_;
    return true;
  }

  // Builds a Boost.JSON value from the text: numbers take the kinds Boost's own parser
  // gives them (signed when they fit, unsigned above that). A repeated key keeps its first
  // place and takes the later value, unless duplicates are refused. Depth is bounded by the
  // nesting limit.
  bool build(bj::value& v, bool refuse_duplicates) {
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    switch (k) {
      case Kind::Null: v = nullptr; return ident("null");
      case Kind::Bool: {
        bool b = *p_ == 't';
        v = b;
        return ident(b ? "true" : "false");
      }
      case Kind::Number: {
        Number n;
        if (!parse_number(n)) return false;
        if (n.type == Number::U) {
          if (n.u <= static_cast<std::uint64_t>(INT64_MAX))
            v = static_cast<std::int64_t>(n.u);
          else
            v = n.u;
        } else if (n.type == Number::S) {
          v = n.s;
        } else {
          v = n.f;
        }
        return true;
      }
      case Kind::String: {
        std::string_view sv;
        if (!parse_string(sv)) return false;
        v.emplace_string().assign(sv.data(), sv.size());
        return true;
      }
      case Kind::Array: {
        if (!enter('[')) return false;
        auto& arr = v.emplace_array();
        for (;;) {
          bool has = false;
          if (!next_element(has)) return false;
          if (!has) break;
          arr.emplace_back(nullptr);
          if (!build(arr.back(), refuse_duplicates)) return false;
        }
        return end_array();
      }
      case Kind::Object: {
        if (!enter('{')) return false;
        auto& obj = v.emplace_object();
        for (;;) {
          std::string_view key;
          bool has = false;
          if (!next_key(key, has)) return false;
          if (!has) break;
          // The member is built in place: nothing is inserted into this object before it is
          // complete, so the reference stays valid.
          auto [it, inserted] = obj.emplace(bj::string_view(key.data(), key.size()), nullptr);
          if (!inserted && refuse_duplicates) {
            std::string m = "duplicate field `";
            m += detail::clip_outside(key);
            m += '`';
            return fail(std::move(m));
          }
          if (!build(it->value(), refuse_duplicates)) return false;
        }
        return true;
      }
    }
    return false;
  }

 public:
  // The whole document as a tree, nothing but white space after it.
  bool build_document(bj::value& v, bool refuse_duplicates) { return build(v, refuse_duplicates) && finish(); }

 private:
  // As build, onto a value stack that makes each array and object once at its final size.
  // A repeated key keeps its first place and takes the later value; `members` counts the
  // members read, so that a repeat shows as a tree with fewer.
  bool build_stack(bj::value_stack& st, std::size_t& members) {
    Kind k = Kind::Null;
    if (!peek(k)) return false;
    switch (k) {
      case Kind::Null: st.push_null(); return ident("null");
      case Kind::Bool: {
        bool b = *p_ == 't';
        st.push_bool(b);
        return ident(b ? "true" : "false");
      }
      case Kind::Number: {
        Number n;
        if (!parse_number(n)) return false;
        if (n.type == Number::U) {
          if (n.u <= static_cast<std::uint64_t>(INT64_MAX))
            st.push_int64(static_cast<std::int64_t>(n.u));
          else
            st.push_uint64(n.u);
        } else if (n.type == Number::S) {
          st.push_int64(n.s);
        } else {
          st.push_double(n.f);
        }
        return true;
      }
      case Kind::String: {
        std::string_view sv;
        if (!parse_string(sv)) return false;
        st.push_string(bj::string_view(sv.data(), sv.size()));
        return true;
      }
      case Kind::Array: {
        if (!enter('[')) return false;
        std::size_t n = 0;
        for (;;) {
          bool has = false;
          if (!next_element(has)) return false;
          if (!has) break;
          if (!build_stack(st, members)) return false;
          ++n;
        }
        if (!end_array()) return false;
        st.push_array(n);
        return true;
      }
      case Kind::Object: {
        if (!enter('{')) return false;
        std::size_t n = 0;
        for (;;) {
          std::string_view key;
          bool has = false;
          if (!next_key(key, has)) return false;
          if (!has) break;
          st.push_key(bj::string_view(key.data(), key.size()));
          if (!build_stack(st, members)) return false;
          ++n;
        }
        members += n;
        st.push_object(n);
        return true;
      }
    }
    return false;
  }

 public:
  bool build_document_stack(bj::value_stack& st, std::size_t& members) { return build_stack(st, members) && finish(); }

  // Every object's keys read so far, one object level after the other: each key as a place
  // in the text, or, when it was written with escapes, in `escaped` (unescaped); in `first`
  // the index in `names` where each open object starts.
  struct Keys {
    struct Name {
      std::size_t offset;
      std::uint32_t size;
      bool escaped;
    };
    std::vector<Name> names;
    std::string escaped;
    std::vector<std::size_t> first;
  };

  // The keys of the open objects while repeated keys are refused (refuse_repeated_keys), in a
  // store of fixed room, so that noting a key costs no call; a document that would need more
  // is refused, and its caller takes the tree as for any other failure.
  struct UniqueKeys {
    static constexpr std::size_t kNames = 1024;
    Keys::Name names[kNames];
    std::uint32_t count = 0;
    std::uint32_t first[max_depth + 2];
    std::uint32_t levels = 0;
    std::string escaped;
  };

  // An object of more keys than this is given up: looking for a repeat grows with the square
  // of its size there.
  static constexpr std::size_t kScanKeys = 64;

  // Whether `key`, just read, is among `names` (keys of one object).
  bool repeated(const Keys::Name* names, std::size_t n, const std::string& escaped, std::string_view key) const {
    for (std::size_t i = 0; i < n; ++i) {
      const auto& k = names[i];
      if (k.size != key.size()) continue;
      const char* seen = k.escaped ? escaped.data() + k.offset : begin_ + k.offset;
      if (key.empty() || (seen[0] == key.front() && std::memcmp(seen, key.data(), key.size()) == 0)) return true;
    }
    return false;
  }

  // A key without escapes is a place in the text; one with escapes was unescaped into the
  // scratch buffer, which the next string reuses.
  Keys::Name name_of_key(std::string_view key, std::string& escaped) const {
    if (!string_escaped_)
      return {static_cast<std::size_t>(key.data() - begin_), static_cast<std::uint32_t>(key.size()), false};
    Keys::Name n{escaped.size(), static_cast<std::uint32_t>(key.size()), true};
    escaped.append(key.data(), key.size());
    return n;
  }

  bool duplicate(std::string_view key) {
    std::string m = "duplicate field `";
    m += detail::clip_outside(key);
    m += '`';
    return fail(std::move(m));
  }

  // Adds the key just read to the innermost object's keys; false (an error recorded) when the
  // object had it already or holds kScanKeys keys already.
  bool note_key(Keys& keys, std::string_view key) {
    const std::size_t level = keys.first.back();
    const std::size_t n = keys.names.size() - level;
    if (n >= kScanKeys) return record("an object of too many keys to check for a repeat", p_);
    if (repeated(keys.names.data() + level, n, keys.escaped, key)) return duplicate(key);
    keys.names.push_back(name_of_key(key, keys.escaped));
    return true;
  }

  // The same in the fixed store, which may also run out of room.
  bool note_unique_key(UniqueKeys& keys, std::string_view key) {
    const std::uint32_t level = keys.first[keys.levels - 1];
    const std::size_t n = keys.count - level;
    if (n >= kScanKeys || keys.count == UniqueKeys::kNames)
      return record("an object of too many keys to check for a repeat", p_);
    if (repeated(keys.names + level, n, keys.escaped, key)) return duplicate(key);
    keys.names[keys.count++] = name_of_key(key, keys.escaped);
    return true;
  }

  // Walks the document as skip does, without building anything, and refuses a key given twice
  // in any object. For a top-level object, `member` gets each key with the text of its value
  // as soon as the value has been read. An object of more than kScanKeys keys is given up
  // (false, no error).
  bool scan_document(detail::ScanMember member, void* ctx, Keys& keys) {
    keys.names.clear();
    keys.escaped.clear();
    keys.first.clear();
    auto name_of = [&](const Keys::Name& n) {
      return n.escaped ? std::string_view(keys.escaped).substr(n.offset, n.size)
                       : std::string_view(begin_ + n.offset, n.size);
    };
    bool top_object = false;
    bool want_start = false;  // the next value read is a top-level member's
    const char* value_start = nullptr;
    std::size_t pending = 0;  // index in keys.names of that member's key
    bool first_value = true;
    do {
      Kind k = Kind::Null;
      if (!peek(k)) return false;
      if (want_start) {
        value_start = p_;
        want_start = false;
      }
      if (!step_over(k)) return false;
      if (k == Kind::Object) {
        keys.first.push_back(keys.names.size());
        if (first_value) top_object = true;
      }
      first_value = false;
      while (depth_ > 0) {
        bool has = false;
        if (is_object_[depth_]) {
          if (top_object && depth_ == 1 && value_start) {
            member(ctx, name_of(keys.names[pending]),
                   std::string_view(value_start, static_cast<std::size_t>(p_ - value_start)));
            value_start = nullptr;
          }
          std::string_view key;
          if (!next_key(key, has)) return false;
          if (!has) {
            // This object has ended: its keys go.
            keys.names.resize(keys.first.back());
            keys.first.pop_back();
            continue;
          }
          if (!note_key(keys, key)) return false;
          if (top_object && depth_ == 1) {
            pending = keys.names.size() - 1;
            want_start = true;
          }
        } else {
          if (!next_element(has)) return false;
          if (!has && !end_array()) return false;
        }
        if (has) break;
      }
    } while (depth_ > 0);
    return finish();
  }

 private:
  const char* p_;
  const char* end_;
  const char* begin_;
  int depth_ = 0;
  bool first_[max_depth + 2] = {};
  bool is_object_[max_depth + 2] = {};
  bool failed_ = false;
  bool string_escaped_ = false;   // the last string read is in scratch_
  UniqueKeys* unique_ = nullptr;  // set: every object's keys are checked for a repeat
  std::string scratch_;
  ReadError err_;
};

}  // namespace

namespace detail {
namespace {

std::size_t count_members(const bj::value& v) {
  std::size_t n = 0;
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a) n += count_members(e);
  } else if (const auto* o = v.if_object()) {
    n += o->size();
    for (const auto& kv : *o) n += count_members(kv.value());
  }
  return n;
}

}  // namespace

bool parse_tree(std::string_view text, bool refuse_duplicates, boost::json::value& out, ReadError& err) {
  // The stack's own working memory is kept from one document to the next on this thread.
  thread_local bj::value_stack stack;
  stack.reset(out.storage());
  std::size_t members = 0;
  TextReader r(text);
  if (!r.build_document_stack(stack, members)) {
    stack.reset();  // nothing of a failed document stays behind, nor its storage
    err = r.take_error();
    return false;
  }
  out = stack.release();
  stack.reset();
  if (!refuse_duplicates || count_members(out) == members) return true;
  // A key was given twice: read again, member by member, for the first repeat and its place.
  TextReader again(text);
  bj::value scratch(out.storage());
  if (again.build_document(scratch, true)) {
    err = ReadError{"duplicate field", 0, 0};
    return false;
  }
  err = again.take_error();
  return false;
}

bool scan_unique_keys(std::string_view text, ScanMember member, void* ctx) {
  // The key store's room is kept from one document to the next on this thread.
  thread_local TextReader::Keys keys;
  TextReader r(text);
  return r.scan_document(member, ctx, keys);
}

bool run_text(std::string_view text, Body body, void* out, ReadError& err) {
  TextReader r(text);
  if (body(r, out) && r.finish()) return true;
  err = r.take_error();
  return false;
}

bool run_text_unique_keys(std::string_view text, Body body, void* out, ReadError& err) {
  // The key store's room is kept from one document to the next on this thread.
  thread_local TextReader::UniqueKeys keys;
  TextReader r(text);
  r.refuse_repeated_keys(keys);
  if (body(r, out) && r.finish()) return true;
  err = r.take_error();
  return false;
}
}  // namespace detail

}  // namespace json_io
