// The flat mids reader against json_io's map reader, which it stands in for: the same pairs in
// the same order and the same errors, from text and from a parsed value.
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <hl_wss_allmids/all_mids.hpp>

namespace {

using hl_wss_allmids::AllMids;
using hl_wss_allmids::Mids;
using PlainMap = std::map<std::string, std::string>;

// Differs from the reader under test only in the type of mids, so a difference in result or error
// comes from the map type alone.
struct PlainAllMids {
  PlainMap mids;
};
// The record name is "AllMids" and the member is Required to match the flat record's error text,
// because the refusal test compares whole error strings.
JSON_IO_DEFINE_RECORD(PlainAllMids, "AllMids", JSON_IO_FIELD(PlainAllMids, mids, Required))

std::vector<std::pair<std::string, std::string>> pairs_of(const Mids& m) { return {m.begin(), m.end()}; }
// std::map iterates in byte order of its keys, so comparing the two vectors checks the flat
// reader's order as well as its pairs.
std::vector<std::pair<std::string, std::string>> pairs_of(const PlainMap& m) { return {m.begin(), m.end()}; }

// The prices sit under "response" in the fixture and are written back as compact text. A fixture
// that cannot be opened leaves empty text, and boost::json::parse then throws.
std::string recorded_mids() {
  std::ifstream in(QM_FIXTURE_DIR "/exchange/get_all_mids.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const auto doc = boost::json::parse(ss.str());
  return boost::json::serialize(doc.at("response"));
}

// Joins the members by hand because a parsed JSON object cannot hold a key twice. Each value must
// already be JSON text with its quotes; only the keys are quoted and escaped here.
std::string object_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string s = "{";
  for (const auto& [k, v] : members) {
    if (s.size() > 1) s += ',';
    s += boost::json::serialize(boost::json::value(k)) + ":" + v;
  }
  return s + "}";
}

// Numbered coins as a benchmark writes them (C0, C1, ... C10: runs out of order), shuffled
// coins with repeats near and far, and the recorded reply reversed.
std::vector<std::string> frames() {
  std::vector<std::string> out;
  const std::string recorded = recorded_mids();
  out.push_back(recorded);
  {
    auto doc = boost::json::parse(recorded).as_object();
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& kv : doc) members.emplace_back(kv.key(), boost::json::serialize(kv.value()));
    std::reverse(members.begin(), members.end());
    out.push_back(object_of(members));
    // The fixed seed gives the same shuffle on each run, so a failing body can be reproduced.
    std::mt19937 rng(7);
    std::shuffle(members.begin(), members.end(), rng);
    members.emplace_back("BTC", "\"1\"");             // a repeat far from the first
    // The copy of members[2] lands right after its original. The appended BTC shifts by one but
    // stays last, which the next line relies on.
    members.insert(members.begin() + 3, members[2]);  // and one beside it
    members.back().second = "\"2\"";
    out.push_back(object_of(members));
  }
  std::vector<std::pair<std::string, std::string>> numbered;
  // Byte order puts C10 before C2, so these 520 keys arrive unsorted although their numbers rise.
  for (int i = 0; i < 520; ++i) numbered.emplace_back("C" + std::to_string(i), "\"" + std::to_string(i) + ".5\"");
  out.push_back(object_of(numbered));
  out.push_back(R"({})");
  // The last value of a repeated key wins: A ends as 5 and B as 3.
  out.push_back(R"({"B":"1","A":"2","B":"3","A":"4","A":"5"})");
  // Two long keys differ only in their last byte and come in the wrong order, and the third is a
  // prefix of both, so a comparison of leading bytes alone would not settle the order.
  out.push_back(R"({"ABCDEFGHIJKLMNOPQRSTUVWXYZ1":"1","ABCDEFGHIJKLMNOPQRSTUVWXYZ0":"2","ABCDEFGH":"3"})");
  // Covers escaped keys, a key that is a single zero byte, a non-ASCII key repeated at a distance,
  // and values kept as they stand whether or not they are numbers.
  out.push_back(R"({"\u00e9":"1","e":"2","\u0000":"3","z":" 4 ","\u00e9":"5","@1":"0.1","kPEPE":"x"})");
  return out;
}

TEST(MidsReader, GivesWhatTheMapReaderGives) {
  for (const auto& body : frames()) {
    const auto flat = json_io::from_text<Mids>(body);
    const auto plain = json_io::from_text<PlainMap>(body);
    ASSERT_TRUE(flat && plain) << body;
    EXPECT_EQ(pairs_of(*flat), pairs_of(*plain)) << body;

    // Parsing to a value already merges repeated keys with the last one winning, so the result
    // must equal what the map reader took from the text.
    const auto value = boost::json::parse(body);
    const auto flat_v = json_io::from_value<Mids>(value);
    ASSERT_TRUE(flat_v) << body;
    EXPECT_EQ(pairs_of(*flat_v), pairs_of(*plain)) << body;

    const std::string frame = R"({"mids":)" + body + "}";
    const auto all = json_io::from_text<AllMids>(frame);
    ASSERT_TRUE(all) << body;
    EXPECT_EQ(all->mids, *flat);
    for (const auto& [coin, text] : *plain) EXPECT_EQ(flat->at(coin), text);
    EXPECT_FALSE(flat->contains("NOT-A-COIN"));
  }
}

TEST(MidsReader, RefusesAsTheMapReaderRefuses) {
  // Each body breaks one rule: a value of the wrong type, a trailing or absent comma, an unclosed
  // object, an array for the map, text after the document, or an unknown escape.
  const char* bodies[] = {
      R"({"mids":{"BTC":"1","ETH":2}})", R"({"mids":{"BTC":"1",}})", R"({"mids":{"BTC":"1"})",
      R"({"mids":{"B":"1","A":null}})",  R"({"mids":[]})",           R"({"mids":{"A":"1"}} x)",
      R"({"mids":{"A":"1" "B":"2"}})",   R"({"mids":{"A\q":"1"}})",
  };
  for (const char* text : bodies) {
    const auto flat = json_io::from_text<AllMids>(text);
    const auto plain = json_io::from_text<PlainAllMids>(text);
    ASSERT_FALSE(flat) << text;
    ASSERT_FALSE(plain) << text;
    EXPECT_EQ(flat.error().to_string(), plain.error().to_string()) << text;
  }
  const auto value = boost::json::parse(R"({"mids":{"A":"1","B":[]}})");
  const auto flat = json_io::from_value<AllMids>(value);
  const auto plain = json_io::from_value<PlainAllMids>(value);
  ASSERT_FALSE(flat);
  ASSERT_FALSE(plain);
  EXPECT_EQ(flat.error().to_string(), plain.error().to_string());
}

TEST(MidsReader, BuiltFromPairsInAnyOrder) {
  // ETH is given twice with BTC between, so building must both sort the pairs and keep the later
  // value, 3.
  const Mids m = {{"ETH", "1"}, {"BTC", "2"}, {"ETH", "3"}, {"@1", "4"}};
  EXPECT_EQ(pairs_of(m), pairs_of(PlainMap{{"@1", "4"}, {"BTC", "2"}, {"ETH", "3"}}));
  EXPECT_THROW((void)m.at("SOL"), std::out_of_range);
  EXPECT_TRUE(Mids{}.empty());
}

}  // namespace
