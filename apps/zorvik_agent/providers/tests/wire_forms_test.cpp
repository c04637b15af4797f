// The pure parts of the model clients: the line splitter, request bodies byte for byte,
// stream lines, fragment merging, the Anthropic reply state and web sources.
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <zorvik/anthropic.hpp>
#include <zorvik/openai.hpp>
#include <zorvik/sources.hpp>
#include <zorvik/stream_lines.hpp>

namespace {

namespace bj = boost::json;
using namespace zorvik;
using namespace zorvik::provider;

// Parses a JSON literal for a test. A literal that does not parse records a non-fatal failure
// showing the text and yields a default value, so the test runs on without dereferencing an empty
// result.
json_io::JsonValue WJ(std::string_view text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? json_io::JsonValue(std::move(*v)) : json_io::JsonValue();
}

// Drains the splitter after every push and copies each line out before the next push. Nothing
// flushes at the end, so a tail without a line feed never reaches the result. Each call starts
// with a fresh splitter.
std::vector<std::string> split_all(const std::vector<std::string>& pieces, std::size_t cap = stream::kMaxLineBytes) {
  stream::LineSplitter s(cap);
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    s.push(p);
    while (auto l = s.next()) out.emplace_back(*l);
  }
  return out;
}

// A minimal tool for filling a registry. Only the name varies; the description "d" and the bare
// object schema appear verbatim in the request body that RequestBodyBytes expects, so changing
// them here breaks that comparison.
class EchoTool final : public tools::Tool {
 public:
  explicit EchoTool(std::string n) : name_(std::move(n)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "d"; }
  json_io::JsonValue parameters() const override { return WJ(R"({"type":"object"})"); }
  bool needs_approval() const override { return false; }
  boost::asio::awaitable<std::expected<std::string, Error>> call(json_io::JsonValue,
                                                                 std::function<void(std::string)>) const override {
    co_return std::string("ok");
  }

 private:
  std::string name_;
};

// ---- line splitter ----------------------------------------------------------------

TEST(StreamLines, SameLinesHoweverTheBytesAreCut) {
  // The sample mixes a CRLF ending, a three-byte UTF-8 character, an empty line and a line padded
  // with spaces. The carriage return and the padding are expected to go, while the empty line
  // stays as an entry of its own.
  const std::string text = "data: {\"a\":\"\xE4\xB8\xAD\"}\r\n\n  event: x \ndata: last\n";
  const std::vector<std::string> want{"data: {\"a\":\"\xE4\xB8\xAD\"}", "", "event: x", "data: last"};
  EXPECT_EQ(split_all({text}), want);
  // Tries every two-part cut, including those inside the three-byte character and between the
  // carriage return and line feed. A splitter that decoded or trimmed each piece by itself, rather
  // than the whole line, would fail at those cuts.
  for (std::size_t cut = 1; cut < text.size(); ++cut)
    EXPECT_EQ(split_all({text.substr(0, cut), text.substr(cut)}), want) << cut;
  // One byte per push is the extreme case: most pushes complete no line, and the partial line has
  // to survive all of them.
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(split_all(bytes), want);
}

TEST(StreamLines, ReplacesBadBytesDropsTheUnfinishedLineAndCapsLength) {
  // The byte FF is never valid UTF-8 and becomes U+FFFD (EF BF BD). The second line holds two
  // bytes of an unfinished three-byte sequence, which give one replacement character, not two. The
  // literals are broken before "b" because a hex escape would otherwise take that letter as
  // another digit.
  EXPECT_EQ(split_all({"a\xFF"
                       "b\n\xE4\xB8\n"}),
            (std::vector<std::string>{"a\xEF\xBF\xBD"
                                      "b",
                                      "\xEF\xBF\xBD"}));
  // "two" has no line feed yet, so it is not handed out.
  EXPECT_EQ(split_all({"one\ntwo"}), std::vector<std::string>{"one"});
  // The cap is inclusive: with a cap of 8 the eight-byte line passes, while the nine bytes after
  // it exceed the cap before any line feed has arrived.
  stream::LineSplitter s(8);
  s.push("12345678\n123456789");
  EXPECT_EQ(s.next(), "12345678");
  // An empty next() also means that more input is needed, so a caller has to ask overflowed() to
  // tell the two apart.
  EXPECT_FALSE(s.next());
  EXPECT_TRUE(s.overflowed());
}

// ---- OpenAI ---------------------------------------------------------------------------

