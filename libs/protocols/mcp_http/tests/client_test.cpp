/*
 * Exercises the client side of the MCP HTTP protocol without a network: header encoding, request
 * texts, reply parsing, answer classification and tool paging. Most checks are tables of literal
 * input and expected output, with the case name or input printed on failure. The reply tests split
 * as the client does: parse_http_message gets raw bodies, while classify_answer gets messages that
 * are already JSON.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <json_io/value.hpp>
#include <mcp_http/client.hpp>

namespace {

namespace cl = mcp_http::client;

// boost::json::parse throws on malformed text, so a typo in a literal fails the test instead of
// yielding an empty value.
json_io::JsonValue client_json(std::string_view text) { return json_io::JsonValue(boost::json::parse(text)); }

TEST(McpHttpClient, HeaderValueEncoding) {
  // The rows cover both sides of the plain-text rule: inner spaces and '~' (126) pass, while edge
  // spaces, a tab and non-ASCII bytes are encoded. Inputs of three bytes, such as the tab case,
  // need no '=' padding; the four-byte ones end in "==".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"BTC", "BTC"},
      {"a b~", "a b~"},
      {" BTC", "=?base64?IEJUQw==?="},
      {"BTC ", "=?base64?QlRDIA==?="},
      {"a\tb", "=?base64?YQli?="},
      {"\xe4\xb8\xad", "=?base64?5Lit?="},
      {"=?base64?QQ==?=", "=?base64?PT9iYXNlNjQ/UVE9PT89?="},  // looks encoded: encoded again
      {"=?base64?", "=?base64?"},                              // too short to look encoded
      {"ab", "ab"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cl::encode_header_value(in), out) << in;
}

TEST(McpHttpClient, RequestAndHeaders) {
  const cl::Headers expected = {{"Content-Type", "application/json"},
                                {"Accept", "application/json, text/event-stream"},
                                {"MCP-Protocol-Version", "2026-07-28"},
                                {"Mcp-Method", "tools/call"}};
  // No revision is passed, so this also pins the default argument to the one in `expected`. The
  // initialize body below does the same.
  EXPECT_EQ(cl::post_headers("tools/call"), expected);
  // Empty params text must leave the member out altogether, not write an empty or null one.
  EXPECT_EQ(cl::request_body("relay-1", "tools/list", ""), R"({"jsonrpc":"2.0","id":"relay-1","method":"tools/list"})");
  EXPECT_EQ(cl::request_body("relay-2", "tools/call", R"({"name":"x"})"),
            R"({"jsonrpc":"2.0","id":"relay-2","method":"tools/call","params":{"name":"x"}})");
  EXPECT_EQ(cl::initialize_body("init-1", {"c", "1"}),
            R"({"jsonrpc":"2.0","id":"init-1","method":"initialize","params":{"protocolVersion":"2026-07-28",)"
            R"("capabilities":{},"clientInfo":{"name":"c","version":"1"}}})");

  // Three properties should yield headers: coin, size and live. The others each miss one
  // condition: tags has an array argument, note has no x-mcp-header, odd has a numeric one, and
  // absent has no argument.
  const auto tool = client_json(R"({"name":"quote","inputSchema":{"type":"object","properties":{
      "coin":{"type":"string","x-mcp-header":"Coin"},
      "size":{"type":"number","x-mcp-header":"Size"},
      "live":{"type":"boolean","x-mcp-header":"Live"},
      "tags":{"type":"array","x-mcp-header":"Tags"},
      "note":{"type":"string"},
      "odd":{"type":"string","x-mcp-header":7},
      "absent":{"type":"string","x-mcp-header":"Absent"}}}})");
  // The order differs from the schema's on purpose of the check below, and " BTC" starts with a
  // space so that a parameter value has to be encoded as well.
  const auto args = client_json(R"({"live":true,"size":2,"coin":" BTC","tags":["a"],"note":"n","odd":"o"})");
  const cl::Headers call = {{"Mcp-Name", "quote"},
                            {"Mcp-Param-Coin", "=?base64?IEJUQw==?="},
                            {"Mcp-Param-Size", "2"},
                            {"Mcp-Param-Live", "true"}};
  EXPECT_EQ(cl::call_headers("quote", &args, &tool), call);  // schema order, not the arguments'
  // Without arguments, or without a tool as in the next check, Mcp-Name is still sent and no
  // parameter header is.
  EXPECT_EQ(cl::call_headers("quote", nullptr, &tool), (cl::Headers{{"Mcp-Name", "quote"}}));
  EXPECT_EQ(cl::call_headers("\xe4\xb8\xad", &args, nullptr), (cl::Headers{{"Mcp-Name", "=?base64?5Lit?="}}));

  EXPECT_EQ(cl::content_type_text(std::nullopt), "");
  EXPECT_EQ(cl::content_type_text("application/json;\tcharset=utf-8"), "application/json;\tcharset=utf-8");
  // 0x7f is 127, one past the last printable character, and it discards the whole value, not just
  // that byte.
  EXPECT_EQ(cl::content_type_text("application/json\x7f"), "");
}

TEST(McpHttpClient, ReadingAnswers) {
  // `error` decides which half of a row is used: when it is set, the parse must fail with that
  // message and `id` stays null.
  struct Case {
    const char* name;
    const char* content_type;
    std::string body;
    const char* id;  // the message's id expected, or nullptr for an error
    const char* error;
  };
  const std::string ok8 = R"({"jsonrpc":"2.0","id":"relay-8","result":{"n":8}})";
  const std::string ok7 = R"({"jsonrpc":"2.0","id":"relay-7","result":{"n":7}})";
  const std::string progress = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})";
  // The id asked for is "relay-8" throughout. A plain JSON body with "relay-7" is still returned,
  // whereas in a stream that same message is skipped until the "relay-8" event arrives. The
  // bad-event row shows that a malformed event ends the read even though a good answer follows it.
  const Case cases[] = {
      {"json", "application/json", ok8, "relay-8", nullptr},
      {"json of another id is still read", "Application/JSON ; charset=utf-8", ok7, "relay-7", nullptr},
      {"json unreadable", "application/json", "{", nullptr, "parse JSON MCP response"},
      {"no content type", "", ok8, nullptr, "MCP response used an unsupported Content-Type"},
      {"text", "text/plain", ok8, nullptr, "MCP response used an unsupported Content-Type"},
      {"stream", "text/event-stream", "event: message\ndata: " + ok8 + "\n\n", "relay-8", nullptr},
      {"stream skips others", "text/event-stream",
       ": hi\ndata: " + progress + "\n\nid: 1\ndata: " + ok7 + "\n\ndata: " + ok8 + "\r\n\r\n", "relay-8", nullptr},
      {"stream last event unclosed", "text/event-stream", "data:" + ok8, "relay-8", nullptr},
      {"stream data over two lines", "text/event-stream",
       "data: {\ndata: \"jsonrpc\":\"2.0\",\"id\":\"relay-8\",\"error\":{\"code\":1,\"message\":\"m\"}}\n\n", "relay-8",
       nullptr},
      {"stream ends first", "text/event-stream", "data: " + progress + "\n\n", nullptr,
       "SSE MCP response ended without the matching response"},
      {"stream bad event", "text/event-stream", "data: {x\n\ndata: " + ok8 + "\n\n", nullptr,
       "parse SSE MCP data event"},
      {"stream not UTF-8", "text/event-stream", "data: \xff\n\n", nullptr, "SSE MCP response is not UTF-8"},
      {"stream upper-case field ignored", "text/event-stream", "Data: " + ok8 + "\n\n", nullptr,
       "SSE MCP response ended without the matching response"},
  };
  for (const Case& c : cases) {
    auto r = cl::parse_http_message(c.content_type, c.body, "relay-8");
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
      continue;
    }
    // The streamed text is evaluated on failure alone, which is what makes calling error() here
    // valid.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->get().at("id"), c.id) << c.name;
  }
  // A JSON syntax failure carries the parser's own error as `cause`, next to the fixed message
  // compared above.
  EXPECT_TRUE(cl::parse_http_message("application/json", "{", "x").error().cause.has_value());
  EXPECT_EQ(cl::unreadable_stage(200), "invalid-http-response");
  EXPECT_EQ(cl::unreadable_stage(299), "invalid-http-response");
  EXPECT_EQ(cl::unreadable_stage(503), "http-status");
  EXPECT_EQ(cl::unreadable_stage(302), "http-status");
}

TEST(McpHttpClient, ClassifyingAnswers) {
  struct Case {
    const char* message;
    cl::AnswerKind kind;
    const char* value;
  };
  // The kUnexpected rows each break one requirement: another id, a number instead of a string, no
  // id, a method in place of a result, a notification, and a message that is not an object. The
  // "ping" row has the right id and is still refused.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":"relay-3","result":{"a":1}})", cl::AnswerKind::kResult, R"({"a":1})"},
      {R"({"jsonrpc":"2.0","id":"relay-3","error":{"code":-32602,"message":"bad","data":[1]}})", cl::AnswerKind::kError,
       R"({"code":-32602,"message":"bad","data":[1]})"},
      {R"({"jsonrpc":"2.0","id":"relay-2","result":{}})", cl::AnswerKind::kUnexpected, nullptr},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", cl::AnswerKind::kUnexpected, nullptr},
      {R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"}})", cl::AnswerKind::kUnexpected, nullptr},
      {R"({"jsonrpc":"2.0","id":"relay-3","method":"ping"})", cl::AnswerKind::kUnexpected, nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/progress"})", cl::AnswerKind::kUnexpected, nullptr},
      {R"([1])", cl::AnswerKind::kUnexpected, nullptr},
  };
  for (const Case& c : cases) {
    // The argument is a temporary, so this runs the overload that moves the payload out of the
    // message.
    auto a = cl::classify_answer(client_json(c.message), "relay-3");
    EXPECT_EQ(static_cast<int>(a.kind), static_cast<int>(c.kind)) << c.message;
    // Unexpected messages have no payload to compare, so `value` is null for them.
    if (c.value) {
      EXPECT_EQ(a.value, client_json(c.value)) << c.message;
    }
  }
}

// Follows one listing over two pages, then checks the refusals. The same object must be kept
// between pages, since it holds both the cursor and the tools gathered so far.
TEST(McpHttpClient, EveryToolsListPage) {
  cl::ToolListing listing;
  EXPECT_EQ(listing.params(), "");
  // The cursor is p"2 once decoded. Its quote has to be escaped again in params(), or the next
  // request would not be valid JSON.
  auto more = listing.take(client_json(R"({"tools":[{"name":"a"},{"name":"b"}],"nextCursor":"p\"2"})"));
  ASSERT_TRUE(more.has_value());
  EXPECT_TRUE(*more);
  EXPECT_EQ(listing.params(), R"({"cursor":"p\"2"})");
  // A page without nextCursor clears the stored one, so params() is empty again while the earlier
  // tools remain: two plus one makes three.
  more = listing.take(client_json(R"({"tools":[{"name":"c"}]})"));
  ASSERT_TRUE(more.has_value());
  EXPECT_FALSE(*more);
  EXPECT_EQ(listing.params(), "");
  ASSERT_EQ(listing.tools().size(), 3u);
  EXPECT_EQ(listing.tools()[2], client_json(R"({"name":"c"})"));

  cl::ToolListing bad;
  // A cursor alone is not enough: a result without a tools array is an error, as is a tool that is
  // not an object.
  EXPECT_FALSE(bad.take(client_json(R"({"nextCursor":"x"})")).has_value());
  EXPECT_FALSE(bad.take(client_json(R"({"tools":[1]})")).has_value());
}

}  // namespace
