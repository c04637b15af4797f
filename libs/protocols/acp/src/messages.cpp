#include <acp/messages.hpp>
#include <json_io/record_io.hpp>
#include <json_io/write.hpp>

namespace acp {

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
JSON_IO_DEFINE_RECORD_IO(ContentBlock, "ContentBlock", JSON_IO_IO_FIELD(ContentBlock, type, Required),
                         JSON_IO_IO_FIELD(ContentBlock, text, Default))
JSON_IO_DEFINE_RECORD(PromptRequest, "PromptRequest", JSON_IO_FIELD(PromptRequest, sessionId, Required),
                      JSON_IO_FIELD(PromptRequest, prompt, Required))
JSON_IO_DEFINE_RECORD(CancelNotification, "CancelNotification", JSON_IO_FIELD(CancelNotification, sessionId, Required))

namespace {

template <class Body>
std::string object(Body&& body) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  body(w);
  w.end_object();
  return out;
}

void text_block(json_io::Writer& w, std::string_view text) { write_json(w, ContentBlock{"text", std::string(text)}); }

template <class Body>
std::string update(std::string_view session_id, std::string_view kind, Body&& body) {
  return object([&](json_io::Writer& w) {
    w.key("sessionId");
    w.string(session_id);
    w.key("update");
    w.begin_object();
    w.key("sessionUpdate");
    w.string(kind);
    body(w);
    w.end_object();
  });
}

}  // namespace

std::string initialize_result(std::uint64_t protocol_version) {
  return object([&](json_io::Writer& w) {
    w.key("protocolVersion");
    w.uint(protocol_version);
    w.key("agentCapabilities");
    w.begin_object();
    w.key("loadSession");
    w.boolean(false);
    w.key("promptCapabilities");
    w.begin_object();
    w.key("image");
    w.boolean(false);
    w.key("audio");
    w.boolean(false);
    w.key("embeddedContext");
    w.boolean(false);
    w.end_object();
    w.key("mcpCapabilities");
    w.begin_object();
    w.key("http");
    w.boolean(false);
    w.key("sse");
    w.boolean(false);
    w.end_object();
    w.end_object();
    w.key("authMethods");
    w.begin_array();
    w.end_array();
  });
}

std::string new_session_result(std::string_view session_id) {
  return object([&](json_io::Writer& w) {
    w.key("sessionId");
    w.string(session_id);
  });
}

std::string prompt_result(std::string_view stop_reason) {
  return object([&](json_io::Writer& w) {
    w.key("stopReason");
    w.string(stop_reason);
  });
}

std::string message_chunk_update(std::string_view session_id, std::string_view text) {
  return update(session_id, "agent_message_chunk", [&](json_io::Writer& w) {
    w.key("content");
    text_block(w, text);
  });
}

std::string thought_chunk_update(std::string_view session_id, std::string_view text) {
  return update(session_id, "agent_thought_chunk", [&](json_io::Writer& w) {
    w.key("content");
    text_block(w, text);
  });
}

std::string tool_call_update_start(std::string_view session_id, std::string_view call_id, std::string_view title,
                                   const json_io::JsonValue& raw_input) {
  return update(session_id, "tool_call", [&](json_io::Writer& w) {
    w.key("toolCallId");
    w.string(call_id);
    w.key("title");
    w.string(title);
    w.key("kind");
    w.string("other");
    w.key("status");
    w.string("pending");
    w.key("rawInput");
    w.value(raw_input);
  });
}

std::string tool_call_update_end(std::string_view session_id, std::string_view call_id, bool success,
                                 std::string_view result_text) {
  return update(session_id, "tool_call_update", [&](json_io::Writer& w) {
    w.key("toolCallId");
    w.string(call_id);
    w.key("status");
    w.string(success ? "completed" : "failed");
    w.key("content");
    w.begin_array();
    w.begin_object();
    w.key("type");
    w.string("content");
    w.key("content");
    text_block(w, result_text);
    w.end_object();
    w.end_array();
  });
}

}  // namespace acp
