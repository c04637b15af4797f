// The prompt turn of the RPC mode and the answers to the two model commands.
#include <algorithm>

#include <fmt/format.h>

#include <json_io/write.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/agent_loop.hpp>
#include <zorvik/log.hpp>
#include <zorvik/rpc.hpp>

namespace zorvik::rpc {
namespace {
// Carries prompts, model queries and model switches from acceptance to their reply lines.
// enqueue_command refuses an incoming command or puts it in the queue. A prompt taken from the
// queue goes to handle_prompt, whose model events pass through forward_turn_event, which both
// streams them out and gathers them in a RpcTurnState for the closing lines. The turn works on its
// own backend value and returns it, so the caller has to adopt that value to keep what the turn
// changed. The two model commands share the caller's catalogue: a listing fills it, and a ChatGPT
// switch is checked against it.
constexpr std::string_view kTurnTarget = "zorvik::rpc";
}

void reject_image_prompt() {
  log::warn(kTurnTarget, "拒绝图片 prompt：zorvik rpc 当前仅支持文本输入");
  write_line(response_error_line("prompt", "当前 zorvik 暂不支持图片输入，请移除图片后重试"));
}

void write_queue_update(const CommandQueue& queue) { write_line(queue_update_line(queue)); }

namespace {

std::string_view command_type(const RpcCommand& cmd) {
  if (std::holds_alternative<SetModel>(cmd)) return "set_model";
  if (std::holds_alternative<GetAvailableModels>(cmd)) return "get_available_models";
  if (std::holds_alternative<Abort>(cmd)) return "abort";
  // Prompt and ImagePrompt both end here, as would an alternative added to RpcCommand without a
  // test above.
  return "prompt";
}

// The text a waiting command holds: a prompt's message, a model switch's two names.
std::size_t text_bytes(const RpcCommand& cmd) {
  if (const auto* p = std::get_if<Prompt>(&cmd)) return p->message.size();
  if (const auto* m = std::get_if<SetModel>(&cmd)) return m->provider.size() + m->model_id.size();
  return 0;
}

// Summed afresh at each call, so there is no running total to keep in step when the server loop
// pops the queue.
std::size_t queued_text_bytes(const CommandQueue& queue) {
  std::size_t n = 0;
  for (const auto& c : queue) n += text_bytes(c);
  return n;
}

void refuse(const RpcCommand& cmd, std::string_view log_text, std::string error, std::size_t queued) {
  log::warn(kTurnTarget, log_text, {{"queued", std::to_string(queued)}});
  write_line(response_error_line(command_type(cmd), error));
}

}  // namespace

void enqueue_command(RpcCommand cmd, CommandQueue& queue, bool turn_running) {
  // Handled before the bounds, so an image prompt gets its own reason even when the queue is full,
  // and takes no slot.
  if (std::holds_alternative<ImagePrompt>(cmd)) {
    reject_image_prompt();
    return;
  }
  // Bounded, so that a flood of commands behind a long turn cannot grow memory, nor the
  // "queue_update" lines that list every waiting prompt, without limit: by count, and by the
  // bytes of text the waiting commands hold, each bound refused with its own reason.
  if (queue.size() >= kMaxQueuedCommands) {
    refuse(cmd, "命令队列已满，拒绝新命令",
           fmt::format("命令队列已满（最多 {} 条），请等待当前 turn 结束后重试", kMaxQueuedCommands), queue.size());
    return;
  }
  // The newcomer is counted in, and a sum equal to the bound passes: with a 16 MiB bound and 10
  // MiB waiting, 6 MiB more is taken and 7 MiB is refused.
  if (queued_text_bytes(queue) + text_bytes(cmd) > kMaxQueuedTextBytes) {
    refuse(cmd, "排队命令文本超过上限，拒绝新命令",
           fmt::format("排队命令的文本合计超过 {} MiB 上限，请等待当前 turn 结束后重试", kMaxQueuedTextBytes >> 20),
           queue.size());
    return;
  }
  if (auto* p = std::get_if<Prompt>(&cmd)) {
    // This only confirms that the prompt was queued; handle_prompt may still answer it with an
    // error over its options.
    write_line(response_line("prompt", true));
    // Has to be set before the move below, as p points into cmd. The flag makes the server loop
    // write a new queue_update when it takes the prompt out.
    p->queued = turn_running;
    queue.push_back(std::move(cmd));
    if (turn_running) write_queue_update(queue);
    return;
  }
  // No reply yet: the answer is written when the loop takes the command out, behind whatever was
  // queued earlier.
  queue.push_back(std::move(cmd));
}

void finish_turn(std::string_view text, std::string_view thinking) {
  write_line(final_message_end_line(text, thinking));
  write_line(agent_end_line());
}

void finish_failed_turn() {
  write_line(stopped_message_end_line("error"));
  write_line(agent_end_line());
}

// Called by the server loop once the cancelled task has ended, so no delta of that turn can follow
// these lines.
void finish_aborted_turn() {
  write_line(stopped_message_end_line("aborted"));
  write_line(agent_end_line());
}

std::expected<void, Error> forward_turn_event(RpcTurnState& state, provider::TurnEvent event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, provider::TextDelta>) {
          // Kept as well as streamed: the closing line repeats the whole text, and handle_prompt
          // looks at it to decide how a failed turn ends.
          state.text += e.text;
          write_line(text_delta_line("text_delta", e.text));
        } else if constexpr (std::is_same_v<E, provider::ThinkingDelta>) {
          state.thinking += e.text;
          write_line(text_delta_line("thinking_delta", e.text));
        } else if constexpr (std::is_same_v<E, provider::ToolStart>) {
          write_line(tool_start_line(e.name, e.arguments));
          state.tool_names[e.call_id] = e.name;
        } else {
          auto it = state.tool_names.find(e.call_id);
          // The literal is wrapped in a string_view on purpose. With a bare literal the
          // conditional would produce a temporary std::string, and name would dangle.
          std::string_view name = it == state.tool_names.end() ? std::string_view("tool") : it->second;
          write_line(tool_end_line(name, e.output, !e.ok));
        }
      },
      event);
  return {};
}

