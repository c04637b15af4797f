/*
 * Builds JSON Schema fragments as Boost.JSON objects and joins them into one document. The value
 * forms and records make plain objects; nullable and annotate take such a fragment and return a
 * changed one, so calls nest from the inside out. Definitions collects named parts while a body is
 * being built, so its object goes to root only once the body is complete.
 */
#include <string>

#include <vorn_mcp/schema_builder.hpp>

namespace vorn_mcp::modules::schema {

namespace {
// Boost.JSON's string_view need not be the standard one, so text is converted here without
// copying; the characters are copied when a key or value is made from the view.
bj::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }
}  // namespace

bj::object string() { return bj::object{{"type", "string"}}; }

bj::object string_between(std::uint64_t min, std::uint64_t max) {
  bj::object o = string();
  o.emplace("minLength", min);
  o.emplace("maxLength", max);
  return o;
}

bj::object boolean() { return bj::object{{"type", "boolean"}}; }

bj::object number(std::string_view format) { return bj::object{{"type", "number"}, {"format", bsv(format)}}; }

bj::object unsigned_integer(std::string_view format) {
  return bj::object{{"type", "integer"}, {"format", bsv(format)}, {"minimum", 0}};
}

bj::object signed_integer(std::string_view format) { return bj::object{{"type", "integer"}, {"format", bsv(format)}}; }

bj::object string_enum(std::initializer_list<std::string_view> values) {
  bj::array a;
  for (auto v : values) a.emplace_back(bsv(v));
  return bj::object{{"type", "string"}, {"enum", std::move(a)}};
}

bj::object integer_enum(std::initializer_list<std::int64_t> values) {
  bj::array a;
  for (auto v : values) a.emplace_back(v);
  return bj::object{{"type", "integer"}, {"enum", std::move(a)}};
}

bj::object ref(std::string_view name) {
  std::string target = "#/$defs/";
  target += name;
  return bj::object{{"$ref", target}};
}

bj::object array_of(bj::value items) { return bj::object{{"type", "array"}, {"items", std::move(items)}}; }

bj::object map_of(bj::value values) {
  return bj::object{{"type", "object"}, {"additionalProperties", std::move(values)}};
}

bj::value nullable(bj::value s) {
  if (s.is_object()) {
    auto& o = s.get_object();
    // Only a single type name is extended in place, so an integer with format uint64 and minimum 0
    // keeps those members; a reference has no type and falls through to anyOf.
    if (auto* t = o.if_contains("type"); t && t->is_string()) {
      bj::value type = *t;
      *t = bj::array{type, "null"};
      return s;
    }
  }
  if (s.is_bool()) return s;  // any value already admits null
  return bj::object{{"anyOf", bj::array{std::move(s), bj::object{{"type", "null"}}}}};
}

bj::object nullable_ref(std::string_view name) {
  return bj::object{{"anyOf", bj::array{ref(name), bj::object{{"type", "null"}}}}};
}

bj::value annotate(bj::value s, std::string_view description, const bj::value* default_value) {
  // With neither part given the schema comes back unwrapped, so true stays true; a pointer to a
  // JSON null still counts as a default.
  if (description.empty() && !default_value) return s;
  if (!s.is_object()) s = bj::object{{"allOf", bj::array{s}}};
  auto& o = s.get_object();
  if (!description.empty()) o[bsv("description")] = bsv(description);
  if (default_value) o[bsv("default")] = *default_value;
  return s;
}

bj::object record(std::vector<Property> properties, RecordOptions options) {
  bj::object props;
  bj::array required;
  for (auto& p : properties) {
    if (p.required) required.emplace_back(bsv(p.name));
    props[bsv(p.name)] = std::move(p.schema);
  }
  bj::object o;
  if (!options.description.empty()) o.emplace("description", bsv(options.description));
  o.emplace("type", "object");
  if (options.closed) o.emplace("additionalProperties", false);
  o.emplace("properties", std::move(props));
  // Written even when no property is required, as an empty array.
  o.emplace("required", std::move(required));
  return o;
}

bj::object Definitions::ref(std::string_view name, Build build) {
  if (!defs_.contains(bsv(name))) {
    defs_[bsv(name)] = nullptr;  // keeps its place and stops a second build
    bj::value built = build(*this);
    // Looked up by name again, because the build may add other definitions and so move the
    // object's storage.
    defs_[bsv(name)] = std::move(built);
  }
  return schema::ref(name);
}

void Definitions::add(std::string_view name, bj::value definition) {
  if (!defs_.contains(bsv(name))) defs_.emplace(bsv(name), std::move(definition));
}

bj::object root(std::string_view title, bj::object body, bj::object defs) {
  bj::object out;
  out.emplace("$schema", bsv(kDraft));
  out.emplace("title", bsv(title));
  // Assigning by key lets a body member such as title replace the one set above, in its place.
  for (auto& kv : body) out[kv.key()] = std::move(kv.value());
  if (!defs.empty()) out.emplace("$defs", std::move(defs));
  return out;
}

json_io::JsonValue to_value(bj::object schema) { return json_io::JsonValue(bj::value(std::move(schema))); }

}  // namespace vorn_mcp::modules::schema
