#pragma once
// Context compaction, which serves every backend kind: when the history grows past the
// threshold (or on demand) the backend's own model summarises it and the summary replaces it.
// Its names stay in the openai namespace, where the rest of the program has always called it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include <json_io/value.hpp>
#include <zorvik/error.hpp>
#include <zorvik/provider.hpp>

namespace zorvik::openai {

enum class CompactionMode { Automatic, Forced };

inline constexpr std::uint64_t kDefaultCompactTokens = 24000;
inline constexpr std::string_view kSummariserPrompt =
    "你是对话压缩器。把下面这段用户与助手的对话压成一段简洁但完整的摘要，供助手据此无缝继续对话。必须保留：用户的目标"
    "与偏好、已确立的事实与结论、任何暗号/标识符/具体数值/"
    "文件名、当前正在进行的任务与它的进度。用第三人称陈述，别加寒暄"
    "，别编造对话里没有的内容。";
inline constexpr std::string_view kSummaryMarker = "【以下是之前对话的压缩摘要，请据此继续】\n";

// ZORVIK_COMPACT_TOKENS when it is an unsigned decimal of at least 1000, else 24000.
std::uint64_t compact_threshold();
bool needs_compaction(const provider::History& history, std::uint64_t threshold);
std::string summary_transcript(const provider::History& history);
std::optional<std::string> block_text(const json_io::JsonValue& block);
// The whole history becomes one user message: the marker, then the summary.
void apply_summary(provider::Backend& backend, std::string_view summary);
// One compaction; true when the history was replaced. Only a failing callback is an error.
boost::asio::awaitable<std::expected<bool, Error>> compact_history(provider::Backend& backend, CompactionMode mode,
                                                                   provider::EventCallback& on_event);

}  // namespace zorvik::openai
