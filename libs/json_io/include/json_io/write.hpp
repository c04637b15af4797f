#pragma once
// Compact JSON writer whose bytes are stored and hashed elsewhere: no whitespace, keys in
// the order written, strings escaped as below, integers as plain digits, floating-point
// numbers in shortest round-trip form that always keeps a ".0" or an exponent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace boost::json {
class value;
}

namespace json_io {

class JsonValue;

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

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
  void boolean(bool v);
  void null();
  void value(const boost::json::value& v);
  void value(const JsonValue& v);

 private:
  void separate();
  std::string& out_;
  // One entry per open container: set once it holds a member.
  std::vector<unsigned char> filled_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string: quote and backslash escaped, \b \t \n \f \r for those
// control bytes, \u00xx (lower-case hex) for the other bytes below 0x20, all else as is.
void append_escaped(std::string& out, std::string_view s);

// Shortest round-trip text of a finite double: "1.5", "100.0", "0.001", "1e20", "1.5e-7".
std::string format_float(double v);

}  // namespace json_io
