#pragma once
// The status a panel shows in the strip at its foot: a tone and one line of text.
#include <cstdint>
#include <optional>
#include <string>

#include <ui_floating/canvas.hpp>

namespace ui_floating::status {

enum class Tone : std::uint8_t { Muted = 0, Busy = 1, Live = 2, Failed = 3 };

struct PanelStatus {
  std::string text;
  Tone tone = Tone::Muted;
};

// Dot and text colour of a tone.
Hsla tone_colour(Tone tone);

// Whether a strip is drawn at all: a status is present and its text is not blank.
bool status_visible(const std::optional<PanelStatus>& status);

}  // namespace ui_floating::status
