// The reading engine, driven through a small record of each shape: both readers must accept
// the same documents, give the same record and the same messages (positions aside).
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace sample {

struct Inner {
  std::string px;
  std::uint32_t n = 0;
};
JSON_IO_RECORD(Inner);
JSON_IO_DEFINE_RECORD(Inner, "Inner", JSON_IO_FIELD(Inner, px, Required), JSON_IO_FIELD(Inner, n, Required))

struct Rec {
  std::string coin;
  std::uint64_t time = 0;
  std::optional<std::string> note;                         // optional, no default: array form needs it
  std::optional<bool> flag;                                // defaulted
  std::vector<Inner> levels;                               // defaulted
  std::uint64_t tid = 0;                                   // required after defaulted fields
  std::vector<std::pair<std::string, std::string>> pairs;  // defaulted
  json_io::JsonValue raw;                                  // defaulted
};
JSON_IO_RECORD(Rec);
JSON_IO_DEFINE_RECORD(Rec, "Rec", JSON_IO_FIELD(Rec, coin, Required), JSON_IO_FIELD(Rec, time, Required),
                      JSON_IO_FIELD(Rec, note, Optional), JSON_IO_FIELD(Rec, flag, Default),
                      JSON_IO_FIELD(Rec, levels, Default), JSON_IO_FIELD(Rec, tid, Required),
                      JSON_IO_FIELD(Rec, pairs, Default), JSON_IO_FIELD(Rec, raw, Default))

struct StrictInner {
  std::string px;
  std::uint32_t n = 0;
};
JSON_IO_RECORD(StrictInner);
JSON_IO_DEFINE_STRICT_RECORD(StrictInner, "StrictInner", JSON_IO_FIELD(StrictInner, px, Required),
                             JSON_IO_FIELD(StrictInner, n, Default))

}  // namespace sample

namespace {

using json_io::from_text;
using json_io::from_value;

// Reads with both readers; returns the message (without position) or "" on success, and
// checks that both agree on acceptance and message where they are meant to.
struct Both {
  std::string text_msg;
  std::string value_msg;
  bool text_ok = false;
  bool value_ok = false;
};

template <class T>
Both read_both(const std::string& text) {
  Both b;
  auto t = from_text<T>(text);
  b.text_ok = t.has_value();
  if (!t) b.text_msg = t.error().message;
  auto parsed = json_io::parse_value(text);
  if (!parsed) {
    b.value_msg = "<unparsable>";
    return b;
  }
  auto v = from_value<T>(*parsed);
  b.value_ok = v.has_value();
  if (!v) b.value_msg = v.error().message;
  return b;
}

TEST(JsonReader, ObjectAndArrayFormsAgree) {
  const std::string obj =
      R"({"coin":"BTC","time":5,"note":null,"extra":[1,{"x":null}],"levels":[{"px":"1.50","n":2},["3",4]],"tid":9,"raw":{"b":1,"a":[1.0,-2]}})";
  auto a = from_text<sample::Rec>(obj);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->coin, "BTC");
  EXPECT_EQ(a->time, 5u);
  EXPECT_FALSE(a->note);
  EXPECT_FALSE(a->flag);
  ASSERT_EQ(a->levels.size(), 2u);
  EXPECT_EQ(a->levels[0].px, "1.50");
  EXPECT_EQ(a->levels[1].n, 4u);
  EXPECT_EQ(a->tid, 9u);
  EXPECT_EQ(a->raw.to_compact(), R"({"b":1,"a":[1.0,-2]})");

  auto parsed = json_io::parse_value(obj);
  ASSERT_TRUE(parsed);
  auto b = from_value<sample::Rec>(*parsed);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->levels[1].px, "3");
  EXPECT_TRUE(a->raw == b->raw);

  auto arr = from_text<sample::Rec>(R"(["ETH",1,"n",true,[],7])");
  ASSERT_TRUE(arr) << arr.error().to_string();
  EXPECT_EQ(*arr->note, "n");
  EXPECT_EQ(arr->flag, true);
  EXPECT_TRUE(arr->raw.is_null());
}

