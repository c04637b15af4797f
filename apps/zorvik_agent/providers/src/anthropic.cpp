/*
 * Turns the tool registry and the backend's history into a Messages request, and the reply into
 * one AnthropicTurn. A streamed reply passes line by line through handle_stream_event, a whole one
 * through parse_content_blocks; both give StreamEvents that one TurnState applies in order and
 * finish folds. Blocks are joined by their index, so the start and the parts of a block must carry
 * the same one. run_model_turn drives this: it appends a reply to the history before the next
 * request, so a paused turn resumes from what the model has already sent.
 */
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <json_io/parse.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/anthropic.hpp>
#include <zorvik/json_members.hpp>
#include <zorvik/model_request.hpp>

namespace zorvik::anthropic {
namespace bj = boost::json;
using Kind = StreamEvent::Kind;

namespace {

using json_members::member;
using json_members::string_member;

// Gives 0 for an index that is missing, negative or not an integer, so {"index": -1} and {} both
// land on block 0.
std::uint64_t index_of(const bj::value& v) {
  const bj::value* i = member(v, "index");
  if (!i) return 0;
  // Boost.JSON keeps signed and unsigned integers as separate kinds, so both are tried.
  if (i->is_uint64()) return i->get_uint64();
  if (i->is_int64() && i->get_int64() >= 0) return static_cast<std::uint64_t>(i->get_int64());
  return 0;
}

// A block without a string "type" compares unequal to both names and so counts as not being a
// server block.
bool is_server_block(const bj::value& block) {
  auto type = string_member(block, "type");
  return type == "server_tool_use" || type == "web_search_tool_result";
}

// Empty text: an empty object; valid JSON: that value; anything else: null.
json_io::JsonValue input_of(const std::string& text) {
  // A call without arguments may collect no input text at all; it must become {} here, because
  // empty text is not JSON and would otherwise give the null that marks broken arguments.
  if (text.empty()) return bj::value(bj::object());
  auto parsed = json_io::parse_value(text);
  return parsed ? json_io::JsonValue(std::move(*parsed)) : json_io::JsonValue();
}

// Rebuilds the block from its collected parts in the form the history stores. Streamed and whole
// replies both end here, so they are stored alike.
bj::value server_use_block(const std::string& id, const std::string& name, const bj::value& input) {
  bj::object b;
  b["type"] = "server_tool_use";
  b["id"] = id;
  b["name"] = name;
  b["input"] = input;
  return b;
}

}  // namespace

// ---- request and history ------------------------------------------------------------

std::optional<json_io::JsonValue> build_tools(const tools::ToolRegistry& registry, bool web_search) {
  // Registry tools come first, in registry order, and the search tool, which the provider runs
  // itself, comes last.
  bj::array arr;
  for (const auto& t : registry.all()) arr.push_back(tools::to_anthropic_tool(*t).get());
  if (web_search) {
    bj::object ws;
    ws["type"] = "web_search_20250305";
    ws["name"] = "web_search";
    ws["max_uses"] = 5;
    arr.push_back(std::move(ws));
  }
  // None instead of an empty array makes build_request leave out the "tools" member.
  if (arr.empty()) return std::nullopt;
  return json_io::JsonValue(bj::value(std::move(arr)));
}

// Works on a copy and leaves the stored message alone. Content [text, server_tool_use,
// web_search_tool_result, tool_use] comes back as [text, tool_use].
json_io::JsonValue strip_server_tool_blocks(const json_io::JsonValue& message) {
  const bj::value& m = message.get();
  const bj::value* content = member(m, "content");
  // Plain string content has no blocks to drop. The test also proves that the message is an
  // object, which get_object below relies on.
  if (!content || !content->is_array()) return message;
  bj::object copy = m.get_object();
  bj::array kept;
  for (const auto& b : content->get_array())
    if (!is_server_block(b)) kept.push_back(b);
  copy["content"] = std::move(kept);
  return bj::value(std::move(copy));
}

json_io::JsonValue build_request(std::string_view model, const provider::History& history,
                                 const std::optional<json_io::JsonValue>& tools,
                                 const std::optional<std::string>& system, bool default_endpoint) {
  bj::object body;
  body["model"] = model;
  body["max_tokens"] = 8192;
  bj::array messages;
  // Server tool blocks go back only to the API's own host. For another endpoint they are dropped
  // from this request while the history keeps them.
  for (const auto& m : history) messages.push_back(default_endpoint ? m.get() : strip_server_tool_blocks(m).get());
  body["messages"] = std::move(messages);
  // Streaming is always asked for, but run_turn still accepts a reply that comes whole.
  body["stream"] = true;
  if (tools) body["tools"] = tools->get();
  if (system) body["system"] = *system;
  return bj::value(std::move(body));
}

bool is_default_endpoint(const provider::AnthropicBackend& backend) {
  return provider::is_default_anthropic_endpoint(backend.base_url);
}

// ---- reply reader -------------------------------------------------------------------

StreamEvent handle_stream_event(std::string_view line) {
  // Starts as Ignored, so the early returns below skip a line simply by handing it back: blank
  // lines, "event:" lines, data that is not JSON, unknown types.
  StreamEvent e;
  if (line.size() < 5 || !line.starts_with("data:")) return e;
  // Trimming after the prefix makes "data:{...}" and "data: {...}" equal.
  auto parsed = json_io::parse_value(unicode_text::trim(line.substr(5)));
  if (!parsed) return e;
  const bj::value& v = *parsed;
  const auto type = string_member(v, "type");
  if (!type) return e;
  if (*type == "error") {
    const bj::value* err = member(v, "error");
    e.kind = Kind::StreamError;
    // Keeps the error object as compact JSON for the message built in apply; an event without an
    // "error" member gives the text "null".
    e.text = json_io::JsonValue(err ? *err : bj::value(nullptr)).to_compact();
    return e;
  }
  if (*type == "message_delta") {
    const bj::value* delta = member(v, "delta");
    // A null or missing stop_reason leaves the event Ignored, so it cannot overwrite a reason
    // already stored.
    if (auto r = delta ? string_member(*delta, "stop_reason") : std::nullopt) {
      e.kind = Kind::StopReason;
      e.text = std::move(*r);
    }
    return e;
  }
  // The event types handled from here on concern one content block and need its index.
  e.index = index_of(v);
  if (*type == "content_block_start") {
    const bj::value* block = member(v, "content_block");
    if (!block) return e;
    const auto bt = string_member(*block, "type").value_or("");
    // Takes only id and name from the start event; the input arrives later as input_json_delta
    // parts under the same index.
    if (bt == "tool_use" || bt == "server_tool_use") {
      e.kind = bt == "tool_use" ? Kind::ToolUseStart : Kind::ServerToolUseStart;
      e.id = string_member(*block, "id").value_or("");
      e.name = string_member(*block, "name").value_or("");
    } else if (bt == "redacted_thinking") {
      // Redacted thinking is taken whole from its start event, as is a web-search result below.
      e.kind = Kind::RedactedThinking;
      e.text = string_member(*block, "data").value_or("");
    } else if (bt == "web_search_tool_result") {
      e.kind = Kind::WebSearchResult;
      e.json = *block;
    }
    return e;
  }
  if (*type == "content_block_delta") {
    const bj::value* delta = member(v, "delta");
    if (!delta) return e;
    const auto dt = string_member(*delta, "type").value_or("");
    // Maps a delta type to the member that holds its text and to the resulting kind. An unknown
    // type, or a known one without that string member, stays Ignored.
    const std::pair<const char*, std::pair<const char*, Kind>> table[] = {
        {"text_delta", {"text", Kind::Text}},
        {"thinking_delta", {"thinking", Kind::ThinkingPart}},
        {"signature_delta", {"signature", Kind::SignaturePart}},
        {"input_json_delta", {"partial_json", Kind::ToolInputPart}},
    };
    for (const auto& [name, what] : table) {
      if (dt != name) continue;
      if (auto s = string_member(*delta, what.first)) {
        e.kind = what.second;
        e.text = std::move(*s);
      }
      break;
    }
  }
  return e;
}

// Gives the whole-block counterparts of the streamed events, so TurnState can take either. Only
// invalid JSON or a missing content array fails; blocks of unknown type are passed over.
std::expected<ContentBlocks, Error> parse_content_blocks(std::string_view body) {
  auto parsed = json_io::parse_value(body);
  if (!parsed) return std::unexpected(Error("Anthropic 非流式响应不是合法 JSON", {parsed.error()}));
  const bj::value& v = *parsed;
  const bj::value* content = member(v, "content");
  if (!content || !content->is_array())
    return std::unexpected(
        Error(fmt::format("Anthropic 非流式响应缺 content 数组: {}", json_io::JsonValue(v).to_compact())));
  ContentBlocks out;
  std::uint64_t index = 0;
  for (const auto& b : content->get_array()) {
    StreamEvent e;
    // Counts skipped blocks too, so indexes stay array positions: text, unknown, tool_use give
    // events 0 and 2.
    e.index = index++;
    const auto type = string_member(b, "type").value_or("");
    if (type == "text") {
      auto t = string_member(b, "text");
      if (!t) continue;
      e.kind = Kind::Text;
      e.text = std::move(*t);
    } else if (type == "thinking") {
      e.kind = Kind::ThinkingBlock;
      e.text = string_member(b, "thinking").value_or("");
      e.signature = string_member(b, "signature");
    } else if (type == "tool_use" || type == "server_tool_use") {
      e.kind = type == "tool_use" ? Kind::ToolUseBlock : Kind::ServerToolUseBlock;
      e.id = string_member(b, "id").value_or("");
      e.name = string_member(b, "name").value_or("");
      const bj::value* input = member(b, "input");
      // A missing input becomes null, the same value ToolCall uses for arguments that could not be
      // parsed.
      e.json = input ? *input : bj::value(nullptr);
    } else if (type == "redacted_thinking") {
      e.kind = Kind::RedactedThinking;
      e.text = string_member(b, "data").value_or("");
    } else if (type == "web_search_tool_result") {
      e.kind = Kind::WebSearchResult;
      e.json = b;
    } else {
      continue;
    }
    out.events.push_back(std::move(e));
  }
  out.stop_reason = string_member(v, "stop_reason");
  return out;
}

std::expected<void, Error> TurnState::apply(StreamEvent e, provider::EventCallback& on_event) {
  switch (e.kind) {
    // The text is stored before it is moved into the callback's event; swapping the two would
    // append a moved-from string.
    case Kind::Text: text_ += e.text; return on_event(provider::TextDelta{std::move(e.text)});
    case Kind::ThinkingPart: {
      // The callback's result is held until the part is stored, then returned, so a callback error
      // still ends the reply.
      auto r = on_event(provider::ThinkingDelta{e.text});
      thinking_parts_[e.index].text += e.text;
      return r;
    }
    // Signature parts are gathered without telling the callback; they join the thinking text of
    // the same index in finish.
    case Kind::SignaturePart: thinking_parts_[e.index].signature += e.text; return {};
    case Kind::ThinkingBlock: {
      auto r = on_event(provider::ThinkingDelta{e.text});
      bj::object b;
      b["type"] = "thinking";
      b["thinking"] = e.text;
      b["signature"] = e.signature.value_or("");
      thinking_blocks_[e.index] = bj::value(std::move(b));
      return r;
    }
    case Kind::RedactedThinking: {
      bj::object b;
      b["type"] = "redacted_thinking";
      b["data"] = e.text;
      // Shares the map with readable thinking, so finish gives both sorts in block order.
      thinking_blocks_[e.index] = bj::value(std::move(b));
      return {};
    }
    case Kind::ToolUseStart: {
      // Sets id and name only; input text already gathered for this index stays.
      auto& f = tools_[e.index];
      f.id = e.id;
      f.name = e.name;
      return {};
    }
    case Kind::ServerToolUseStart: {
      auto& f = server_[e.index];
      f.id = e.id;
      f.name = e.name;
      return {};
    }
    case Kind::ToolInputPart:
      // An input part names no tool kind, only an index, so the server_ entry made by the start
      // event decides. After a server start at index 1, parts for 1 go to server_ and parts for 2
      // go to tools_. The start must therefore be applied before its parts.
      if (auto it = server_.find(e.index); it != server_.end())
        it->second.json += e.text;
      else
        tools_[e.index].json += e.text;
      return {};
    case Kind::ToolUseBlock:
      complete_calls_.push_back(ToolCall{std::move(e.id), std::move(e.name), std::move(e.json)});
      return {};
    case Kind::ServerToolUseBlock: {
      const auto index = e.index;
      complete_server_.emplace_back(index, std::move(e));
      return {};
    }
    case Kind::WebSearchResult: server_blocks_[e.index] = std::move(e.json); return {};
    case Kind::StopReason: stop_reason_ = std::move(e.text); return {};
    case Kind::StreamError: return std::unexpected(Error(fmt::format("Anthropic 流内错误: {}", e.text)));
    case Kind::Ignored: return {};
  }
  return {};
}

// Consumes the state, hence the rvalue qualifier. Streamed calls come out by ascending index,
// followed by whole calls in arrival order.
AnthropicTurn TurnState::finish() && {
  AnthropicTurn t;
  // Input text is parsed only now, since a single part such as {"pa is not JSON until the rest,
  // th":"a"}, has been joined to it.
  for (auto& [index, f] : tools_)
    t.tool_calls.push_back(ToolCall{f.id.value_or(""), f.name.value_or(""), input_of(f.json)});
  for (auto& c : complete_calls_) t.tool_calls.push_back(std::move(c));
  // Server calls enter the same map as the search results, so a call at index 1 comes out right
  // before its result at index 2.
  for (auto& [index, f] : server_)
    server_blocks_[index] = server_use_block(f.id.value_or(""), f.name.value_or(""), input_of(f.json).get());
  for (auto& [index, e] : complete_server_) server_blocks_[index] = server_use_block(e.id, e.name, e.json.get());
  for (auto& [index, th] : thinking_parts_) {
    bj::object b;
    b["type"] = "thinking";
    b["thinking"] = th.text;
    b["signature"] = th.signature;
    thinking_blocks_[index] = bj::value(std::move(b));
  }
  for (auto& [i, b] : thinking_blocks_) t.thinking_blocks.push_back(std::move(b));
  for (auto& [i, b] : server_blocks_) t.server_blocks.push_back(std::move(b));
  t.text = std::move(text_);
  t.stop_reason = std::move(stop_reason_);
  return t;
}

// The arguments are references held across suspension, so the caller must keep them alive until
// the awaited turn ends.
boost::asio::awaitable<std::expected<AnthropicTurn, Error>> run_turn(const provider::AnthropicBackend& k,
                                                                     const std::optional<json_io::JsonValue>& tools,
                                                                     provider::EventCallback& on_event) {
  net::ModelRequest req;
  req.url = net::join(k.base_url, "/v1/messages");
  req.headers = {{"x-api-key", k.api_key}, {"anthropic-version", "2023-06-01"}};
  req.body = build_request(k.model, k.history, tools, k.system_prompt, is_default_endpoint(k)).to_compact();
  req.secret = k.api_key;
  req.send_context = "发起 Anthropic 请求失败";
  req.status_label = "Anthropic";
  auto reply = co_await net::send(std::move(req));
  if (!reply) co_return std::unexpected(reply.error());

  TurnState state;
  const auto type = reply->head.header("content-type");
  // Decides by the reply's content type, not by what was asked for. "text/event-stream;
  // charset=utf-8" is read as a stream; a missing header, or one with a character outside tab and
  // printable ASCII, means a whole reply.
  const bool streamed = type &&
                        std::ranges::all_of(*type, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }) &&
                        type->find("text/event-stream") != std::string_view::npos;
  if (streamed) {
    // An error from apply, be it a stream error event or a callback error, stops the reading and
    // comes back as the result.
    auto read = co_await net::read_lines(*reply->body, "读取 Anthropic 流失败", [&](std::string_view line) {
      return state.apply(handle_stream_event(line), on_event);
    });
    if (!read) co_return std::unexpected(read.error());
  } else {
    auto whole = co_await net::read_all(*reply->body, net::kMaxReplyBytes);
    if (!whole) co_return std::unexpected(Error("读取 Anthropic 响应失败", {whole.error().message}));
    auto blocks = parse_content_blocks(*whole);
    if (!blocks) co_return std::unexpected(blocks.error());
    // Replays the blocks through the same state, so the callback sees whole blocks of text where a
    // stream gives pieces.
    for (auto& e : blocks->events)
      if (auto r = state.apply(std::move(e), on_event); !r) co_return std::unexpected(r.error());
    // The stop reason sits outside the content array, so it is applied as an event of its own.
    if (blocks->stop_reason) {
      StreamEvent stop;
      stop.kind = Kind::StopReason;
      stop.text = *blocks->stop_reason;
      (void)state.apply(std::move(stop), on_event);
    }
  }
  co_return std::move(state).finish();
}

