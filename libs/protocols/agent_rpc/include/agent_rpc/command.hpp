#pragma once
// One command line of the agent's RPC mode ("prompt", "set_model", "abort",
// "get_available_models"), as the desktop host writes it and the agent reads it.
#include <optional>
#include <string>
#include <vector>

#include <json_io/record_io.hpp>

namespace agent_rpc {

// Every member a command may carry; a command writes only the members it holds, in this order.
// Reading is by shape: a member of another JSON kind than its own counts as absent, never as
// an error.
struct Command {
  std::optional<std::string> type;
  std::optional<std::string> provider;
  std::optional<std::string> model_id;  // "modelId"
  std::optional<std::string> message;
  std::vector<json_io::JsonValue> images;       // written only when there are some
  std::optional<std::string> reasoning_effort;  // "reasoningEffort"
  std::optional<bool> fast;
  std::optional<std::string> web_search;  // "webSearch"
};

JSON_IO_RECORD_IO(Command);

}  // namespace agent_rpc
