/*
 * Compares the compact text of built schemas with exact strings, so member order is tested along
 * with content. The first test checks nullable, annotate and record on separate values. The second
 * passes one Definitions through add, ref and root, and its expectations depend on the order of
 * those calls.
 */
#include <gtest/gtest.h>

#include <vorn_mcp/schema_builder.hpp>

namespace {

namespace schema = vorn_mcp::modules::schema;
namespace bj = boost::json;

// to_value takes an object, so each value is wrapped under "s", which lets a bare true be checked
// too.
std::string text(bj::value v) { return schema::to_value(bj::object{{"s", std::move(v)}}).to_compact(); }

TEST(VornSchemaBuilder, NullableAndAnnotatedForms) {
  EXPECT_EQ(text(schema::nullable(schema::unsigned_integer("uint64"))),
            R"({"s":{"type":["integer","null"],"format":"uint64","minimum":0}})");
  EXPECT_EQ(text(schema::nullable(true)), R"({"s":true})");
  EXPECT_EQ(text(schema::nullable(schema::ref("X"))), R"({"s":{"anyOf":[{"$ref":"#/$defs/X"},{"type":"null"}]}})");
  const bj::value fallback = "gtc";
  EXPECT_EQ(text(schema::annotate(true, "any", &fallback)),
            R"({"s":{"allOf":[true],"description":"any","default":"gtc"}})");
  // An existing description is replaced where it stands.
  bj::object described{{"description", "old"}, {"type", "string"}};
  EXPECT_EQ(text(schema::annotate(std::move(described), "new")), R"({"s":{"description":"new","type":"string"}})");
  EXPECT_EQ(text(schema::record({{"a", schema::string(), true}, {"b", schema::boolean()}},
                                {.description = "d", .closed = true})),
            R"({"s":{"description":"d","type":"object","additionalProperties":false,)"
            R"("properties":{"a":{"type":"string"},"b":{"type":"boolean"}},"required":["a"]}})");
}

TEST(VornSchemaBuilder, DefinitionsAreBuiltOnceInFirstUseOrder) {
  // Static because the builder must convert to a plain function pointer, which a lambda with
  // captures cannot do.
  static int builds = 0;
  schema::Definitions defs;
  // A definition that refers to itself gets its reference without a second build.
  auto node = [](schema::Definitions& d) -> bj::value {
    ++builds;
    // Node already holds its placeholder here, so ref returns without calling the inner builder;
    // if that builder ran, the test would fail.
    return schema::record({{"next", schema::nullable(d.ref(
                                        "Node", +[](schema::Definitions&) -> bj::value {
                                          ADD_FAILURE() << "built twice";
                                          return nullptr;
                                        }))}});
  };
  defs.add("First", schema::string());
  EXPECT_EQ(text(defs.ref("Node", node)), R"({"s":{"$ref":"#/$defs/Node"}})");
  defs.ref("Node", node);
  defs.add("First", schema::boolean());  // kept as it was
  EXPECT_EQ(builds, 1);
  // First was added before Node was referred to, so it leads in $defs. The definitions are moved
  // out here, so this is the last use of defs.
  EXPECT_EQ(schema::to_value(schema::root("T", schema::record({}), std::move(defs.defs()))).to_compact(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"T","type":"object",)"
            R"("properties":{},"required":[],"$defs":{"First":{"type":"string"},"Node":{"type":"object",)"
            R"("properties":{"next":{"anyOf":[{"$ref":"#/$defs/Node"},{"type":"null"}]}},"required":[]}}})");
}

}  // namespace
