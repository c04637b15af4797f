// Perpetual annotations: the optional full annotation and the list of concise ones.
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <hl_common/types/annotation.hpp>
#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>

namespace {

using namespace hl_common::types;

using json_io_testing::parsed;

// The reader's result has two layers: the outer one says whether the read succeeded, the inner
// optional whether the reply held an annotation. A reply of `null` is a success with nothing
// inside, so the outer layer must test true and the inner one false.
TEST(PerpAnnotations, FullAnnotationReply) {
  auto none = read_perp_annotation_value(parsed("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  struct {
    const char* text;
    const char* error;  // nullptr: accepted
    // Looked at in accepted rows alone. An absent key, an explicit null and a two-element array
    // all have to end up as an empty optional.
    std::optional<std::string> displayName;
  } cases[] = {
      {R"({"category":"ai","description":"d"})", nullptr, std::nullopt},
      {R"({"category":"ai","description":"d","displayName":null,"other":[1]})", nullptr, std::nullopt},
      {R"({"category":"ai","description":"d","displayName":"Shown"})", nullptr, "Shown"},
      {R"(["ai","d"])", nullptr, std::nullopt},
      {R"(["ai","d",null])", nullptr, std::nullopt},
      {R"(["ai","d","Shown"])", nullptr, "Shown"},
      {R"({"category":"ai"})", "missing field `description`"},
      {R"({"Category":"ai","description":"d"})", "missing field `category`"},
      {R"({"category":"ai","description":"d","displayName":5})", "invalid type: integer `5`, expected a string"},
      {R"(["ai"])", "invalid length 1, expected struct PerpAnnotation with 3 elements"},
      {R"([])", "invalid length 0, expected struct PerpAnnotation with 3 elements"},
      {R"(["ai","d",null,1])", "invalid length 4, expected fewer elements in array"},
      {R"("ai")", "invalid type: string \"ai\", expected struct PerpAnnotation"},
  };
  // Each row goes through the parsed-value reader and through the generic text reader. Both must
  // agree on acceptance, while the exact error message is compared for the parsed-value reader.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_perp_annotation_value(parsed(c.text));
    auto t = json_io::from_text<std::optional<PerpAnnotation>>(c.text);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->category, "ai");
    EXPECT_EQ((*r)->description, "d");
    EXPECT_EQ((*r)->displayName, c.displayName);
    // `t` is layered like `r`, so `**t` below unwraps first the result and then the optional.
    ASSERT_TRUE(t);
    EXPECT_EQ((**t).displayName, c.displayName);
  }
}

// Each element is a pair of name and annotation, and the annotation may be an object or an array
// within the same list. In the "SOL" entry the null holds position 1 for `displayName`, so that
// `["fast"]` lands at position 2 as `keywords`.
TEST(PerpAnnotations, ConciseAnnotationsReply) {
  auto r = read_perp_concise_annotations_value(
      parsed(R"([["BTC",{"category":"l1","displayName":"Bitcoin","keywords":["pow","store"]}],)"
             R"(["xyz:AI",{"category":"ai"}],["ETH",["l1"]],["SOL",["l1",null,["fast"]]]])"));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].first, "BTC");
  EXPECT_EQ((*r)[0].second.displayName, "Bitcoin");
  EXPECT_EQ((*r)[0].second.keywords, (std::vector<std::string>{"pow", "store"}));
  EXPECT_EQ((*r)[1].first, "xyz:AI");
  EXPECT_FALSE((*r)[1].second.displayName);
  // Missing keywords read as an empty list, in the object form here and in the one-element array
  // of "ETH" below. An explicit null is a different case and is refused, as the second error row
  // shows.
  EXPECT_TRUE((*r)[1].second.keywords.empty());
  EXPECT_EQ((*r)[2].second.category, "l1");
  EXPECT_TRUE((*r)[2].second.keywords.empty());
  EXPECT_EQ((*r)[3].second.keywords, (std::vector<std::string>{"fast"}));

  auto empty = read_perp_concise_annotations_value(parsed("[]"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Every row here must fail. The third puts a good "ETH" entry before a bad "BTC" one: a single
  // bad keyword refuses the whole list.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"null", "invalid type: null, expected a sequence"},
      {R"([["BTC",{"category":"l1","keywords":null}]])", "invalid type: null, expected a sequence"},
      {R"([["ETH",{"category":"l1"}],["BTC",{"category":"l1","keywords":["a",1]}]])",
       "invalid type: integer `1`, expected a string"},
      {R"([["BTC"]])", "invalid length 1, expected a tuple of size 2"},
      {R"([[7,{"category":"l1"}]])", "invalid type: integer `7`, expected a string"},
      {R"([["BTC",[]]])", "invalid length 0, expected struct PerpConciseAnnotation with 3 elements"},
      {R"([["BTC",{"CATEGORY":"l1"}]])", "missing field `category`"},
      {R"([{"BTC":{"category":"l1"}}])", "invalid type: map, expected a tuple of size 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto bad = read_perp_concise_annotations_value(parsed(c.text));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, c.error);
  }
}

}  // namespace
