#pragma once
// The messages of the protocol that the agent side reads. Unknown members are ignored.
#include <cstdint>
#include <string>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace acp {

struct InitializeRequest {
  std::uint64_t protocolVersion = 0;
};

struct AuthenticateRequest {
  std::string methodId;
};

struct EnvVariable {
  std::string name;
  std::string value;
};

// One entry of "mcpServers": over standard streams (no "type" or "stdio"), "http" or "sse".
struct McpServer {
  std::string type;  // empty for a server over standard streams
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::vector<EnvVariable> env;
  std::string url;
};

struct NewSessionRequest {
  std::string cwd;
  std::vector<McpServer> mcpServers;
};

// One prompt content block; only the text of a text block is kept.
struct ContentBlock {
  std::string type;
  std::string text;
};

struct PromptRequest {
  std::string sessionId;
  std::vector<ContentBlock> prompt;
};

struct CancelNotification {
  std::string sessionId;
};

JSON_IO_RECORD(InitializeRequest);
JSON_IO_RECORD(AuthenticateRequest);
JSON_IO_RECORD(EnvVariable);
JSON_IO_RECORD(McpServer);
JSON_IO_RECORD(NewSessionRequest);
JSON_IO_RECORD(ContentBlock);
JSON_IO_RECORD(PromptRequest);
JSON_IO_RECORD(CancelNotification);

// ---- what the agent writes ----------------------------------------------------------------

// The "initialize" result: the client's version back, every capability off, no auth methods.
std::string initialize_result(std::uint64_t protocol_version);
// {"sessionId": id}
std::string new_session_result(std::string_view session_id);
// {"stopReason": reason}: "end_turn" or "cancelled".
std::string prompt_result(std::string_view stop_reason);

// "session/update" params, one function per kind the agent sends.
std::string message_chunk_update(std::string_view session_id, std::string_view text);
std::string thought_chunk_update(std::string_view session_id, std::string_view text);
std::string tool_call_update_start(std::string_view session_id, std::string_view call_id, std::string_view title,
                                   const json_io::JsonValue& raw_input);
std::string tool_call_update_end(std::string_view session_id, std::string_view call_id, bool success,
                                 std::string_view result_text);

}  // namespace acp