struct Case {
  const char* text;
  const char* message;                  // expected from both readers; nullptr = accepted
  const char* value_message = nullptr;  // when the parsed-value reader differs
};

TEST(JsonReader, ReaderMessagesTable) {
  const Case cases[] = {
      {R"({"time":1,"tid":2})", "missing field `coin`"},
      {R"({"tid":2})", "missing field `coin`"},  // first in declaration order
      {R"({"coin":"a","coin":"a","time":1,"tid":1})", "duplicate field `coin`", "<skip>"},
      {R"({"coin":"a","time":"1","tid":1})", "invalid type: string \"1\", expected u64"},
      {R"({"coin":"a","time":-1,"tid":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"coin":"a","time":1.5,"tid":1})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"coin":"a","time":1.0,"tid":1})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"coin":1.5,"time":1,"tid":1})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"coin":null,"time":1,"tid":1})", "invalid type: null, expected a string"},
      {R"({"coin":"a","time":1,"tid":1,"flag":"x"})", "invalid type: string \"x\", expected a boolean"},
      {R"({"coin":"a","time":1,"tid":1,"levels":null})", "invalid type: null, expected a sequence"},
      {R"({"coin":"a","time":1,"tid":1,"levels":[{"px":"1","n":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"coin":"a","time":1,"tid":1,"levels":[{"px":"1"}]})", "missing field `n`"},
      {R"({"coin":"a","time":1,"tid":1,"levels":["x"]})", "invalid type: string \"x\", expected struct Inner"},
      {R"({"coin":"a","time":1,"tid":1,"levels":[["1"]]})", "invalid length 1, expected struct Inner with 2 elements"},
      {R"({"coin":"a","time":1,"tid":1,"pairs":[["k"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"coin":"a","time":1,"tid":1,"pairs":[{}]})", "invalid type: map, expected a tuple of size 2"},
      {R"({"coin":"a","time":1,"tid":1,"pairs":[["k","v","w"]]})", "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {R"({"coin":"a","time":1,"tid":18446744073709551615})", nullptr},
      {R"({"coin":"a","time":1,"tid":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"coin":"a","time":0,"tid":0,"Coin":5})", nullptr},
      {R"("x")", "invalid type: string \"x\", expected struct Rec"},
      {R"(true)", "invalid type: boolean `true`, expected struct Rec"},
      {R"(7)", "invalid type: integer `7`, expected struct Rec"},
      {R"(null)", "invalid type: null, expected struct Rec"},
      // Array form: required after a defaulted field reports the required field's position.
      {R"(["a",1,null])", "invalid length 5, expected struct Rec with 8 elements"},
      {R"(["a",1])", "invalid length 2, expected struct Rec with 8 elements"},
      {R"(["a"])", "invalid length 1, expected struct Rec with 8 elements"},
      {R"(["a",1,null,null,[],1,[],null,5])", "trailing characters",
       "invalid length 9, expected fewer elements in array"},
      {R"(["a",1,null,null,[],1,[],{"k":[1]}])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Both b = read_both<sample::Rec>(c.text);
    if (!c.message) {
      EXPECT_TRUE(b.text_ok) << b.text_msg;
      EXPECT_TRUE(b.value_ok) << b.value_msg;
      continue;
    }
    EXPECT_FALSE(b.text_ok);
    EXPECT_EQ(b.text_msg, c.message);
    if (c.value_message && std::string(c.value_message) == "<skip>") continue;
    EXPECT_FALSE(b.value_ok);
    EXPECT_EQ(b.value_msg, c.value_message ? c.value_message : c.message);
  }
}

TEST(JsonReader, StrictRecordsRefuseUnknownKeys) {
  for (auto [text, message] : {std::pair{R"({"px":"1","x":2})", "unknown field `x`"},
                               std::pair{R"({"px":"1","px":"2"})", "duplicate field `px`"},
                               std::pair{R"({"n":1})", "missing field `px`"}, std::pair{R"({"px":"1"})", ""}}) {
    auto b = read_both<sample::StrictInner>(text);
    EXPECT_EQ(b.text_msg, message) << text;
    // A parsed value has already kept the later of two equal keys.
    if (std::string_view(message).find("duplicate") == std::string_view::npos) {
      EXPECT_EQ(b.value_msg, message) << text;
    }
  }
  EXPECT_TRUE(read_both<sample::Inner>(R"({"px":"1","n":1,"x":2})").text_ok);
}

// Outside text reaches a message clipped to 256 bytes of whole characters and "…", however
// large the offending value, key or variant name.
TEST(JsonReader, OutsideTextInMessagesIsClipped) {
  const std::string a256(256, 'a');
  const std::string a255(255, 'a');
  struct Row {
    std::string text;
    std::string message;
  };
  std::vector<Row> rows = {
      {R"({"coin":"a","time":")" + std::string(50'000, 'a') + R"(","tid":1})",
       "invalid type: string \"" + a256 + "…\", expected u64"},
      {R"({"coin":"a","time":")" + a256 + R"(","tid":1})", "invalid type: string \"" + a256 + "\", expected u64"},
      // A character across the limit is left out whole.
      {R"({"coin":"a","time":")" + a255 + "é" + a256 + R"(","tid":1})",
       "invalid type: string \"" + a255 + "…\", expected u64"},
      {R"({"coin":"a","time":")" + a255 + "中" + R"(","tid":1})",
       "invalid type: string \"" + a255 + "…\", expected u64"},
  };
  // Escapes count as the text they stand for: 300 quotes, 256 of them shown (escaped).
  Row quotes{R"({"coin":"a","time":")", "invalid type: string \""};
  for (int i = 0; i < 300; ++i) quotes.text += "\\\"";
  for (int i = 0; i < 256; ++i) quotes.message += "\\\"";
  quotes.text += R"(","tid":1})";
  quotes.message += "…\", expected u64";
  rows.push_back(quotes);
  for (const auto& r : rows) {
    auto b = read_both<sample::Rec>(r.text);
    EXPECT_EQ(b.text_msg, r.message);
    EXPECT_EQ(b.value_msg, r.message);
  }

  const std::string key(100'000, 'k');
  auto unknown = read_both<sample::StrictInner>(R"({"px":"1",")" + key + R"(":2})");
  EXPECT_EQ(unknown.text_msg, "unknown field `" + std::string(256, 'k') + "…`");
  EXPECT_EQ(unknown.value_msg, unknown.text_msg);
  auto twice = json_io::parse_value_unique_keys(R"({")" + key + R"(":1,")" + key + R"(":2})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("duplicate field `" + std::string(256, 'k') + "…` at line 1"))
      << twice.error().substr(0, 400);
}

TEST(JsonReader, TextSyntaxMessagesCarryPositions) {
  struct S {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"coin":"a","time":1,"tid":1} x)", "trailing characters at line 1 column 31"},
      {R"({"coin":"a","time":1,"tid":1,})", "trailing comma at line 1 column 30"},
      {"{\"coin\":\"a\",\n\"time\":1}", "missing field `tid` at line 2 column 9"},
      {R"({"coin":"a" "time":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"coin":"a\q"})", "invalid escape at line 1 column 12"},
      {R"({"coin":"a)", "EOF while parsing a string at line 1 column 10"},
      {R"({"coin":01})", "invalid number at line 1 column 10"},
      {R"({"coin":tru})", "expected ident at line 1 column 12"},
      {R"({"coin":1e400})", "number out of range at line 1 column 13"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {"{\"coin\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"coin\":\"\xff\"}", "invalid unicode code point at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = from_text<sample::Rec>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
  }
}

// Strings are walked several bytes at a time: a byte that needs a look of its own is found at
// every place in and across those steps, and at the very end of the text, with the position
// the byte-wise walk gives. Keys go through the same walk in the repeated-key scan.
TEST(JsonReader, StringBytesAtEveryPlace) {
  struct Special {
    std::string text;  // as written inside the string
    std::string read;  // the string read, or empty when refused
    std::string message;
  } specials[] = {
      {"\\\"", "\"", ""},
      {"\xc3\xa9", "\xc3\xa9", ""},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", ""},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xff", "", "invalid unicode code point"},
      {"\xc3", "", "invalid unicode code point"},
  };
  for (std::size_t before = 0; before < 18; ++before) {
    for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{9}}) {
      for (const auto& sp : specials) {
        const std::string head(before, 'a');
        const std::string tail(after, 'b');
        const std::string text = "\"" + head + sp.text + tail + "\"";
        auto r = from_text<std::string>(text);
        if (sp.message.empty()) {
          ASSERT_TRUE(r) << text << ": " << r.error().to_string();
          EXPECT_EQ(*r, head + sp.read + tail) << text;
        } else {
          ASSERT_FALSE(r) << text;
          EXPECT_EQ(r.error().to_string(), sp.message + " at line 1 column " + std::to_string(before + 2)) << text;
        }
      }
      // Cut short: the string runs into the end of the text.
      auto cut = from_text<std::string>("\"" + std::string(before + after, 'a'));
      ASSERT_FALSE(cut);
      EXPECT_EQ(cut.error().to_string(),
                "EOF while parsing a string at line 1 column " + std::to_string(before + after + 1));
    }
    // A repeated key of this length is found whether it was written plainly or with an escape;
    // a key differing in its last byte is not a repeat.
    const std::string key(before + 1, 'k');
    const std::string escaped = "\\u006b" + key.substr(1);
    std::string other = key;
    other.back() = 'j';
    auto scan = [](const std::string& text) {
      return json_io::scan_unique_keys(
          text, [](void*, std::string_view, std::string_view) {}, nullptr);
    };
    EXPECT_FALSE(scan("{\"" + key + "\":1,\"" + escaped + "\":2}")) << key;
    EXPECT_FALSE(scan("{\"" + escaped + "\":1,\"x\":[],\"" + key + "\":2}")) << key;
    EXPECT_TRUE(scan("{\"" + key + "\":1,\"" + other + "\":{\"" + key + "\":2}}")) << key;
  }
}

