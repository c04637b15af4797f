#pragma once
// The agent loop of one user message: compaction, the model's turns, the tool calls between
// them with their approval, and the round limit. The "rpc", "acp" and console modes all run
// their messages through it.
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include <zorvik/error.hpp>
#include <zorvik/provider.hpp>

namespace zorvik::provider {

inline constexpr unsigned kMaxToolRounds = 25;

// Result text recorded for a call that the round limit left unrun, and for calls left
// without a result by an interrupted message.
inline constexpr std::string_view kRoundLimitResult = "[zorvik] 已达最大工具调用轮数，本次调用未执行";
inline constexpr std::string_view kInterruptedResult = "[zorvik] 上一轮已中断，本次调用未执行";

// One user message: refresh the identity block, answer "echo" locally, else run_message.
boost::asio::awaitable<std::expected<void, Error>> run_agent_loop(Backend& b, std::string message, TurnContext& ctx);
// The loop from compaction on (the RPC prompt task refreshes and answers "echo" itself).
boost::asio::awaitable<std::expected<void, Error>> run_message(Backend& b, std::string message, TurnContext& ctx);

}  // namespace zorvik::provider
