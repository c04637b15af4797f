// Parsing of command lines and the texts of every line the RPC mode writes.
#include <cerrno>
#include <mutex>

#include <unistd.h>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <json_io/record_io.hpp>
#include <json_io/write.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/log.hpp>
#include <zorvik/rpc.hpp>

#include "loose_json.hpp"

namespace zorvik::rpc {
namespace bj = boost::json;

namespace {

constexpr std::string_view kTarget = "zorvik::rpc";

// The members of a command line that any command reads. A member of another JSON kind than
// the one named here counts as absent, and a line that is not an object has none of them.
struct CommandFields {
  loose::String type;
  loose::String provider;
  loose::String model_id;
  loose::String message;
  loose::IfKind<loose::NonEmpty, json_io::Kind::Array> images;
  loose::String reasoning_effort;
  loose::Bool fast;
  loose::String web_search;
};

JSON_IO_RECORD(CommandFields);
JSON_IO_DEFINE_RECORD(CommandFields, "RpcCommand", JSON_IO_FIELD(CommandFields, type, Default),
                      JSON_IO_FIELD(CommandFields, provider, Default),
                      JSON_IO_FIELD_KEY(CommandFields, model_id, "modelId", Default),
                      JSON_IO_FIELD(CommandFields, message, Default), JSON_IO_FIELD(CommandFields, images, Default),
                      JSON_IO_FIELD_KEY(CommandFields, reasoning_effort, "reasoningEffort", Default),
                      JSON_IO_FIELD(CommandFields, fast, Default),
                      JSON_IO_FIELD_KEY(CommandFields, web_search, "webSearch", Default))

WebSearchMode on_off(std::optional<std::string_view> text) {
  if (!text) return WebSearchMode::Auto;
  std::string_view s = unicode_text::trim(*text);
  if (s == "on") return WebSearchMode::On;
  if (s == "off") return WebSearchMode::Off;
  return WebSearchMode::Auto;
}

}  // namespace

WebSearchMode parse_on_off(const bj::value* v) {
  if (!v || !v->is_string()) return on_off(std::nullopt);
  return on_off(std::string_view(v->get_string()));
}

std::optional<RpcCommand> parse_command(std::string_view line) {
  std::string_view t = unicode_text::trim(line);
  if (t.empty()) return std::nullopt;
  auto parsed = json_io::parse_value(t);
  if (!parsed) {
    log::warn(kTarget, "非 JSON 命令行，忽略", {{"error", parsed.error()}});
    return std::nullopt;
  }
  // Read from the parsed value: a member given twice keeps its last value, as the parser
  // leaves it, where the text reader would refuse the line.
  CommandFields c;
  if (auto read = json_io::from_value<loose::Object<CommandFields>>(*parsed); read && read->value)
    c = std::move(*read->value);
  std::string_view type = loose::or_empty(c.type);
  if (type == "abort") return Abort{};
  if (type == "get_available_models") return GetAvailableModels{};
  if (type == "set_model")
    return SetModel{std::string(loose::or_empty(c.provider)), std::string(loose::or_empty(c.model_id))};
  if (type == "prompt") {
    if (c.images.value && c.images.value->any) return ImagePrompt{};
    Prompt p;
    p.message = loose::or_empty(c.message);
    p.reasoning_effort = std::move(c.reasoning_effort.value);
    p.fast = c.fast.value;
    if (c.web_search.value) p.web_search = on_off(*c.web_search.value);
    return p;
  }
  log::debug(kTarget, "未处理的 RPC 命令，忽略", {{"kind", std::string(type)}});
  return std::nullopt;
}

// ---- output -------------------------------------------------------------------------

namespace {

std::mutex g_out_mu;
LineSink g_sink;

bool write_stdout(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void set_line_sink(LineSink sink) {
  std::lock_guard lk(g_out_mu);
  g_sink = std::move(sink);
}

void write_line(std::string compact_json) {
  compact_json.push_back('\n');
  bool ok;
  {
    std::lock_guard lk(g_out_mu);
    ok = g_sink ? g_sink(compact_json) : write_stdout(compact_json);
  }
  if (!ok) log::warn(kTarget, "写 stdout 失败（宿主可能已断连）");
}

namespace {

struct Line {
  std::string out;
  json_io::Writer w{out};
  explicit Line(std::string_view type) {
    w.begin_object();
    w.key("type");
    w.string(type);
  }
  std::string done() {
    w.end_object();
    return std::move(out);
  }
};

void message_object(json_io::Writer& w, std::string_view role, auto&& content) {
  w.begin_object();
  w.key("role");
  w.string(role);
  w.key("content");
  w.begin_array();
  content(w);
  w.end_array();
}

}  // namespace

std::string simple_line(std::string_view type) { return Line(type).done(); }

std::string response_line(std::string_view command, bool success) {
  Line l("response");
  l.w.key("command");
  l.w.string(command);
  l.w.key("success");
  l.w.boolean(success);
  return l.done();
}

std::string response_error_line(std::string_view command, std::string_view error) {
  Line l("response");
  l.w.key("command");
  l.w.string(command);
  l.w.key("success");
  l.w.boolean(false);
  l.w.key("error");
  l.w.string(error);
  return l.done();
}

std::string user_message_line(std::string_view type, std::string_view message) {
  Line l(type);
  l.w.key("message");
  message_object(l.w, "user", [&](json_io::Writer& w) {
    w.begin_object();
    w.key("type");
    w.string("text");
    w.key("text");
    w.string(message);
    w.end_object();
  });
  l.w.end_object();
  return l.done();
}

std::string assistant_start_line() {
  Line l("message_start");
  l.w.key("message");
  message_object(l.w, "assistant", [](json_io::Writer&) {});
  l.w.end_object();
  return l.done();
}

std::string agent_end_line() {
  Line l("agent_end");
  l.w.key("willRetry");
  l.w.boolean(false);
  return l.done();
}

std::string text_delta_line(std::string_view kind, std::string_view delta) {
  Line l("message_update");
  l.w.key("assistantMessageEvent");
  l.w.begin_object();
  l.w.key("type");
  l.w.string(kind);
  l.w.key("delta");
  l.w.string(delta);
  l.w.end_object();
  return l.done();
}

std::string tool_start_line(std::string_view name, const json_io::JsonValue& args) {
  Line l("tool_execution_start");
  l.w.key("toolName");
  l.w.string(name);
  l.w.key("args");
  l.w.value(args);
  return l.done();
}

std::string tool_end_line(std::string_view name, std::string_view result, bool is_error) {
  Line l("tool_execution_end");
  l.w.key("toolName");
  l.w.string(name);
  l.w.key("result");
  l.w.string(result);
  l.w.key("isError");
  l.w.boolean(is_error);
  return l.done();
}

std::string final_message_end_line(std::string_view text, std::string_view thinking) {
  Line l("message_end");
  l.w.key("message");
  message_object(l.w, "assistant", [&](json_io::Writer& w) {
    if (!thinking.empty()) {
      w.begin_object();
      w.key("type");
      w.string("thinking");
      w.key("thinking");
      w.string(thinking);
      w.end_object();
    }
    w.begin_object();
    w.key("type");
    w.string("text");
    w.key("text");
    w.string(text);
    w.end_object();
  });
  l.w.end_object();
  return l.done();
}

std::string stopped_message_end_line(std::string_view stop_reason) {
  Line l("message_end");
  l.w.key("message");
  message_object(l.w, "assistant", [](json_io::Writer&) {});
  l.w.key("stopReason");
  l.w.string(stop_reason);
  l.w.end_object();
  return l.done();
}

std::string queue_update_line(const CommandQueue& queue) {
  Line l("queue_update");
  l.w.key("steering");
  l.w.begin_array();
  l.w.end_array();
  l.w.key("followUp");
  l.w.begin_array();
  for (const auto& c : queue)
    if (const auto* p = std::get_if<Prompt>(&c)) l.w.string(p->message);
  l.w.end_array();
  return l.done();
}

std::vector<ModelInfo> model_catalog_response(const provider::Backend& b, const std::vector<std::string>& ids) {
  std::vector<ModelInfo> out;
  std::string kind(provider::kind_name(b));
  for (const auto& id : ids) {
    auto p = provider::reasoning_profile(id);
    out.push_back(
        ModelInfo{kind, id, fmt::format("{}（zorvik·{}）", id, kind), {"text"}, p.efforts, p.default_effort, p.fast});
  }
  return out;
}

// One model of the "get_available_models" answer, in the form the desktop copilot reads: a
// model without a default effort writes null there rather than leaving the key out.
JSON_IO_RECORD_IO(ModelInfo);
JSON_IO_DEFINE_RECORD_IO(ModelInfo, "ModelInfo", JSON_IO_IO_FIELD(ModelInfo, provider, Required),
                         JSON_IO_IO_FIELD(ModelInfo, id, Required), JSON_IO_IO_FIELD(ModelInfo, name, Required),
                         JSON_IO_IO_FIELD(ModelInfo, input, Required),
                         JSON_IO_IO_FIELD_KEY(ModelInfo, reasoning_efforts, "reasoningEfforts", Required),
                         JSON_IO_IO_FIELD_KEY(ModelInfo, default_reasoning_effort, "defaultReasoningEffort", Optional),
                         JSON_IO_IO_FIELD_KEY(ModelInfo, supports_fast, "supportsFast", Required))

std::string models_response(const provider::Backend& b, const std::vector<std::string>& ids) {
  if (ids.empty()) return response_line("get_available_models", false);
  Line l("response");
  l.w.key("command");
  l.w.string("get_available_models");
  l.w.key("success");
  l.w.boolean(true);
  l.w.key("data");
  l.w.begin_object();
  l.w.key("models");
  write_json(l.w, model_catalog_response(b, ids));
  l.w.end_object();
  return l.done();
}

std::string set_model_failure(std::string_view error) { return response_error_line("set_model", error); }

// The model a "set_model" reply reports, under the keys the command itself carries.
JSON_IO_RECORD_IO(SetModel);
JSON_IO_DEFINE_RECORD_IO(SetModel, "SetModel", JSON_IO_IO_FIELD(SetModel, provider, Default),
                         JSON_IO_IO_FIELD_KEY(SetModel, model_id, "modelId", Default))

std::string set_model_success(std::string_view provider, std::string_view model_id) {
  Line l("response");
  l.w.key("command");
  l.w.string("set_model");
  l.w.key("success");
  l.w.boolean(true);
  l.w.key("data");
  write_json(l.w, SetModel{std::string(provider), std::string(model_id)});
  return l.done();
}

}  // namespace zorvik::rpc
