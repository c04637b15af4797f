#include <utility>

#include <fmt/format.h>

#include <zorvik/agent_loop.hpp>
#include <zorvik/compaction.hpp>
#include <zorvik/tools.hpp>

namespace zorvik::provider {

boost::asio::awaitable<std::expected<void, Error>> run_agent_loop(Backend& b, std::string message, TurnContext& ctx) {
  refresh_runtime_identity(b, ctx.web_search);
  if (b.kind() == BackendKind::Echo) co_return ctx.callback(TextDelta{"echo: " + message});
  co_return co_await run_message(b, std::move(message), ctx);
}

boost::asio::awaitable<std::expected<void, Error>> run_message(Backend& b, std::string message, TurnContext& ctx) {
  // A message that was interrupted earlier (cancelled while a tool ran, or ended by a
  // callback failure) can leave calls without a result; providers refuse such a history,
  // so each of them is answered before anything else is sent.
  for (const auto& id : unanswered_tool_calls(b)) push_tool_result(b, id, kInterruptedResult);

  if (auto c = co_await openai::compact_history(b, openai::CompactionMode::Automatic, ctx.callback); !c)
    co_return std::unexpected(c.error());
  push_user_message(b, message);
  unsigned rounds = 0;
  for (;;) {
    auto calls = co_await run_turn(b, ctx);
    if (!calls) co_return std::unexpected(calls.error());
    if (calls->empty()) co_return std::expected<void, Error>{};
    ++rounds;
    if (rounds > kMaxToolRounds) {
      // The turn's calls stay unrun; each still gets a result so the history stays valid.
      for (const auto& c : *calls) push_tool_result(b, c.id, kRoundLimitResult);
      co_return ctx.callback(
          TextDelta{fmt::format("\n[zorvik] 已达最大工具调用轮数（{}），提前结束本轮。", kMaxToolRounds)});
    }
    for (auto& call : *calls) {
      if (auto r = ctx.callback(ToolStart{call.id, call.name, call.arguments}); !r)
        co_return std::unexpected(r.error());
      const tools::Tool* tool = ctx.tools.find(call.name);
      bool needs = tool ? tool->needs_approval() : true;
      auto decision = co_await ctx.approver.decide(call, needs);
      std::string output;
      bool ok = false;
      if (decision == approval::ApprovalDecision::Deny) {
        output = "denied by user";
      } else if (const tools::Tool* t = ctx.tools.find(call.name); !t) {
        output = "未知工具: " + call.name;
      } else {
        auto res = co_await t->call(call.arguments, [](std::string) {});
        if (res) {
          output = std::move(*res);
          ok = true;
        } else {
          output = "工具执行失败: " + res.error().chain();
        }
      }
      if (auto r = ctx.callback(ToolEnd{call.id, output, ok}); !r) co_return std::unexpected(r.error());
      push_tool_result(b, call.id, output);
    }
  }
}

}  // namespace zorvik::provider
