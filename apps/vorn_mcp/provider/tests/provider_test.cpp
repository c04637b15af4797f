/*
 * Checks the registry through small in-memory providers: which tools the build refuses, what moves
 * the revision, how lookup and calls find a tool, and how canonical JSON is written. The tool
 * helper yields an entry that passes every build check, so a case changes just the part it is
 * about. The error table compares full messages, which ties it to the wording in the registry
 * code.
 */
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <vorn_mcp/provider.hpp>

namespace {

using namespace vorn_mcp::provider;
using vorn_mcp::access::ToolAccess;
using vorn_mcp::access::ToolPolicy;

Schema schema(std::string_view text) {
  return std::make_shared<const json_io::JsonValue>(json_io::parse_value(text).value());
}

// The two hints are copied from the policy, so passing another policy still gives a tool whose
// annotations match it. The defaults also serve as the base for the revision test, where a changed
// default would alter both sides.
RegisteredTool tool(std::string name, std::string description = "d",
                    std::string_view input = R"({"type":"object","properties":{"a":{"type":"string"},"b":{}}})",
                    ToolPolicy policy = {true, true, ToolAccess::MarketRead}) {
  RegisteredTool t;
  t.tool.name = std::move(name);
  t.tool.description = std::move(description);
  t.tool.input_schema = schema(input);
  t.tool.annotations = ToolAnnotations{std::nullopt, policy.read_only, std::nullopt, policy.idempotent, std::nullopt};
  t.policy = policy;
  return t;
}

// The span returned by tools() points into tools_, so it is valid as long as the provider lives.
// calls is mutable because call() is const.
class ListProvider : public ToolProvider {
 public:
  explicit ListProvider(std::vector<RegisteredTool> tools) : tools_(std::move(tools)) {}
  std::span<const RegisteredTool> tools() const override { return tools_; }
  // Answers with the requested name, before returning, so a test can look at the result right
  // after the call without waiting.
  void call(std::string_view name, std::optional<json_io::JsonValue>, ToolCallContext, ToolDone done) const override {
    ++calls;
    mcp::CallToolResult r;
    r.text_content.emplace_back(name);
    done(std::move(r));
  }
  mutable int calls = 0;