boost::asio::awaitable<provider::Backend> handle_prompt(Prompt prompt, provider::Backend backend,
                                                        std::shared_ptr<const tools::ToolRegistry> tools) {
  // Both option checks come before agent_start, so a refused prompt gets an error response and no
  // turn lines at all.
  if (auto r = provider::set_reasoning_effort(backend, prompt.reasoning_effort, prompt.fast); !r) {
    log::warn(kTurnTarget, "拒绝不受支持的 prompt 运行选项", {{"error", r.error()}});
    write_line(response_error_line("prompt", r.error()));
    co_return backend;
  }
  auto ws = provider::check_web_search(backend, prompt.web_search);
  if (!ws) {
    log::warn(kTurnTarget, "拒绝不受支持的联网搜索策略", {{"error", ws.error()}});
    write_line(response_error_line("prompt", ws.error()));
    co_return backend;
  }
  write_line(simple_line("agent_start"));
  write_line(user_message_line("message_start", prompt.message));
  write_line(user_message_line("message_end", prompt.message));
  write_line(assistant_start_line());

  RpcTurnState state;
  provider::refresh_runtime_identity(backend, *ws);
  std::expected<void, Error> result;
  if (backend.kind() == provider::BackendKind::Echo) {
    result = forward_turn_event(state, provider::TextDelta{"echo: " + prompt.message});
  } else {
    approval::NonInteractiveApprover approver;
    // The callback holds state by reference, which is sound because run_message is awaited here
    // while state lives in this coroutine's frame.
    provider::TurnContext ctx{[&state](provider::TurnEvent e) { return forward_turn_event(state, std::move(e)); },
                              *tools, approver, *ws};
    result = co_await provider::run_message(backend, prompt.message, ctx);
  }
  if (result) {
    finish_turn(state.text, state.thinking);
  } else if (!unicode_text::trim(state.text).empty()) {
    // A failure after some visible text ends like a success: "abc" and then an error closes with
    // "abc", and the error goes to the log only. Text of nothing but whitespace, or thinking
    // alone, takes the branch below.
    log::error(kTurnTarget, "turn 中途失败，按已收正文收尾", {{"error", result.error().chain()}});
    finish_turn(state.text, state.thinking);
  } else {
    log::error(kTurnTarget, "turn 失败（无正文）", {{"error", result.error().chain()}});
    finish_failed_turn();
  }
  co_return backend;
}