TEST(JsonReader, NestingLimitIs128) {
  auto nested = [](int depth) {
    std::string s = R"({"coin":"a","time":1,"tid":1,"extra":)";
    s.append(static_cast<size_t>(depth - 1), '[');
    s.append(static_cast<size_t>(depth - 1), ']');
    s += "}";
    return s;
  };
  // The record itself is one level, so depth-1 arrays inside give `depth` levels in all.
  EXPECT_TRUE(from_text<sample::Rec>(nested(128)));
  auto deep = from_text<sample::Rec>(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  // A skipped value of any depth within the limit is walked without recursion problems.
  EXPECT_TRUE(json_io::parse_value(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(json_io::parse_value(std::string(129, '[') + std::string(129, ']')));
}

TEST(JsonReader, EscapesAndUnicodeDecode) {
  auto r = from_text<sample::Rec>(R"({"coin":"\u00e9\ud83d\ude00\n\"","time":1,"tid":1})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->coin, "\xc3\xa9\xf0\x9f\x98\x80\n\"");
  auto lone = from_text<sample::Rec>(R"({"coin":"\udc00","time":1,"tid":1})");
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message, "lone leading surrogate in hex escape");
}

TEST(JsonReader, RawValuesKeepOrderKindsAndLastDuplicate) {
  auto r = from_text<sample::Rec>(
      R"({"coin":"a","time":1,"tid":1,"raw":{"z":1,"a":2,"z":3,"u":18446744073709551615,"f":2.50,"n":-4}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->raw.to_compact(), R"({"z":3,"a":2,"u":18446744073709551615,"f":2.5,"n":-4})");
  auto parsed = json_io::parse_value(R"({"z":3,"a":2,"u":18446744073709551615,"f":2.5,"n":-4})");
  EXPECT_TRUE(json_io::values_equal(r->raw.get(), *parsed));
  // Kinds matter: 1 and 1.0 differ; member order does not.
  EXPECT_FALSE(json_io::values_equal(*json_io::parse_value("1"), *json_io::parse_value("1.0")));
  EXPECT_TRUE(
      json_io::values_equal(*json_io::parse_value(R"({"a":1,"b":2})"), *json_io::parse_value(R"({"b":2,"a":1})")));
}

TEST(JsonReader, ContainersAtTopLevel) {
  auto list = from_text<std::vector<std::optional<sample::Inner>>>(R"([null,{"px":"1","n":1},["2",2]])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_FALSE((*list)[0]);
  EXPECT_EQ((*list)[2]->px, "2");
  auto bad = from_text<std::vector<sample::Inner>>(R"([{"px":"1","n":1},{"px":"1"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `n`");
  auto pair = from_text<std::pair<std::string, std::vector<sample::Inner>>>(R"(["k"])");
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().message, "invalid length 1, expected a tuple of size 2");
  auto notarr = from_value<std::pair<std::string, std::vector<sample::Inner>>>(*json_io::parse_value(R"(["k",{}])"));
  ASSERT_FALSE(notarr);
  EXPECT_EQ(notarr.error().message, "invalid type: map, expected a sequence");
}

TEST(JsonValueStorage, KeptValuesOwnTheirMemoryAndOutliveAnArena) {
  // A frame parsed into an arena, as a fast parser would: whatever is kept from it, by
  // constructor, copy or the parsed-value reader's raw read, lives in the default storage,
  // so the arena goes with the frame and copies on two threads share nothing.
  std::vector<json_io::JsonValue> kept;
  {
    auto arena = boost::json::make_shared_resource<boost::json::monotonic_resource>();
    boost::json::value frame = boost::json::parse(R"({"data":{"levels":[[{"px":"1.5","n":3}]],"coin":"BTC"}})", arena);
    auto& data = frame.as_object()["data"];
    kept.emplace_back(data);
    json_io::JsonValue moved(std::move(data));
    kept.push_back(moved);
    kept.push_back(*json_io::from_value<json_io::JsonValue>(frame));
    kept.emplace_back(boost::json::value(boost::json::array{1, 2}, arena));
  }
  for (const auto& v : kept) EXPECT_EQ(v.get().storage().get(), boost::json::storage_ptr().get());
  // A value adopted with an arena of its own keeps it; its copies do not.
  auto own = boost::json::make_shared_resource<boost::json::monotonic_resource>();
  boost::json::value message = boost::json::parse(R"({"px":"2.5"})", own);
  json_io::JsonValue adopted(std::move(message), json_io::JsonValue::AdoptStorage{});
  own = {};
  kept.push_back(adopted);
  EXPECT_EQ(kept.back().get().storage().get(), boost::json::storage_ptr().get());
  EXPECT_EQ(kept.back(), adopted);
  auto copy_many = [&] {
    for (int i = 0; i < 2000; ++i) {
      std::vector<json_io::JsonValue> copies(kept);
      ASSERT_EQ(copies[0], kept[0]);
    }
  };
  std::thread other(copy_many);
  copy_many();
  other.join();
  EXPECT_EQ(kept[0].to_compact(), R"({"levels":[[{"px":"1.5","n":3}]],"coin":"BTC"})");
}

}  // namespace

