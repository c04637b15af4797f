#pragma once
// The status strip at the foot of a market panel, set again only when its text or tone
// changed: every set restyles the strip.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <ui_floating/status.hpp>

namespace quillmarch::panel_rows {

// The text and tone a panel's strip shows now; nothing before the first set.
using ShownStatus = std::optional<std::pair<std::string, std::uint8_t>>;

// Hands `set` the status for `text` in `tone` (none at all for an empty text), unless that is
// what `shown` holds already.
template <class Set>
void show_status(ShownStatus& shown, const std::string& text, std::uint8_t tone, Set&& set) {
  if (shown && shown->first == text && shown->second == tone) return;
  shown = std::pair{text, tone};
  if (text.empty())
    set(std::nullopt);
  else
    set(ui_floating::status::PanelStatus{text, static_cast<ui_floating::status::Tone>(tone)});
}

}  // namespace quillmarch::panel_rows