TEST(OpenAiWire, RequestBodyBytes) {
  History h{WJ(R"({"role":"user","content":"hi"})")};
  // A system text of blanks is still sent as the first message; only an absent one leaves the
  // message out. Comparing compact text also pins the order of the members.
  EXPECT_EQ(
      openai::build_request("m", h, std::nullopt, std::string("  ")).to_compact(),
      R"({"model":"m","messages":[{"role":"system","content":"  "},{"role":"user","content":"hi"}],"stream":true})");
  tools::ToolRegistry reg;
  ASSERT_TRUE(reg.extend({std::make_shared<EchoTool>("grep")}));
  // With tools present, "tools" and "tool_choice" follow "stream"; the body above, built without
  // them, has neither key.
  EXPECT_EQ(
      openai::build_request("m", h, openai::build_tools(reg), std::nullopt).to_compact(),
      R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true,)"
      R"("tools":[{"type":"function","function":{"name":"grep","description":"d","parameters":{"type":"object"}}}],)"
      R"("tool_choice":"auto"})");
  // An empty registry gives no value at all rather than an empty array, which is what lets the
  // request leave the key out.
  EXPECT_FALSE(openai::build_tools(tools::ToolRegistry{}));
}

TEST(OpenAiWire, StreamLineClassification) {
  using K = openai::SseLine::Kind;
  // The space after "data:" is optional, and the end marker, an empty payload, broken JSON and
  // other fields all classify as Nothing instead of failing. Tool call fragments win over content
  // in the same line, but only when a fragment has a usable index: -1 and 1.5 are discarded, so
  // "kept" comes through as text where "lost" does not. An empty content string still counts as
  // Text.
  const std::pair<std::string, K> cases[] = {
      {"data:   [DONE]  ", K::Nothing},
      {"data:", K::Nothing},
      {"data: {broken", K::Nothing},
      {"event: x", K::Nothing},
      {"id: 1", K::Nothing},
      {R"(data:{"choices":[{"delta":{"content":"x"}}]})", K::Text},
      {R"(data: {"choices":[{"delta":{"content":""}}]})", K::Text},
      {R"(data: {"choices":[]})", K::Nothing},
      {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", K::Nothing},
      {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0}],"content":"lost"}}]})", K::ToolCallDeltas},
      {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":-1}],"content":"kept"}}]})", K::Text},
      {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1.5}]}}]})", K::Nothing},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(openai::parse_sse_line(line).kind, kind) << line;
  EXPECT_EQ(
      openai::parse_sse_line(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":-1}],"content":"kept"}}]})").text,
      "kept");
  // An index of 4000000000 is above the signed 32-bit maximum of 2147483647, so it shows that
  // large indexes are neither rejected nor wrapped.
  auto d = openai::parse_sse_line(
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":4000000000,"id":"c","function":{"name":"n","arguments":"{"}}]}}]})");
  ASSERT_EQ(d.deltas.size(), 1u);
  EXPECT_EQ(d.deltas[0].index, 4000000000u);
  EXPECT_EQ(d.deltas[0].id, "c");
  EXPECT_EQ(d.deltas[0].name, "n");
  EXPECT_EQ(d.deltas[0].arguments, "{");
}

TEST(OpenAiWire, FragmentsMergeByIndexInAscendingOrder) {
  // Index 1 arrives twice. The later id "b2" replaces "b", the absent name leaves "second" in
  // place, and the arguments are appended: {"x" followed by :1} gives {"x":1}.
  std::vector<openai::ToolCallDelta> deltas{
      {1, "b", "second", "{\"x\""},
      {4000000000u, "z", "far", std::nullopt},
      {0, "a", "first", "{}"},
      {1, "b2", std::nullopt, ":1}"},
  };
  auto merged = openai::merge_tool_call_deltas(deltas);
  // The result is dense, with three calls for indexes 0, 1 and 4000000000. Sizing a list by the
  // highest index would ask for billions of slots.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].id, "a");
  EXPECT_EQ(merged[1].id, "b2");
  EXPECT_EQ(merged[1].name, "second");
  EXPECT_EQ(merged[1].arguments, "{\"x\":1}");
  EXPECT_EQ(merged[2].name, "far");
  // A call whose fragments never carried arguments ends with an empty string.
  EXPECT_EQ(merged[2].arguments, "");
}

// ---- Anthropic ------------------------------------------------------------------------

