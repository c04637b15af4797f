/*
 * Runs read_twap_states_value over accepted and refused JSON texts, then checks that the largest
 * id and an unread state come through unchanged. The table separates what the reader checks, the
 * outer shape and the pairs, from the state contents, which it leaves alone.
 */
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_wss_twap_states/twap_states.hpp>
#include <json_io/parse.hpp>

namespace {

TEST(TwapStates, FormsAndErrors) {
  struct Case {
    const char* text;
    const char* message;  // nullptr: accepted
    // Compared only when the case is accepted.
    std::size_t states = 0;
  } cases[] = {
      // The state values are not looked into: an invalid state still reads.
      {R"({"dex":"","user":"0x1","states":[[7,{"coin":"BTC","z":[1.0]}],[8,"not a state"],[9,null]]})", nullptr, 3},
      {R"({"dex":"xyz","user":"0x1"})", nullptr, 0},
      {R"(["xyz","0x1"])", nullptr, 0},
      {R"(["xyz","0x1",[[1,{}]]])", nullptr, 1},
      {R"({"user":"0x1","states":[]})", "missing field `dex`"},
      {R"({"dex":"","states":[]})", "missing field `user`"},
      {R"(["xyz"])", "invalid length 1, expected struct TwapStates with 3 elements"},
      {R"({"dex":"","user":"0x1","states":[[1,{},2]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"dex":"","user":"0x1","states":[[1]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"dex":"","user":"0x1","states":[[]]})", "invalid length 0, expected a tuple of size 2"},
      {R"({"dex":"","user":"0x1","states":[{"1":{}}]})", "invalid type: map, expected a tuple of size 2"},
      {R"({"dex":"","user":"0x1","states":[["1",{}]]})", "invalid type: string \"1\", expected u64"},
      {R"({"dex":"","user":"0x1","states":null})", "invalid type: null, expected a sequence"},
      {R"(true)", "invalid type: boolean `true`, expected struct TwapStates"},
  };
  for (const auto& c : cases) {
    // Adds the case's text to the output of a failing assertion in this pass of the loop.
    SCOPED_TRACE(c.text);
    // Dereferenced directly, so each text must be valid JSON even where the read has to fail.
    auto m = hl_wss_twap_states::read_twap_states_value(*json_io::parse_value(c.text));
    if (!c.message) {
      ASSERT_TRUE(m) << m.error().to_string();
      EXPECT_EQ(m->states.size(), c.states);
      continue;
    }
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, c.message);
  }
  // 18446744073709551615 is 2^64 - 1, the largest id the field can hold; a signed 64-bit or
  // floating-point step on the way would lose it.
  auto m = hl_wss_twap_states::read_twap_states_value(
      *json_io::parse_value(R"({"dex":"","user":"0x1","states":[[18446744073709551615,{"coin":"BTC","z":[1.0]}]]})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->states[0].first, 18446744073709551615u);
  // The state is written back with its key order and the number 1.0 intact.
  EXPECT_EQ(m->states[0].second.to_compact(), R"({"coin":"BTC","z":[1.0]})");
}

}  // namespace
