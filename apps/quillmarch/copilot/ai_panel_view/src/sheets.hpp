// The copilot panel's style sheets for the current skin. The texts depend only on the skin's
// colours, so they are built once when the skin changes, not at every render or for every row
// of the transcript that comes into view. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <QString>

namespace quillmarch::ai_panel_view::detail {

// The colours a text or a settings section is drawn in.
enum class Tone : std::uint8_t { Text, Muted, Down, Up, Gold, Accent };
inline constexpr std::size_t kToneCount = 6;

struct Sheets {
  unsigned skin = 0;                              // the skin they were built for
  std::array<QString, kToneCount> small, xsmall;  // text of 0.875em / 0.75em in a tone
  QString body;
  QString tab_strip, tab_label_on, tab_label_off, tab_close, tab_add;
  QString flat_muted_left;  // a flat muted button, text from the left (reasoning header)
  QString user_entry;
  QString auth_prompt;
  QString composer_box;
  QString oauth_box, oauth_link;
  std::array<QString, 4> badge;  // by ai_panel::Badge::Colour
  std::array<QString, kToneCount> section_bar;

  // Sheets that name their widget's id: the skin's part is built above, the id added here.
  QString tab_frame(bool on, std::uint64_t id) const;
  QString thinking_frame(std::size_t index) const;
  QString section_frame(Tone accent, const QString& id) const;

  // With the id left as %1.
  QString tab_frame_on, tab_frame_off, thinking_frame_of;
  std::array<QString, kToneCount> section_frame_of;
};

// The current skin's sheets, built again only when the skin changed.
const Sheets& sheets();
// How many times sheets were built (for tests).
int sheet_builds();

}  // namespace quillmarch::ai_panel_view::detail