boost::asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_model_turn(provider::AnthropicBackend& k,
                                                                                   provider::TurnContext& ctx) {
  // Built once, so a continuation offers the same tools as the first request.
  const auto tools = build_tools(ctx.tools, ctx.web_search);
  std::vector<ToolCall> collected;
  for (unsigned pauses = 0;;) {
    auto reply = co_await run_turn(k, tools, ctx.callback);
    if (!reply) co_return std::unexpected(reply.error());
    // Collected from paused replies too and before the rendering below, so the final list covers
    // the searches of earlier requests.
    for (const auto& b : reply->server_blocks) provider::collect_web_sources(k.web_sources, b);
    const bool paused = reply->stop_reason == "pause_turn";
    // A paused reply or one with tool calls is not the final answer, so the sources wait. When
    // shown, they go to the callback and into the reply text, which keeps the history equal to the
    // output.
    if (!paused && reply->tool_calls.empty()) {
      std::string rendered = provider::format_sources(k.web_sources);
      if (!rendered.empty()) {
        if (auto r = ctx.callback(provider::TextDelta{rendered}); !r) co_return std::unexpected(r.error());
        reply->text += rendered;
      }
    }
    // Must run before the calls are moved out below and before the next request, which continues
    // from this stored reply. Replies stored here remain if a later request fails.
    provider::push_assistant_message(k, reply->text, reply->thinking_blocks, reply->server_blocks, reply->tool_calls);
    for (auto& c : reply->tool_calls) collected.push_back(std::move(c));
    if (!paused) break;
    // Five paused replies raise the count from 0 to 5 and ask again; a sixth falls through to the
    // notice.
    if (pauses < kMaxPauseContinuations) {
      ++pauses;
      continue;
    }
    // The notice goes to the callback only; the reply was already stored without it.
    if (auto r = ctx.callback(provider::TextDelta{
            fmt::format("\n[zorvik] 联网搜索连续 {} 次 pause_turn 未收敛，提前结束本轮。", kMaxPauseContinuations)});
        !r)
      co_return std::unexpected(r.error());
    break;
  }
  // Includes the tool calls of paused replies, in the order the replies came.
  co_return collected;
}

}  // namespace zorvik::anthropic
