/*
 * Turns panel state into look values for the controls around the tables: account label, tab and
 * switch buttons, toolbar toggles and status tone. The functions keep no state, so a changed panel
 * state shows only when they are called again.
 */
#include <quillmarch/smart_money/positions/frame.hpp>

#include <quillmarch/smart_money.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::positions {

namespace {

ToolbarToggle make_toggle(ToggleKind kind, std::string_view id, std::string_view label, bool checked) {
  ToolbarToggle t;
  t.kind = kind;
  t.id = id;
  t.label = label;
  t.checked = checked;
  t.text = checked ? Tone::Text : Tone::Muted;
  if (checked) {
    t.box_border = {Tone::Up};
    t.box_background = {Tone::Up, 0.14F};
    t.mark = "✓";
  }
  return t;
}

}  // namespace

std::string account_label(std::string_view note, std::string_view address) {
  // A note of only whitespace counts as absent and shows as the dash.
  const std::string_view trimmed = unicode_text::trim(note);
  return (trimmed.empty() ? std::string("—") : std::string(trimmed)) + " · " + short_addr(address);
}

TabButtonLook tab_button(SmartMoneyTab tab, SmartMoneyTab selected) {
  TabButtonLook b;
  // The enum's number is part of the element name, so reordering the tabs changes these names.
  b.id = element_name("sm-positions-tab", static_cast<std::uint32_t>(tab));
  b.label = tab_label(tab);
  if (tab == selected) {
    b.border = Tone::Gold;
    b.wash = 0.12F;
    b.text = Tone::Text;
  }
  return b;
}

SwitchButtonLook switch_button(bool open) {
  SwitchButtonLook s;
  if (open) {
    s.text = Tone::Up;
    s.badge_border = {Tone::Up};
    s.badge_background = {Tone::Up, 0.14F};
    s.icon = "chevron-up";
    s.icon_tone = Tone::Up;
  }
  return s;
}

std::vector<ToolbarToggle> toolbar_toggles(const PositionsPanelState& state) {
  std::vector<ToolbarToggle> out;
  const bool coin = state.coin_filter.has_value();
  if (state.tab == SmartMoneyTab::Fills) {
    out.push_back(
        make_toggle(ToggleKind::GroupFills, "sm-fill-grouping-order-id", "按订单号聚合", state.group_fills_by_order));
  }
  if (state.tab == SmartMoneyTab::OrderHistory) {
    // Checked needs both the setting and a focused round, while hover and tooltip below follow the
    // coin filter alone.
    ToolbarToggle t = make_toggle(ToggleKind::RoundFilter, "sm-history-round-filter", "当前回合",
                                  state.round_filter && state.round_focus.has_value());
    t.hover = coin;
    t.tooltip = coin ? "仅当前回合时段" : "暂未指定合约";
    out.push_back(t);
  }
  // Added last on every tab, and checked exactly when a coin filter is set.
  out.push_back(make_toggle(ToggleKind::HideOtherContracts, "sm-hide-other-contracts", "隐藏其他合约", coin));
  return out;
}

std::optional<std::uint8_t> status_tone(const PositionsPanelState& state) {
  // A blank status gives no tone, whatever the load state.
  if (unicode_text::trim(state.status).empty()) return std::nullopt;
  // Shifted up by one: load state 0 gives 1, and 2 gives 3.
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(state.load_state) + 1);
}

}  // namespace quillmarch::smart_money::positions
