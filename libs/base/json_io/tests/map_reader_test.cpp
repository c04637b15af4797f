// The map reader places each member with a hint (the member read before it): it must give what
// inserting (or assigning) each member on its own gives, for any order of keys, any repeats,
// keys alike in their first bytes, zero bytes and bytes above 0x7f, and also when reading stops
// at an error part way.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>

namespace {

using Map = std::map<std::string, std::string>;

// The plain way: one insertion or assignment per member, as it is read.
template <class T>
bool read_plain(json_io::Reader& r, std::map<std::string, T>& v) {
  // A value that is not an object fails here, before the clear, so the map keeps whatever it held.
  if (!r.begin_object("a map")) return false;
  v.clear();
  for (;;) {
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return false;
    if (!has) return true;
    // The key is only a view, so it is copied before the reader moves on to the member's value.
    std::string k(key);
    T value{};
    // The value is read into a local first: a member whose value fails never enters the map, while
    // those before it stay.
    if (!json_io::read_json(r, value)) return false;
    // The last of several equal keys wins: b:1, a:2, b:3 leaves a=2 and b=3.
    v.insert_or_assign(std::move(k), std::move(value));
  }
}

// What one read leaves behind. Equality covers all three fields, so a failed read must also match
// in its partly filled map and its message.
template <class T>
struct Outcome {
  bool ok = false;
  std::map<std::string, T> map;
  std::string message;
  bool operator==(const Outcome&) const = default;
};

template <class T>
Outcome<T> map_from_text(const std::string& text, bool plain) {
  Outcome<T> o;
  json_io::ReadError err;
  // The unary plus turns each captureless lambda into a plain function pointer; two different
  // closure types would give the conditional no common type. The void pointer must be the address
  // of a map with this same T, as both casts rely on it.
  auto body =
      plain ? +[](json_io::Reader& r, void* p) { return read_plain(r, *static_cast<std::map<std::string, T>*>(p)); }
            : +[](json_io::Reader& r, void* p) {
                return json_io::read_json(r, *static_cast<std::map<std::string, T>*>(p));
              };
  o.ok = json_io::detail::run_text(text, body, &o.map, err);
  o.message = err.message;
  return o;
}

template <class T>
Outcome<T> map_from_value(const boost::json::value& value, bool plain) {
  Outcome<T> o;
  json_io::ReadError err;
  auto body =
      plain ? +[](json_io::Reader& r, void* p) { return read_plain(r, *static_cast<std::map<std::string, T>*>(p)); }
            : +[](json_io::Reader& r, void* p) {
                return json_io::read_json(r, *static_cast<std::map<std::string, T>*>(p));
              };
  o.ok = json_io::detail::run_value(value, body, &o.map, err);
  o.message = err.message;
  return o;
}

// The tree keeps only the last of a repeated key, so repeats reach the map reader through the text
// path alone. The text must be well formed, or the assertion ends this check.
template <class T>
void expect_same(const std::string& text) {
  SCOPED_TRACE(text);
  const auto plain = map_from_text<T>(text, true);
  EXPECT_EQ(map_from_text<T>(text, false), plain);
  auto parsed = json_io::parse_value(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(map_from_value<T>(*parsed, false), map_from_value<T>(*parsed, true));
}

// Keys and values are pasted in unescaped, so callers pass them already spelled as JSON.
std::string object(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string s = "{";
  for (const auto& [k, v] : members) {
    if (s.size() > 1) s += ',';
    s += "\"" + k + "\":\"" + v + "\"";
  }
  return s + "}";
}

TEST(MapReader, GivesWhatInsertingEachMemberGives) {
  std::vector<std::pair<std::string, std::string>> numbered;
  // Counting order is not string order: C10 sorts before C2, so this input is only partly
  // ascending.
  for (int i = 0; i < 500; ++i) numbered.emplace_back("C" + std::to_string(i), std::to_string(i));
  std::vector<std::pair<std::string, std::string>> reversed(numbered.rbegin(), numbered.rend());
  const std::vector<std::string> texts = {
      "{}",
      R"({"a":"1"})",
      R"({"APE":"1.9","BTC":"30135.0","ETH":"1903.95","kPEPE":"0.001565"})",  // the exchange's order
      R"({"z":"1","a":"2","z":"3"})",                                         // a repeat far apart
      R"({"a":"1","a":"2","b":"3","b":"4","b":"5"})",                         // repeats in sorted input
      R"({"b":"1","a":"2","a":"3","c":"4","a":"5"})",
      R"({"abcdefgh1":"1","abcdefgh":"2","abcdefgh0":"3","abcdefgh":"4","abcdefg":"5"})",
      R"({"a\u0000":"1","a":"2","a\u0000b":"3","":"4","\u0000":"5","a\u0000":"6"})",
      R"({"é":"1","z":"2","\u00ff":"3","~":"4","e\u0301":"5"})",
      R"({"k\"q":"1","k\\":"2","k":"3"})",
      object(numbered),
      object(reversed),
  };
  for (const auto& t : texts) expect_same<std::string>(t);
  // The second y replaces the first whole instead of merging into it, leaving y with only c=4.
  expect_same<std::map<std::string, std::string>>(R"({"y":{"b":"1","a":"2"},"x":{},"y":{"c":"3","c":"4"}})");
}

TEST(MapReader, ShuffledKeysWithRepeats) {
  // The fixed seed gives the same documents on every run.
  std::mt19937 rng(7);
  const std::string alphabet[] = {"a", "b", "abcdefgh", "\\u0000", "\\u00e9", "z", "0"};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<std::string, std::string>> members;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      std::string k;
      // Zero to three parts per key, so the empty key occurs too and repeats are likely. The value
      // is the member's index, which shows which repeat won.
      for (std::uint32_t parts = rng() % 4; parts > 0; --parts) k += alphabet[rng() % std::size(alphabet)];
      members.emplace_back(k, std::to_string(i));
    }
    expect_same<std::string>(object(members));
  }
}

TEST(MapReader, AnErrorPartWayKeepsTheMembersReadBeforeIt) {
  // One value of the wrong type, one text cut off before a value and one cut off after a comma.
  for (const std::string text : {R"({"b":1,"a":2,"b":3,"c":"x","d":4})", R"({"b":1,"a":2,"c":)", R"({"a":1,"b":2,)"}) {
    SCOPED_TRACE(text);
    const auto plain = map_from_text<std::int64_t>(text, true);
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(map_from_text<std::int64_t>(text, false), plain);
  }
  // Checked against literal values too, since the comparison above would pass if both ways erred
  // alike. The repeat of b comes before the error and counts; d comes after it and is absent.
  const auto stopped = map_from_text<std::int64_t>(R"({"b":1,"a":2,"b":3,"c":"x","d":4})", false);
  EXPECT_EQ(stopped.map, (std::map<std::string, std::int64_t>{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(stopped.message, "invalid type: string \"x\", expected i64");
}

}  // namespace
