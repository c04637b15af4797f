#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <json_io/plain_bytes.hpp>

namespace {

// Where the closing quote of a string's content is found, -1 for none; lengths around the
// eight-byte steps of the fast scan.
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
  };
  for (const auto& c : cases) {
    const char* begin = c.content.data();
    const char* got = json_io::plain_string_close(begin, begin + c.content.size());
    EXPECT_EQ(got ? got - begin : -1, c.quote_at) << c.content;
  }
}

}  // namespace
