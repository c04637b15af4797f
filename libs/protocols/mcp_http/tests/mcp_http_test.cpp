/*
 * Checks the server side of the MCP HTTP protocol: which POSTs inspect_post lets through, which it
 * answers with 400, and the fixed replies for other outcomes. inspect_post receives bodies as raw
 * text, because escapes, repeated keys and malformed JSON affect its path. Passing here means that
 * the headers raised no objection, not that the body is valid.
 */
#include <gtest/gtest.h>

#include <mcp_http/mcp_http.hpp>

TEST(McpHttp, HeaderChecks) {
  // The numeric id 3 lets the rows check that a mismatch reply echoes the request's id, and the
  // `_meta` version gives the version header something to disagree with.
  const std::string call =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})";
  struct Case {
    const char* name;
    mcp_http::PostHeaders headers;
    unsigned status;  // 0: passes
    const char* fragment;
  };
  // Order matters in these rows. The version is compared before the method, so an older revision
  // fails there whatever its other headers say. The method comes before the name, so the last row
  // reports Mcp-Method although its name matches.
  const Case cases[] = {
      {"no headers", {}, 0, ""},
      {"matching", {"2026-07-28", "tools/call", "echo"}, 0, ""},
      {"older revision against the body's", {"2025-11-25", {}, {}}, 400, "MCP-Protocol-Version header does not match"},
      {"older revision, its own headers not compared",
       {"2025-11-25", "tools/list", "x"},
       400,
       R"("id":3,"error":{"code":-32020)"},
      {"unsupported", {"1999-01-01", {}, {}}, 400, "Unsupported protocol version: 1999-01-01"},
      {"method", {"2026-07-28", "tools/list", {}}, 400, R"("id":3,"error":{"code":-32020)"},
      {"name", {"2026-07-28", "tools/call", "other"}, 400, "Mcp-Name header does not match the body"},
      {"no method header", {"2026-07-28", {}, {}}, 400, "Mcp-Method header does not match the body"},
      {"no method header, no name", {"2026-07-28", {}, "echo"}, 400, "Mcp-Method header does not match the body"},
  };
  for (const Case& c : cases) {
    auto r = mcp_http::inspect_post(call, c.headers);
    if (c.status == 0) {
      // error() is evaluated on failure alone, when the result does hold a Response.
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().body;
      EXPECT_EQ(r->method, "tools/call");
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().status, c.status) << c.name;
    EXPECT_EQ(r.error().content_type, "application/json");
    EXPECT_NE(r.error().body.find(c.fragment), std::string::npos) << c.name << ": " << r.error().body;
  }
  // The reverse of the older-revision rows: here the header is the newer one. The id is a string,
  // so the reply must carry it with its quotes.
  const std::string other_meta =
      R"({"jsonrpc":"2.0","id":"a","method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})";
  auto mismatch = mcp_http::inspect_post(other_meta, {"2026-07-28", "tools/list", {}});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_NE(mismatch.error().body.find(R"("id":"a")"), std::string::npos);
  // Whichever revision the header names, the body's `_meta` version must be the same one; the
  // Mcp-Method and Mcp-Name headers are compared under the stateless revision only.
  const std::string older_meta =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})";
  // The versions agree, so this passes even though "other" and "x" match nothing in the body.
  EXPECT_TRUE(mcp_http::inspect_post(older_meta, {"2025-11-25", "other", "x"}).has_value());
  // JSON reads "\/" as "/", so this key equals the plain spelling once parsed. Searching the raw
  // text for the full key would miss it.
  const std::string escaped_key =
      R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol\/protocolVersion":"2026-07-28"}}})";
  auto escaped_mismatch = mcp_http::inspect_post(escaped_key, {"2025-06-18", {}, {}});
  ASSERT_FALSE(escaped_mismatch.has_value());
  EXPECT_NE(escaped_mismatch.error().body.find(R"("id":8,"error":{"code":-32020)"), std::string::npos);
  // The body names no version and has no backslash, so the method is found by the scan and the two
  // other headers are not compared.
  EXPECT_TRUE(
      mcp_http::inspect_post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})", {"2025-06-18", "x", "y"})
          .has_value());
  EXPECT_TRUE(mcp_http::inspect_post("not json", {"2026-07-28", "x", {}}).has_value());  // answered by the dispatch
  // Without the stateless revision's headers the method is still read, escapes and all.
  auto escaped = mcp_http::inspect_post(R"({"jsonrpc":"2.0","id":1,"method":"subscriptions\/listen"})", {});
  // The backslash in the value makes the scan parse it as JSON instead of copying the text between
  // the quotes.
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->method, "subscriptions/listen");
  // A response or a notification needs no Mcp-Method.
  EXPECT_TRUE(mcp_http::inspect_post(R"({"jsonrpc":"2.0","id":1,"result":{}})", {"2026-07-28", {}, {}}).has_value());
  EXPECT_TRUE(mcp_http::inspect_post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})",
                                     {"2026-07-28", {}, {}})
                  .has_value());
  // A repeated key is never read here: no header is compared with either value, and the
  // dispatch refuses the body.
  const std::string twice =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","method":"tools/call","params":{"name":"echo"}})";
  // The header equals the second of the two methods, yet neither is taken: parsing with unique
  // keys fails first, leaving the method empty.
  auto ambiguous = mcp_http::inspect_post(twice, {"2026-07-28", "tools/call", "echo"});
  ASSERT_TRUE(ambiguous.has_value());
  EXPECT_EQ(ambiguous->method, "");
}

// The replies that need no look at the request: 405 names the permitted method, an absent reply
// gives 202 with an empty body, and a present one gives 200 with JSON.
TEST(McpHttp, Answers) {
  auto r = mcp_http::method_not_allowed();
  EXPECT_EQ(r.status, 405u);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>("Allow", "POST")));
  EXPECT_EQ(mcp_http::from_reply(std::nullopt).status, 202u);
  EXPECT_TRUE(mcp_http::from_reply(std::nullopt).body.empty());
  auto ok = mcp_http::from_reply(std::string("{}"));
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.content_type, "application/json");
}
