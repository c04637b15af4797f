// Aliases, internally tagged and untagged unions and unit variants, read through both
// readers: the same documents give the same values and the same messages.
#include <string>
#include <variant>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>

namespace shapes {

// In array form the tag is taken off first, so the lengths in messages count only what follows it:
// `["circle"]` is length 0 and `["circle",1,2]` is length 2.
struct Circle {
  std::uint32_t radius = 0;
};
// Array elements fill the fields in the order of the table below, so `["rect",1,null,2]` gives
// width 1, no label and height 2. `["rect",1]` is reported as length 2, not 1: label may be
// absent, so the first field that cannot be filled is height, at index 2.
struct Rect {
  std::uint32_t width = 0;
  std::optional<std::string> label;
  std::uint32_t height = 0;
};
struct Dot {
  std::optional<std::uint32_t> size;
};
using Shape = std::variant<Circle, Rect, Dot>;

JSON_IO_RECORD(Circle) {
  static constexpr json_io::Field fields[] = {JSON_IO_FIELD(Circle, radius, Required)};
  // The last string is the wording of the too-short message, "expected struct variant
  // Shape::Circle with 1 element". Scene gives no such string and is reported as "struct Scene".
  static constexpr json_io::Record desc{"Circle", fields, false, "struct variant Shape::Circle"};
  return json_io::read_record(r, &v, desc);
}
JSON_IO_RECORD(Rect) {
  // Either key fills the field, and both together are a duplicate. Messages use the main name
  // whichever key was met, so `"w":1,"width":2` reports `width`.
  static constexpr json_io::Field fields[] = {JSON_IO_FIELD_ALIAS(Rect, width, "width", "w", Required),
                                              JSON_IO_FIELD(Rect, label, Default),
                                              JSON_IO_FIELD_ALIAS(Rect, height, "height", "h", Required)};
  static constexpr json_io::Record desc{"Rect", fields, false, "struct variant Shape::Rect"};
  return json_io::read_record(r, &v, desc);
}
JSON_IO_RECORD(Dot) {
  // With its only field optional, a dot reads from the tag alone, as in `["dot"]`.
  static constexpr json_io::Field fields[] = {JSON_IO_FIELD(Dot, size, Default)};
  static constexpr json_io::Record desc{"Dot", fields};
  return json_io::read_record(r, &v, desc);
}

// Reads one alternative of a Shape in place. The pointer must be the Shape that `read_json` below
// hands over as `&v`, since the cast from `void*` checks nothing. `emplace` destroys the former
// alternative first, so a failed read leaves a T in the variant, perhaps partly filled.
template <class T>
bool emplace_read(json_io::Reader& r, void* p) {
  return read_json(r, static_cast<Shape*>(p)->emplace<T>());
}

// Shape is an alias of a `std::variant`, but its template arguments belong to `shapes`, so
// argument-dependent lookup still finds this overload. The same holds for Fill, through Paint.
bool read_json(json_io::Reader& r, Shape& v) {
  // Each row pairs a tag and its optional alias with the function that builds the alternative. The
  // order of rows shows in the unknown variant message, which also puts `box` ahead of `rect`.
  static constexpr json_io::Variant variants[] = {
      {"circle", {}, emplace_read<Circle>}, {"rect", "box", emplace_read<Rect>}, {"dot", {}, emplace_read<Dot>}};
  static constexpr json_io::TaggedUnion desc{"Shape", "type", variants};
  return json_io::read_internally_tagged(r, &v, desc);
}

// A fill is a colour name or a full record.
struct Paint {
  std::optional<std::string> colour;
  std::optional<std::string> pattern;
};
JSON_IO_RECORD(Paint) {
  static constexpr json_io::Field fields[] = {JSON_IO_FIELD(Paint, colour, Default),
                                              JSON_IO_FIELD(Paint, pattern, Default)};
  static constexpr json_io::Record desc{"Paint", fields};
  return json_io::read_record(r, &v, desc);
}
using Fill = std::variant<std::string, Paint>;
bool read_json(json_io::Reader& r, Fill& v) {
  // The two forms take different kinds of JSON: a bare string, or an object or array for the
  // record. A form that fails may leave its alternative behind, and the next `emplace` replaces
  // it. The reason a form failed is not reported: `{"colour":5}` gives only the general message
  // about Fill.
  static constexpr json_io::ReadFn forms[] = {
      [](json_io::Reader& r, void* p) { return json_io::read_json(r, static_cast<Fill*>(p)->emplace<std::string>()); },
      [](json_io::Reader& r, void* p) { return read_json(r, static_cast<Fill*>(p)->emplace<Paint>()); }};
  static constexpr json_io::UntaggedUnion desc{"Fill", forms};
  return json_io::read_untagged(r, &v, desc);
}

// The order of the enumerators must match the rows of `names` below, because the index of the
// matched row is cast to Mode.
enum class Mode { Fast, SlowMotion };
bool read_json(json_io::Reader& r, Mode& v) {
  static constexpr json_io::UnitName names[] = {{"fast"}, {"slow_motion", "slowMotion"}};
  std::size_t i = 0;
  // On failure `v` keeps its old value. Both spellings in the second row give index 1, hence
  // SlowMotion.
  if (!json_io::read_unit_variant(r, names, i)) return false;
  v = static_cast<Mode>(i);
  return true;
}

struct Scene {
  std::vector<Shape> shapes;
  // Null fits neither form of Fill, so it is the optional that lets `"fill":null` read.
  std::optional<Fill> fill;
  Mode mode = Mode::Fast;
};
JSON_IO_RECORD(Scene) {
  static constexpr json_io::Field fields[] = {JSON_IO_FIELD(Scene, shapes, Required),
                                              JSON_IO_FIELD(Scene, fill, Default), JSON_IO_FIELD(Scene, mode, Default)};
  static constexpr json_io::Record desc{"Scene", fields};
  return json_io::read_record(r, &v, desc);
}

}  // namespace shapes

