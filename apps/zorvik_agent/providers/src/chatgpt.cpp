#include <boost/json/value.hpp>

#include <json_io/parse.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/chatgpt.hpp>
#include <zorvik/json_members.hpp>

namespace zorvik::chatgpt {
namespace bj = boost::json;
using Kind = ResponsesEventOutcome::Kind;

namespace {

using json_members::member;
using json_members::string_member;

}  // namespace

std::string instructions(const std::optional<std::string>& system_prompt) {
  std::string out(kAssistantLine);
  if (system_prompt && !unicode_text::trim(*system_prompt).empty()) {
    out += "\n\n";
    out += *system_prompt;
  }
  return out;
}

std::optional<json_io::JsonValue> build_tools(const tools::ToolRegistry& registry, bool web_search) {
  bj::array arr;
  for (const auto& t : registry.all()) arr.push_back(tools::to_responses_tool(*t).get());
  if (web_search) arr.push_back(bj::object{{"type", "web_search"}});
  if (arr.empty()) return std::nullopt;
  return json_io::JsonValue(bj::value(std::move(arr)));
}

json_io::JsonValue build_request(std::string_view model, std::string_view instr, const provider::History& input,
                                 const std::optional<json_io::JsonValue>& tools,
                                 const std::optional<std::string>& reasoning_effort, bool fast) {
  bj::object body;
  body["model"] = model;
  body["instructions"] = instr;
  bj::array items;
  for (const auto& i : input) items.push_back(i.get());
  body["input"] = std::move(items);
  body["tools"] = tools ? tools->get() : bj::value(bj::array());
  body["stream"] = true;
  body["store"] = false;
  bool searching = false;
  if (tools && tools->get().is_array())
    for (const auto& t : tools->get().get_array())
      if (string_member(t, "type") == "web_search") searching = true;
  bj::array include{"reasoning.encrypted_content"};
  if (searching) include.push_back("web_search_call.action.sources");
  body["include"] = std::move(include);
  if (reasoning_effort) body["reasoning"] = bj::object{{"effort", *reasoning_effort}, {"summary", "auto"}};
  if (fast) body["service_tier"] = "priority";
  return bj::value(std::move(body));
}

ResponsesEventOutcome handle_stream_event(ResponsesTurnState& st, const json_io::JsonValue& event) {
  const bj::value& v = event.get();
  ResponsesEventOutcome out;
  const auto type = string_member(v, "type");
  if (!type) return out;
  if (*type == "response.output_text.delta") {
    if (auto d = string_member(v, "delta")) {
      st.answer += *d;
      out.kind = Kind::Text;
      out.text = std::move(*d);
    }
    return out;
  }
  if (*type == "response.function_call_arguments.delta") {
    auto id = string_member(v, "item_id");
    auto d = string_member(v, "delta");
    if (id && d) st.argument_fragments[*id] += *d;
    return out;
  }
  if (*type == "response.output_item.done") {
    const bj::value* item = member(v, "item");
    const json_io::JsonValue item_value = item ? json_io::JsonValue(*item) : json_io::JsonValue();
    provider::collect_responses_sources(st.sources, item_value);
    if (!item) return out;
    const auto item_type = string_member(*item, "type");
    if (item_type == "reasoning") {
      st.output_items.push_back(item_value);
    } else if (item_type == "function_call") {
      const std::string id = string_member(*item, "id").value_or("");
      const std::string call_id = string_member(*item, "call_id").value_or(id);
      const std::string name = string_member(*item, "name").value_or("");
      std::string args = string_member(*item, "arguments").value_or("");
      if (args.empty())
        if (auto it = st.argument_fragments.find(id); it != st.argument_fragments.end()) args = it->second;
      bj::object stored;
      stored["type"] = "function_call";
      stored["call_id"] = call_id;
      stored["name"] = name;
      stored["arguments"] = args;
      st.output_items.emplace_back(bj::value(std::move(stored)));
      auto parsed = json_io::parse_value(args);
      st.tool_calls.push_back(
          ToolCall{call_id, name, parsed ? json_io::JsonValue(std::move(*parsed)) : json_io::JsonValue()});
    }
    return out;
  }
  if (*type == "response.failed") {
    const bj::value* response = member(v, "response");
    const bj::value* error = response ? member(*response, "error") : nullptr;
    out.kind = Kind::Failure;
    out.text = json_io::JsonValue(error ? *error : bj::value(nullptr)).to_compact();
    return out;
  }
  if (type->find("reasoning") != std::string::npos && type->ends_with(".delta")) {
    if (auto d = string_member(v, "delta")) {
      out.kind = Kind::Reasoning;
      out.text = std::move(*d);
    }
  }
  return out;
}

std::optional<json_io::JsonValue> stream_payload(std::string_view line) {
  if (line.size() <= 4 || !line.starts_with("data:")) return std::nullopt;
  const std::string_view payload = unicode_text::trim(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  auto parsed = json_io::parse_value(payload);
  if (!parsed) return std::nullopt;
  return json_io::JsonValue(std::move(*parsed));
}

std::expected<void, Error> apply_stream_line(ResponsesTurnState& st, std::string_view line,
                                             provider::EventCallback& on_event) {
  auto payload = stream_payload(line);
  if (!payload) return {};
  auto outcome = handle_stream_event(st, *payload);
  switch (outcome.kind) {
    case Kind::Text: return on_event(provider::TextDelta{std::move(outcome.text)});
    case Kind::Reasoning: return on_event(provider::ThinkingDelta{std::move(outcome.text)});
    case Kind::Failure: return std::unexpected(Error("ChatGPT 响应失败: " + outcome.text));
    case Kind::Nothing: return {};
  }
  return {};
}

std::vector<json_io::JsonValue> finish_output_items(ResponsesTurnState&& st) {
  std::vector<json_io::JsonValue> items = std::move(st.output_items);
  if (!st.answer.empty()) {
    bj::object text{{"type", "output_text"}, {"text", st.answer}};
    bj::object msg;
    msg["role"] = "assistant";
    msg["content"] = bj::array{std::move(text)};
    items.emplace_back(bj::value(std::move(msg)));
  }
  return items;
}

}  // namespace zorvik::chatgpt
