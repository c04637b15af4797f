// Every recorded exchange reply reads through the text reader into the same value that
// Boost.JSON's own parser gives: the two readers agree on real documents.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace {

TEST(JsonFixtures, TextReaderMatchesBoostParser) {
  const std::filesystem::path dir = std::filesystem::path(QM_FIXTURE_DIR) / "exchange";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no fixtures at " << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    auto ours = json_io::from_text<json_io::JsonValue>(text);
    ASSERT_TRUE(ours) << entry.path() << ": " << ours.error().to_string();
    auto theirs = json_io::parse_value(text);
    ASSERT_TRUE(theirs) << entry.path();
    EXPECT_TRUE(json_io::values_equal(ours->get(), *theirs)) << entry.path();
    // The compact writer's output reads back to the same value.
    auto again = json_io::parse_value(ours->to_compact());
    ASSERT_TRUE(again) << entry.path();
    EXPECT_TRUE(json_io::values_equal(*again, *theirs)) << entry.path();
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
