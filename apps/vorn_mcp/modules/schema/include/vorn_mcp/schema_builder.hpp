#pragma once
// JSON Schema (draft 2020-12) values for records that are also read and written from the same
// field tables: value forms, object records, named definitions referred to under "$defs",
// and whole schemas. Members come out in the order they are added, so a schema's text is
// the same on every build. Included by the few sources that build schemas.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <json_io/value.hpp>

namespace vorn_mcp::modules::schema {

namespace bj = boost::json;

inline constexpr std::string_view kDraft = "https://json-schema.org/draft/2020-12/schema";

// ---- value forms ----

bj::object string();                                              // {"type":"string"}
bj::object string_between(std::uint64_t min, std::uint64_t max);  // with minLength, maxLength
bj::object boolean();
bj::object number(std::string_view format);  // {"type":"number","format":f}
// {"type":"integer","format":f,"minimum":0}
bj::object unsigned_integer(std::string_view format);
// {"type":"integer","format":f}
bj::object signed_integer(std::string_view format);
bj::object string_enum(std::initializer_list<std::string_view> values);
bj::object integer_enum(std::initializer_list<std::int64_t> values);
bj::object ref(std::string_view name);  // {"$ref":"#/$defs/name"}
bj::object array_of(bj::value items);
bj::object map_of(bj::value values);  // an object of any keys

// Admits null as well: a "type" text becomes [type, "null"]; `true` already admits
// anything; any other schema becomes {"anyOf":[schema, {"type":"null"}]}.
bj::value nullable(bj::value s);
bj::object nullable_ref(std::string_view name);

// A property's description and default. A schema that is not an object is wrapped in
// {"allOf":[…]} first; an existing member of the same name is replaced in place.
bj::value annotate(bj::value s, std::string_view description, const bj::value* default_value = nullptr);
inline bj::value with_default(bj::value s, bj::value default_value) {
  return annotate(std::move(s), {}, &default_value);
}

// ---- records ----

struct Property {
  std::string_view name;
  bj::value schema;
  bool required = false;
};

struct RecordOptions {
  std::string_view description;  // first member when given
  bool closed = false;           // "additionalProperties": false
};

// {"description"?, "type":"object", "additionalProperties":false?, "properties", "required"}
bj::object record(std::vector<Property> properties, RecordOptions options = {});

// ---- named definitions ----

// The definitions a schema refers to, each built once, in the order first referred to.
class Definitions {
 public:
  using Build = bj::value (*)(Definitions&);

  // A reference to `name`; its definition is built on first use (a definition that refers
  // back to itself while being built gets its reference without a second build).
  bj::object ref(std::string_view name, Build build);
  // Adds a definition unless one of that name is there already.
  void add(std::string_view name, bj::value definition);
  bool contains(std::string_view name) const { return defs_.contains(name); }
  bj::object& defs() noexcept { return defs_; }

 private:
  bj::object defs_;
};

// {"$schema", "title", the body's members in order, "$defs" when there are any}
bj::object root(std::string_view title, bj::object body, bj::object defs);
json_io::JsonValue to_value(bj::object schema);

}  // namespace vorn_mcp::modules::schema
