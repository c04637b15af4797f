#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <json_io/record_io.hpp>

namespace record_io_test {

struct Leg {
  std::string coin;
  double px = 0;
  friend bool operator==(const Leg&, const Leg&) = default;
};

struct Order {
  std::string id;
  std::uint64_t size = 0;
  std::int64_t delta = 0;
  bool live = false;
  std::optional<std::string> note;      // written as null when none
  std::optional<std::uint32_t> expiry;  // left out when none
  std::vector<Leg> legs;
  std::map<std::string, double> marks;
  friend bool operator==(const Order&, const Order&) = default;
};

JSON_IO_RECORD_IO(Leg);
JSON_IO_RECORD_IO(Order);

JSON_IO_DEFINE_RECORD_IO(Leg, "Leg", JSON_IO_IO_FIELD(Leg, coin, Required),
                         JSON_IO_IO_FIELD_KEY(Leg, px, "p", Required))
JSON_IO_DEFINE_RECORD_IO(Order, "Order", JSON_IO_IO_FIELD(Order, id, Required), JSON_IO_IO_FIELD(Order, size, Required),
                         JSON_IO_IO_FIELD(Order, delta, Default), JSON_IO_IO_FIELD(Order, live, Default),
                         JSON_IO_IO_FIELD(Order, note, Optional), JSON_IO_IO_FIELD_OMIT_NONE(Order, expiry, Optional),
                         JSON_IO_IO_FIELD(Order, legs, Default), JSON_IO_IO_FIELD(Order, marks, Default))

std::string record_io_compact(const Order& o) {
  std::string out;
  json_io::Writer w(out);
  write_json(w, o);
  return out;
}

TEST(RecordIo, OneTableWritesWhatItReads) {
  struct Case {
    Order order;
    std::string text;
  };
  const Case cases[] = {
      {Order{"a", 1, 0, false, std::nullopt, std::nullopt, {}, {}},
       R"({"id":"a","size":1,"delta":0,"live":false,"note":null,"legs":[],"marks":{}})"},
      {Order{"b\"q", 18446744073709551615ull, -5, true, "n\n", 7, {{"BTC", 1.5}, {"ETH", 100.0}}, {{"x", 0.1}}},
       R"({"id":"b\"q","size":18446744073709551615,"delta":-5,"live":true,"note":"n\n","expiry":7,)"
       R"("legs":[{"coin":"BTC","p":1.5},{"coin":"ETH","p":100.0}],"marks":{"x":0.1}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_io_compact(c.order), c.text);
    auto back = json_io::from_text<Order>(c.text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c.order);
  }
}

// A table's members inside an object the caller writes, among members of its own.
TEST(RecordIo, MembersGoIntoAnObjectTheCallerWrites) {
  const Leg leg{"BTC", 1.5};
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  w.begin_object();
  w.key("kind");
  w.string("leg");
  json_io::write_members(w, &leg, json_io_io_table(static_cast<const Leg*>(nullptr)));
  w.key("extra");
  w.uint(1);
  w.end_object();
  EXPECT_EQ(out, "{\n  \"kind\": \"leg\",\n  \"coin\": \"BTC\",\n  \"p\": 1.5,\n  \"extra\": 1\n}");
}

// A variant of a tagged union: its tag first, then its table's members; a variant without
// members is its tag alone.
TEST(RecordIo, AVariantIsItsTagThenItsTable) {
  std::string out;
  json_io::Writer w(out);
  w.begin_array();
  json_io::write_variant(w, "kind", "leg", Leg{"ETH", 2.0});
  json_io::write_variant(w, "kind", "none\"", nullptr, {});
  w.end_array();
  EXPECT_EQ(out, R"([{"kind":"leg","coin":"ETH","p":2.0},{"kind":"none\""}])");
}