TEST(AnthropicWire, RequestBodyAndServerBlocksOffTheDefaultEndpoint) {
  // The assistant message mixes signed thinking, a server tool call with its result, and plain
  // text, so that the two requests below can show which blocks survive.
  History h{WJ(R"({"role":"user","content":"q"})"),
            WJ(R"({"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"s"},)"
               R"({"type":"server_tool_use","id":"s1","name":"web_search","input":{}},)"
               R"({"type":"web_search_tool_result","tool_use_id":"s1","content":[]},{"type":"text","text":"a"}]})")};
  tools::ToolRegistry none;
  // The last argument false stands for an endpoint other than the default one: both server tool
  // blocks are removed, while the thinking block keeps its signature and the text stays. The
  // registry is empty, so the web search entry comes from the flag to build_tools alone.
  EXPECT_EQ(
      anthropic::build_request("m", h, anthropic::build_tools(none, true), std::string("sys"), false).to_compact(),
      R"({"model":"m","max_tokens":8192,"messages":[{"role":"user","content":"q"},)"
      R"({"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"s"},{"type":"text","text":"a"}]}],)"
      R"("stream":true,"tools":[{"type":"web_search_20250305","name":"web_search","max_uses":5}],"system":"sys"})");
  // With true, the stored message goes out unchanged, server blocks included. Having no tools and
  // no system text leaves both keys out.
  auto on_default = anthropic::build_request("m", h, anthropic::build_tools(none, false), std::nullopt, true);
  EXPECT_EQ(on_default.get().at("messages").at(1), h[1].get());
  EXPECT_FALSE(on_default.get().as_object().contains("tools"));
  EXPECT_FALSE(on_default.get().as_object().contains("system"));

  AnthropicBackend k;
  // Neither the case of the host nor a trailing slash may change the answer.
  for (const char* url : {"https://API.anthropic.com", "https://api.anthropic.com/"}) {
    k.base_url = url;
    EXPECT_TRUE(anthropic::is_default_endpoint(k)) << url;
  }
  // Text that is not a URL counts as another endpoint rather than raising an error.
  for (const char* url : {"https://proxy.example", "http://127.0.0.1:9", "not a url"}) {
    k.base_url = url;
    EXPECT_FALSE(anthropic::is_default_endpoint(k)) << url;
  }
}

TEST(AnthropicWire, AssistantMessageForms) {
  struct Case {
    std::string text;
    std::vector<json_io::JsonValue> thinking, server;
    std::vector<ToolCall> calls;
    std::string want;  // empty: nothing appended
  };
  // Text alone is written as a plain string. A thinking block or a tool call switches the content
  // to an array, with thinking placed before text, and empty text adds no block to that array.
  // With nothing to say, no message is appended.
  const Case cases[] = {
      {"", {}, {}, {}, ""},
      {"hi", {}, {}, {}, R"({"role":"assistant","content":"hi"})"},
      {"hi",
       {WJ(R"({"type":"thinking","thinking":"t","signature":""})")},
       {},
       {},
       R"({"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":""},{"type":"text","text":"hi"}]})"},
      {"",
       {},
       {},
       {ToolCall{"c1", "grep", WJ(R"({"a":1})")}},
       R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"grep","input":{"a":1}}]})"},
  };
  for (const auto& c : cases) {
    AnthropicBackend k;
    push_assistant_message(k, c.text, c.thinking, c.server, c.calls);
    if (c.want.empty()) {
      EXPECT_TRUE(k.history.empty());
    } else {
      ASSERT_EQ(k.history.size(), 1u);
      EXPECT_EQ(k.history[0].to_compact(), c.want);
    }
  }
}

// Records text and thinking deltas one entry per event, so tests can see the chunks and not just
// the joined text. Other events are ignored, and the callback always succeeds. It captures this,
// so the object has to outlive the callback.
struct Collected {
  std::vector<std::string> texts, thinking;
  EventCallback callback() {
    return [this](TurnEvent e) -> std::expected<void, Error> {
      if (auto* t = std::get_if<TextDelta>(&e)) texts.push_back(t->text);
      if (auto* t = std::get_if<ThinkingDelta>(&e)) thinking.push_back(t->text);
      return {};
    };
  }
};

// Runs raw lines through the same two steps for each: handle_stream_event turns a line into an
// event, and apply folds it into the state. The first error ends the replay without calling
// finish(), which consumes the state and so comes last.
std::expected<anthropic::AnthropicTurn, Error> replay(const std::vector<std::string>& lines, Collected& seen) {
  anthropic::TurnState st;
  auto cb = seen.callback();
  for (const auto& l : lines)
    if (auto r = st.apply(anthropic::handle_stream_event(l), cb); !r) return std::unexpected(r.error());
  return std::move(st).finish();
}

