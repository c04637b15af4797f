#pragma once
// Helpers for the tests of record readers. Include from tests only.
#include <expected>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>

namespace json_io_testing {

// A parsed value of test text that must be JSON (a failed parse fails the test and gives null).
inline boost::json::value parsed(std::string_view text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : boost::json::value();
}

// The same text read by the text reader and, after a parse, by the parsed-value reader.
template <class T>
struct Both {
  std::expected<T, json_io::ReadError> text;
  std::expected<T, json_io::ReadError> value;
};

template <class T>
Both<T> read_both(std::string_view s) {
  auto parsed = json_io::parse_value(s);
  EXPECT_TRUE(parsed) << s;
  if (!parsed) return {json_io::from_text<T>(s), std::unexpected(json_io::ReadError{"unparsable"})};
  return {json_io::from_text<T>(s), json_io::from_value<T>(*parsed)};
}

struct Case {
  std::string text;
  const char* message;                  // nullptr: both readers accept
  const char* value_message = nullptr;  // the parsed-value reader's message, when it differs
};

// A parsed value keeps only one member per key, so duplicates are a text-reader case:
// give this as a case's value_message.
inline constexpr const char* text_only = "";

// Runs each case through both readers and checks acceptance and messages (no positions).
template <class T>
void check_cases(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto b = read_both<T>(c.text);
    if (!c.message) {
      EXPECT_TRUE(b.text) << b.text.error().to_string();
      EXPECT_TRUE(b.value) << b.value.error().to_string();
      continue;
    }
    EXPECT_FALSE(b.text);
    if (!b.text) {
      EXPECT_EQ(b.text.error().message, c.message);
    }
    if (c.value_message == text_only) continue;
    EXPECT_FALSE(b.value);
    if (!b.value) {
      EXPECT_EQ(b.value.error().message, c.value_message ? c.value_message : c.message);
    }
  }
}

template <class T>
void check_cases(std::initializer_list<Case> cases) {
  check_cases<T>(std::span<const Case>(cases.begin(), cases.size()));
}

// The text reader's result, after checking that the parsed-value reader agrees on
// acceptance and message (for documents without over-long arrays or duplicate keys).
template <class T>
[[nodiscard]] std::expected<T, json_io::ReadError> read_consistent(std::string_view text) {
  auto b = read_both<T>(text);
  EXPECT_EQ(b.text.has_value(), b.value.has_value()) << text;
  if (!b.text && !b.value) {
    EXPECT_EQ(b.text.error().message, b.value.error().message) << text;
  }
  return std::move(b.text);
}

// The whole text of a file, or none when it cannot be read.
inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The "response" member of a recorded exchange reply in testkit/fixtures/exchange, or none
// when the file is missing or not a recorded reply (callers then fail).
inline std::optional<boost::json::value> fixture_response(std::string_view file) {
  auto text = read_file(std::string(QM_FIXTURE_DIR "/exchange/") + std::string(file));
  if (!text) return std::nullopt;
  auto doc = json_io::parse_value(*text);
  if (!doc || !doc->is_object() || !doc->as_object().contains("response")) return std::nullopt;
  return doc->as_object().at("response");
}

}  // namespace json_io_testing
