/*
 * Checks the plain values from which the positions panel is drawn: labels, ids, tones, borders and
 * check marks. The tests call free functions with either simple arguments or a PositionsPanelState
 * and compare the returned fields, so no host or model is needed. A control's look follows
 * entirely from the state passed in, and each test builds its own.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/positions/frame.hpp>

namespace {

namespace pos = quillmarch::smart_money::positions;
using pos::Ink;
using pos::PositionsPanelState;
using pos::SmartMoneyTab;
using pos::ToggleKind;
using pos::Tone;

const std::string kAddr = "0x1234567890abcdef1234567890abcdef12345678";

TEST(PositionsFrame, AccountLabelSwitchAndTabs) {
  // Outer blanks of the note are trimmed, and a note of spaces and tabs counts as empty, which
  // gives the dash. The address keeps its first six and last four characters.
  EXPECT_EQ(pos::account_label("  whale ", kAddr), "whale · 0x1234…5678");
  EXPECT_EQ(pos::account_label("", kAddr), "— · 0x1234…5678");
  EXPECT_EQ(pos::account_label(" \t ", kAddr), "— · 0x1234…5678");

  const auto closed = pos::switch_button(false);
  EXPECT_EQ(closed.icon, "chevron-down");
  EXPECT_EQ(closed.badge_border, Ink{Tone::Line});
  // Just the tone is compared here: with no fill, the strength of the ink is left open.
  EXPECT_EQ(closed.badge_background.tone, Tone::None);
  EXPECT_EQ(closed.text, Tone::Muted);
  EXPECT_EQ(closed.label, "切地址");
  const auto open = pos::switch_button(true);
  EXPECT_EQ(open.icon, "chevron-up");
  EXPECT_EQ(open.badge_border, Ink{Tone::Up});
  EXPECT_EQ(open.badge_background, (Ink{Tone::Up, 0.14F}));
  EXPECT_EQ(open.text, Tone::Up);

  // Listed in the numeric order of SmartMoneyTab, because the loop casts the index to the enum.
  // Reordering the enum moves both the labels and the ids built from the number.
  const char* labels[] = {"仓位", "当前委托", "TWAP", "历史委托", "历史成交", "资金流水", "仓位历史记录", "资产"};
  for (std::uint8_t i = 0; i < 8; ++i) {
    const auto tab = static_cast<SmartMoneyTab>(i);
    const auto on = pos::tab_button(tab, tab);
    // The second argument is the selected tab. The remainder wraps 7 to 0, so it differs from the
    // tab being drawn in each round of the loop.
    const auto off = pos::tab_button(tab, static_cast<SmartMoneyTab>((i + 1) % 8));
    EXPECT_EQ(on.id, "sm-positions-tab-" + std::to_string(i));
    EXPECT_EQ(on.label, labels[i]);
    EXPECT_EQ(on.border, Tone::Gold);
    EXPECT_FLOAT_EQ(on.wash, 0.12F);
    EXPECT_EQ(on.text, Tone::Text);
    EXPECT_EQ(off.border, Tone::Line);
    EXPECT_FLOAT_EQ(off.wash, 0);
    EXPECT_EQ(off.text, Tone::Muted);
    EXPECT_EQ(off.hover_text, Tone::Gold);
  }
}

TEST(PositionsFrame, ToolbarTogglesPerTab) {
  // ids and checked run in parallel, in toolbar order.
  struct Case {
    const char* name;
    SmartMoneyTab tab;
    bool coin, round_filter, focus, grouped;
    std::vector<std::string> ids;
    std::vector<bool> checked;
  };
  // The round filter shows as checked when the filter flag and a focus are both present; one
  // without the other is not enough. Hiding other contracts has no flag of its own and is checked
  // when a coin filter is set.
  const Case cases[] = {
      {"positions", SmartMoneyTab::Positions, false, false, false, false, {"sm-hide-other-contracts"}, {false}},
      {"positions with a coin",
       SmartMoneyTab::Positions,
       true,
       false,
       false,
       false,
       {"sm-hide-other-contracts"},
       {true}},
      {"fills grouped",
       SmartMoneyTab::Fills,
       false,
       false,
       false,
       true,
       {"sm-fill-grouping-order-id", "sm-hide-other-contracts"},
       {true, false}},
      {"orders, filter without focus",
       SmartMoneyTab::OrderHistory,
       true,
       true,
       false,
       false,
       {"sm-history-round-filter", "sm-hide-other-contracts"},
       {false, true}},
      {"orders, filter with focus",
       SmartMoneyTab::OrderHistory,
       true,
       true,
       true,
       false,
       {"sm-history-round-filter", "sm-hide-other-contracts"},
       {true, true}},
      {"orders, focus without filter",
       SmartMoneyTab::OrderHistory,
       true,
       false,
       true,
       false,
       {"sm-history-round-filter", "sm-hide-other-contracts"},
       {false, true}},
  };
  for (const Case& c : cases) {
    PositionsPanelState st;
    st.tab = c.tab;
    if (c.coin) st.coin_filter = "BTC";
    st.round_filter = c.round_filter;
    // A default focus will do, since the check mark depends on the optional holding a value and
    // not on its contents.
    if (c.focus) st.round_focus = quillmarch::smart_money::SmartMoneyRoundFocus{};
    st.group_fills_by_order = c.grouped;
    const auto toggles = pos::toolbar_toggles(st);
    // Must stop the test on a mismatch, because the loop below indexes c.ids and c.checked by the
    // toggle count.
    ASSERT_EQ(toggles.size(), c.ids.size()) << c.name;
    for (std::size_t i = 0; i < toggles.size(); ++i) {
      EXPECT_EQ(toggles[i].id, c.ids[i]) << c.name;
      EXPECT_EQ(toggles[i].checked, c.checked[i]) << c.name;
      EXPECT_EQ(toggles[i].text, c.checked[i] ? Tone::Text : Tone::Muted) << c.name;
      EXPECT_EQ(toggles[i].box_border, Ink{c.checked[i] ? Tone::Up : Tone::Line}) << c.name;
      EXPECT_EQ(toggles[i].mark, c.checked[i] ? "✓" : "") << c.name;
    }
  }
  // The round filter hovers and reads "仅当前回合时段" only with a coin filter.
  PositionsPanelState st;
  st.tab = SmartMoneyTab::OrderHistory;
  auto round = pos::toolbar_toggles(st).front();
  EXPECT_EQ(round.kind, ToggleKind::RoundFilter);
  EXPECT_EQ(round.tooltip, "暂未指定合约");
  EXPECT_FALSE(round.hover);
  st.coin_filter = "ETH";
  round = pos::toolbar_toggles(st).front();
  EXPECT_EQ(round.tooltip, "仅当前回合时段");
  EXPECT_TRUE(round.hover);
  EXPECT_TRUE(pos::toolbar_toggles(st).back().hover);
}

TEST(PositionsFrame, StatusTone) {
  PositionsPanelState st;
  // A blank status yields no tone at all, so the caller can tell "nothing to show" from a tone
  // number.
  st.status = "  ";
  EXPECT_EQ(pos::status_tone(st), std::nullopt);
  st.status = "loaded";
  // The text stays "loaded" from here on, which shows that the tone follows load_state and not the
  // words.
  st.load_state = pos::PositionsLoadState::Loading;
  EXPECT_EQ(pos::status_tone(st), 1);
  st.load_state = pos::PositionsLoadState::Loaded;
  EXPECT_EQ(pos::status_tone(st), 2);
  st.load_state = pos::PositionsLoadState::Failed;
  EXPECT_EQ(pos::status_tone(st), 3);
}

}  // namespace
