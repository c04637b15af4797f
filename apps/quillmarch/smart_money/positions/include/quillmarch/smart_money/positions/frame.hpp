#pragma once
// The panel frame's looks as plain records: the account label, the tab buttons, the account
// switch button and the toolbar toggles of the header row. The view builds its widgets once and
// restyles them from these on every repaint.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/positions/calendar.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>

namespace quillmarch::smart_money::positions {

inline constexpr std::string_view kAddressInputPlaceholder = "0x 地址  备注（可选），回车切换";
inline constexpr float kHeaderHeightPx = 34.0F;
inline constexpr float kControlHeightPx = 24.0F;
inline constexpr float kPlaceholderMinHeightPx = 180.0F;

// "{note} · {short address}", "—" for a blank note.
std::string account_label(std::string_view note, std::string_view address);

// A faint wash: white over a dark skin, black over a light one.
struct TabButtonLook {
  std::string id;  // "sm-positions-tab-{n}"
  std::string label;
  Tone border = Tone::Line;
  float wash = 0;  // background wash opacity, 0 for none
  Tone text = Tone::Muted;
  float hover_wash = 0.08F;
  Tone hover_text = Tone::Gold;
};
TabButtonLook tab_button(SmartMoneyTab tab, SmartMoneyTab selected);

struct SwitchButtonLook {
  Tone text = Tone::Muted;
  Tone hover_text = Tone::Up;
  Ink badge_border{Tone::Line};
  Ink badge_background;
  std::string_view icon = "chevron-down";
  Tone icon_tone = Tone::Muted;
  std::string_view label = "切地址";
};
SwitchButtonLook switch_button(bool open);

enum class ToggleKind : std::uint8_t { GroupFills, RoundFilter, HideOtherContracts };
struct ToolbarToggle {
  ToggleKind kind = ToggleKind::HideOtherContracts;
  std::string_view id;
  std::string_view label;
  bool checked = false;
  Tone text = Tone::Muted;
  bool hover = true;  // hover text and pointer cursor
  std::string_view tooltip;
  // The box: `up` border and 14 % `up` fill with "✓" when checked, `line` border otherwise.
  Ink box_border{Tone::Line};
  Ink box_background;
  std::string_view mark;
};
// The header's toggles for the state's tab, in display order.
std::vector<ToolbarToggle> toolbar_toggles(const PositionsPanelState& state);

// The status strip's tone (`load_state` + 1); none for a blank status.
std::optional<std::uint8_t> status_tone(const PositionsPanelState& state);

}  // namespace quillmarch::smart_money::positions
