#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <supabase_news/message.hpp>

namespace {

namespace sn = supabase_news;

sn::SupabaseMessage with(std::string summary, std::string content = {}) {
  sn::SupabaseMessage m;
  m.summary = std::move(summary);
  m.content = std::move(content);
  return m;
}

TEST(NewsRecord, TitleAndBody) {
  const std::string eighty = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "新";
    return s;
  }();
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "新";
  const struct {
    sn::SupabaseMessage m;
    std::string title, body;
  } cases[] = {
      {with("【BTC 突破】 价格创新高"), "BTC 突破", "价格创新高"},
      {with("】abc"), "】abc", "abc"},          // closing bracket only
      {with("x】【y"), "x】【y", "【y"},        // brackets the wrong way round
      {with("【 t 】  "), " t ", "【 t 】  "},  // nothing after "】": the whole summary
      {with("", eighty), fifty, eighty},        // 50 characters, not bytes
      {with("", ""), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.m.title(), c.title) << c.m.summary;
    EXPECT_EQ(c.m.body(), c.body) << c.m.summary;
  }
}

TEST(NewsRecord, TagsAndSentiment) {
  const struct {
    std::string tags;
    std::vector<std::string> parsed;
    sn::NewsSentiment sentiment;
  } cases[] = {
      {"#利好 #BTC ##ETH #中性", {"BTC", "ETH"}, sn::NewsSentiment::Bullish},
      {"#利空#利好", {"利空#利好"}, sn::NewsSentiment::Bullish},
      {"#利空\u3000#SOL\t# ", {"SOL", ""}, sn::NewsSentiment::Bearish},  // ideographic space splits too
      {"#中性 x", {"x"}, sn::NewsSentiment::Neutral},
      {"", {}, sn::NewsSentiment::Neutral},
  };
  for (const auto& c : cases) {
    sn::SupabaseMessage m;
    m.tags = c.tags;
    EXPECT_EQ(m.parsed_tags(), c.parsed) << c.tags;
    EXPECT_EQ(m.sentiment(), c.sentiment) << c.tags;
  }
}

TEST(NewsRecord, Timestamps) {
  const struct {
    std::string created_at;
    std::int64_t ms;
  } cases[] = {
      {"2025-01-02T03:04:05.678+00:00", 1735787045000},
      {"2025-01-02 03:04:05+0800", 1735758245000},
      {"2025-01-02T03:04:05Z", 1735787045000},
      {"2025-01-02T03:04:05-01:30", 1735792445000},
      {"  2024-02-29T00:00:00Z ", 1709164800000},  // trimmed; a leap day
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", 0},
      {"2025-01-02T03:04", 0},           // shorter than 19 bytes
      {"2025-13-02T03:04:05Z", 0},       // month out of range
      {"2025/01/02T03:04:05Z", 0},       // not three date numbers
      {"2025-01-02T03:04:xxZ0", 0},      // not three clock numbers
      {"2025-01-02T03:04:05+08:0x", 0},  // one offset number in 5 characters: the clock reads "05+08"
      {"2025-01-02T99999999999999999:04:05Z", 0},
      {"2025-01-02T3000000000000000:04:05Z", 0},  // an hour count that would overflow
  };
  for (const auto& c : cases) {
    sn::SupabaseMessage m;
    m.created_at = c.created_at;
    EXPECT_EQ(m.timestamp_ms(), c.ms) << c.created_at;
  }
}

TEST(NewsRecord, ReadingRows) {
  auto row = sn::read_message(R"({"id":null,"summary":"s","similarity_score":1,"extra":[1],"channel_id":7})");
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->id, 0);
  EXPECT_EQ(row->symbol, "");
  EXPECT_EQ(row->summary, "s");
  EXPECT_EQ(row->similarity_score, 1.0);
  EXPECT_EQ(row->channel_id, 7);

  auto arr = sn::read_message(R"([5,"chan",null,"c"])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->id, 5);
  EXPECT_EQ(arr->channel_name, "chan");
  EXPECT_EQ(arr->content, "c");

  const struct {
    std::string json, error_part;
  } bad[] = {
      {R"({"id":"5"})", "`id`"},
      {R"({"tags":3})", "`tags`"},
      {R"({"similarity_score":"x"})", "`similarity_score`"},
      {R"({"id":1,"id":2})", "id"},
      {"[1,\"\",\"\",\"\",\"\",\"\",0,\"\",\"\",\"\",\"\",0,\"\",\"\",\"extra\"]", "14"},
      {"\"text\"", "struct SupabaseMessage"},
      {"{", ""},
  };
  for (const auto& b : bad) {
    auto r = sn::read_message(b.json);
    ASSERT_FALSE(r) << b.json;
    EXPECT_NE(r.error().find(b.error_part), std::string::npos) << r.error();
  }

  // The same row from text and from a parsed value.
  const std::string text = R"({"id":9,"tags":"#利好","created_at":"2025-01-02T03:04:05Z"})";
  auto page = sn::read_page("[" + text + "]");
  ASSERT_TRUE(page && page->size() == 1u);
  EXPECT_EQ(page->front(), *sn::read_message(text));
  EXPECT_TRUE(sn::read_page("[]")->empty());
  EXPECT_FALSE(sn::read_page("{}"));
  EXPECT_FALSE(sn::read_page(R"([{"id":1},{"id":"x"}])"));  // one bad row fails the page
}

}  // namespace
