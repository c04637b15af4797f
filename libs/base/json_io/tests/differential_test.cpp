// The two readers over the same documents: recorded exchange replies, mutated at random
// (numbers swapped for ones at the edges of the double range, keys repeated, bytes dropped,
// added or cut off). The parse into a tree accepts exactly what the text reader accepts, with
// the same messages; where both accept they give the same tree, the same walk through the
// reader interface and the same doubles to the bit. The parse that refuses repeated keys
// refuses nothing else.
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace walk {

// Every token a reader hands out, numbers as the bits of their double.
struct Trace {
  std::string events;
};

bool read_json(json_io::Reader& r, Trace& t) {
  json_io::Kind k = json_io::Kind::Null;
  if (!r.peek(k)) return false;
  switch (k) {
    case json_io::Kind::Null: t.events += 'n'; return r.read_null();
    case json_io::Kind::Bool: {
      bool b = false;
      if (!r.read_bool(b, "a boolean")) return false;
      t.events += b ? 't' : 'f';
      return true;
    }
    case json_io::Kind::Number: {
      double d = 0;
      if (!r.read_double(d, "f64")) return false;
      t.events += 'd' + std::to_string(std::bit_cast<std::uint64_t>(d)) + ' ';
      return true;
    }
    case json_io::Kind::String: {
      std::string s;
      if (!r.read_string(s, "a string")) return false;
      t.events += 's' + json_io::debug_quoted(s);
      return true;
    }
    case json_io::Kind::Array: {
      if (!r.begin_array("a sequence")) return false;
      t.events += '[';
      for (;;) {
        bool has = false;
        if (!r.next_element(has)) return false;
        if (!has) break;
        if (!read_json(r, t)) return false;
      }
      t.events += ']';
      return r.end_array();
    }
    case json_io::Kind::Object: {
      if (!r.begin_object("a map")) return false;
      t.events += '{';
      for (;;) {
        std::string_view key;
        bool has = false;
        if (!r.next_key(key, has)) return false;
        if (!has) break;
        t.events += 'k' + json_io::debug_quoted(key);
        if (!read_json(r, t)) return false;
      }
      t.events += '}';
      return true;
    }
  }
  return false;
}

}  // namespace walk

namespace {

namespace bj = boost::json;

// Same kinds and contents, doubles compared by their bits (so 0.0 and -0.0 differ).
bool same_tree(const bj::value& a, const bj::value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case bj::kind::double_:
      return std::bit_cast<std::uint64_t>(a.get_double()) == std::bit_cast<std::uint64_t>(b.get_double());
    case bj::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same_tree(x[i], y[i])) return false;
      return true;
    }
    case bj::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        const auto& p = x.begin()[i];
        const auto& q = y.begin()[i];
        if (p.key() != q.key() || !same_tree(p.value(), q.value())) return false;
      }
      return true;
    }
    default: return json_io::values_equal(a, b);
  }
}

// Numbers at the edges: long decimals that a careless parse rounds one unit off, the
// subnormal range and below it, the top of the range and past it, integers past 64 bits.
const char* const kEdgeNumbers[] = {"0.12345674294967297",
                                    "9007199254740993",
                                    "2.2250738585072011e-308",
                                    "2.2250738585072012e-308",
                                    "4.9406564584124654e-324",
                                    "2.4703282292062328e-324",
                                    "2.4703282292062327e-324",
                                    "1e-400",
                                    "-1e-400",
                                    "1.7976931348623157e308",
                                    "1.7976931348623158e308",
                                    "1.7976931348623159e308",
                                    "1e309",
                                    "-1e400",
                                    "18446744073709551616",
                                    "-9223372036854775809",
                                    "123456789012345678901234567890e-30",
                                    "0.1000000000000000055511151231257827021181583404541015625",
                                    "7.2057594037927933e16",
                                    "1e99999999999",
                                    "1e-99999999999",
                                    "0e99999999999",
                                    "-0",
                                    "-0.0",
                                    "5e-324",
                                    "8.98846567431158e307",
                                    "3.0e-5"};

// One random change to `text`.
std::string mutate(const std::string& text, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::string m = text;
  const std::size_t at = pick(m.size());
  switch (pick(6)) {
    case 0:
    case 1: {  // the next number (or string) becomes an edge number
      std::size_t i = m.find_first_of("-0123456789\"", at);
      if (i == std::string::npos) break;
      std::size_t j = i + 1;
      if (m[i] == '"') {
        while (j < m.size() && m[j] != '"' && m[j] != '\\') ++j;
        if (j < m.size() && m[j] == '"' && j + 1 < m.size() && m[j + 1] != ':')
          ++j;
        else
          break;
      } else {
        while (j < m.size() && std::string_view("0123456789.eE+-").find(m[j]) != std::string_view::npos) ++j;
      }
      m.replace(i, j - i, kEdgeNumbers[pick(std::size(kEdgeNumbers))]);
      break;
    }
    case 2: {  // the first key of the next object is given once more in front
      std::size_t i = m.find('{', at);
      if (i == std::string::npos) break;
      std::size_t q = m.find('"', i);
      std::size_t e = q == std::string::npos ? q : m.find('"', q + 1);
      if (e == std::string::npos) break;
      m.insert(i + 1, m.substr(q, e - q + 1) + ":0,");
      break;
    }
    case 3: m.erase(at, 1); break;
    case 4: m.insert(at, 1, "{}[],:\"0-.eE \\nt"[pick(16)]); break;
    case 5: m.resize(at); break;
  }
  return m;
}

// An object anywhere in `v` with more keys than the check without a tree handles.
bool has_many_keys(const bj::value& v) {
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a)
      if (has_many_keys(e)) return true;
  } else if (const auto* o = v.if_object()) {
    if (o->size() > 64) return true;
    for (const auto& kv : *o)
      if (has_many_keys(kv.value())) return true;
  }
  return false;
}

