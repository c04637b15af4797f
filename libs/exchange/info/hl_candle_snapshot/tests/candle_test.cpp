// Candles of the "candleSnapshot" reply: strict kinds, case-sensitive single-letter keys, and
// the recorded reply of the real exchange.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_candle_snapshot/candle.hpp>
#include <hl_candle_snapshot/interval.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using hl_candle_snapshot::Candle;

using json_io_testing::Case;
using json_io_testing::check_cases;

TEST(Candle, FieldsKindsAndKeys) {
  // The first candle is an object with the extra keys "C" and "V", which must be ignored and not
  // taken for c and v. The second is an array read by position, so its first element is T and its
  // ninth is t.
  const std::string reply =
      R"([{"T":1684702799999,"c":"0.001604","h":"0.001616","i":"1h","l":"0.001601","n":709,"o":"0.001601","s":"kPEPE","t":1684699200000,"v":"520665683.0","C":1,"V":{}},
          [2,"c","h","1m","l",3,"o","BTC",1,"v"]])";
  auto parsed = json_io::parse_value(reply);
  ASSERT_TRUE(parsed);
  // The same checks run on both readers, one given the text and the other the parsed value.
  for (auto r : {hl_candle_snapshot::read_candles_text(reply), hl_candle_snapshot::read_candles_value(*parsed)}) {
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 2u);
    const Candle& c = (*r)[0];
    EXPECT_EQ(c.T, 1684702799999u);
    EXPECT_EQ(c.t, 1684699200000u);
    EXPECT_EQ(c.c, "0.001604");
    EXPECT_EQ(c.h, "0.001616");
    EXPECT_EQ(c.i, "1h");
    EXPECT_EQ(c.l, "0.001601");
    EXPECT_EQ(c.n, 709u);
    EXPECT_EQ(c.o, "0.001601");
    EXPECT_EQ(c.s, "kPEPE");
    // Volume and prices stay as the text received, so the final ".0" survives; a trip through a
    // floating-point number could lose it.
    EXPECT_EQ(c.v, "520665683.0");
    EXPECT_EQ((*r)[1].T, 2u);
    EXPECT_EQ((*r)[1].t, 1u);
    EXPECT_EQ((*r)[1].s, "BTC");
  }
  // Leaving out T while t is present, and the reverse, shows that neither key stands in for the
  // other. Kinds are not converted in either direction: a number is refused for the price o, and a
  // string for the count n. The array form needs all ten elements.
  check_cases<Candle>({
      {R"({"c":"1","h":"1","i":"1m","l":"1","n":1,"o":"1","s":"A","t":1,"v":"1"})", "missing field `T`"},
      {R"({"T":1,"c":"1","h":"1","i":"1m","l":"1","n":1,"o":"1","s":"A","v":"1"})", "missing field `t`"},
      {R"({"T":1,"c":"1","h":"1","i":"1m","l":"1","n":1,"o":1.5,"s":"A","t":1,"v":"1"})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"T":1,"c":"1","h":"1","i":"1m","l":"1","n":"1","o":"1","s":"A","t":1,"v":"1"})",
       "invalid type: string \"1\", expected u64"},
      {R"([1,"c","h","1m","l",3,"o","BTC",1])", "invalid length 9, expected struct Candle with 10 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct Candle"},
  });
  auto bad_list = hl_candle_snapshot::read_candles_text(R"([[1,"c","h","1m","l",3,"o","BTC",1,"v"],{}])");
  ASSERT_FALSE(bad_list);
  // Column 42 is the closing brace of the empty second candle, the point where the reader knows
  // that T will not come. The valid first candle does not save the list.
  EXPECT_EQ(bad_list.error().to_string(), "missing field `T` at line 1 column 42");
}

TEST(Candle, RecordedReply) {
  auto fixture = json_io_testing::fixture_response("get_candles_snapshot-1.json");
  ASSERT_TRUE(fixture) << "fixture missing";
  const boost::json::value& response = *fixture;
  auto v = hl_candle_snapshot::read_candles_value(response);
  ASSERT_TRUE(v) << v.error().message;
  // The text is made from the same parsed value, so both readers work on equal data and must find
  // the same number of candles.
  auto t = hl_candle_snapshot::read_candles_text(boost::json::serialize(response));
  ASSERT_TRUE(t) << t.error().to_string();
  ASSERT_EQ(v->size(), response.as_array().size());
  ASSERT_EQ(t->size(), v->size());
  // Stops the test here if the list is empty, since front() below needs an element.
  ASSERT_FALSE(v->empty());
  EXPECT_EQ(v->front().s, "kPEPE");
  EXPECT_EQ(v->front().i, "1h");
  for (const Candle& c : *v) EXPECT_LT(c.t, c.T);
}

// Interval names are matched byte for byte; each known one has its length.
TEST(Interval, NamesAndLengths) {
  // The absent names each differ a little from a known one: "2m" is not in the table, "15M" has
  // the wrong case, and " 1h" and "1h " carry a space that is not trimmed.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"1m", 60'000},       {"15m", 900'000},      {"12h", 43'200'000},   {"1w", 604'800'000},   {"1M", 2'592'000'000},
      {"2m", std::nullopt}, {"15M", std::nullopt}, {" 1h", std::nullopt}, {"1h ", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [name, ms] : cases) {
    EXPECT_EQ(hl_candle_snapshot::interval_length_ms(name), ms) << name;
    // The expected length serves here too: a name is an interval exactly when it has one.
    EXPECT_EQ(hl_candle_snapshot::is_interval(name), ms.has_value()) << name;
  }
}

}  // namespace