TEST(AnthropicWire, StreamedBlocksAssembleByIndex) {
  Collected seen;
  // Blocks are interleaved on purpose: index 3 starts before index 1, index 5 receives text
  // without a start event, and the tool call at 4000000000 gets JSON that is never completed. The
  // ping and the line that is not JSON must leave the turn untouched.
  auto turn = replay(
      {
          "event: content_block_start",
          R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
          R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"a"}})",
          R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"b"}})",
          R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"SIG"}})",
          R"(data:{"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"t3","name":"grep"}})",
          R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"list_dir"}})",
          R"(data: {"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})",
          R"(data: {"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":":1}"}})",
          R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"server_tool_use","id":"s","name":"web_search"}})",
          R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"query\":\"q\"}"}})",
          R"(data: {"type":"content_block_start","index":4,"content_block":{"type":"redacted_thinking","data":"R"}})",
          R"(data: {"type":"content_block_delta","index":5,"delta":{"type":"text_delta","text":"x"}})",
          R"(data: {"type":"content_block_start","index":4000000000,"content_block":{"type":"tool_use","id":"far","name":"n"}})",
          R"(data: {"type":"content_block_delta","index":4000000000,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})",
          R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
          R"(data: {"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
          R"(data: {"type":"ping"})",
          "data: not json",
      },
      seen);
  ASSERT_TRUE(turn);
  EXPECT_EQ(seen.thinking, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen.texts, std::vector<std::string>{"x"});
  ASSERT_EQ(turn->tool_calls.size(), 3u);
  // Calls are ordered by block index, not by arrival, so t1 at index 1 comes before t3 at index 3.
  EXPECT_EQ(turn->tool_calls[0].id, "t1");
  // No input fragment arrived for t1, which is read as an empty object.
  EXPECT_EQ(turn->tool_calls[0].arguments.to_compact(), "{}");
  EXPECT_EQ(turn->tool_calls[1].id, "t3");
  EXPECT_EQ(turn->tool_calls[1].arguments.to_compact(), R"({"a":1})");
  // The input stopped at {"a": and cannot be parsed. The call is kept with null arguments, which
  // tells it apart from a call without input.
  EXPECT_TRUE(turn->tool_calls[2].arguments.is_null());
  ASSERT_EQ(turn->thinking_blocks.size(), 2u);
  // The deltas "a" and "b" are joined into one block and the signature is filled in from its own
  // delta.
  EXPECT_EQ(turn->thinking_blocks[0].to_compact(), R"({"type":"thinking","thinking":"ab","signature":"SIG"})");
  EXPECT_EQ(turn->thinking_blocks[1].to_compact(), R"({"type":"redacted_thinking","data":"R"})");
  ASSERT_EQ(turn->server_blocks.size(), 1u);
  // The input is assembled from the fragment and stored as parsed JSON, not as a string.
  EXPECT_EQ(turn->server_blocks[0].to_compact(),
            R"({"type":"server_tool_use","id":"s","name":"web_search","input":{"query":"q"}})");
  // Two message_delta events gave a stop reason; the later one replaces "end_turn".
  EXPECT_EQ(turn->stop_reason, "tool_use");
}

TEST(AnthropicWire, ErrorEventEndsTheReplyAfterForwardedText) {
  Collected seen;
  // The text delta reaches the callback before the error event arrives, so it stays delivered
  // although the turn itself fails.
  auto turn = replay({R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"so far"}})",
                      R"(data: {"type":"error","error":{"type":"overloaded_error","message":"busy"}})"},
                     seen);
  ASSERT_FALSE(turn);
  // The message carries the event's error object as compact JSON, so its type and text are both
  // kept.
  EXPECT_EQ(turn.error().message, R"(Anthropic 流内错误: {"type":"overloaded_error","message":"busy"})");
  EXPECT_EQ(seen.texts, std::vector<std::string>{"so far"});
}

