/*
 * Checks the catalog rules with small JSON texts: which tools may be retried across two listings,
 * how a repeated name is refused and what is written in place of "_meta". The two helpers parse
 * the texts and build the catalogs, so the tests state little more than input and expected result.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <quillmarch_mcp_stdio/catalog.hpp>

namespace {

namespace q = quillmarch_mcp_stdio;

json_io::JsonValue json(std::string_view text) { return json_io::JsonValue(boost::json::parse(text)); }

q::ToolCatalog catalog(std::string_view tools_json) {
  std::vector<json_io::JsonValue> tools;
  const boost::json::value parsed = boost::json::parse(tools_json);
  for (const auto& t : parsed.as_array()) tools.emplace_back(t);
  auto c = q::tool_catalog(std::move(tools));
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. The
  // empty fallback below avoids reading a result that holds an error.
  EXPECT_TRUE(c.has_value());
  return c ? *c : q::ToolCatalog{};
}

TEST(RelayCatalog, RetryRule) {
  // "half" lacks a hint, "text" has a string in place of a boolean, and "risky" shows that
  // destructiveHint plays no part in the rule.
  const auto before = catalog(R"([
      {"name":"quote","annotations":{"readOnlyHint":true,"idempotentHint":true}},
      {"name":"risky","annotations":{"readOnlyHint":true,"idempotentHint":true,"destructiveHint":true}},
      {"name":"half","annotations":{"readOnlyHint":true}},
      {"name":"false","annotations":{"readOnlyHint":true,"idempotentHint":false}},
      {"name":"text","annotations":{"readOnlyHint":"true","idempotentHint":true}},
      {"name":"bare"},
      {"name":"gone","annotations":{"readOnlyHint":true,"idempotentHint":true}},
      {"name":"became","annotations":{"readOnlyHint":false,"idempotentHint":true}}])");
  // "gone" is retryable before but missing here, and "became" gains its read-only hint only here;
  // both must be refused, as one catalog alone is not enough.
  const auto after = catalog(R"([
      {"name":"quote","annotations":{"readOnlyHint":true,"idempotentHint":true}},
      {"name":"risky","annotations":{"readOnlyHint":true,"idempotentHint":true}},
      {"name":"became","annotations":{"readOnlyHint":true,"idempotentHint":true}}])");
  struct Case {
    const char* name;
    bool on_before;
    bool across;
  };
  const Case cases[] = {
      {"quote", true, true},   {"risky", true, true},    {"half", false, false},
      {"false", false, false}, {"text", false, false},   {"bare", false, false},
      {"gone", true, false},   {"became", false, false}, {"unknown", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q::tool_is_retryable(before, c.name), c.on_before) << c.name;
    EXPECT_EQ(q::retryable_across_catalogs(before, after, c.name, false), c.across) << c.name;
  }
  EXPECT_FALSE(q::retryable_across_catalogs(before, after, "quote", true));  // cancelled
}

TEST(RelayCatalog, BuildingRefusesDuplicates) {
  std::vector<json_io::JsonValue> tools{json(R"({"name":"b"})"), json(R"({"name":"a"})"), json(R"({"name":"b\""})")};
  // Passed by copy, so tools is still whole for the second build below.
  auto ok = q::tool_catalog(tools);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->begin()->first, "a");  // sorted by name
  // The extra member shows that names alone decide; the names b and b" differ and do not clash.
  tools.push_back(json(R"({"name":"b\"","x":1})"));
  auto dup = q::tool_catalog(tools);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().text(), "Quillmarch MCP advertised duplicate tool name \"b\\\"\"");
}

TEST(RelayCatalog, ClientContextReplacesMeta) {
  const std::string context =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
      R"("io.modelcontextprotocol/clientInfo":{"name":"quillmarch-mcp-stdio-relay","version":"0.1.0"},)"
      R"("io.modelcontextprotocol/clientCapabilities":{}})";
  EXPECT_EQ(q::with_relay_client_context(std::nullopt), "{" + context + "}");
  // The agent's progress token and older revision both vanish, and the replacement lands at the
  // end although "_meta" stood in the middle.
  EXPECT_EQ(
      q::with_relay_client_context(json(
          R"({"name":"quote","_meta":{"progressToken":7,"io.modelcontextprotocol/protocolVersion":"2025-06-18"},"arguments":{"coin":"BTC"}})")),
      R"({"name":"quote","arguments":{"coin":"BTC"},)" + context + "}");
  EXPECT_EQ(q::with_relay_client_context(json(R"({"cursor":"c2"})")), R"({"cursor":"c2",)" + context + "}");
}

}  // namespace