TEST(RecordIo, TheReaderKeepsTheTablesRulesAndMessages) {
  EXPECT_EQ(json_io::from_text<Order>(R"({"size":1})").error().message, "missing field `id`");
  EXPECT_EQ(json_io::from_text<Order>(R"({"id":"a","id":"b","size":1})").error().message, "duplicate field `id`");
  auto defaults = json_io::from_text<Order>(R"({"id":"a","size":2,"unknown":[1]})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->delta, 0);
  EXPECT_FALSE(defaults->note);
}

// A stored file whose flags and lists are left out while empty, and a key older files carry
// that is read but never written again; a member read by a reader of its own, and a key that is
// only skipped; a member written through a function of the record.
struct Marker {
  std::uint32_t version = 1;
  bool done = false;
  std::vector<std::string> kept;
  std::string label;
  std::uint64_t legacy = 0;
  std::uint64_t count = 0;
  std::string tag = "a";  // read by its own reader, under a second key too
  double ratio = 0.5;     // a negative ratio is written as the default
  friend bool operator==(const Marker&, const Marker&) = default;
};

double record_io_written_ratio(const Marker& m) { return m.ratio < 0 ? 0.5 : m.ratio; }

bool record_io_read_tag(json_io::Reader& r, void* p) {
  std::string s;
  if (!r.read_string(s, "a string")) return false;
  if (s != "a" && s != "b") return r.fail("unknown tag");
  static_cast<Marker*>(p)->tag = std::move(s);
  return true;
}
bool record_io_skip(json_io::Reader& r, void*) { return r.skip(); }

JSON_IO_RECORD_IO(Marker);
JSON_IO_DEFINE_STRICT_RECORD_IO(
    Marker, "Marker", JSON_IO_IO_FIELD(Marker, version, Required), JSON_IO_IO_FIELD_OMIT_EMPTY(Marker, done, Default),
    JSON_IO_IO_FIELD_OMIT_EMPTY(Marker, kept, Default), JSON_IO_IO_FIELD_OMIT_EMPTY(Marker, label, Default),
    JSON_IO_IO_FIELD_READ_ONLY(Marker, legacy, Default), JSON_IO_IO_FIELD(Marker, count, Default),
    JSON_IO_IO_ENTRY(Marker, tag, ::json_io::Field{"tag", ::json_io::Presence::Default, &record_io_read_tag, "t"}),
    JSON_IO_IO_READ_ONLY_ENTRY(::json_io::Field{"bias", ::json_io::Presence::Default, &record_io_skip}),
    JSON_IO_IO_FIELD_WRITTEN_AS(Marker, ratio, Default, record_io_written_ratio))

TEST(RecordIo, EmptyAndReadOnlyMembersAreLeftOutAndOwnReadersKeepTheWriter) {
  struct Case {
    Marker marker;
    std::string text;
  };
  const Case cases[] = {
      {Marker{2, false, {}, "", 0, 0, "a", 0.5}, R"({"version":2,"count":0,"tag":"a","ratio":0.5})"},
      {Marker{1, true, {"a", ""}, "x", 0, 3, "b", 0.25},
       R"({"version":1,"done":true,"kept":["a",""],"label":"x","count":3,"tag":"b","ratio":0.25})"},
      // Read, then never written back; a ratio that cannot be written goes out as the default.
      {Marker{1, false, {}, "", 9, 0, "a", -1.0}, R"({"version":1,"count":0,"tag":"a","ratio":0.5})"},
  };
  for (const Case& c : cases) {
    std::string out;
    json_io::Writer w(out);
    write_json(w, c.marker);
    EXPECT_EQ(out, c.text);
  }
  auto old =
      json_io::from_text<Marker>(R"({"version":1,"legacy":9,"done":false,"kept":[],"t":"b","bias":[{}],"ratio":-2})");
  ASSERT_TRUE(old) << old.error().to_string();
  EXPECT_EQ(*old, (Marker{1, false, {}, "", 9, 0, "b", -2.0}));
  EXPECT_EQ(json_io::from_text<Marker>(R"({"version":1,"tag":"c"})").error().message, "unknown tag");
  EXPECT_EQ(json_io::from_text<Marker>(R"({"version":1,"other":1})").error().message, "unknown field `other`");
}

// A member with a writer of its own, written only while it holds something: the values that
// cannot be written are left out of the list.
struct Series {
  std::string name;
  std::vector<double> values;
  friend bool operator==(const Series&, const Series&) = default;
};

void record_io_write_finite(json_io::Writer& w, const std::vector<double>& v) {
  w.begin_array();
  for (double d : v)
    if (std::isfinite(d)) w.number(d);
  w.end_array();
}
bool record_io_not_empty(const std::vector<double>& v) { return !v.empty(); }

JSON_IO_RECORD_IO(Series);
JSON_IO_DEFINE_RECORD_IO(Series, "Series", JSON_IO_IO_FIELD(Series, name, Required),
                         JSON_IO_IO_FIELD_WRITTEN_BY(Series, values, Default, record_io_write_finite,
                                                     record_io_not_empty))

TEST(RecordIo, AMemberWrittenByAWriterOfItsOwn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<Series, std::string_view> cases[] = {
      {Series{"a", {1.0, nan, 2.5}}, R"({"name":"a","values":[1.0,2.5]})"},
      {Series{"b", {nan}}, R"({"name":"b","values":[]})"},
      {Series{"c", {}}, R"({"name":"c"})"},
  };
  for (const auto& [series, text] : cases) {
    std::string out;
    json_io::Writer w(out);
    write_json(w, series);
    EXPECT_EQ(out, text);
  }
  auto back = json_io::from_text<Series>(R"({"name":"a","values":[1,2.5]})");
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, (Series{"a", {1.0, 2.5}}));
}