 private:
  std::vector<RegisteredTool> tools_;
};

std::shared_ptr<const ToolProvider> provider(std::vector<RegisteredTool> tools) {
  return std::make_shared<ListProvider>(std::move(tools));
}

// Success becomes "ok", which lets one table hold both accepted and refused input.
std::string build_error(std::vector<std::shared_ptr<const ToolProvider>> providers) {
  auto r = ProviderRegistry::build(std::move(providers));
  return r ? "ok" : r.error().display();
}

TEST(VornRegistry, BuildRefusalsTable) {
  // Four tools start out valid and then lose or flip one hint each, so the expected message can
  // come from that change alone.
  auto without_annotations = tool("x");
  without_annotations.tool.annotations.reset();
  auto read_only_missing = tool("x");
  read_only_missing.tool.annotations->read_only_hint.reset();
  auto read_only_false = tool("x");
  read_only_false.tool.annotations->read_only_hint = false;
  auto idempotent_wrong = tool("x");
  idempotent_wrong.tool.annotations->idempotent_hint = false;
  struct Case {
    std::vector<std::shared_ptr<const ToolProvider>> providers;
    std::string out;
  };
  const std::string bad = "invalid input schema for MCP tool x: ";
  std::vector<Case> cases;
  // The same clash twice, first across two providers and then inside one, since both must end in
  // the same error.
  cases.push_back({{provider({tool("a")}), provider({tool("a")})}, "duplicate MCP tool name registered: a"});
  cases.push_back({{provider({tool("a"), tool("a")})}, "duplicate MCP tool name registered: a"});
  cases.push_back({{provider({tool("")})}, "MCP provider registered an empty tool name"});
  // A type list is refused even though it contains "object": the check wants a plain string.
  cases.push_back({{provider({tool("x", "d", R"({"type":["object","null"]})")})},
                   bad + R"(MCP inputSchema type must be the string "object", found ["object","null"])"});
  cases.push_back({{provider({tool("x", "d", R"({"type":"array"})")})},
                   bad + R"(MCP inputSchema root type must be object, found "array")"});
  cases.push_back({{provider({tool("x", "d", R"({"properties":{}})")})},
                   bad + "MCP inputSchema is missing the required object root type"});
  cases.push_back({{provider({tool("x", "d", R"({"type":"object","properties":[]})")})},
                   bad + "inputSchema properties must be a JSON object"});
  cases.push_back({{provider({tool("x", "d", R"({"type":"object","required":"a"})")})},
                   bad + "inputSchema required must be an array of property names"});
  cases.push_back({{provider({tool("x", "d", R"({"type":"object","required":["a",1]})")})},
                   bad + "inputSchema required must contain only strings"});
  // Accepted on purpose: an empty required list, and below it a required name that properties does
  // not mention.
  cases.push_back({{provider({tool("x", "d", R"({"type":"object","required":[]})")})}, "ok"});
  cases.push_back({{provider({tool("x", "d", R"({"type":"object","required":["nowhere"]})")})}, "ok"});
  cases.push_back({{provider({without_annotations})}, "invalid annotations for MCP tool x: annotations are required"});
  cases.push_back({{provider({read_only_missing})},
                   "invalid annotations for MCP tool x: readOnlyHint must be explicitly true to match server policy"});
  cases.push_back({{provider({read_only_false})},
                   "invalid annotations for MCP tool x: readOnlyHint must be explicitly true to match server policy"});
  cases.push_back(
      {{provider({idempotent_wrong})},
       "invalid annotations for MCP tool x: idempotentHint must be explicitly true to match server policy"});
  // The loop variable is a non-const reference because the providers are moved out of each case.
  for (auto& c : cases) EXPECT_EQ(build_error(std::move(c.providers)), c.out);
}

std::string revision(std::vector<std::shared_ptr<const ToolProvider>> providers) {
  return ProviderRegistry::build(std::move(providers)).value()->revision();
}

TEST(VornRegistry, RevisionIsBlindToOrderAndSeesEveryChange) {
  const std::string base = revision({provider({tool("a"), tool("b")}), provider({tool("c")})});
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The same three tools with providers and tools swapped, then all in one provider: neither order
  // nor grouping may reach the hash.
  EXPECT_EQ(revision({provider({tool("c")}), provider({tool("b"), tool("a")})}), base);
  EXPECT_EQ(revision({provider({tool("c"), tool("a"), tool("b")})}), base);
  // The schema of b equals the default with its keys reversed at both levels, so it passes only if
  // nested objects are sorted too.
  EXPECT_EQ(revision({provider({tool("a"),
                                tool("b", "d", R"({"properties":{"b":{},"a":{"type":"string"}},"type":"object"})")}),
                      provider({tool("c")})}),
            base);
  EXPECT_NE(revision({provider({tool("a", "D"), tool("b")}), provider({tool("c")})}), base);
  // The schema here is the default one and the hints are unchanged, so the tool's JSON is
  // identical. The revision differs solely through the access field of the policy.
  EXPECT_NE(revision({provider({tool("a"), tool("b")}),
                      provider({tool("c", "d", R"({"type":"object","properties":{"a":{"type":"string"},"b":{}}})",
                                     {true, true, ToolAccess::AccountRead})})}),
            base);
  // The empty catalog: the digest of the domain field alone.
  std::string field;
  hash_field(field, "vorn-mcp-provider-catalog-v1");
  // The tag has 28 characters, 0x1c, in the last of the eight length bytes. The explicit 8 keeps
  // the string from ending at its first zero byte.
  EXPECT_EQ(field.substr(0, 8), std::string("\0\0\0\0\0\0\0\x1c", 8));
  // A provider without tools adds nothing to the hash.
  EXPECT_EQ(revision({}), revision({provider({})}));
  // Pins an absolute value. The comparisons above would still hold if the tag, the length prefix
  // or the hash changed, but this one would not.
  EXPECT_EQ(revision({}), "1938768a5f3a97de05dbca38da66a0060847f359da8bb8e262c51b1e95f0c73d");
}

TEST(VornRegistry, LookupAndCallByExactName) {
  auto p = std::make_shared<ListProvider>(
      std::vector<RegisteredTool>{tool("quillmarch_get_klines"), tool("hyperliquid_ws_ping"), tool("Zeta")});
  auto reg = ProviderRegistry::build({p}).value();
  std::vector<std::string> order;
  for (const auto& [name, e] : reg->tools()) order.push_back(name);
  // Byte order puts the upper-case Z ahead of the lower-case names, whatever order the provider
  // listed them in.
  EXPECT_EQ(order, (std::vector<std::string>{"Zeta", "hyperliquid_ws_ping", "quillmarch_get_klines"}));
  EXPECT_EQ(reg->get("zeta"), nullptr);
  ASSERT_NE(reg->get("Zeta"), nullptr);
  // The wire text keeps type before properties as parsed, and the unset hints do not show up at
  // all.
  EXPECT_EQ(
      *reg->get("Zeta")->wire_json,
      R"({"name":"Zeta","description":"d","inputSchema":{"type":"object","properties":{"a":{"type":"string"},"b":{}}},)"
      R"("annotations":{"readOnlyHint":true,"idempotentHint":true}})");
  // call() takes the callback by non-const reference, so it has to be a named variable rather than
  // a lambda written in place.
  ToolDone done = [](mcp::CallToolResult) {};
  EXPECT_FALSE(reg->call("zeta", std::nullopt, {vorn_mcp::access::ClientPrincipal::bearer("c", {}), {}}, done));
  // An unknown name must fail before a provider is reached.
  EXPECT_EQ(p->calls, 0);
  std::string got;
  ToolDone record = [&](mcp::CallToolResult r) { got = r.text_content.at(0); };
  EXPECT_TRUE(reg->call("Zeta", std::nullopt, {vorn_mcp::access::ClientPrincipal::bearer("c", {}), {}}, record));
  EXPECT_EQ(got, "Zeta");
}

TEST(VornRegistry, CanonicalJson) {
  std::string out;
  write_canonical_json(
      out,
      json_io::JsonValue(
          json_io::parse_value("{\"b\":[1,-2,{\"y\":\"\\t\\u001f\u00e9\",\"x\":null}],\"a\":true,\"B\":\"\\\"\\\\\"}")
              .value()));
  EXPECT_EQ(out, "{\"B\":\"\\\"\\\\\",\"a\":true,\"b\":[1,-2,{\"x\":null,\"y\":\"\\t\\u001f\u00e9\"}]}");
}

}  // namespace
