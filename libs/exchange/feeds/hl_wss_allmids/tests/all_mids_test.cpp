/*
 * Checks reading the mids map through the AllMids record, including duplicate keys and error
 * positions.
 */
#include <gtest/gtest.h>

#include <hl_wss_allmids/all_mids.hpp>

namespace {

using hl_wss_allmids::AllMids;

TEST(AllMids, ReadsTheMap) {
  // "@1" sorts before "BTC", so the two BTC entries become neighbours only after the runs are
  // merged; the later text, 97001, is then kept and two entries remain.
  auto m = json_io::from_text<AllMids>(R"({"mids":{"BTC":"97000.5","@1":"1.0","BTC":"97001"},"x":1})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->mids.size(), 2u);
  EXPECT_EQ(m->mids.at("BTC"), "97001");
  EXPECT_EQ(m->mids.at("@1"), "1.0");

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({})", "missing field `mids` at line 1 column 2"},
      {R"({"mids":[]})", "invalid type: sequence, expected a map at line 1 column 8"},
      {R"({"mids":{"BTC":1}})", "invalid type: integer `1`, expected a string at line 1 column 16"},
      {R"("x")", "invalid type: string \"x\", expected struct AllMids at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = json_io::from_text<AllMids>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

}  // namespace
