/*
 * Turns JSON text, spaced hex and raw bytes into each other, so that tests can state expected
 * bytes as readable text.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/value.hpp>

namespace hlx_test {

inline json_io::JsonValue json(std::string_view text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? json_io::JsonValue(std::move(*v)) : json_io::JsonValue();
}

// "a4 74 79" (blanks ignored) to bytes.
inline std::string bytes(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    // Anything but 0-9 and a-f is skipped, upper-case digits included, and an unpaired last digit
    // is dropped.
    if (d < 0) continue;
    if (hi < 0) {
      hi = d;
    } else {
      out.push_back(static_cast<char>(hi * 16 + d));
      hi = -1;
    }
  }
  return out;
}

inline std::string hex(std::string_view b) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  // unsigned char keeps bytes from 0x80 up non-negative; otherwise the shift could index before
  // the table.
  for (unsigned char c : b) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& a) {
  return hex(std::string_view(reinterpret_cast<const char*>(a.data()), N));
}

}  // namespace hlx_test
