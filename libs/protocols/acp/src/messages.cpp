/*
 * Ties the message structs to JSON member tables and builds the text of the agent's replies and
 * session updates. Requests and notifications from the client get reading tables, replies and
 * updates get writing ones, and ContentBlock has both because text travels in both directions. The
 * builders at the end fill a struct by position and pass it to record_text, or to update, which
 * wraps it with the session id. What they return is the bare result or params, without the
 * JSON-RPC envelope. No state is kept between calls.
 */
#include <acp/messages.hpp>
#include <json_io/record_io.hpp>
#include <json_io/write.hpp>

namespace acp {

// A Required member that is missing fails the read: a prompt request without `prompt` is answered
// with "missing field `prompt`". A Default member may be left out, and members the table does not
// name are passed over.
JSON_IO_DEFINE_RECORD(InitializeRequest, "InitializeRequest",
                      JSON_IO_FIELD(InitializeRequest, protocolVersion, Required))
JSON_IO_DEFINE_RECORD(AuthenticateRequest, "AuthenticateRequest",
                      JSON_IO_FIELD(AuthenticateRequest, methodId, Required))
JSON_IO_DEFINE_RECORD(EnvVariable, "EnvVariable", JSON_IO_FIELD(EnvVariable, name, Required),
                      JSON_IO_FIELD(EnvVariable, value, Required))
JSON_IO_DEFINE_RECORD(McpServer, "McpServer", JSON_IO_FIELD(McpServer, type, Default),
                      JSON_IO_FIELD(McpServer, name, Required), JSON_IO_FIELD(McpServer, command, Default),
                      JSON_IO_FIELD(McpServer, args, Default), JSON_IO_FIELD(McpServer, env, Default),
                      JSON_IO_FIELD(McpServer, url, Default))
JSON_IO_DEFINE_RECORD(NewSessionRequest, "NewSessionRequest", JSON_IO_FIELD(NewSessionRequest, cwd, Required),
                      JSON_IO_FIELD(NewSessionRequest, mcpServers, Required))
// A prompt's content block is read by this table, and the text blocks the agent sends are
// written by it.
JSON_IO_RECORD_IO(ContentBlock);
// Since `text` is Default, a block of another type that carries no text still reads.
JSON_IO_DEFINE_RECORD_IO(ContentBlock, "ContentBlock", JSON_IO_IO_FIELD(ContentBlock, type, Required),
                         JSON_IO_IO_FIELD(ContentBlock, text, Default))
JSON_IO_DEFINE_RECORD(PromptRequest, "PromptRequest", JSON_IO_FIELD(PromptRequest, sessionId, Required),
                      JSON_IO_FIELD(PromptRequest, prompt, Required))
JSON_IO_DEFINE_RECORD(CancelNotification, "CancelNotification", JSON_IO_FIELD(CancelNotification, sessionId, Required))

// The replies and the session updates are only written: their tables only write.

// The replies, in the forms the client reads.
struct PromptCapabilities {
  // initialize_result leaves these flags as they are, so the defaults here are what the client is
  // told. Turning one to true announces the capability to clients at once.
  bool image = false;
  bool audio = false;
  bool embeddedContext = false;
};
// Members are written in the order of the table's entries, and the tests compare the exact bytes,
// so reordering entries changes the output.
JSON_IO_DEFINE_RECORD_WRITER(PromptCapabilities, JSON_IO_WRITE_FIELD(PromptCapabilities, image),
                             JSON_IO_WRITE_FIELD(PromptCapabilities, audio),
                             JSON_IO_WRITE_FIELD(PromptCapabilities, embeddedContext))

struct McpCapabilities {
  bool http = false;
  bool sse = false;
};
JSON_IO_DEFINE_RECORD_WRITER(McpCapabilities, JSON_IO_WRITE_FIELD(McpCapabilities, http),
                             JSON_IO_WRITE_FIELD(McpCapabilities, sse))

struct AgentCapabilities {
  bool loadSession = false;
  PromptCapabilities promptCapabilities;
  McpCapabilities mcpCapabilities;
};
JSON_IO_DEFINE_RECORD_WRITER(AgentCapabilities, JSON_IO_WRITE_FIELD(AgentCapabilities, loadSession),
                             JSON_IO_WRITE_FIELD(AgentCapabilities, promptCapabilities),
                             JSON_IO_WRITE_FIELD(AgentCapabilities, mcpCapabilities))

// No way to authenticate is offered, so the list is always empty.
struct InitializeResponse {
  // initialize_result fills this struct by position, so the order of these members must match its
  // braces.
  std::uint64_t protocolVersion = 0;
  AgentCapabilities agentCapabilities;
  std::vector<std::string> authMethods;
};
JSON_IO_DEFINE_RECORD_WRITER(InitializeResponse, JSON_IO_WRITE_FIELD(InitializeResponse, protocolVersion),
                             JSON_IO_WRITE_FIELD(InitializeResponse, agentCapabilities),
                             JSON_IO_WRITE_FIELD(InitializeResponse, authMethods))

struct NewSessionResponse {
  std::string sessionId;
};
JSON_IO_DEFINE_RECORD_WRITER(NewSessionResponse, JSON_IO_WRITE_FIELD(NewSessionResponse, sessionId))

struct PromptResponse {
  std::string stopReason;
};
JSON_IO_DEFINE_RECORD_WRITER(PromptResponse, JSON_IO_WRITE_FIELD(PromptResponse, stopReason))

// The session updates: each is one variant of a union chosen by `sessionUpdate`, written as
// that tag and the members of the variant's own table.
struct ContentChunk {
  // Message and thought chunks share this struct; the `sessionUpdate` tag alone tells them apart.
  ContentBlock content;
};
JSON_IO_DEFINE_RECORD_WRITER(ContentChunk, JSON_IO_WRITE_FIELD(ContentChunk, content))

struct ToolCall {
  std::string toolCallId;
  std::string title;
  std::string kind;
  std::string status;
  // Written as nested JSON and not as a quoted string: {"path":"a"} appears as an object under
  // `rawInput`.
  json_io::JsonValue rawInput;
};
JSON_IO_DEFINE_RECORD_WRITER(ToolCall, JSON_IO_WRITE_FIELD(ToolCall, toolCallId), JSON_IO_WRITE_FIELD(ToolCall, title),
                             JSON_IO_WRITE_FIELD(ToolCall, kind), JSON_IO_WRITE_FIELD(ToolCall, status),
                             JSON_IO_WRITE_FIELD(ToolCall, rawInput))

// A tool call's content of type "content": a content block.
struct ToolCallContent {
  std::string type;
  ContentBlock content;
};
JSON_IO_DEFINE_RECORD_WRITER(ToolCallContent, JSON_IO_WRITE_FIELD(ToolCallContent, type),
                             JSON_IO_WRITE_FIELD(ToolCallContent, content))

struct ToolCallUpdate {
  // Must repeat the id given in the tool call's start, as it is the one member that links the two
  // updates.
  std::string toolCallId;
  std::string status;
  std::vector<ToolCallContent> content;
};
JSON_IO_DEFINE_RECORD_WRITER(ToolCallUpdate, JSON_IO_WRITE_FIELD(ToolCallUpdate, toolCallId),
                             JSON_IO_WRITE_FIELD(ToolCallUpdate, status), JSON_IO_WRITE_FIELD(ToolCallUpdate, content))

namespace {

template <class T>
std::string record_text(const T& v) {
  // The writer appends to `out` by reference, so `out` has to be declared first and is complete
  // once write_json returns.
  std::string out;
  json_io::Writer w(out);
  write_json(w, v);
  return out;
}

ContentBlock text_block(std::string_view text) { return ContentBlock{"text", std::string(text)}; }

// A session/update notification's params: the session, and the update as its kind and members.
template <class Update>
std::string update(std::string_view session_id, std::string_view kind, const Update& u) {
  std::string out;
  json_io::Writer w(out);
  // For session "s" and a thought chunk this gives
  // {"sessionId":"s","update":{"sessionUpdate":"agent_thought_chunk","content":{...}}}. The
  // variant's tag and members share one object, so a variant struct must not have a
  // `sessionUpdate` member of its own.
  w.begin_object();
  w.key("sessionId");
  w.string(session_id);
  w.key("update");
  json_io::write_variant(w, "sessionUpdate", kind, u);
  w.end_object();
  return out;
}

}  // namespace

std::string initialize_result(std::uint64_t protocol_version) {
  // The version is written as given, with no check against a supported range: 7 in gives 7 out.
  // The two empty braces stand for the default capabilities and an empty list, which is written as
  // [] and not left out.
  return record_text(InitializeResponse{protocol_version, {}, {}});
}

std::string new_session_result(std::string_view session_id) {
  return record_text(NewSessionResponse{std::string(session_id)});
}

std::string prompt_result(std::string_view stop_reason) {
  // The stop reason is not checked here; the caller must pass a word the client knows, such as
  // "end_turn".
  return record_text(PromptResponse{std::string(stop_reason)});
}

std::string message_chunk_update(std::string_view session_id, std::string_view text) {
  return update(session_id, "agent_message_chunk", ContentChunk{text_block(text)});
}

std::string thought_chunk_update(std::string_view session_id, std::string_view text) {
  return update(session_id, "agent_thought_chunk", ContentChunk{text_block(text)});
}

std::string tool_call_update_start(std::string_view session_id, std::string_view call_id, std::string_view title,
                                   const json_io::JsonValue& raw_input) {
  // The kind is "other" and the status "pending" whatever the tool is; the caller has no say in
  // either. The input is copied into the record, so the caller keeps its own value.
  return update(session_id, "tool_call",
                ToolCall{std::string(call_id), std::string(title), "other", "pending", raw_input});
}

std::string tool_call_update_end(std::string_view session_id, std::string_view call_id, bool success,
                                 std::string_view result_text) {
  // Success and failure have the same shape, and the status is what differs: false with "denied by
  // user" gives "failed" and that text as the content. An empty result text still yields one
  // content entry, with an empty `text`.
  return update(session_id, "tool_call_update",
                ToolCallUpdate{std::string(call_id),
                               success ? "completed" : "failed",
                               {ToolCallContent{"content", text_block(result_text)}}});
}

}  // namespace acp
