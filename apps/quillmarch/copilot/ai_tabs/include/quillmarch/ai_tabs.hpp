#pragma once
// Conversation tabs: the title a conversation takes from its first user message.
#include <optional>
#include <string>
#include <string_view>

namespace quillmarch::ai_tabs {

// The words of `text` joined by single spaces, cut to 16 characters with "…" after a cut;
// none when the text has no word.
std::optional<std::string> derive_title(std::string_view text);

}  // namespace quillmarch::ai_tabs
