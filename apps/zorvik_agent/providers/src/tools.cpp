#include <set>

#include <boost/json/value.hpp>

#include <zorvik/tools.hpp>

namespace zorvik::tools {

std::expected<void, Error> ToolRegistry::extend(std::vector<std::shared_ptr<const Tool>> tools) {
  std::set<std::string> existing;
  for (const auto& t : tools_) existing.insert(t->name());
  std::set<std::string> batch, conflicts;  // std::string orders by bytes
  for (const auto& t : tools) {
    std::string n = t->name();
    if (existing.contains(n))
      conflicts.insert(std::move(n));
    else if (!batch.insert(n).second)
      conflicts.insert(std::move(n));
  }
  if (!conflicts.empty()) {
    std::string text;
    for (const auto& c : conflicts) {
      if (!text.empty()) text += ", ";
      text += c;
    }
    return std::unexpected(Error("工具名冲突: " + text));
  }
  for (auto& t : tools) tools_.push_back(std::move(t));
  return {};
}

const Tool* ToolRegistry::find(std::string_view name) const {
  for (const auto& t : tools_)
    if (t->name() == name) return t.get();
  return nullptr;
}

std::vector<std::string> ToolRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(tools_.size());
  for (const auto& t : tools_) out.push_back(t->name());
  return out;
}

json_io::JsonValue to_openai_tool(const Tool& tool) {
  boost::json::object fn;
  fn["name"] = tool.name();
  fn["description"] = tool.description();
  fn["parameters"] = tool.parameters().get();
  boost::json::object t;
  t["type"] = "function";
  t["function"] = std::move(fn);
  return boost::json::value(std::move(t));
}

json_io::JsonValue to_responses_tool(const Tool& tool) {
  boost::json::object t;
  t["type"] = "function";
  t["name"] = tool.name();
  t["description"] = tool.description();
  t["parameters"] = tool.parameters().get();
  t["strict"] = false;
  return boost::json::value(std::move(t));
}

json_io::JsonValue to_anthropic_tool(const Tool& tool) {
  boost::json::object t;
  t["name"] = tool.name();
  t["description"] = tool.description();
  t["input_schema"] = tool.parameters().get();
  return boost::json::value(std::move(t));
}

}  // namespace zorvik::tools

namespace zorvik::approval {

boost::asio::awaitable<ApprovalDecision> NonInteractiveApprover::decide(const ToolCall&, bool needs_approval) {
  co_return needs_approval ? ApprovalDecision::Deny : ApprovalDecision::AllowOnce;
}

}  // namespace zorvik::approval

namespace zorvik::mcp {

std::vector<std::string> content_to_pieces(std::vector<ContentBlock>&& content) {
  std::vector<std::string> out;
  out.reserve(content.size());
  for (auto& b : content) {
    switch (b.kind) {
      case ContentBlock::Kind::Text: out.push_back(std::move(b.text)); break;
      case ContentBlock::Kind::Image: out.emplace_back("[image omitted]"); break;
      case ContentBlock::Kind::Audio: out.emplace_back("[audio omitted]"); break;
      case ContentBlock::Kind::Resource: out.emplace_back("[resource omitted]"); break;
      case ContentBlock::Kind::ResourceLink: out.emplace_back("[resource link omitted]"); break;
    }
  }
  content.clear();
  return out;
}

std::string content_to_text(std::vector<ContentBlock>&& content) {
  auto pieces = content_to_pieces(std::move(content));
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '\n';
    out += pieces[i];
  }
  return out;
}

}  // namespace zorvik::mcp
