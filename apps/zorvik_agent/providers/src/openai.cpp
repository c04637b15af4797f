#include <cstdio>
#include <map>

#include <boost/json/value.hpp>

#include <json_io/parse.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/json_members.hpp>
#include <zorvik/model_request.hpp>
#include <zorvik/openai.hpp>

namespace zorvik::openai {
namespace bj = boost::json;

namespace {

using json_members::member;
using json_members::string_member;

}  // namespace

std::optional<json_io::JsonValue> build_tools(const tools::ToolRegistry& registry) {
  if (registry.all().empty()) return std::nullopt;
  bj::array arr;
  for (const auto& t : registry.all()) arr.push_back(tools::to_openai_tool(*t).get());
  return json_io::JsonValue(bj::value(std::move(arr)));
}

json_io::JsonValue build_request(std::string_view model, const provider::History& history,
                                 const std::optional<json_io::JsonValue>& tools,
                                 const std::optional<std::string>& system_prompt) {
  bj::object body;
  body["model"] = model;
  bj::array messages;
  if (system_prompt) {
    bj::object sys;
    sys["role"] = "system";
    sys["content"] = *system_prompt;
    messages.push_back(std::move(sys));
  }
  for (const auto& m : history) messages.push_back(m.get());
  body["messages"] = std::move(messages);
  body["stream"] = true;
  if (tools) {
    body["tools"] = tools->get();
    body["tool_choice"] = "auto";
  }
  return bj::value(std::move(body));
}

SseLine parse_sse_line(std::string_view line) {
  SseLine out;
  if (line.size() <= 4 || !line.starts_with("data:")) return out;
  const std::string_view payload = unicode_text::trim(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return out;
  auto parsed = json_io::parse_value(payload);
  if (!parsed) return out;
  const bj::value* choices = member(*parsed, "choices");
  if (!choices || !choices->is_array() || choices->get_array().empty()) return out;
  const bj::value* delta = member(choices->get_array()[0], "delta");
  if (!delta) return out;
  if (const bj::value* calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
    for (const auto& el : calls->get_array()) {
      const bj::value* index = member(el, "index");
      if (!index) continue;
      ToolCallDelta d;
      if (index->is_uint64())
        d.index = index->get_uint64();
      else if (index->is_int64() && index->get_int64() >= 0)
        d.index = static_cast<std::uint64_t>(index->get_int64());
      else
        continue;
      d.id = string_member(el, "id");
      if (const bj::value* fn = member(el, "function")) {
        d.name = string_member(*fn, "name");
        d.arguments = string_member(*fn, "arguments");
      }
      out.deltas.push_back(std::move(d));
    }
    if (!out.deltas.empty()) {
      out.kind = SseLine::Kind::ToolCallDeltas;
      return out;
    }
  }
  if (auto text = string_member(*delta, "content")) {
    out.kind = SseLine::Kind::Text;
    out.text = std::move(*text);
  }
  return out;
}

std::vector<AssembledToolCall> merge_tool_call_deltas(const std::vector<ToolCallDelta>& deltas) {
  // Keyed by the index the server gave: a huge index costs one entry, not a table.
  std::map<std::uint64_t, AssembledToolCall> by_index;
  for (const auto& d : deltas) {
    auto& e = by_index[d.index];
    if (d.id) e.id = *d.id;
    if (d.name) e.name = *d.name;
    if (d.arguments) e.arguments += *d.arguments;
  }
  std::vector<AssembledToolCall> out;
  out.reserve(by_index.size());
  for (auto& [i, e] : by_index) out.push_back(std::move(e));
  return out;
}

boost::asio::awaitable<std::expected<std::vector<ToolCall>, Error>> run_turn(provider::OpenAiBackend& k,
                                                                             bool web_search,
                                                                             const tools::ToolRegistry& registry,
                                                                             provider::EventCallback& on_event) {
  if (web_search && !k.web_search_notice) {
    std::fputs("openai/chat-completions 后端不支持原生联网搜索；改用 anthropic 或 chatgpt 后端\n", stderr);
    std::fflush(stderr);
    k.web_search_notice = true;
  }
  net::ModelRequest req;
  req.url = net::join(k.base_url, "/chat/completions");
  req.headers = {{"Authorization", "Bearer " + k.api_key}};
  req.body = build_request(k.model, k.history, build_tools(registry), k.system_prompt).to_compact();
  req.secret = k.api_key;
  req.send_context = "发起 OpenAI 请求失败";
  req.status_label = "OpenAI";
  auto reply = co_await net::send(std::move(req));
  if (!reply) co_return std::unexpected(reply.error());

  std::string text;
  std::vector<ToolCallDelta> deltas;
  auto read = co_await net::read_lines(*reply->body, "读取 OpenAI 流失败",
                                       [&](std::string_view line) -> std::expected<void, Error> {
                                         auto l = parse_sse_line(line);
                                         switch (l.kind) {
                                           case SseLine::Kind::Text:
                                             text += l.text;
                                             return on_event(provider::TextDelta{std::move(l.text)});
                                           case SseLine::Kind::ToolCallDeltas:
                                             for (auto& d : l.deltas) deltas.push_back(std::move(d));
                                             return {};
                                           case SseLine::Kind::Nothing: return {};
                                         }
                                         return {};
                                       });
  if (!read) co_return std::unexpected(read.error());

  const auto calls = merge_tool_call_deltas(deltas);
  bj::object msg;
  msg["role"] = "assistant";
  std::vector<ToolCall> out;
  if (!calls.empty()) {
    msg["content"] = text.empty() ? bj::value(nullptr) : bj::value(text);
    bj::array arr;
    for (const auto& c : calls) {
      bj::object fn;
      fn["name"] = c.name;
      fn["arguments"] = c.arguments;
      bj::object call;
      call["id"] = c.id;
      call["type"] = "function";
      call["function"] = std::move(fn);
      arr.push_back(std::move(call));
      auto args = json_io::parse_value(c.arguments);
      out.push_back(ToolCall{c.id, c.name, args ? json_io::JsonValue(std::move(*args)) : json_io::JsonValue()});
    }
    msg["tool_calls"] = std::move(arr);
  } else {
    msg["content"] = text;
  }
  k.history.emplace_back(bj::value(std::move(msg)));
  co_return out;
}

}  // namespace zorvik::openai