// Members read through reading entries of their own (here: a second key) and left out of the
// written form until they hold something.
struct Hint {
  std::optional<std::string> label;
  std::vector<std::uint64_t> ids;
  friend bool operator==(const Hint&, const Hint&) = default;
};

JSON_IO_RECORD_IO(Hint);
JSON_IO_DEFINE_RECORD_IO(Hint, "Hint",
                         JSON_IO_IO_ENTRY_OMIT_EMPTY(Hint, label,
                                                     JSON_IO_FIELD_ALIAS(Hint, label, "label", "l", Optional)),
                         JSON_IO_IO_ENTRY_OMIT_EMPTY(Hint, ids, JSON_IO_FIELD_ALIAS(Hint, ids, "ids", "i", Default)))

TEST(RecordIo, OwnReadersWithMembersLeftOutUntilTheyHoldSomething) {
  const std::pair<Hint, std::string_view> cases[] = {
      {Hint{std::nullopt, {}}, "{}"},
      {Hint{"", {}}, R"({"label":""})"},
      {Hint{"x", {4}}, R"({"label":"x","ids":[4]})"},
  };
  for (const auto& [hint, text] : cases) {
    std::string out;
    json_io::Writer w(out);
    write_json(w, hint);
    EXPECT_EQ(out, text);
    auto back = json_io::from_text<Hint>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, hint);
  }
  auto other = json_io::from_text<Hint>(R"({"l":"y","i":[1,2]})");
  ASSERT_TRUE(other) << other.error().to_string();
  EXPECT_EQ(*other, (Hint{"y", {1, 2}}));
}

// A record that is only written: its table is keys and writers, in table order, and a member
// written only while it holds something.
struct Reply {
  std::string status;
  std::optional<Leg> leg;
  std::vector<std::uint64_t> ids;
};
bool record_io_any(const std::vector<std::uint64_t>& v) { return !v.empty(); }

JSON_IO_DEFINE_RECORD_WRITER(Reply, JSON_IO_WRITE_FIELD(Reply, status), JSON_IO_WRITE_FIELD_KEY(Reply, leg, "first"),
                             JSON_IO_WRITE_FIELD_IF(Reply, ids, record_io_any))

TEST(RecordIo, AWriterOnlyTableWritesEachMemberUnderItsKey) {
  const std::pair<Reply, std::string_view> cases[] = {
      {Reply{"ok", std::nullopt, {}}, R"({"status":"ok","first":null})"},
      {Reply{"", Leg{"BTC", 0.5}, {1, 2}}, R"({"status":"","first":{"coin":"BTC","p":0.5},"ids":[1,2]})"},
  };
  for (const auto& [reply, text] : cases) {
    std::string out;
    json_io::Writer w(out);
    write_json(w, reply);
    EXPECT_EQ(out, text);
  }
}

// A strict record that is only an object, with a number that must be finite, inside another:
// unknown keys and the array form are refused on reading, and a checked write reports a
// required number that is not finite wherever it stands.
struct Tick {
  double px = 0;               // must be finite
  std::optional<double> mark;  // a NaN here is written as null and reads back as none
  friend bool operator==(const Tick&, const Tick&) = default;
};
struct Tape {
  std::string coin;
  std::vector<Tick> ticks;
  std::optional<Tick> last;
  friend bool operator==(const Tape&, const Tape&) = default;
};

