#pragma once
// One-sentence coin descriptions in English and Chinese, compiled into the program. Each
// language's table is read once, on first use; lookups may come from any thread.
#include <optional>
#include <string_view>

namespace cdn_coin_descriptions {

// The Chinese text first when `chinese`, then the English one; keys compare exactly.
std::optional<std::string_view> description(std::string_view symbol, bool chinese);

}  // namespace cdn_coin_descriptions
