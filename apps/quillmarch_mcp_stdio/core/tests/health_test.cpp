/*
 * Checks how the relay judges the gateway's health answer: the address it is fetched from, then
 * the HTTP status, then the JSON body compared with the runtime descriptor. No request is made;
 * the functions are called directly with made-up values.
 */
#include <string>

#include <gtest/gtest.h>

#include <quillmarch_mcp_stdio/health.hpp>
#include <vorn_mcp/runtime_record.hpp>

namespace {

namespace q = quillmarch_mcp_stdio;

// The URL is derived by replacing the final "/mcp" with "/health", so a trailing slash leaves no
// suffix to replace and is an error. A refused status names the credential even for 503; the code
// and its reason phrase tell the cases apart.
TEST(RelayHealth, UrlAndStatus) {
  EXPECT_EQ(*vorn_mcp::runtime::health_url("http://127.0.0.1:38471/mcp"), "http://127.0.0.1:38471/health");
  EXPECT_EQ(vorn_mcp::runtime::health_url("http://127.0.0.1:38471/mcp/").error().text(),
            "runtime endpoint has no /mcp suffix");
  EXPECT_TRUE(q::check_health_status(200).has_value());
  EXPECT_TRUE(q::check_health_status(204).has_value());
  EXPECT_EQ(q::check_health_status(401).error().text(),
            "Quillmarch MCP health rejected the credential with HTTP 401 Unauthorized");
  EXPECT_EQ(q::check_health_status(503).error().text(),
            "Quillmarch MCP health rejected the credential with HTTP 503 Service Unavailable");
}

TEST(RelayHealth, IdentityBeforeRevision) {
  const q::RelayRuntimeDescriptor d{"http://127.0.0.1:38471/mcp", 42, "g1", "mcp-streamable-http", "r1"};
  const char* kIdentity = "Quillmarch MCP health identity does not match the runtime descriptor";
  const char* kRevision = "Quillmarch MCP health catalog revision does not match the runtime descriptor";
  struct Case {
    std::string body;
    const char* error;  // nullptr: accepted
  };
  // The pid is spliced in without quotes, as a JSON number. `extra` lands behind the closing quote
  // of the revision, so it must bring its own leading comma.
  auto body = [](std::string status, std::string pid, std::string gen, std::string revision, std::string extra = "") {
    return R"({"status":")" + status + R"(","pid":)" + pid + R"(,"generation":")" + gen +
           R"(","protocol":"mcp-streamable-http","catalog_revision":")" + revision + "\"" + extra + "}";
  };
  // Unknown fields are ignored here, but an absent one is a parse error. The status is compared
  // with its case, and "OK" counts as an identity mismatch. In the last row the padding alone is
  // 16384 bytes, so the whole body is over the limit.
  const Case cases[] = {
      {body("ok", "42", "g1", "r1"), nullptr},
      {body("ok", "42", "g1", "r1", R"(,"uptime":5)"), nullptr},
      {body("OK", "42", "g1", "r1"), kIdentity},
      {body("ok", "43", "g1", "r1"), kIdentity},
      {body("ok", "42", "g2", "r2"), kIdentity},  // a new run: identity is reported first
      {body("ok", "42", "g1", "r2"), kRevision},
      {R"({"status":"ok","pid":42,"generation":"g1","protocol":"mcp-streamable-http"})",
       "parse Quillmarch MCP health response"},
      {body("ok", "42", "g1", "r1", ",\"pad\":\"" + std::string(16384, 'x') + "\""),
       "Quillmarch MCP health response exceeds 16 KiB"},
  };
  for (const Case& c : cases) {
    auto r = q::check_health_body(d, c.body);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.body << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().text(), c.error);
  }
  // Exactly 16 KiB is read.
  std::string at_cap = body("ok", "42", "g1", "r1");
  // The spaces go in behind the opening brace, where JSON allows them, and bring the body to the
  // limit exactly.
  at_cap.insert(1, std::string(q::kMaxHealthBytes - at_cap.size(), ' '));
  EXPECT_TRUE(q::check_health_body(d, at_cap).has_value());
}

}  // namespace