TEST(AnthropicWire, WholeReply) {
  // A reply that is not streamed is turned into events as well, so it is assembled by the same
  // TurnState as a stream.
  auto blocks = anthropic::parse_content_blocks(
      R"({"content":[{"type":"text","text":"a"},{"type":"server_tool_use","id":"s","name":"web_search","input":{"q":1}},)"
      R"({"type":"web_search_tool_result","content":[]},{"type":"image"},{"type":"thinking","thinking":"t"}],"stop_reason":"end_turn"})");
  ASSERT_TRUE(blocks);
  EXPECT_EQ(blocks->stop_reason, "end_turn");
  anthropic::TurnState st;
  Collected seen;
  auto cb = seen.callback();
  for (auto& e : blocks->events) ASSERT_TRUE(st.apply(std::move(e), cb));
  auto turn = std::move(st).finish();
  EXPECT_EQ(turn.text, "a");
  ASSERT_EQ(turn.server_blocks.size(), 2u);
  EXPECT_EQ(turn.server_blocks[0].get().at("type"), "server_tool_use");
  EXPECT_EQ(turn.server_blocks[1].get().at("type"), "web_search_tool_result");
  // The reply gave no signature for this block; an empty one is written so that the member is
  // present.
  EXPECT_EQ(turn.thinking_blocks.at(0).to_compact(), R"({"type":"thinking","thinking":"t","signature":""})");

  auto missing = anthropic::parse_content_blocks(R"({"type":"message"})");
  ASSERT_FALSE(missing);
  // A body that parses but lacks content is quoted in the error, whereas one that is not JSON gets
  // a fixed message without the body.
  EXPECT_EQ(missing.error().message, R"(Anthropic 非流式响应缺 content 数组: {"type":"message"})");
  EXPECT_EQ(anthropic::parse_content_blocks("nope").error().message, "Anthropic 非流式响应不是合法 JSON");
}

// ---- web sources ---------------------------------------------------------------------

TEST(WebSources, NormaliseMergeAndRender) {
  // The first three entries share one key: blanks are trimmed, the host is put in lower case, and
  // a bare "/" path and the fragment are dropped. The first title that is not empty wins, so "Ex
  // [1]" fills the empty one and "Other" does not replace it.
  WebSourceSet set;
  add_source(set, source_from_json(WJ(R"({"url":" https://WWW.Example.com/ ","title":""})")));
  add_source(set,
             source_from_json(WJ(R"({"url":"https://www.example.com#frag","title":"Ex [1]\nnews","page_age":"2d"})")));
  add_source(set, source_from_json(WJ(R"({"url":"https://www.example.com","title":"Other"})")));
  // A real path keeps its trailing slash and its query; only the fragment goes.
  add_source(set, source_from_json(WJ(R"({"url":"https://a.test/p/?q=1#f","title":"P","published_at":null})")));
  add_source(set, source_from_json(WJ(R"({"url":"https://a.test/x)y(z","title":"Odd"})")));
  // Other schemes, a relative address, an empty address and a missing one add nothing to the set.
  for (const char* bad : {R"({"url":"ftp://a.test/f"})", R"({"url":"mailto:x@a.test"})", R"({"url":"/relative"})",
                          R"({"url":""})", R"({"title":"no url"})"})
    add_source(set, source_from_json(WJ(bad)));
  ASSERT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains("https://www.example.com"));
  EXPECT_TRUE(set.contains("https://a.test/p/?q=1"));
  EXPECT_EQ(format_sources(set),
            "\n\n### 来源\n"
            "- [P](https://a.test/p/?q=1) — a.test\n"
            "- [Odd](https://a.test/x%29y%28z) — a.test\n"
            "- [Ex 1 news](https://www.example.com) — example.com · 2d\n");
  EXPECT_EQ(format_sources(WebSourceSet{}), "");

  WebSourceSet untitled;
  // Port 80 is the default for http and is removed along with the bare path. Without a title the
  // host serves as the link text.
  add_source(untitled, source_from_json(WJ(R"({"url":"http://b.test:80/"})")));
  EXPECT_EQ(format_sources(untitled), "\n\n### 来源\n- [b.test](http://b.test) — b.test\n");
}

TEST(WebSources, CollectedFromProviderItems) {
  WebSourceSet set;
  // Only items typed web_search_result count, so b.test is passed over.
  collect_web_sources(
      set,
      WJ(R"({"type":"web_search_tool_result","content":[{"type":"web_search_result","url":"https://a.test","title":"A"},{"type":"other","url":"https://b.test"}]})"));
  // The search call lists its sources under action, while a message carries them as annotations on
  // its content parts.
  collect_responses_sources(set, WJ(R"({"type":"web_search_call","action":{"sources":[{"url":"https://c.test"}]}})"));
  collect_responses_sources(
      set, WJ(R"({"type":"message","content":[{"annotations":[{"type":"url_citation","url":"https://d.test"}]}]})"));
  // The reasoning item adds nothing, so e.test is missing from the keys below.
  collect_responses_sources(set, WJ(R"({"type":"reasoning","content":[{"annotations":[{"url":"https://e.test"}]}]})"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : set) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"https://a.test", "https://c.test", "https://d.test"}));
}

}  // namespace
