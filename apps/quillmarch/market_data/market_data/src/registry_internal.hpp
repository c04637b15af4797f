#pragma once
// Shared between the registry's source files.
#include <functional>
#include <string>
#include <string_view>

namespace quillmarch::market_data {

// The hard alias, else the text after the last ":" (the whole key without one).
std::string derived_display_name(std::string_view coin);
// Records a spot pair label's WebSocket coin, replacing an older mapping.
void set_spot_ws_symbol(std::string label, std::string symbol);
// Calls `fn` with every perpetual key and its display, under the registry's read lock.
void for_each_perp_alias(const std::function<void(const std::string&, const std::string&)>& fn);
// A decimal text trimmed of white space; 0.0 when absent or unreadable.
double number_or_zero(std::string_view text);

}  // namespace quillmarch::market_data
