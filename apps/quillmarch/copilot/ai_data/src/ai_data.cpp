/*
 * Turns the agent's line-by-line JSON output into typed events and folds those events into the
 * chat transcript. A line goes through parse_line, which picks a TurnEvent and copies the needed
 * text out of the JSON; ChatStore::apply then changes entries, flags and counters to match. The
 * answer being received is tracked by message_first, message_bytes and message_cut, which are
 * reset together between messages. A turn runs from the time in turn_started_ms to seal_turn,
 * which hands the gathered thinking and the elapsed time to the latest assistant entry. Malformed
 * or unknown input becomes an Ignored event or a default value.
 */
#include <quillmarch/ai_data.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <fmt/format.h>

#include <boost/json.hpp>
#include <json_io/parse.hpp>
#include <quillmarch/i18n.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_data {

namespace json = boost::json;

namespace {

// Gives null both for a value that is not an object and for an absent key, so one null check
// covers both. The pointer refers into `v` and lasts no longer than it.
const json::value* member(const json::value& v, std::string_view key) {
  const auto* obj = v.if_object();
  if (obj == nullptr) return nullptr;
  return obj->if_contains(key);
}

// The view points into the JSON value's own string, so callers copy it into a std::string before
// the parsed value goes away.
std::optional<std::string_view> string_member(const json::value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return std::string_view(m->get_string());
}

// Strict about the type: a missing member, the string "yes" or the number 1 all read as false.
bool bool_member(const json::value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m != nullptr && m->is_bool() && m->get_bool();
}

// A non-negative JSON integer.
std::optional<std::uint64_t> non_negative(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  // The parser stores an integer as int64 when it fits and as uint64 above that, so both kinds are
  // checked. Doubles such as 1.5 match neither and give nullopt.
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

std::uint32_t u32_member(const json::value& v, std::string_view key) {
  auto n = non_negative(member(v, key));
  // Values over 32 bits become 0 instead of being truncated: 4294967297 would otherwise turn into
  // a plausible 1.
  if (!n || *n > 0xFFFF'FFFFu) return 0;
  return static_cast<std::uint32_t>(*n);
}

// Appends without clearing `out`, which lets two arrays be joined by two calls. Elements that are
// not strings are skipped, and a missing or non-array value adds nothing.
void append_strings(std::vector<std::string>& out, const json::value* arr) {
  if (arr == nullptr || !arr->is_array()) return;
  for (const auto& e : arr->get_array())
    if (e.is_string()) out.emplace_back(e.get_string());
}

struct KnownModel {
  std::string_view id;
  bool with_max;
  std::string_view default_effort;
  bool fast;
};

// Ids are matched whole and case-sensitively. The array size has to follow the number of rows: a
// larger one would add rows with an empty id.
constexpr std::array<KnownModel, 7> kKnownModels{{
    {"gpt-5.5", false, "medium", true},
    {"gpt-5.4", false, "medium", true},
    {"gpt-5.4-mini", false, "medium", false},
    {"gpt-5.3-codex-spark", false, "medium", false},
    {"gpt-5.6-sol", true, "low", true},
    {"gpt-5.6-luna", true, "medium", true},
    {"gpt-5.6-terra", true, "medium", true},
}};

event::Error turn_failed() { return {t("ai_turn_failed")}; }

// Chooses by success first and by command second. The failure kinds differ in weight:
// ModelRejected only adds an error line in ChatStore::apply, while Error also ends the running
// turn.
TurnEvent parse_response(const json::value& v) {
  const bool success = bool_member(v, "success");
  const auto command = string_member(v, "command");
  const std::string_view cmd = command.value_or("");
  if (success) {
    if (cmd == "prompt") return event::PromptAccepted{};
    if (cmd == "set_model") {
      const json::value* data = member(v, "data");
      std::optional<std::string_view> provider, model;
      // The comma keeps both lookups under the one null check.
      if (data != nullptr) provider = string_member(*data, "provider"), model = string_member(*data, "modelId");
      if (provider && model && !provider->empty() && !model->empty())
        return event::ModelConfirmed{std::string(*provider), std::string(*model)};
      // A success that does not name both provider and model cannot confirm a switch, so it is
      // reported as a rejection.
      return event::ModelRejected{"zorvik 返回的模型切换确认缺少 provider/modelId"};
    }
    if (cmd == "get_available_models") return event::Models{parse_models(v)};
    return event::Ignored{fmt::format("response:{}", cmd)};
  }
  const std::string error(string_member(v, "error").value_or("unknown error"));
  // A failed model listing is ignored, which leaves the list already held by the store in place
  // and does not disturb a turn.
  if (cmd == "get_available_models") return event::Ignored{"response:get_available_models:failed"};
  if (cmd == "set_model") return event::ModelRejected{error};
  return event::Error{error};
}

}  // namespace

// Looks the id up in kKnownModels. An unknown id gives a default-constructed result: no efforts,
// no default effort and no fast mode.
ModelCapabilities fallback_model_capabilities(std::string_view model_id) {
  for (const auto& m : kKnownModels) {
    if (m.id != model_id) continue;
    ModelCapabilities c;
    c.reasoning_efforts = {"low", "medium", "high", "xhigh"};
    // "max" goes last, which keeps the list in rising order after "xhigh".
    if (m.with_max) c.reasoning_efforts.emplace_back("max");
    c.default_effort = std::string(m.default_effort);
    c.supports_fast = m.fast;
    return c;
  }
  return {};
}

// An empty effort has its own label, and an effort outside the known set gets the label for custom
// values. The views refer to string literals, so they stay valid.
std::string_view reasoning_effort_label(std::string_view effort) {
  if (effort.empty()) return "默认";
  if (effort == "low") return "低";
  if (effort == "medium") return "中";
  if (effort == "high") return "高";
  if (effort == "xhigh") return "极高";
  if (effort == "max") return "最大";
  return "自定义";
}

std::optional<std::string> role_of(const json::value& line) {
  const auto* msg = member(line, "message");
  if (msg == nullptr) return std::nullopt;
  auto role = string_member(*msg, "role");
  if (!role) return std::nullopt;
  return std::string(*role);
}

// Joins the text of the blocks of one type, in order. It does not check the role, so parse_line
// also uses it for user messages. A missing message or a content that is not an array gives an
// empty string.
std::string assistant_blocks(const json::value& line, std::string_view block_type, std::string_view member_name,
                             std::string_view separator) {
  std::string out;
  const auto* msg = member(line, "message");
  const auto* content = msg == nullptr ? nullptr : member(*msg, "content");
  if (content == nullptr || !content->is_array()) return out;
  for (const auto& block : content->get_array()) {
    // A block without a string "type" compares as nullopt, which never equals block_type, so it is
    // skipped too.
    if (string_member(block, "type") != block_type) continue;
    auto text = string_member(block, member_name);
    if (!text || text->empty()) continue;
    // Empty blocks were skipped above, so separators stand only between real pieces: "a", "", "b"
    // with a blank-line separator gives "a\n\nb", not two separators in a row.
    if (!out.empty()) out += separator;
    out += *text;
  }
  return out;
}

// Builds the short text shown beside a tool's name from four known arguments in a fixed order,
// whatever their order in the JSON. For example coin "BTC", interval "1h" and limit 500 give "BTC
// · 1h · ×500". Other arguments are left out, so a call that has only a path gives an empty
// summary.
std::string tool_args_summary(const json::value* args) {
  if (args == nullptr || !args->is_object()) return {};
  std::vector<std::string> parts;
  if (auto coin = string_member(*args, "coin")) parts.emplace_back(*coin);
  if (auto interval = string_member(*args, "interval")) parts.emplace_back(*interval);
  if (auto limit = non_negative(member(*args, "limit"))) parts.push_back(fmt::format("×{}", *limit));
  if (auto depth = non_negative(member(*args, "depth"))) parts.push_back(fmt::format("{} 档", *depth));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

// Text results are trimmed and other JSON is serialized as it is. An absent or null result gives
// an empty string, which makes the failure entry a single line.
std::string tool_result_detail(const json::value* result) {
  if (result == nullptr || result->is_null()) return {};
  if (result->is_string()) return std::string(unicode_text::trim(result->get_string()));
  return json::serialize(*result);
}

// Shows the two largest units and drops the remainder without rounding: 59,999 ms is "59s", and
// 7,260,000 ms is 121 minutes, shown as "2h 1m".
std::string format_work_duration(std::uint64_t ms) {
  if (ms < 60'000) return fmt::format("{}s", ms / 1000);
  if (ms < 3'600'000) return fmt::format("{}m {}s", ms / 60'000, (ms / 1000) % 60);
  return fmt::format("{}h {}m", ms / 3'600'000, (ms / 60'000) % 60);
}

// Merges each row of the reply with the built-in capabilities for its id. The reply wins where it
// gives a usable value and the table fills the gaps.
std::vector<ModelChoice> parse_models(const json::value& reply) {
  std::vector<ModelChoice> out;
  const auto* data = member(reply, "data");
  const auto* models = data == nullptr ? nullptr : member(*data, "models");
  if (models == nullptr || !models->is_array()) return out;
  for (const auto& e : models->get_array()) {
    auto provider = string_member(e, "provider");
    auto id = string_member(e, "id");
    // Provider and id together name a model when switching, so a row lacking either is dropped
    // while the rest of the list is kept.
    if (!provider || !id || provider->empty() || id->empty()) continue;
    ModelChoice m;
    m.provider = std::string(*provider);
    m.id = std::string(*id);
    auto name = string_member(e, "name");
    m.name = name && !name->empty() ? std::string(*name) : m.id;
    append_strings(m.input, member(e, "input"));
    ModelCapabilities caps = fallback_model_capabilities(m.id);
    m.reasoning_efforts = std::move(caps.reasoning_efforts);
    std::vector<std::string> extra;
    append_strings(extra, member(e, "reasoningEfforts"));
    // Efforts from the reply are added after the table's, without repeats. With low, medium, high
    // and xhigh from the table, a reply of ["max","low"] adds only "max" at the end.
    for (auto& x : extra)
      if (std::find(m.reasoning_efforts.begin(), m.reasoning_efforts.end(), x) == m.reasoning_efforts.end())
        m.reasoning_efforts.push_back(std::move(x));
    // An empty string counts as given and is kept; only a missing or non-string value, such as
    // null, falls back to the table.
    if (auto d = string_member(e, "defaultReasoningEffort"))
      m.default_effort = std::string(*d);
    else
      m.default_effort = std::move(caps.default_effort);
    // The type is tested before the value so that an explicit false can override a true in the
    // table.
    const auto* fast = member(e, "supportsFast");
    m.supports_fast = fast != nullptr && fast->is_bool() ? fast->get_bool() : caps.supports_fast;
    out.push_back(std::move(m));
  }
  return out;
}

// Maps one line to one event. Unknown types come back as Ignored carrying the type name, so new
// kinds of line pass through without changing the transcript.
TurnEvent parse_line(std::string_view line) {
  const std::string_view text = unicode_text::trim(line);
  if (text.empty()) return event::Ignored{"empty"};
  // `parsed` owns the storage behind the views used below, so each event takes its own copy of the
  // text before this function returns.
  auto parsed = json_io::parse_value(text);
  if (!parsed) return event::Ignored{"non-json"};
  const json::value& v = *parsed;
  const std::string_view type = string_member(v, "type").value_or("");

  if (type == "response") return parse_response(v);
  if (type == "agent_start") return event::AgentStart{};
  if (type == "agent_end") return event::AgentEnd{bool_member(v, "willRetry")};
  if (type == "agent_settled") return event::AgentSettled{};
  if (type == "message_start") {
    auto role = role_of(v);
    if (role == "user") return event::UserMessage{assistant_blocks(v, "text", "text", "")};
    if (role == "assistant") return event::AssistantStart{};
    return event::Ignored{"message_start"};
  }
  if (type == "message_update") {
    const auto* inner = member(v, "assistantMessageEvent");
    const std::string_view inner_type =
        inner != nullptr && inner->is_object() ? string_member(*inner, "type").value_or("") : "";
    if (inner_type == "error") return event::Error{"assistant stream error"};
    // `inner` can be dereferenced here because a non-empty inner_type is found only when it is an
    // object. A delta that is not a string becomes an empty one.
    if (inner_type == "text_delta") return event::TextDelta{std::string(string_member(*inner, "delta").value_or(""))};
    return event::Ignored{fmt::format("message_update:{}", inner_type)};
  }
  if (type == "message_end") {
    // The end of a user message is ignored because its text was already taken from message_start.
    if (role_of(v) != "assistant") return event::Ignored{"message_end"};
    std::string body = assistant_blocks(v, "text", "text", "");
    // A failed message becomes an error only when it has no text. With partial text it goes on as
    // a normal end, so what the model did say stays in the transcript.
    if (string_member(v, "stopReason") == "error" && body.empty()) return turn_failed();
    return event::AssistantEnd{std::move(body), assistant_blocks(v, "thinking", "thinking", "\n\n")};
  }
  if (type == "queue_update") {
    event::QueueUpdate q;
    // Steering items come before follow-ups. The event is a full snapshot that replaces the
    // store's queue, so an empty one clears it.
    append_strings(q.items, member(v, "steering"));
    append_strings(q.items, member(v, "followUp"));
    return q;
  }
  if (type == "auto_retry_start") return event::AutoRetry{u32_member(v, "attempt"), u32_member(v, "maxAttempts")};
  if (type == "tool_execution_start")
    return event::ToolStart{std::string(string_member(v, "toolName").value_or("tool")),
                            tool_args_summary(member(v, "args"))};
  if (type == "tool_execution_end")
    return event::ToolEnd{std::string(string_member(v, "toolName").value_or("tool")),
                          tool_result_detail(member(v, "result")), bool_member(v, "isError")};
  return event::Ignored{std::string(type)};
}

// ---- transcript ---------------------------------------------------------------------------

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives a negative count, which the unsigned cast would turn into a
  // huge time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Cuts to at most n bytes without splitting a character by stepping back over continuation bytes
// (10xxxxxx). In "a中b" with n = 3, bytes 3 and 2 are continuations and byte 1 starts the
// character, so the result is "a". The early return also keeps text[n] within range.
std::string_view utf8_prefix(std::string_view text, std::size_t n) {
  if (n >= text.size()) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

namespace {

ChatEntry make_entry(ChatRole role, std::string text, bool streaming = false) {
  ChatEntry e;
  e.role = role;
  e.text = std::move(text);
  e.streaming = streaming;
  return e;
}

// Looks at the last entry alone. The pointer goes into `entries`, so callers use it before they
// add another entry.
ChatEntry* streaming_assistant(ChatStore& s) {
  if (s.entries.empty()) return nullptr;
  ChatEntry& last = s.entries.back();
  return last.role == ChatRole::Assistant && last.streaming ? &last : nullptr;
}

void close_stream(ChatStore& s) {
  if (auto* e = streaming_assistant(s)) e->streaming = false;
}

// Every entry but an answer's own text ends the stream of the answer before it: text that
// comes after a tool line streams into an entry of its own, so only the last entry can stream.
void push_line(ChatStore& s, ChatRole role, std::string text) {
  // Has to come before the push: afterwards the old answer is no longer last, close_stream could
  // not find it, and it would keep its streaming flag.
  close_stream(s);
  s.entries.push_back(make_entry(role, std::move(text)));
}

// These three fields describe one message and are reset as a set; a leftover count or cut flag
// would shorten or silence the next answer. The entries themselves are not touched.
void end_message(ChatStore& s) {
  s.message_first.reset();
  s.message_bytes = 0;
  s.message_cut = false;
}

// Adds answer text to `e` within the message's bound; what goes over it is dropped and the
// entry is marked cut.
void add_answer_text(ChatStore& s, ChatEntry& e, std::string_view text) {
  // Once cut, the message takes nothing more. Cutting at a character boundary can leave a few
  // bytes free, and later text that fitted there would join on after a gap.
  if (s.message_cut) return;
  // message_bytes counts what the message's entries hold together and never passes
  // kMaxAnswerBytes, so the subtraction does not wrap.
  const std::string_view kept = utf8_prefix(text, kMaxAnswerBytes - s.message_bytes);
  e.text += kept;
  s.message_bytes += kept.size();
  if (kept.size() < text.size()) {
    e.cut = true;
    s.message_cut = true;
  }
}

// A new entry of the message being received (the message begins with it when none is open).
ChatEntry& push_answer(ChatStore& s, bool streaming) {
  close_stream(s);
  // Opening a message also clears the byte count and cut flag. The index is taken before the push,
  // so it names the entry about to be added.
  if (!s.message_first) end_message(s), s.message_first = s.entries.size();
  s.entries.push_back(make_entry(ChatRole::Assistant, {}, streaming));
  return s.entries.back();
}

// The message's final text is the whole answer, of which its entries already show the parts
// streamed between the tool lines: only what they lack is added, so no text is shown twice.
// Entries whose text the final one does not go on with are emptied and the rest of the final
// text takes the last answer entry's place.
void settle_message(ChatStore& s, std::string_view final_text) {
  // Holds indices, not pointers, because push_answer below may grow `entries`. Tool lines between
  // the parts are filtered out by role, and with no message open the list stays empty.
  std::vector<std::size_t> parts;
  for (std::size_t i = s.message_first.value_or(s.entries.size()); i < s.entries.size(); ++i)
    if (s.entries[i].role == ChatRole::Assistant) parts.push_back(i);
  // An empty final text keeps what was streamed. A cut message is left alone too, since its final
  // text would bring back what the bound dropped.
  if (!final_text.empty() && !s.message_cut) {
    std::size_t matched = 0, k = 0;
    for (; k < parts.size(); ++k) {
      const std::string& t = s.entries[parts[k]].text;
      // `matched` never passes the end of final_text, since it grows only by text found there.
      // Parts "A", "B" with final "AC": "A" matches, "C" differs from "B", so the loop stops with
      // k = 1 and matched = 1.
      if (final_text.substr(matched, t.size()) != t) break;
      matched += t.size();
    }
    // If a tool line follows the last part, the remaining text needs an entry of its own below it;
    // otherwise it would appear above the tool call it came after.
    const bool last_is_part = !parts.empty() && parts.back() + 1 == s.entries.size();
    if (k < parts.size()) {
      // The entries are emptied but not erased, so the indices in `parts` and the order of the
      // tool lines still hold.
      for (std::size_t j = k; j < parts.size(); ++j) s.entries[parts[j]].text.clear();
      // Gives back the bytes of the emptied parts, so the replacement is measured against only the
      // text still shown.
      s.message_bytes = matched;
    }
    const std::string_view rest = final_text.substr(matched);
    if (!rest.empty()) {
      if (!last_is_part) {
        push_answer(s, false);
        parts.push_back(s.entries.size() - 1);
      }
      add_answer_text(s, s.entries[parts.back()], rest);
    }
  }
  for (std::size_t i : parts) s.entries[i].streaming = false;
  end_message(s);
}

}  // namespace

// Closes the books on a turn. The turn's state is taken and reset before the search, so nothing
// leaks into the next turn even when there is no assistant entry; the thinking is then dropped.
void ChatStore::seal_turn(std::uint64_t now_ms) {
  const std::optional<std::uint64_t> started = turn_started_ms;
  // A clock that moved backwards gives 0 where the unsigned subtraction would wrap.
  const std::uint64_t elapsed = started && now_ms > *started ? now_ms - *started : 0;
  std::string taken = std::exchange(thinking, std::string());
  turn_started_ms.reset();
  end_message(*this);
  auto it =
      std::find_if(entries.rbegin(), entries.rend(), [](const ChatEntry& e) { return e.role == ChatRole::Assistant; });
  if (it == entries.rend()) return;
  if (!taken.empty()) it->thinking = std::move(taken);
  // If a turn produced no answer, the search finds one from an earlier turn, and that entry keeps
  // the time it already has.
  if (!it->work_ms && started) it->work_ms = elapsed;
}

// Shows the prompt at once and counts one echo to expect, so the agent's own report of the same
// message is not shown a second time.
void ChatStore::push_user(std::string text) {
  push_line(*this, ChatRole::User, std::move(text));
  ++pending_user_echoes;
}

void ChatStore::apply(TurnEvent ev) { apply(std::move(ev), wall_clock_ms()); }

void ChatStore::apply(TurnEvent ev, std::uint64_t now) {
  // `ev` is this function's own copy, so the branches may move strings and lists out of it.
  std::visit(
      [&](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::AgentStart>) {
          turn_started_ms = now;
          running = true;
          agent_state = AgentState::Up;
          thinking.clear();
        } else if constexpr (std::is_same_v<E, event::AssistantStart>) {
          // Forces a new message even if the one before never got its end. The empty entry appears
          // at once, ahead of any text, and stays empty if a tool call comes first.
          end_message(*this);
          push_answer(*this, true);
        } else if constexpr (std::is_same_v<E, event::UserMessage>) {
          // Echoes are matched by count, not by text. The return also skips the sealing below,
          // because the turn of a prompt sent from here is timed from AgentStart.
          if (pending_user_echoes > 0) {
            --pending_user_echoes;
            return;
          }
          close_stream(*this);
          // The old turn is sealed before the new start time is stored; the other way round its
          // duration would come out as 0.
          seal_turn(now);
          turn_started_ms = now;
          push_line(*this, ChatRole::User, std::move(e.text));
        } else if constexpr (std::is_same_v<E, event::QueueUpdate>) {
          queue = std::move(e.items);
        } else if constexpr (std::is_same_v<E, event::TextDelta>) {
          // Checked before an entry is looked for, or text arriving after a tool line would open
          // an entry that stays empty.
          if (message_cut) return;
          ChatEntry* last = streaming_assistant(*this);
          if (last == nullptr) last = &push_answer(*this, true);
          add_answer_text(*this, *last, e.text);
        } else if constexpr (std::is_same_v<E, event::AssistantEnd>) {
          // Thinking is gathered over all message ends of the turn and waits here until seal_turn
          // attaches it.
          if (!e.thinking.empty()) {
            if (!thinking.empty()) thinking += "\n\n";
            thinking += e.thinking;
          }
          settle_message(*this, e.text);
        } else if constexpr (std::is_same_v<E, event::ToolStart>) {
          push_line(*this, ChatRole::Tool,
                    e.summary.empty() ? fmt::format("⚙ {}", e.name) : fmt::format("⚙ {} · {}", e.name, e.summary));
        } else if constexpr (std::is_same_v<E, event::ToolEnd>) {
          if (!e.is_error)
            push_line(*this, ChatRole::Tool, fmt::format("⚙ {} ✓", e.name));
          else
            push_line(*this, ChatRole::Error,
                      e.detail.empty() ? fmt::format("⚙ {} ✗", e.name) : fmt::format("⚙ {} ✗\n{}", e.name, e.detail));
        } else if constexpr (std::is_same_v<E, event::AutoRetry>) {
          push_line(*this, ChatRole::Notice, fmt::format("↻ retry {}/{}", e.attempt, e.max_attempts));
        } else if constexpr (std::is_same_v<E, event::AgentEnd>) {
          close_stream(*this);
          // The turn is not sealed here: a retry may follow, and AgentSettled does the sealing, so
          // the work time runs until then.
          if (!e.will_retry) running = false;
        } else if constexpr (std::is_same_v<E, event::AgentSettled>) {
          close_stream(*this);
          seal_turn(now);
          // An echo that never came must not be expected in the next turn, where it would swallow
          // a real message.
          pending_user_echoes = 0;
          running = false;
        } else if constexpr (std::is_same_v<E, event::Error>) {
          close_stream(*this);
          seal_turn(now);
          pending_user_echoes = 0;
          running = false;
          push_line(*this, ChatRole::Error, std::move(e.text));
        } else if constexpr (std::is_same_v<E, event::AgentExited>) {
          // A turn still running when its agent goes never ends by itself: it says so.
          const bool cut_short = running;
          close_stream(*this);
          seal_turn(now);
          // Uses the flag as it was before the reset below, so an agent that goes away between
          // turns adds no error line.
          if (cut_short) push_line(*this, ChatRole::Error, std::string(kTurnInterrupted));
          running = false;
          agent_state = AgentState::Restarting;
        } else if constexpr (std::is_same_v<E, event::AgentRestarted>) {
          agent_state = AgentState::Up;
          queue.clear();
          pending_user_echoes = 0;
          push_line(*this, ChatRole::Notice, "zorvik 子进程已重启");
        } else if constexpr (std::is_same_v<E, event::Models>) {
          // An empty list does not wipe the models already known.
          if (!e.models.empty()) models = std::move(e.models);
        } else if constexpr (std::is_same_v<E, event::ModelRejected> || std::is_same_v<E, event::LocalError>) {
          push_line(*this, ChatRole::Error, std::move(e.text));
        }
        // PromptAccepted, ModelConfirmed and Ignored change nothing.
      },
      ev);
}

}  // namespace quillmarch::ai_data