TEST(JsonReader, SignedIntegersTakeTheFullRangeAndRefuseFractions) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> value;
    const char* message;
  };
  const Row rows[] = {
      {"-1", -1, nullptr},
      {"0", 0, nullptr},
      {"-0", 0, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", std::nullopt, "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.0", std::nullopt, "invalid type: floating point `1.0`, expected i64"},
      {"1e3", std::nullopt, "invalid type: floating point `1000.0`, expected i64"},
      {"\"1\"", std::nullopt, "invalid type: string \"1\", expected i64"},
      {"null", std::nullopt, "invalid type: null, expected i64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto t = from_text<std::int64_t>(row.text);
    auto parsed = json_io::parse_value(row.text);
    ASSERT_TRUE(parsed);
    auto v = from_value<std::int64_t>(*parsed);
    if (row.value) {
      ASSERT_TRUE(t) << t.error().message;
      ASSERT_TRUE(v) << v.error().message;
      EXPECT_EQ(*t, *row.value);
      EXPECT_EQ(*v, *row.value);
    } else {
      ASSERT_FALSE(t);
      ASSERT_FALSE(v);
      EXPECT_EQ(t.error().message, row.message);
      // A value too large for i64 parses as u64 in the DOM; the messages agree.
      EXPECT_EQ(v.error().message, row.message);
    }
  }
}
