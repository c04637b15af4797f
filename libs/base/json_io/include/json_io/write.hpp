#pragma once
// JSON writer whose bytes are stored and hashed elsewhere: keys in the order written,
// strings escaped as below, integers as plain digits, floating-point numbers in shortest
// round-trip form that always keeps a ".0" or an exponent.
//
// Compact style (the default): no whitespace at all.
// Pretty style: one member or element per line, two spaces of indent per level, ": "
// between key and value; an empty object or array stays "{}" / "[]" on one line; no line
// feed after the closing bracket of the outermost value.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace boost::json {
class value;
}

namespace json_io {

class JsonValue;

enum class Style : std::uint8_t { Compact, Pretty };

class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Writes the separator (if needed), the key and the colon; the value follows.
  void key(std::string_view k);
  void string(std::string_view s);
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void number(double v);  // NaN and infinities are written as null
  // A 32-bit float in its own shortest round-trip form (0.1f gives "0.1", not the digits
  // of the widened double).
  void number_f32(float v);
  void boolean(bool v);
  void null();
  void value(const boost::json::value& v);
  void value(const JsonValue& v);

 private:
  void separate();
  void close(char bracket);
  void newline_indent(std::size_t depth);
  std::string& out_;
  Style style_;
  // One entry per open container: set once it holds a member.
  std::vector<unsigned char> filled_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string: quote and backslash escaped, \b \t \n \f \r for those
// control bytes, \u00xx (lower-case hex) for the other bytes below 0x20, all else as is.
void append_escaped(std::string& out, std::string_view s);

// Appends the plain decimal digits of `v`.
void append_uint(std::string& out, std::uint64_t v);

// Shortest round-trip text of a finite double: "1.5", "100.0", "0.001", "1e20", "1.5e-7".
std::string format_float(double v);

// The same for a 32-bit float: decimal notation while the decimal point falls within the
// first 13 digits or the value is above 1e-6, else exponent form ("1e-7", "1.5e20").
std::string format_float32(float v);

}  // namespace json_io