bool scans(std::string_view m) {
  return json_io::scan_unique_keys(
      m, [](void*, std::string_view, std::string_view) {}, nullptr);
}

TEST(ReaderDifferential, MutatedRepliesReadAlikeOnBothPaths) {
  const std::filesystem::path dir = std::filesystem::path(QM_FIXTURE_DIR) / "exchange";
  std::vector<std::string> docs;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".json") {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      docs.push_back(ss.str());
    }
  ASSERT_FALSE(docs.empty());
  std::mt19937_64 rng(20261217);
  int both = 0, refused = 0, duplicates = 0;
  // About a million bytes read five ways per round.
  for (int round = 0; round < 160; ++round) {
    for (const auto& doc : docs) {
      const std::string m = round == 0 ? doc : mutate(doc, rng);
      auto text = json_io::from_text<json_io::JsonValue>(m);
      auto walk_text = json_io::from_text<walk::Trace>(m);
      ASSERT_EQ(text.has_value(), walk_text.has_value()) << m;
      // The plain parse is the text reader's raw read, refusals and their messages included.
      auto tree = json_io::parse_value(m);
      ASSERT_EQ(tree.has_value(), text.has_value()) << m;
      // The check without a tree takes what the unique-key parse takes, and nothing else.
      const bool scanned = scans(m);
      if (!tree) {
        ASSERT_FALSE(scanned) << m;
        EXPECT_EQ(tree.error(), text.error().to_string());
        ++refused;
        continue;
      }
      ASSERT_TRUE(same_tree(text->get(), *tree)) << m;
      auto walk_value = json_io::from_value<walk::Trace>(*tree);
      ASSERT_TRUE(walk_value) << walk_value.error().to_string();
      // A repeated key: the text walk sees both members, the tree only the later one.
      auto unique = json_io::parse_value_unique_keys(m);
      ASSERT_EQ(scanned, unique.has_value() && !has_many_keys(*unique)) << m;
      if (!unique) {
        ASSERT_TRUE(unique.error().starts_with("duplicate field `")) << unique.error();
        ++duplicates;
        continue;
      }
      ASSERT_TRUE(same_tree(*unique, *tree)) << m;
      ASSERT_EQ(walk_text->events, walk_value->events) << m;
      ++both;
    }
  }
  EXPECT_GT(both, 100);
  EXPECT_GT(refused, 100);
  EXPECT_GT(duplicates, 10);
}

TEST(ReaderDifferential, CheckWithoutTreeGivesTopLevelMembersAsText) {
  using Members = std::vector<std::pair<std::string, std::string>>;
  auto members = [](std::string_view text, Members& out) {
    return json_io::scan_unique_keys(
        text,
        [](void* ctx, std::string_view key, std::string_view value) {
          static_cast<Members*>(ctx)->emplace_back(std::string(key), std::string(value));
        },
        &out);
  };
  Members got;
  ASSERT_TRUE(
      members(R"( {"channel" : "l2Book", "d\u0061ta":{"a":[1,{"b":null}],"c":-2.5e3} ,"n":[], "s":"x\"}"} )", got));
  EXPECT_EQ(got, (Members{{"channel", R"("l2Book")"},
                          {"data", R"({"a":[1,{"b":null}],"c":-2.5e3})"},
                          {"n", "[]"},
                          {"s", R"("x\"}")"}}));
  // Not an object: checked, no members.
  got.clear();
  EXPECT_TRUE(members("[1,2]", got));
  EXPECT_TRUE(members(" 7 ", got));
  EXPECT_TRUE(got.empty());
  // A repeat at any depth, also when spelled differently, and every malformed text: false.
  for (const char* bad : {R"({"a":1,"a":2})", R"({"x":[{"k":1,"b":2,"k":3}]})", R"({"x":{"\u006b":1,"k":2}})",
                          R"({"a":1} x)", R"({"a":1e999})", R"({"a":[1,]})", "{", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(scans(bad));
    EXPECT_FALSE(json_io::parse_value_unique_keys(bad).has_value());
  }
  // Sibling objects may use the same keys; an object of many keys is left to the parse.
  EXPECT_TRUE(scans(R"({"x":[{"k":1},{"k":2}],"y":{"k":{"k":3}}})"));
  std::string many = "{";
  for (int i = 0; i < 65; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  many += "}";
  EXPECT_FALSE(scans(many));
  EXPECT_TRUE(json_io::parse_value_unique_keys(many).has_value());
}

TEST(ReaderDifferential, DoublesAreCorrectlyRoundedOnBothPaths) {
  for (const char* n : kEdgeNumbers) {
    SCOPED_TRACE(n);
    if (std::string_view(n) == "-0") continue;  // an integer: zero, without a sign
    errno = 0;
    const double want = std::strtod(n, nullptr);  // glibc rounds correctly
    const bool finite = std::isfinite(want);
    auto text = json_io::from_text<double>(n);
    auto tree = json_io::parse_value(n);
    ASSERT_EQ(text.has_value(), finite);
    ASSERT_EQ(tree.has_value(), finite);
    if (!finite) {
      EXPECT_EQ(text.error().message, "number out of range");
      continue;
    }
    auto value = json_io::from_value<double>(*tree);
    ASSERT_TRUE(value);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*text), std::bit_cast<std::uint64_t>(want));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(want));
  }
  // The example that Boost's own parser rounds one unit low.
  EXPECT_EQ(*json_io::from_text<double>("0.12345674294967297"), 0.12345674294967297);
  EXPECT_EQ(json_io::parse_value("0.12345674294967297")->get_double(), 0.12345674294967297);
}

}  // namespace
