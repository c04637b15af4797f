#pragma once
// Tool objects, the ordered tool registry and the approval step that the agent loop asks
// before every call. The concrete tools (built-in, MCP, skills) are added by their modules.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <json_io/value.hpp>
#include <zorvik/error.hpp>

namespace zorvik {

// A tool call requested by the model; `arguments` is null when the model's arguments text
// was not valid JSON.
struct ToolCall {
  std::string id;
  std::string name;
  json_io::JsonValue arguments;
};

}  // namespace zorvik

namespace zorvik::tools {

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual json_io::JsonValue parameters() const = 0;  // a JSON Schema object
  virtual bool needs_approval() const = 0;
  // Runs the tool; the progress callback takes texts the tool wants to report meanwhile.
  virtual boost::asio::awaitable<std::expected<std::string, Error>> call(
      json_io::JsonValue arguments, std::function<void(std::string)> progress) const = 0;
};

// The ordered list of tools with unique names.
class ToolRegistry {
 public:
  // The five built-in tools: read_file, list_dir, grep, write_file, shell.
  static ToolRegistry with_builtins();
  // Appends the batch in order; a name already present or twice in the batch fails with
  // "工具名冲突: " and the clashing names (each once, byte order, ", "), appending nothing.
  [[nodiscard]] std::expected<void, Error> extend(std::vector<std::shared_ptr<const Tool>> tools);
  // The first tool whose name equals `name` exactly, or null.
  const Tool* find(std::string_view name) const;
  std::vector<std::string> names() const;
  const std::vector<std::shared_ptr<const Tool>>& all() const { return tools_; }

 private:
  std::vector<std::shared_ptr<const Tool>> tools_;
};

// One tool in the form of each provider's tools array, members in the order shown:
// {"type": "function", "function": {"name", "description", "parameters"}}
json_io::JsonValue to_openai_tool(const Tool& tool);
// {"type": "function", "name", "description", "parameters", "strict": false}
json_io::JsonValue to_responses_tool(const Tool& tool);
// {"name", "description", "input_schema"}
json_io::JsonValue to_anthropic_tool(const Tool& tool);

}  // namespace zorvik::tools

namespace zorvik::approval {

enum class ApprovalDecision { AllowOnce, AlwaysAllow, Deny };

// The approval step of a front end.
class Approver {
 public:
  virtual ~Approver() = default;
  virtual boost::asio::awaitable<ApprovalDecision> decide(const ToolCall& call, bool needs_approval) = 0;
};

// Answers at once without asking anyone: a tool that needs approval is refused, any other
// tool is allowed once.
class NonInteractiveApprover final : public Approver {
 public:
  boost::asio::awaitable<ApprovalDecision> decide(const ToolCall& call, bool needs_approval) override;
};

}  // namespace zorvik::approval

namespace zorvik::mcp {

// One content block of an MCP tool-call result.
struct ContentBlock {
  enum class Kind { Text, Image, Audio, Resource, ResourceLink };
  Kind kind = Kind::Text;
  std::string text;  // only for Text
};

// One text piece per block, in order (the list is consumed).
std::vector<std::string> content_to_pieces(std::vector<ContentBlock>&& content);
// The tool's text result: the pieces joined with a single "\n".
std::string content_to_text(std::vector<ContentBlock>&& content);

}  // namespace zorvik::mcp
