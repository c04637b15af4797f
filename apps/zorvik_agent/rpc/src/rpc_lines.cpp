// Parsing of command lines and the texts of every line the RPC mode writes.
#include <cerrno>
#include <mutex>

#include <unistd.h>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <agent_rpc/command.hpp>
#include <json_io/parse.hpp>
#include <json_io/read.hpp>
#include <json_io/record_io.hpp>
#include <json_io/write.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/log.hpp>
#include <zorvik/loose_json.hpp>
#include <zorvik/rpc.hpp>

namespace zorvik::rpc {
namespace bj = boost::json;

namespace {

constexpr std::string_view kTarget = "zorvik::rpc";

// The view points into the optional's own string, so it holds only while that optional is alive
// and unchanged.
std::string_view or_empty(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }

// The match is exact and case-sensitive after trimming: " on " gives On, while "ON" and any other
// word fall back to Auto just as an absent value does.
WebSearchMode on_off(std::optional<std::string_view> text) {
  if (!text) return WebSearchMode::Auto;
  std::string_view s = unicode_text::trim(*text);
  if (s == "on") return WebSearchMode::On;
  if (s == "off") return WebSearchMode::Off;
  return WebSearchMode::Auto;
}

}  // namespace

// A null pointer and a value of another type take the same path as an absent one.
WebSearchMode parse_on_off(const bj::value* v) {
  if (!v || !v->is_string()) return on_off(std::nullopt);
  return on_off(std::string_view(v->get_string()));
}

// Turns one input line into a command. An empty result covers a blank line, text that is not JSON
// and an unknown type alike; the caller cannot tell them apart, and only the last two are logged.
// Missing members become empty strings, so a "set_model" without its model still gives a SetModel,
// and checking the names is left to whoever handles it.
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
  // A line that is not an object has none of the members.
  agent_rpc::Command c;
  // When the read fails or gives no value, c keeps its defaults. A line such as [1] therefore has
  // an empty type and ends at the debug message below, not at the warning above.
  if (auto read = json_io::from_value<loose::Object<agent_rpc::Command>>(*parsed); read && read->value)
    c = std::move(*read->value);
  // This view refers to c.type, which the moves below leave alone, so it is still valid in the
  // final log call.
  std::string_view type = or_empty(c.type);
  if (type == "abort") return Abort{};
  if (type == "get_available_models") return GetAvailableModels{};
  if (type == "set_model") return SetModel{std::string(or_empty(c.provider)), std::string(or_empty(c.model_id))};
  if (type == "prompt") {
    // Checked before anything is copied: a prompt with even one image becomes ImagePrompt, which
    // carries neither its text nor its options.
    if (!c.images.empty()) return ImagePrompt{};
    // The queued flag keeps its default of false, since nothing in the command line sets it.
    Prompt p;
    p.message = or_empty(c.message);
    p.reasoning_effort = std::move(c.reasoning_effort);
    p.fast = c.fast;
    if (c.web_search) p.web_search = on_off(*c.web_search);
    return p;
  }
  log::debug(kTarget, "未处理的 RPC 命令，忽略", {{"kind", std::string(type)}});
  return std::nullopt;
}

// ---- output -------------------------------------------------------------------------

