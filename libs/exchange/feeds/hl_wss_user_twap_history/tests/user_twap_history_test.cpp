/*
 * Checks the TWAP history reader against a table of accepted and refused messages, then reads one
 * more message to see that a row's status is written back unchanged.
 */
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_user_twap_history/user_twap_history.hpp>
#include <json_io/parse.hpp>

namespace {

// A complete row whose state is in array form. Its status holds a number written as 1.0, which the
// last check of the test relies on.
const char* const kRow =
    R"({"time":1,"state":["BTC","0xu","A","1","0","0",5,true,false,7],"status":{"status":"open","x":1.0},"twapId":9})";

TEST(UserTwapHistory, FormsAndErrors) {
  struct Case {
    std::string text;
    const char* message;  // nullptr: accepted
    // As an int this can tell "no flag expected" (-1) from false (0) and true (1).
    int snapshot = -1;    // -1: none
    std::size_t rows = 0;
  } cases[] = {
      {R"({"isSnapshot":true,"user":"0x1","history":[)" + std::string(kRow) + "]}", nullptr, 1, 1},
      {R"({"user":"0x1"})", nullptr, -1, 0},
      {R"({"isSnapshot":null,"user":"0x1"})", nullptr, -1, 0},
      {R"([false,"0x1",[)" + std::string(kRow) + "," + kRow + "]]", nullptr, 0, 2},
      {R"({"isSnapshot":true,"history":[]})", "missing field `user`"},
      {"[null]", "invalid length 1, expected struct UserTwapHistory with 3 elements"},
      {R"({"user":"0x1","history":[{"time":1}]})", "missing field `state`"},
      {R"({"user":"0x1","history":null})", "invalid type: null, expected a sequence"},
      {R"(1)", "invalid type: integer `1`, expected struct UserTwapHistory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = hl_wss_user_twap_history::read_user_twap_history_value(*json_io::parse_value(c.text));
    if (!c.message) {
      ASSERT_TRUE(m) << m.error().to_string();
      // Rows with 0 and 1 both expect a flag to be present here; only -1 expects none.
      EXPECT_EQ(m->isSnapshot.has_value(), c.snapshot >= 0);
      EXPECT_EQ(m->history.size(), c.rows);
      continue;
    }
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, c.message);
  }
  // The status must come back with its members in order and with 1.0 not shortened to 1, so the
  // number's written form has to survive reading and writing.
  auto m = hl_wss_user_twap_history::read_user_twap_history_value(
      *json_io::parse_value(R"({"user":"0x1","history":[)" + std::string(kRow) + "]}"));
  ASSERT_TRUE(m);
  EXPECT_EQ(hl_twap_history::to_json_text(m->history[0].status), R"({"status":"open","x":1.0})");
}

}  // namespace
