// Reading a record while refusing repeated keys everywhere: it takes exactly the documents
// that both the tree with unique keys and the plain record read take, and reads what the
// plain read reads.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <json_io/read_unique_keys.hpp>

namespace {

struct UniqueProbe {
  std::string a;
  std::map<std::string, std::uint64_t> m;
  std::vector<std::string> v;
  friend bool operator==(const UniqueProbe&, const UniqueProbe&) = default;
};
JSON_IO_RECORD(UniqueProbe);
JSON_IO_DEFINE_RECORD(UniqueProbe, "UniqueProbe", JSON_IO_FIELD(UniqueProbe, a, Required),
                      JSON_IO_FIELD(UniqueProbe, m, Default), JSON_IO_FIELD(UniqueProbe, v, Default))

std::string keys_object(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return s + "}";
}

TEST(UniqueKeysReader, TakesWhatTheTreeAndThePlainReadTake) {
  const std::string docs[] = {
      R"({"a":"x"})",
      R"({"a":"x","m":{"p":1,"q":2},"v":["1","2"]})",
      R"({"a":"x","m":{"p":1,"p":2}})",                       // a map's repeat, kept last by the plain read
      R"({"a":"x","skip":{"p":1,"p":2}})",                    // a repeat in a skipped member
      R"({"a":"x","skip":[[{"z":{"y":0,"y":0}}]]})",          // deeper
      R"({"a":"x","skip":1,"skip":2})",                       // an unknown key twice
      R"({"a":"x","a":"y"})",                                 // a field twice
      R"({"a":"x","m":{"p":1},"skip":{"p":1},"w":{"p":1}})",  // one key in several objects
      R"({"a":"x","skip":{"\u0070":1,"p":2}})",               // a repeat seen only unescaped
      R"({"a":"x","skip":{"\u0070":1,"\u0071":2}})",
      R"({"a":"x","m":{"p":"1"}})",  // records that do not read
      R"({"m":{}})",
      R"({"a":"x"} {})",
      R"({"a":"x",})",
      R"({"a":"x","skip":)" + keys_object(64) + "}",
  };
  for (const auto& doc : docs) {
    const auto one = json_io::from_text_unique_keys<UniqueProbe>(doc);
    const auto plain = json_io::from_text<UniqueProbe>(doc);
    const bool takes = plain && json_io::parse_value_unique_keys(doc).has_value();
    ASSERT_EQ(one.has_value(), takes) << doc << (one ? "" : ": " + one.error().to_string());
    if (takes) {
      EXPECT_EQ(*one, *plain) << doc;
    }
  }
  // A repeat is reported where the tree reports it; an object of more keys than are checked
  // is refused.
  const std::string repeat = R"({"a":"x","skip":{"p":1,"p":2}})";
  EXPECT_EQ(json_io::from_text_unique_keys<UniqueProbe>(repeat).error().to_string(),
            json_io::parse_value_unique_keys(repeat).error());
  EXPECT_FALSE(json_io::from_text_unique_keys<UniqueProbe>(R"({"a":"x","skip":)" + keys_object(65) + "}"));
}

}  // namespace