JSON_IO_RECORD_IO(Tick);
JSON_IO_RECORD_IO(Tape);
JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(Tick, "Tick", JSON_IO_IO_FIELD_FINITE(Tick, px, Required),
                                       JSON_IO_IO_FIELD(Tick, mark, Optional))
JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(Tape, "Tape", JSON_IO_IO_FIELD(Tape, coin, Required),
                                       JSON_IO_IO_FIELD(Tape, ticks, Required), JSON_IO_IO_FIELD(Tape, last, Optional))

TEST(RecordIo, AStrictObjectRecordRefusesUnknownKeysAndTheArrayForm) {
  auto ok = json_io::from_text<Tape>(R"({"coin":"BTC","ticks":[{"px":1,"mark":null}],"last":null})");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(*ok, (Tape{"BTC", {Tick{1.0, std::nullopt}}, std::nullopt}));
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"coin":"BTC","ticks":[],"last":null,"x":1})", "unknown field `x` at line 1 column 41"},
      {R"({"coin":"BTC","ticks":[{"px":1,"mark":2,"y":0}],"last":null})", "unknown field `y` at line 1 column 44"},
      {R"(["BTC",[],null])", "invalid type: sequence, expected struct Tape at line 1 column 0"},
      {R"({"coin":"BTC","ticks":[[1,null]],"last":null})",
       "invalid type: sequence, expected struct Tick at line 1 column 23"},
      {R"({"coin":"BTC","ticks":[],"last":[1,2]})", "invalid type: sequence, expected struct Tick at line 1 column 32"},
      {R"({"coin":"BTC","ticks":[{"mark":1}],"last":null})", "missing field `px` at line 1 column 33"},
  };
  for (const auto& [text, message] : refused) {
    auto r = json_io::from_text<Tape>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), message) << text;
  }
  // A parsed value is refused with the same message.
  auto tree = json_io::from_text<json_io::JsonValue>(R"([1,null])");
  ASSERT_TRUE(tree);
  auto from_tree = json_io::from_value<Tick>(tree->get());
  ASSERT_FALSE(from_tree);
  EXPECT_EQ(from_tree.error().message, "invalid type: sequence, expected struct Tick");
}

TEST(RecordIo, ACheckedWriteRefusesARequiredNumberThatIsNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Tape tape;
    bool written;
    std::string_view text;
  };
  const Case cases[] = {
      {Tape{"a", {Tick{1.5, 2.0}}, Tick{-0.0, std::nullopt}}, true,
       R"({"coin":"a","ticks":[{"px":1.5,"mark":2.0}],"last":{"px":-0.0,"mark":null}})"},
      // An optional number that is not finite is written as null: it reads back as none.
      {Tape{"b", {Tick{1.0, nan}}, Tick{2.0, -inf}}, true,
       R"({"coin":"b","ticks":[{"px":1.0,"mark":null}],"last":{"px":2.0,"mark":null}})"},
      {Tape{"c", {Tick{1.0, 1.0}, Tick{nan, 1.0}}, std::nullopt}, false,
       R"({"coin":"c","ticks":[{"px":1.0,"mark":1.0},{"px":null,"mark":1.0}],"last":null})"},
      {Tape{"d", {}, Tick{inf, std::nullopt}}, false, R"({"coin":"d","ticks":[],"last":{"px":null,"mark":null}})"},
  };
  for (const Case& c : cases) {
    std::string checked;
    json_io::Writer w(checked);
    EXPECT_EQ(json_io::write_checked(w, c.tape), c.written) << c.text;
    EXPECT_EQ(checked, c.text);
    // The unchecked writer gives the same bytes.
    std::string plain;
    json_io::Writer pw(plain);
    write_json(pw, c.tape);
    EXPECT_EQ(plain, checked);
  }
  // A refusal is not carried over to the next write, and a list is checked element by element.
  std::string out;
  json_io::Writer w(out);
  EXPECT_FALSE(json_io::write_checked(w, std::vector<Tick>{{1.0, {}}, {-inf, {}}}));
  EXPECT_TRUE(json_io::write_checked(w, Tick{3.0, {}}));
  EXPECT_EQ(out, R"([{"px":1.0,"mark":null},{"px":null,"mark":null}]{"px":3.0,"mark":null})");
}

}  // namespace record_io_test
