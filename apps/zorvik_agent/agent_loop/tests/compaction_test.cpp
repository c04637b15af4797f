#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <zorvik/compaction.hpp>

namespace {

namespace bj = boost::json;
using namespace zorvik;
using namespace zorvik::provider;

json_io::JsonValue J(std::string_view text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? json_io::JsonValue(std::move(*v)) : json_io::JsonValue();
}

TEST(Compaction, ThresholdFromTheEnvironment) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {nullptr, 24000}, {"abc", 24000}, {"-5", 24000},
      {" 2000", 24000}, {"999", 24000}, {"99999999999999999999999", 24000},
      {"+1000", 1000},  {"1000", 1000}, {"", 24000},
  };
  for (const auto& [v, want] : cases) {
    if (v)
      ::setenv("ZORVIK_COMPACT_TOKENS", v, 1);
    else
      ::unsetenv("ZORVIK_COMPACT_TOKENS");
    EXPECT_EQ(openai::compact_threshold(), want) << (v ? v : "unset");
  }
  ::unsetenv("ZORVIK_COMPACT_TOKENS");
  EXPECT_EQ(openai::kSummariserPrompt.size(), 378u);
  EXPECT_EQ(openai::kSummaryMarker.size(), 61u);
}

TEST(Compaction, SizeTestCountsCharactersOfFourOrMoreMessages) {
  // {"c":"…"} is 8 characters around the text.
  auto msg = [](std::size_t chars, const char* unit = "a") {
    std::string s;
    for (std::size_t i = 0; i < chars; ++i) s += unit;
    bj::object o;
    o["c"] = s;
    return json_io::JsonValue(bj::value(std::move(o)));
  };
  History three{msg(100000), msg(100000), msg(100000)};
  EXPECT_FALSE(openai::needs_compaction(three, 24000));
  History exact{msg(12000 - 8), msg(12000 - 8), msg(12000 - 8), msg(12000 - 8)};
  EXPECT_TRUE(openai::needs_compaction(exact, 24000));
  History short_by_two{msg(12000 - 8), msg(12000 - 8), msg(12000 - 8), msg(12000 - 10)};
  EXPECT_FALSE(openai::needs_compaction(short_by_two, 24000));
  History chinese{msg(12000 - 8, "中"), msg(12000 - 8, "中"), msg(12000 - 8, "中"), msg(12000 - 8, "中")};
  EXPECT_TRUE(openai::needs_compaction(chinese, 24000));
}

TEST(Compaction, TranscriptOfEveryHistoryForm) {
  History h{
      J(R"({"role":"user","content":"  hi  "})"),
      J(R"({"role":"assistant","content":[{"type":"thinking","thinking":"th"},{"type":"text","text":"a"},{"type":"tool_use","id":"1","input":{}}]})"),
      J(R"({"role":"assistant","content":null,"tool_calls":[{"id":"x"}]})"),
      J(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"1","content":"out"}]})"),
      J(R"({"type":"function_call","call_id":"c","name":"n","arguments":"{}"})"),
      J(R"({"type":"function_call_output","call_id":"c","output":"res"})"),
      J(R"({"content":[{"type":"image"}]})"),
  };
  EXPECT_EQ(openai::summary_transcript(h),
            "user: hi\nassistant: th a\nuser: out\nfunction_call: {}\nfunction_call_output: res\n");
}

}  // namespace
