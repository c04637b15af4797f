#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <json_io/plain_bytes.hpp>

namespace {

// Where the closing quote of a string's content is found, -1 for none; lengths around the
// sixteen- and eight-byte steps of the fast scan, and the bytes at the edges of what is plain
// (the space and 0x7f are, 0x1f and 0x80 are not) inside a first sixteen-byte step and after it.
TEST(PlainStringClose, FindsTheQuoteOnlyAfterPlainBytes) {
  struct Case {
    std::string content;
    long quote_at;
  };
  const std::string long_plain(37, 'x');
  const Case cases[] = {
      {"\"", 0},
      {"abc\"rest", 3},
      {"abcdefgh\"", 8},
      {"abcdefghi\"", 9},
      {long_plain + "\"}", 37},
      {long_plain + "\\\"\"", -1},   // an escape comes first
      {"abcdefgh\x01\"", -1},        // a control byte
      {"abcdefghij\xc3\xa9\"", -1},  // a byte beyond ASCII
      {long_plain, -1},              // no quote before the end
      {"", -1},
      {std::string(15, 'x') + "\"", 15},
      {std::string(16, 'x') + "\"", 16},
      {std::string(20, 'x') + "\"", 20},
      {std::string(33, 'x') + "\"", 33},
      {"a b c d e f g h i\"", 17},
      {"xxxxx\x7fyyyyyyyyyy\"", 16},
      {"xxx\xc3\xa9" + std::string(20, 'y') + "\"", -1},
      {"xxxx\x1f" + std::string(20, 'y') + "\"", -1},
      {"xxxxxxxxx\\\"" + std::string(10, 'y') + "\"", -1},
      {std::string(16, 'x') + "\x80" + std::string(20, 'y') + "\"", -1},
      {std::string(17, 'x') + "\xff" + std::string(20, 'y') + "\"", -1},
  };
  for (const auto& c : cases) {
    const char* begin = c.content.data();
    const char* got = json_io::plain_string_close(begin, begin + c.content.size());
    EXPECT_EQ(got ? got - begin : -1, c.quote_at) << c.content;
  }
}

}  // namespace