namespace {

// Guards the sink and also the whole write, so lines from several threads cannot interleave and
// the sink cannot be swapped in the middle of a call.
std::mutex g_out_mu;
LineSink g_sink;

// One write may accept only part of the line: if 4 of 10 bytes are taken, the loop goes on with
// the remaining 6. An interrupted call is retried with the same rest. Any other error returns
// false, possibly after the start of the line has already gone out.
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

// Waits for a line being written to finish. It must not be called from inside a sink, which runs
// with this non-recursive mutex held; the same goes for write_line.
void set_line_sink(LineSink sink) {
  std::lock_guard lk(g_out_mu);
  g_sink = std::move(sink);
}

// Takes the string by value so the line feed can be appended to it, which lets the line and its
// ending go out as one buffer under one lock.
void write_line(std::string compact_json) {
  compact_json.push_back('\n');
  bool ok;
  {
    std::lock_guard lk(g_out_mu);
    ok = g_sink ? g_sink(compact_json) : write_stdout(compact_json);
  }
  // Logged after the lock is released, so other writers are not held up. The caller gets no sign
  // of the failure.
  if (!ok) log::warn(kTarget, "写 stdout 失败（宿主可能已断连）");
}

// Gives one entry per id, in the order received and with duplicates kept. The backend's kind is
// shared by all entries and also appears in the display name: id "m" with kind "k" reads
// "m（zorvik·k）". Efforts and fast support are looked up from the id alone.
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

// The model a "set_model" reply reports, under the keys the command itself carries.
JSON_IO_RECORD_IO(SetModel);
JSON_IO_DEFINE_RECORD_IO(SetModel, "SetModel", JSON_IO_IO_FIELD(SetModel, provider, Default),
                         JSON_IO_IO_FIELD_KEY(SetModel, model_id, "modelId", Default))

// Each line is one variant of a union chosen by its "type": the tag, then the members of the
// variant's own table, in the forms the desktop copilot reads. The lines are only written, so
// their tables only write.
namespace lines {

// Condition for the optional members below: an unset one leaves its key out instead of writing
// null. A string that is set but empty still counts as given.
bool given(const std::optional<std::string>& v) { return v.has_value(); }

struct Response {
  std::string command;
  bool success = false;
  // Filled by response_error_line only; a plain response_line reports failure through success
  // alone.
  std::optional<std::string> error;
};
JSON_IO_DEFINE_RECORD_WRITER(Response, JSON_IO_WRITE_FIELD(Response, command), JSON_IO_WRITE_FIELD(Response, success),
                             JSON_IO_WRITE_FIELD_IF(Response, error, given))

struct ModelList {
  std::vector<ModelInfo> models;
};
JSON_IO_DEFINE_RECORD_WRITER(ModelList, JSON_IO_WRITE_FIELD(ModelList, models))

struct ModelsResponse {
  std::string command;
  bool success = false;
  // The extra level puts the list at data.models instead of making data itself an array.
  ModelList data;
};
JSON_IO_DEFINE_RECORD_WRITER(ModelsResponse, JSON_IO_WRITE_FIELD(ModelsResponse, command),
                             JSON_IO_WRITE_FIELD(ModelsResponse, success), JSON_IO_WRITE_FIELD(ModelsResponse, data))

struct SetModelResponse {
  std::string command;
  bool success = false;
  SetModel data;
};
JSON_IO_DEFINE_RECORD_WRITER(SetModelResponse, JSON_IO_WRITE_FIELD(SetModelResponse, command),
                             JSON_IO_WRITE_FIELD(SetModelResponse, success),
                             JSON_IO_WRITE_FIELD(SetModelResponse, data))

// A block of a message's content, named by its type: a text block carries `text`, a thinking
// block `thinking`.
struct Part {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> thinking;
};
JSON_IO_DEFINE_RECORD_WRITER(Part, JSON_IO_WRITE_FIELD(Part, type), JSON_IO_WRITE_FIELD_IF(Part, text, given),
                             JSON_IO_WRITE_FIELD_IF(Part, thinking, given))

struct Message {
  std::string role;
  std::vector<Part> content;
  // Set only for a stopped message, so a reply that ended normally has no "stopReason" key.
  std::optional<std::string> stop_reason;
};
JSON_IO_DEFINE_RECORD_WRITER(Message, JSON_IO_WRITE_FIELD(Message, role), JSON_IO_WRITE_FIELD(Message, content),
                             JSON_IO_WRITE_FIELD_KEY_IF(Message, stop_reason, "stopReason", given))

// message_start and message_end.
struct MessageLine {
  Message message;
};
JSON_IO_DEFINE_RECORD_WRITER(MessageLine, JSON_IO_WRITE_FIELD(MessageLine, message))

struct AgentEnd {
  bool will_retry = false;
};
JSON_IO_DEFINE_RECORD_WRITER(AgentEnd, JSON_IO_WRITE_FIELD_KEY(AgentEnd, will_retry, "willRetry"))

struct AssistantEvent {
  std::string type;
  std::string delta;
};
JSON_IO_DEFINE_RECORD_WRITER(AssistantEvent, JSON_IO_WRITE_FIELD(AssistantEvent, type),
                             JSON_IO_WRITE_FIELD(AssistantEvent, delta))

struct MessageUpdate {
  AssistantEvent event;
};
JSON_IO_DEFINE_RECORD_WRITER(MessageUpdate, JSON_IO_WRITE_FIELD_KEY(MessageUpdate, event, "assistantMessageEvent"))

struct ToolStart {
  std::string tool_name;
  json_io::JsonValue args;
};
JSON_IO_DEFINE_RECORD_WRITER(ToolStart, JSON_IO_WRITE_FIELD_KEY(ToolStart, tool_name, "toolName"),
                             JSON_IO_WRITE_FIELD(ToolStart, args))

struct ToolEnd {
  std::string tool_name;
  std::string result;
  bool is_error = false;
};
JSON_IO_DEFINE_RECORD_WRITER(ToolEnd, JSON_IO_WRITE_FIELD_KEY(ToolEnd, tool_name, "toolName"),
                             JSON_IO_WRITE_FIELD(ToolEnd, result),
                             JSON_IO_WRITE_FIELD_KEY(ToolEnd, is_error, "isError"))

struct QueueUpdate {
  // queue_update_line never fills this list; the key is written all the same, with an empty list.
  std::vector<std::string> steering;
  std::vector<std::string> follow_up;
};
JSON_IO_DEFINE_RECORD_WRITER(QueueUpdate, JSON_IO_WRITE_FIELD(QueueUpdate, steering),
                             JSON_IO_WRITE_FIELD_KEY(QueueUpdate, follow_up, "followUp"))

template <class T>
std::string line(std::string_view type, const T& body) {
  // The writer appends straight into out, with the type first and the members of the body after
  // it, as in {"type":"agent_end","willRetry":false}. The body's type needs a writer table from
  // above, or this does not compile.
  std::string out;
  json_io::Writer w(out);
  json_io::write_variant(w, "type", type, body);
  return out;
}

std::string message_line(std::string_view type, Message message) { return line(type, MessageLine{std::move(message)}); }

Part text_part(std::string_view text) { return Part{"text", std::string(text), std::nullopt}; }

}  // namespace lines

// There is no body, so a null pointer and an empty member table leave the type as the only key.
std::string simple_line(std::string_view type) {
  std::string out;
  json_io::Writer w(out);
  json_io::write_variant(w, "type", type, nullptr, {});
  return out;
}

std::string response_line(std::string_view command, bool success) {
  return lines::line("response", lines::Response{std::string(command), success, std::nullopt});
}

std::string response_error_line(std::string_view command, std::string_view error) {
  return lines::line("response", lines::Response{std::string(command), false, std::string(error)});
}

// The content is always a single text block, present even when the message is empty. The caller
// chooses between the start and end forms through the type.
std::string user_message_line(std::string_view type, std::string_view message) {
  return lines::message_line(type, {"user", {lines::text_part(message)}, std::nullopt});
}

// The content starts out empty because the text follows in separate update lines.
std::string assistant_start_line() { return lines::message_line("message_start", {"assistant", {}, std::nullopt}); }

std::string agent_end_line() { return lines::line("agent_end", lines::AgentEnd{false}); }

// The kind becomes the type of the nested event, not of the line:
// {"type":"message_update","assistantMessageEvent":{"type":kind,"delta":...}}.
std::string text_delta_line(std::string_view kind, std::string_view delta) {
  return lines::line("message_update", lines::MessageUpdate{{std::string(kind), std::string(delta)}});
}

std::string tool_start_line(std::string_view name, const json_io::JsonValue& args) {
  return lines::line("tool_execution_start", lines::ToolStart{std::string(name), args});
}

std::string tool_end_line(std::string_view name, std::string_view result, bool is_error) {
  return lines::line("tool_execution_end", lines::ToolEnd{std::string(name), std::string(result), is_error});
}

// Thinking comes before the text and is left out when empty, while the text block is always
// written. With thinking "t" and no text there are two blocks, the second holding an empty string.
std::string final_message_end_line(std::string_view text, std::string_view thinking) {
  lines::Message m{"assistant", {}, std::nullopt};
  if (!thinking.empty()) m.content.push_back(lines::Part{"thinking", std::nullopt, std::string(thinking)});
  m.content.push_back(lines::text_part(text));
  return lines::message_line("message_end", std::move(m));
}

// The content is left empty, so text already sent as deltas is not repeated here; the stop reason
// is what marks this ending.
std::string stopped_message_end_line(std::string_view stop_reason) {
  return lines::message_line("message_end", {"assistant", {}, std::string(stop_reason)});
}

// Lists only the prompts, in queue order. A queue of prompt "a", a SetModel and prompt "b" gives
// ["a","b"], so the list can be shorter than the queue.
std::string queue_update_line(const CommandQueue& queue) {
  lines::QueueUpdate q;
  for (const auto& c : queue)
    if (const auto* p = std::get_if<Prompt>(&c)) q.follow_up.push_back(p->message);
  return lines::line("queue_update", q);
}

std::string models_response(const provider::Backend& b, const std::vector<std::string>& ids) {
  // Having no models is answered as a failure, without an error text, rather than as a success
  // with an empty list.
  if (ids.empty()) return response_line("get_available_models", false);
  return lines::line("response", lines::ModelsResponse{"get_available_models", true, {model_catalog_response(b, ids)}});
}

std::string set_model_failure(std::string_view error) { return response_error_line("set_model", error); }

std::string set_model_success(std::string_view provider, std::string_view model_id) {
  return lines::line(
      "response", lines::SetModelResponse{"set_model", true, SetModel{std::string(provider), std::string(model_id)}});
}

}  // namespace zorvik::rpc