namespace {

std::string json_list(const std::vector<std::string>& ids) {
  std::string out;
  json_io::Writer w(out);
  w.begin_array();
  for (const auto& id : ids) w.string(id);
  w.end_array();
  return out;
}

}  // namespace

boost::asio::awaitable<void> answer_available_models(const provider::Backend& b,
                                                     std::optional<std::vector<std::string>>& catalogue) {
  std::vector<std::string> ids;
  switch (b.kind()) {
    case provider::BackendKind::ChatGpt: {
      auto listed = co_await provider::model_client(b.kind())->list_models(b);
      if (!listed) {
        log::warn(kTurnTarget, "读取 ChatGPT 订阅模型目录失败，回退当前模型", {{"error", listed.error().message}});
        ids = {provider::current_model(b)};
      } else if (listed->empty()) {
        log::warn(kTurnTarget, "ChatGPT 订阅模型目录为空，回退当前模型");
        ids = {provider::current_model(b)};
      } else {
        ids = std::move(*listed);
      }
      break;
    }
    case provider::BackendKind::OpenAi:
    case provider::BackendKind::Anthropic: ids = {provider::current_model(b)}; break;
    case provider::BackendKind::Echo: break;
  }
  log::info(kTurnTarget, "已读取可用模型目录", {{"count", std::to_string(ids.size())}, {"models", json_list(ids)}});
  // The fallback is stored too. After a failed listing the catalogue holds just the current model,
  // so a ChatGPT switch to another one is refused until a later listing succeeds.
  catalogue = ids;
  write_line(models_response(b, ids));
}

boost::asio::awaitable<void> answer_set_model(provider::Backend& b, const SetModel& cmd,
                                              const std::optional<std::vector<std::string>>& catalogue) {
  std::string_view running = provider::kind_name(b);
  if (cmd.provider != running) {
    write_line(set_model_failure(fmt::format("模型 provider 不匹配：当前为 {}，请求为 {}", running, cmd.provider)));
    co_return;
  }
  if (b.kind() == provider::BackendKind::ChatGpt) {
    std::vector<std::string> ids;
    if (catalogue) {
      ids = *catalogue;
    } else {
      // The list read here is not kept, since catalogue is const: until a listing command fills
      // it, each ChatGPT switch that gets this far reads again.
      auto listed = co_await provider::model_client(b.kind())->list_models(b);
      if (!listed) {
        write_line(set_model_failure(fmt::format("无法校验 ChatGPT 订阅模型：{}", listed.error().message)));
        co_return;
      }
      ids = std::move(*listed);
    }
    // Compared byte for byte, so an id with a leading space does not match.
    if (std::find(ids.begin(), ids.end(), cmd.model_id) == ids.end()) {
      write_line(set_model_failure(fmt::format("模型 {} 不在当前 ChatGPT 订阅账号的可用目录中", cmd.model_id)));
      co_return;
    }
  }
  if (auto r = provider::set_model(b, cmd.provider, cmd.model_id); !r) {
    write_line(set_model_failure(r.error()));
    co_return;
  }
  write_line(set_model_success(cmd.provider, cmd.model_id));
}

}  // namespace zorvik::rpc