namespace {

// Reads through both readers; both must agree on success and on the message.
std::expected<shapes::Scene, std::string> read_scene(const std::string& text) {
  auto from_text = json_io::from_text<shapes::Scene>(text);
  auto parsed = json_io::parse_value(text);
  EXPECT_TRUE(parsed) << text;
  // The expectation above records a failure but does not stop, so this return keeps an empty
  // result from being dereferenced below.
  if (!parsed) return std::unexpected(std::string("unparsed"));
  auto from_value = json_io::from_value<shapes::Scene>(*parsed);
  EXPECT_EQ(from_text.has_value(), from_value.has_value()) << text;
  // The caller gets the outcome of the parsed-value reader even if the two disagree; the
  // disagreement is already recorded as a failure. Messages are compared only when both failed.
  if (!from_value) {
    if (!from_text) {
      EXPECT_EQ(from_text.error().message, from_value.error().message) << text;
    }
    return std::unexpected(from_value.error().message);
  }
  return *from_value;
}

struct UnionCase {
  const char* json;
  const char* error;  // empty: reads
};

TEST(JsonIoUnions, MessagesOfEveryRule) {
  const UnionCase cases[] = {
      // internally tagged: tag anywhere, alias tags, array form
      {R"({"shapes":[{"radius":2,"type":"circle"},{"type":"box","w":1,"h":2}]})", ""},
      {R"({"shapes":[["rect",1,null,2],["dot"],["circle",3]]})", ""},
      {R"({"shapes":[{"type":"Circle","radius":2}]})",
       "unknown variant `Circle`, expected one of `circle`, `box`, `rect`, `dot`"},
      {R"({"shapes":[{"radius":2,"type":1}]})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"shapes":[{"radius":2}]})", "missing field `type`"},
      {R"({"shapes":[[]]})", "missing field `type`"},
      {R"({"shapes":[true]})", "invalid type: boolean `true`, expected internally tagged enum Shape"},
      {R"({"shapes":[["circle"]]})", "invalid length 0, expected struct variant Shape::Circle with 1 element"},
      {R"({"shapes":[["rect",1]]})", "invalid length 2, expected struct variant Shape::Rect with 3 elements"},
      {R"({"shapes":[["rect"]]})", "invalid length 0, expected struct variant Shape::Rect with 3 elements"},
      {R"({"shapes":[["circle",1,2]]})", "invalid length 2, expected 1 element in sequence"},
      {R"({"shapes":[["rect",1,"a",2,3]]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"shapes":[{"type":"circle","radius":-1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"shapes":[{"type":"circle","radius":2.0}]})", "invalid type: floating point `2.0`, expected u32"},
      // the tag is checked before anything else of the variant
      {R"({"shapes":[{"radius":"x","type":"oval"}]})",
       "unknown variant `oval`, expected one of `circle`, `box`, `rect`, `dot`"},
      // aliases: the key's name in messages, whichever came first
      {R"({"shapes":[{"type":"rect","w":1,"width":2,"h":1}]})", "duplicate field `width`"},
      {R"({"shapes":[{"type":"rect","height":1,"h":2,"w":1}]})", "duplicate field `height`"},
      {R"({"shapes":[{"type":"rect","w":1}]})", "missing field `height`"},
      // the outer record keeps its plain array message
      {R"([])", "invalid length 0, expected struct Scene with 3 elements"},
      // untagged
      {R"({"shapes":[],"fill":"red"})", ""},
      {R"({"shapes":[],"fill":{"colour":"red"}})", ""},
      {R"({"shapes":[],"fill":["red","dots"]})", ""},
      {R"({"shapes":[],"fill":null})", ""},
      {R"({"shapes":[],"fill":5})", "data did not match any variant of untagged enum Fill"},
      {R"({"shapes":[],"fill":{"colour":5}})", "data did not match any variant of untagged enum Fill"},
      {R"({"shapes":[],"fill":["a","b","c"]})", "data did not match any variant of untagged enum Fill"},
      // unit variants
      {R"({"shapes":[],"mode":"slowMotion"})", ""},
      {R"({"shapes":[],"mode":{"slow_motion":null}})", ""},
      {R"({"shapes":[],"mode":{"fast":{}}})", ""},
      {R"({"shapes":[],"mode":"Fast"})", "unknown variant `Fast`, expected one of `fast`, `slowMotion`, `slow_motion`"},
      {R"({"shapes":[],"mode":{"nope":null}})",
       "unknown variant `nope`, expected one of `fast`, `slowMotion`, `slow_motion`"},
      {R"({"shapes":[],"mode":{"fast":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"shapes":[],"mode":{"fast":[]}})", "invalid type: sequence, expected unit"},
      {R"({"shapes":[],"mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"shapes":[],"mode":{"fast":null,"slow_motion":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"shapes":[],"mode":null})", "invalid type: null, expected string or map"},
      {R"({"shapes":[],"mode":[]})", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    auto got = read_scene(c.json);
    if (*c.error == '\0') {
      // The error is read only when there is one, as `got.error()` may not be called on a success.
      EXPECT_TRUE(got) << c.json << " -> " << (got ? "" : got.error());
    } else {
      // This must be an assertion, which leaves the test, since the next line needs an error to be
      // present.
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error(), c.error) << c.json;
    }
  }
}

// Scene has three fields, so the fourth element is one too many. Outside a union the parsed-value
// reader words this differently from "expected 1 element in sequence". It is called directly
// because `read_scene` would also compare the text reader's message.
TEST(JsonIoUnions, OnlyUnionContentCountsElementsInSequence) {
  auto parsed = json_io::parse_value(R"([[], null, "fast", 1])");
  ASSERT_TRUE(parsed);
  auto scene = json_io::from_value<shapes::Scene>(*parsed);
  ASSERT_FALSE(scene);
  EXPECT_EQ(scene.error().message, "invalid length 4, expected fewer elements in array");
}

TEST(JsonIoUnions, ValuesLandInTheirVariants) {
  // The box has `h` ahead of `type`, so a field met before the tag must still reach the right
  // alternative.
  auto scene = read_scene(
      R"({"mode":{"slowMotion":null},"fill":["red"],"shapes":[{"h":4,"type":"box","w":3},["dot",7],{"type":"dot","size":null}]})");
  ASSERT_TRUE(scene) << scene.error();
  EXPECT_EQ(scene->mode, shapes::Mode::SlowMotion);
  ASSERT_EQ(scene->shapes.size(), 3u);
  // `std::get` throws when another alternative is held, so it also checks that `box` chose Rect.
  const auto& rect = std::get<shapes::Rect>(scene->shapes[0]);
  EXPECT_EQ(rect.width, 3u);
  EXPECT_EQ(rect.height, 4u);
  EXPECT_FALSE(rect.label);
  // An empty optional never equals 7, so this checks presence as well as value.
  EXPECT_EQ(std::get<shapes::Dot>(scene->shapes[1]).size, 7u);
  EXPECT_FALSE(std::get<shapes::Dot>(scene->shapes[2]).size);
  // An array holds the record form, not the bare string form.
  ASSERT_TRUE(scene->fill);
  EXPECT_EQ(std::get<shapes::Paint>(*scene->fill).colour, "red");

  // An empty string is still the string form, not an absent fill.
  auto bare = read_scene(R"({"shapes":[],"fill":""})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<std::string>(*bare->fill), "");
}

}  // namespace
