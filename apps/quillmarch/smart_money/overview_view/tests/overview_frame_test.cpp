// The overview's frame as built values: header and address rows, drag payloads and drop lines,
// the account summary's texts, the heat map's counting and cells, the rounds list and the coin
// cards.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/overview/frame.hpp>

namespace {

namespace ov = quillmarch::smart_money::overview;
namespace data = quillmarch::smart_money::data;
using ov::Ink;
using OvTone = ov::Tone;

// Its letters are in mixed case, and the tests below compare it with copies in other cases.
const std::string kWalletA = "0xAAAAaaaa00000000000000000000000000000001";
const std::string kWalletB = "0xbbbb000000000000000000000000000000000002";
const std::string kWalletC = "0xcccc000000000000000000000000000000000003";
const std::string kWalletD = "0xdddd000000000000000000000000000000000004";

constexpr std::uint64_t kDayMs = 86'400'000;
// 2026-03-07 00:00 UTC+8 is day 20519.
constexpr ov::DayNumber kMar7 = 20'519;
// Day numbers count days in UTC+8, so 8 hours (28,800,000 ms) are taken off to get UTC.
// `at_day(kMar7, 0)` is 1,772,812,800,000. The subtraction is unsigned, so day 0 works only from
// hour 8 on.
std::uint64_t at_day(ov::DayNumber day, std::uint64_t hour = 12) {
  return static_cast<std::uint64_t>(day) * kDayMs - 28'800'000 + hour * 3'600'000;
}

// The favourite flag is set afterwards because `make()` is given just the address and the note.
data::SmartAddress entry(const std::string& a, const std::string& note, bool fav = false) {
  auto e = data::SmartAddress::make(a, note);
  e.favorite = fav;
  return e;
}

TEST(OverviewFrame, HeaderAndAddressSection) {
  ov::OverviewPanelState s;
  // The first two entries are favourites and the last two are not, which puts the boundary for
  // moves between rows 1 and 2.
  s.addresses = {entry(kWalletA, "  ", true), entry(kWalletB, "whale\nline", true), entry(kWalletC, "c"),
                 entry(kWalletD, "d")};
  s.address = "0xaaaaAAAA00000000000000000000000000000001";  // another letter case
  s.note = " \t";
  s.address_warning = "地址簿存储故障：disk";
  s.address_error = "bad";
  // The view is a plain value, so it must be built again after each change of the state.
  auto h = ov::header_view(s);
  EXPECT_EQ(h.label, "—");
  EXPECT_EQ(h.section_title, "聪明钱地址 · 4");
  EXPECT_EQ(h.toggle, "展开 ▸");
  EXPECT_FALSE(h.show_list);
  EXPECT_EQ(h.warning, std::optional<std::string>("地址簿存储故障：disk"));  // also when collapsed
  // The error stays hidden while the section is collapsed, unlike the warning; opening the section
  // below brings it out.
  EXPECT_FALSE(h.error);
  s.collapsed = false;
  h = ov::header_view(s);
  EXPECT_EQ(h.toggle, "收起 ▾");
  EXPECT_TRUE(h.show_list);
  EXPECT_EQ(h.error, std::optional<std::string>("bad"));

  s.rename_target = kWalletC;
  const auto rows = ov::address_rows(s);
  ASSERT_EQ(rows.size(), 4u);
  // Selected across letter case: gold short address, but a blank note stays a muted "—".
  EXPECT_TRUE(rows[0].selected);
  EXPECT_EQ(rows[0].short_ink, Ink{OvTone::Gold});
  EXPECT_EQ(rows[0].label, "—");
  EXPECT_EQ(rows[0].label_ink, Ink{OvTone::Muted});
  EXPECT_FLOAT_EQ(rows[0].background, 0.12F);
  // The note's line break becomes a space, since a row has room for one line.
  EXPECT_EQ(rows[1].label, "whale line");  // one line
  EXPECT_EQ(rows[1].label_ink, Ink{OvTone::Text});
  EXPECT_EQ(rows[1].short_ink, Ink{OvTone::Muted});
  EXPECT_TRUE(rows[2].renaming);
  // Moves stop at the list's ends and at the favourites' boundary.
  const bool up[] = {false, true, false, true}, down[] = {true, false, true, false};
  // Row 1 has a neighbour below and row 2 one above, yet neither may move there, because that
  // would cross between favourites and the rest.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].can_move_up, up[i]) << i;
    EXPECT_EQ(rows[i].can_move_down, down[i]) << i;
  }
  EXPECT_EQ(rows[0].favorite_text, "★");
  EXPECT_EQ(rows[0].favorite_tooltip, "取消收藏");
  EXPECT_EQ(rows[0].favorite_ink, Ink{OvTone::Gold});
  EXPECT_EQ(rows[3].favorite_text, "☆");
  EXPECT_EQ(rows[3].favorite_tooltip, "收藏置顶");
  // Both the state's note and the entry's note are set, so the gold label is proven for a selected
  // row with a real note, whichever of the two it reads.
  s.note = "big";
  s.addresses[0].note = "big";
  EXPECT_EQ(ov::address_rows(s)[0].label_ink, Ink{OvTone::Gold});
}

TEST(OverviewFrame, DragPayloadsAndDropLines) {
  const ov::DragSmartAddress p{kWalletA, "甲", 1, false};
  // The label is not ASCII, so the round trip also covers multi-byte text.
  EXPECT_EQ(ov::decode_drag(ov::encode_drag(p)), p);
  // The exact string fixes the key order and the escaping of quotes inside a label.
  EXPECT_EQ(ov::encode_drag({"0xab", "a \"b\"", 7, true}),
            R"({"address":"0xab","label":"a \"b\"","index":7,"favorite":true})");
  // Decoding accepts keys in another order, an empty label and an unknown key. The index is the
  // largest 64-bit value, which would not survive a detour through a double.
  EXPECT_EQ(ov::decode_drag(R"({"favorite":true,"index":18446744073709551615,"label":"","address":"a","x":null})"),
            (ov::DragSmartAddress{"a", "", 18446744073709551615u, true}));
  EXPECT_EQ(ov::drag_preview_text(p), "≡ 甲");
  // Rejected are empty and cut-off text, missing keys, arrays, and values of the wrong type. An
  // index must be a non-negative integer in its spelling too: -1 and 1.0 both fail.
  for (const std::string bad : {"", "{}", "[1]", R"({"address":"x","label":"y","index":-1,"favorite":false})",
                                R"({"address":1,"label":"y","index":1,"favorite":false})",
                                R"({"address":"x","label":"y","index":1,"favorite":"no"})",
                                "{\"address\":", R"({"address":"x","label":"y","index":1.0,"favorite":false})",
                                R"({"address":"x","label":null,"index":1,"favorite":false})", R"(["x","y",1,false])"})
    EXPECT_FALSE(ov::decode_drag(bad)) << bad;

  // The line shows where the dragged row would land: dragging from 1 down to 4 marks the bottom
  // edge, from 4 up to 0 the top. The first case recognises the row itself across letter case.
  struct Case {
    ov::DragSmartAddress dragged;
    std::string row;
    std::size_t index;
    bool favorite;
    ov::DropEdge edge;
  } cases[] = {
      {{kWalletA, "", 1, false}, "0xaaaaaaaa00000000000000000000000000000001", 1, false, ov::DropEdge::None},  // itself
      {{kWalletA, "", 1, true}, kWalletB, 4, false, ov::DropEdge::None},  // across the favourites
      {{kWalletA, "", 1, false}, kWalletB, 4, false, ov::DropEdge::Bottom},
      {{kWalletA, "", 4, false}, kWalletB, 0, false, ov::DropEdge::Top},
  };
  for (const auto& c : cases) EXPECT_EQ(ov::drop_edge(c.dragged, c.row, c.index, c.favorite), c.edge) << c.row;
}

// The figures need not agree with each other; each is picked for one formatting edge, such as an
// infinite factor or a negative zero.
data::SmartMoneySnapshot summary_snapshot() {
  data::SmartMoneySnapshot s;
  // The spaces around the address must be gone in the summary's text.
  s.address = "  " + kWalletA + " ";
  auto& a = s.account;
  // These are the first and last milliseconds of a UTC day. Shown in UTC+8 they become 08:00 and
  // 07:59 on the next date, so a missing time shift would be noticed.
  a.first_order_ms = 0;
  a.last_order_ms = 86'399'999;
  a.coin_count = 3;
  a.order_count = 42;
  a.round_count = 12;
  a.win_rate = 0.573;
  a.profit_factor = std::numeric_limits<double>::infinity();
  a.gross_win = 0;
  a.gross_loss = 1234.4;
  a.volume = 5000;
  a.fees = 12;
  a.net_pnl = -0.0;
  a.active_days = 7;
  a.realized_pnl = std::numeric_limits<double>::infinity();  // an overflowing sum
  // The raw count and the number of ids differ, 1000 against 1234, so the texts tell which of them
  // was used.
  s.raw_fill_count = 1000;
  for (std::uint64_t i = 0; i < 1234; ++i) s.fill_ids.insert(i);
  return s;
}

TEST(OverviewFrame, AccountSummaryTexts) {
  auto s = summary_snapshot();
  auto v = ov::account_summary(s, false);
  EXPECT_EQ(v.address, kWalletA);
  EXPECT_EQ(v.data_range.text, "01-01 08:00 ~ 01-02 07:59");
  EXPECT_EQ(v.pairs[0][0].value.text, "3");
  EXPECT_EQ(v.pairs[0][1].value.text, "42");
  // 0.573 is shown as a signed percentage with one decimal, and its colour is that of a rate of at
  // least one half.
  EXPECT_EQ(v.pairs[1][0].value, (ov::Text{"12回 · +57.3%", Ink{OvTone::Up}}));
  EXPECT_EQ(v.pairs[1][1].value, (ov::Text{"∞", Ink{OvTone::Text}}));
  EXPECT_EQ(v.pairs[2][0].value, (ov::Text{"$0", Ink{OvTone::Up}}));
  // The gross loss is stored as a positive amount and shown with a minus; 1234.4 is rounded to
  // whole dollars.
  EXPECT_EQ(v.pairs[2][1].value, (ov::Text{"-$1,234", Ink{OvTone::Down}}));
  EXPECT_EQ(v.pairs[3][1].value.ink, Ink{OvTone::Muted});
  EXPECT_EQ(v.pairs[4][0].value.ink, Ink{OvTone::Up});                  // -0.0 counts as not below 0
  EXPECT_EQ(v.pairs[5][0].value, (ov::Text{"-", Ink{OvTone::Muted}}));  // not "inf"
  EXPECT_EQ(v.pairs[5][1].value, (ov::Text{"-", Ink{OvTone::Muted}}));
  EXPECT_EQ(v.total.value, (ov::Text{"-", Ink{OvTone::Muted}}));
  EXPECT_EQ(v.coverage.text, "本地 1234笔 · 历史已同步 · 实时更新");
  EXPECT_FALSE(v.coverage.pulse);
  // With analysis facts the id set does not count.
  s.analysis.emplace();
  // The presence of the analysis alone switches the source: its fields are left at their defaults,
  // and the count drops from 1234 ids to the raw 1000.
  EXPECT_EQ(ov::coverage_count(s), 1000u);
  // Of the states tried here only loading pulses; the paused one below changes the colour to gold
  // and stands still.
  s.history_state = data::kHistoryLoading;
  const auto loading = ov::coverage_chip(s);
  EXPECT_EQ(loading.text, "本地 1000笔 · 正在补载历史 · 实时更新");
  EXPECT_TRUE(loading.pulse);
  EXPECT_FLOAT_EQ(loading.border, 0.42F);
  s.history_state = data::kHistoryPaused;
  EXPECT_EQ(ov::coverage_chip(s).colour, OvTone::Gold);
  EXPECT_FALSE(ov::coverage_chip(s).pulse);
  // One missing end is enough to drop the whole range.
  EXPECT_EQ(ov::data_range_text(1, std::nullopt), "-");

  // 0.4999 is the telling case: it is printed as 50.0% but coloured as a loss, so the colour must
  // come from the unrounded rate. A missing rate hides the number of rounds as well.
  struct Rate {
    std::optional<double> rate;
    ov::Text text;
  } rates[] = {{0.5, {"2回 · +50.0%", Ink{OvTone::Up}}},
               {0.4999, {"2回 · +50.0%", Ink{OvTone::Down}}},
               {0.0, {"2回 · +0.0%", Ink{OvTone::Down}}},
               {std::nullopt, {"-", Ink{OvTone::Muted}}}};
  for (const auto& r : rates) EXPECT_EQ(ov::win_rate_text(2, r.rate), r.text);
  EXPECT_EQ(ov::profit_factor_text(1.234), "1.23");
  // The sign of an infinite factor is dropped.
  EXPECT_EQ(ov::profit_factor_text(-std::numeric_limits<double>::infinity()), "∞");
  EXPECT_EQ(ov::profit_factor_text(std::nullopt), "-");

  // The copy button and the copied flag (the snapshot's address trimmed, letters folded; the
  // copied text as it is).
  EXPECT_EQ(ov::copy_button(false).text, "复制");
  EXPECT_EQ(ov::copy_button(false).hover_background, (Ink{OvTone::Overlay, 0.10F}));
  EXPECT_EQ(ov::copy_button(false).hover_border, Ink{OvTone::Gold});
  EXPECT_EQ(ov::copy_button(true).text, "✓ 已复制");
  EXPECT_EQ(ov::copy_button(true).hover_background, (Ink{OvTone::Up, 0.18F}));
  EXPECT_TRUE(ov::copied_matches("0xaaaaaaaa00000000000000000000000000000001", s.address));
  EXPECT_FALSE(ov::copied_matches(" " + kWalletA, s.address));
  EXPECT_FALSE(ov::copied_matches(std::nullopt, s.address));

  // At time 0 the wave is at its middle, not its lowest point: the background is 0.045 + 0.0475 =
  // 0.0925 and the border 0.30 + 0.14 = 0.44.
  const auto [bg0, border0] = ov::pulse_alphas(0);
  EXPECT_NEAR(bg0, 0.045 + 0.095 * 0.5, 1e-6);
  EXPECT_NEAR(border0, 0.30 + 0.28 * 0.5, 1e-6);
  // 700 ms being a quarter makes the full period 2800 ms. The peak adds the whole swing: 0.045 +
  // 0.095 and 0.30 + 0.28.
  const auto [bg1, border1] = ov::pulse_alphas(700);  // a quarter: the peak
  EXPECT_NEAR(bg1, 0.14, 1e-6);
  EXPECT_NEAR(border1, 0.58, 1e-6);
}

// Only the time is set, since counting by day needs nothing else from an order.
data::SmartOrder order_at(std::uint64_t ms) {
  data::SmartOrder o;
  o.time = ms;
  return o;
}
// `oid` names the order the fill belongs to, and fills sharing it on one day count once. The tests
// also pass perpetual coins here to show that such fills are left out.
data::CompactFill spot_fill(const std::string& coin, std::uint64_t ms, std::uint64_t oid) {
  data::CompactFill f;
  f.coin = coin;
  f.time_ms = ms;
  f.oid = oid;
  return f;
}
// An empty time stands for an unknown opening or closing; the other fields keep their defaults
// until a test sets them.
data::RoundTrip round_of(const std::string& coin, std::optional<std::uint64_t> open,
                         std::optional<std::uint64_t> close) {
  data::RoundTrip r;
  r.coin = coin;
  r.opened_at_ms = open;
  r.closed_at_ms = close;
  return r;
}

TEST(OverviewFrame, HeatMapCountsAndCells) {
  // With today on a Monday, the current week has one day that has begun and six ahead, so the last
  // cells of the grid are future ones.
  const ov::DayNumber today = kMar7 + 2;  // a Monday is kMar7 + 2 (2026-03-09)
  data::SmartMoneySnapshot s;
  // BTC: 4 orders on day 0 of the history (before the shown weeks: the scale), 2 on Mar 7.
  for (int i = 0; i < 4; ++i) s.orders_by_coin["BTC"].push_back(order_at(at_day(kMar7 - 300)));
  // 01:00 in UTC+8 is still 17:00 of the day before in UTC, so the two orders share a day only if
  // days are cut in UTC+8.
  s.orders_by_coin["BTC"].push_back(order_at(at_day(kMar7, 1)));
  s.orders_by_coin["BTC"].push_back(order_at(at_day(kMar7, 20)));
  // Spot: two fills of one order on Mar 8 count once; the same order on Mar 9 once more; a perp
  // fill does not count here.
  data::put_fill(s, 1, spot_fill("@107", at_day(kMar7 + 1, 1), 9));
  data::put_fill(s, 2, spot_fill("@107", at_day(kMar7 + 1, 5), 9));
  data::put_fill(s, 3, spot_fill("@107", at_day(kMar7 + 2, 1), 9));
  data::put_fill(s, 4, spot_fill("BTC", at_day(kMar7 + 1, 1), 10));
  // A TWAP opening on Mar 6 without trades.
  auto twap = round_of("ETH", at_day(kMar7 - 1), std::nullopt);
  // This flag is what makes the round count as a TWAP opening; the round brings no trades of its
  // own.
  twap.twap_summary = true;
  s.rounds.push_back(twap);

  const auto v = ov::heat_map(s, std::nullopt, std::nullopt, today);
  // The busiest day lies before the first shown week, yet it sets the scale, so the maximum is
  // taken over the whole history.
  EXPECT_EQ(v.max_trades, 4u);
  // The grid goes back 25 full weeks, 25 * 7 = 175 days, from this Monday; with the current week
  // that makes 26 * 7 = 182 cells.
  EXPECT_EQ(v.start, today - 175);  // Monday: weekday 0
  ASSERT_EQ(v.cells.size(), 182u);
  // The day must lie within the 182 shown days, as the index is not checked.
  auto cell = [&](ov::DayNumber day) -> const ov::HeatCell& {
    return v.cells[static_cast<std::size_t>(day - v.start)];
  };
  const auto& mar7 = cell(kMar7);
  EXPECT_EQ(mar7.activity.trades, 2u);
  // Two trades against a maximum of four.
  EXPECT_EQ(mar7.fill, (Ink{OvTone::Up, 0.43F}));  // half of the busiest day
  EXPECT_EQ(mar7.border, Ink{OvTone::Line});
  EXPECT_TRUE(mar7.interactive);
  EXPECT_EQ(mar7.tooltip, "03-07 · 精确成交2笔");
  // Fills 1 and 2 belong to order 9 and make one trade; the BTC fill on the same day adds nothing.
  EXPECT_EQ(cell(kMar7 + 1).activity.trades, 1u);
  EXPECT_EQ(cell(kMar7 + 2).activity.trades, 1u);
  const auto& mar6 = cell(kMar7 - 1);
  // A day with only a TWAP opening is gold and interactive in look, though its exact trade count
  // is 0.
  EXPECT_EQ(mar6.fill, (Ink{OvTone::Gold, 0.10F}));
  EXPECT_EQ(mar6.border, (Ink{OvTone::Gold, 0.88F}));
  EXPECT_EQ(mar6.hover_border, Ink{OvTone::Gold});
  EXPECT_EQ(mar6.tooltip, "03-06 · 精确成交0笔 · ≈TWAP开仓1次");
  const auto& idle = cell(kMar7 - 3);
  EXPECT_EQ(idle.fill, (Ink{OvTone::Overlay, 0.05F}));
  EXPECT_EQ(idle.border, (Ink{OvTone::Line, 0.35F}));
  EXPECT_FALSE(idle.interactive);
  EXPECT_TRUE(idle.tooltip.empty());
  // The rest of the current week lies ahead: transparent and inert.
  const auto& ahead = cell(today + 1);
  EXPECT_TRUE(ahead.future);
  EXPECT_EQ(ahead.fill, Ink{});
  EXPECT_EQ(ahead.border, (Ink{OvTone::Line, 0.35F}));
  EXPECT_FALSE(ahead.interactive);
  EXPECT_EQ(v.subtitle, "全部 · 最近26周");
  EXPECT_FALSE(v.clear_day);

  // A coin filter counts only that coin; the day filter marks its cell and names its date.
  const auto f = ov::heat_map(s, std::string("@107"), kMar7 + 1, today);
  // Under a filter the scale is taken from the filtered days, so the four BTC orders no longer
  // count.
  EXPECT_EQ(f.max_trades, 1u);
  EXPECT_EQ(f.cells[static_cast<std::size_t>(kMar7 + 1 - f.start)].border, Ink{OvTone::Accent});
  EXPECT_EQ(f.cells[static_cast<std::size_t>(kMar7 - f.start)].activity.trades, 0u);
  // Only the end of the subtitle is compared. Lengths are in bytes, and taking them from the same
  // literal handles the multi-byte dot.
  EXPECT_EQ(f.subtitle.substr(f.subtitle.size() - std::string(" · 03-08").size()), " · 03-08");
  EXPECT_TRUE(f.clear_day);

  // Choosing the active day again clears the filter; another day replaces it.
  EXPECT_EQ(ov::toggled_day(kMar7, kMar7), std::nullopt);
  EXPECT_EQ(ov::toggled_day(kMar7, kMar7 + 1), kMar7 + 1);
  EXPECT_EQ(ov::toggled_day(std::nullopt, kMar7), kMar7);
  // Times before the epoch stop at day 0, and the grid below likewise starts at 0 when fewer weeks
  // than it shows have passed.
  EXPECT_EQ(ov::today_of(-5), 0);
  EXPECT_EQ(ov::heat_map(s, std::nullopt, std::nullopt, 3).start, 0);
}

// The tuned day counting against the plain way, on hand-made snapshots that reach its paths
// (days crossed back and forth, times at the ends of the range, an order's fills apart and
// together, every kind of spot name) and on generated wallets, with and without coin filters.
TEST(OverviewFrame, DayActivityEqualsThePlainCounting) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t mar7 = at_day(kMar7, 0);
  // The order matters: the checks at the end take the range ends as `cases[2]` and the spot fills
  // as `cases[3]`.
  std::vector<std::pair<const char*, data::SmartMoneySnapshot>> cases;
  cases.emplace_back("empty", data::SmartMoneySnapshot{});
  {
    data::SmartMoneySnapshot s;  // orders back and forth across days, and at the day's edges
    // The list jumps between days and returns to them, so a count kept for the current day must be
    // added to an existing entry. `mar7 - 1` and `mar7` are neighbours in time but fall on
    // different days.
    for (std::uint64_t ms : {mar7 + 5, mar7 - 1, mar7, mar7 + kDayMs - 1, mar7 + kDayMs, mar7 - 300 * kDayMs,
                             mar7 + 40 * kDayMs, mar7 - 1, mar7 + 5})
      s.orders_by_coin["BTC"].push_back(order_at(ms));
    s.orders_by_coin["ETH"].push_back(order_at(mar7 - 2 * kDayMs));
    cases.emplace_back("days crossed", s);
  }
  {
    data::SmartMoneySnapshot s;  // times no exchange sends: 0, the largest, far from the others
    for (std::uint64_t ms : {mar7, std::uint64_t{0}, kMax, kMax - 1, kMax - kDayMs, mar7 + kDayMs, std::uint64_t{1}})
      s.orders_by_coin["BTC"].push_back(order_at(ms));
    // Both fills carry order 3 but lie at opposite ends of time, so they must count as two trades
    // on two days.
    data::put_fill(s, 7, spot_fill("@1", kMax, 3));
    data::put_fill(s, 8, spot_fill("@1", 0, 3));
    auto r = round_of("BTC", kMax, std::nullopt);
    r.twap_summary = true;
    s.rounds.push_back(r);
    cases.emplace_back("range ends", s);
  }
  {
    // Order 9 appears in fills 10 and 12 with order 4 between them, so comparing a fill only with
    // the one before would count it twice.
    data::SmartMoneySnapshot s;  // spot fills: one order's fills apart, on two days, in two coins
    data::put_fill(s, 10, spot_fill("@107", mar7 + 1, 9));
    data::put_fill(s, 11, spot_fill("@107", mar7 + 2, 4));
    data::put_fill(s, 12, spot_fill("@107", mar7 + 3, 9));
    data::put_fill(s, 13, spot_fill("@107", mar7 + kDayMs, 9));
    data::put_fill(s, 14, spot_fill("spot:HYPE", mar7 + 4, 9));
    data::put_fill(s, 15, spot_fill("PURR/USDC", mar7 + 5, 9));
    data::put_fill(s, 16, spot_fill("BTC", mar7 + 6, 9));  // a perpetual fill: not counted here
    data::put_fill(s, 17, spot_fill("", mar7 + 7, 9));
    data::put_fill(s, 30, spot_fill("@107", mar7 - kDayMs, 4));
    // The coin's list names fill 31, but no such fill was stored; counting has to pass over it.
    s.fill_ids_by_coin["@107"].push_back(31);  // an identity missing from the table
    auto twap = round_of("ETH", mar7 - kDayMs, std::nullopt);
    twap.twap_summary = true;
    s.rounds.push_back(twap);
    s.rounds.push_back(round_of("ETH", mar7, std::nullopt));  // not a TWAP summary
    // The same TWAP round is reused without an opening time, so it has no day and must not be
    // counted.
    twap.opened_at_ms.reset();
    s.rounds.push_back(twap);  // no opening time
    cases.emplace_back("spot fills", s);
  }
  // The fixed seed produces the same wallets on each run, so a failure can be repeated.
  std::mt19937_64 rng(93);
  for (int n = 0; n < 12; ++n) {
    data::SmartMoneySnapshot s;
    // The first two names are perpetuals and go in as orders; the other four are spot names and go
    // in as fills.
    const char* coins[] = {"BTC", "ETH", "@1", "@2", "spot:X", "A/B"};
    std::uint64_t t = mar7 - 200 * kDayMs;
    for (int i = 0; i < 3000; ++i) {
      // About one step in eight jumps by up to 20 days, the others by less than an hour, which
      // gives both crowded days and long gaps.
      t += rng() % 8 == 0 ? (rng() % (20 * kDayMs)) : rng() % 3'600'000;
      // The step back is limited to `t` itself, since the unsigned time would otherwise wrap to a
      // huge value.
      if (rng() % 50 == 0) t -= std::min<std::uint64_t>(t, rng() % (30 * kDayMs));  // back in time
      const std::string coin = coins[rng() % 6];
      if (data::is_spot_coin(coin)) {
        // Just 40 order numbers are in use, so orders share days often; fill ids are drawn from
        // 5000 and can repeat.
        data::put_fill(s, rng() % 5000, spot_fill(coin, t, rng() % 40));
      } else {
        s.orders_by_coin[coin].push_back(order_at(t));
      }
      if (rng() % 100 == 0) {
        auto r = round_of(coin, t, std::nullopt);
        r.twap_summary = true;
        s.rounds.push_back(r);
      }
    }
    cases.emplace_back("generated", s);
  }
  for (const auto& [name, s] : cases) {
    // `@107` occurs only in the hand-made spot case and `none` in no wallet, so the filters also
    // cover coins without any activity.
    for (const auto& filter :
         {std::optional<std::string>{}, std::optional<std::string>{"BTC"}, std::optional<std::string>{"@1"},
          std::optional<std::string>{"@107"}, std::optional<std::string>{"none"}}) {
      const auto tuned = ov::day_activity(s, filter);
      EXPECT_EQ(tuned, ov::detail::day_activity_plain(s, filter)) << name << " " << filter.value_or("all");
      // The two counts being equal does not prove the order, so the rising order of days is
      // checked separately.
      EXPECT_TRUE(std::ranges::is_sorted(tuned, {}, &ov::DayActivity::value_type::first)) << name;
    }
  }
  // The spot case by hand: order 9 counts once on Mar 7 per spot coin and once on Mar 8; order
  // 4 once on Mar 7 and once on Mar 6, with the TWAP opening.
  const auto spot = ov::day_activity(cases[3].second, std::nullopt);
  // Pairs hold trades, then TWAP openings. The four on Mar 7 are orders 9 and 4 on `@107` and
  // order 9 on each of the two other spot names; the BTC fill and the one without a coin name are
  // missing from it.
  const ov::DayActivity want = {{kMar7 - 1, {1, 1}}, {kMar7, {4, 0}}, {kMar7 + 1, {1, 0}}};
  EXPECT_EQ(spot, want);
  // A time at the end of the range is counted on its day, and the shown weeks are still built.
  const auto ends = ov::heat_map(cases[2].second, std::nullopt, std::nullopt, kMar7);
  // Day 0 alone reaches three: the orders at 0 and 1 and the spot fill at 0.
  EXPECT_EQ(ends.max_trades, 3u);
  EXPECT_EQ(ends.cells.size(), 182u);
}

TEST(OverviewFrame, RoundsListFiltersAndTexts) {
  data::SmartMoneySnapshot s;
  auto open = round_of("ETH", at_day(kMar7), std::nullopt);
  open.is_open = true;
  open.is_long = true;
  auto twap = round_of("BTC", at_day(kMar7 - 1), at_day(kMar7 + 1));
  twap.twap_summary = true;
  // The id is there so that the focus check at the end can show it being left out.
  twap.order_ids = {77};
  // It has a closing time only, which makes it a fragment whose single known instant is Mar 5.
  auto frag = round_of("BTC", std::nullopt, at_day(kMar7 - 2));
  frag.partial = true;
  frag.pnl = -12.5;
  auto timeless = round_of("BTC", std::nullopt, std::nullopt);
  timeless.pnl = 150;
  s.rounds = {open, twap, frag, timeless};
  // Fourteen more rounds bring the total to 18, above the 12 rows shown, and their profit is not a
  // number.
  for (int i = 0; i < 14; ++i) {
    auto r = round_of("SOL", at_day(kMar7 - 10), at_day(kMar7 - 10, 13));
    r.pnl = std::numeric_limits<double>::quiet_NaN();
    s.rounds.push_back(r);
  }

  const auto all = ov::rounds_view(s, std::nullopt, std::nullopt);
  EXPECT_EQ(all.title, "最近回合 · 18条");
  EXPECT_FALSE(all.filter_active);
  // The title counts the whole list while the rows stop at 12.
  ASSERT_EQ(all.rows.size(), 12u);
  EXPECT_EQ(all.rows[0].status, (ov::Text{"持仓中", Ink{OvTone::Gold}}));
  EXPECT_EQ(all.rows[0].direction, (ov::Text{"做多", Ink{OvTone::Up}}));
  EXPECT_EQ(all.rows[0].pnl, (ov::Text{"-", Ink{OvTone::Muted}}));
  // The round has a closing time, but being a TWAP summary decides its status before being closed
  // does.
  EXPECT_EQ(all.rows[1].status.text, "TWAP");
  EXPECT_EQ(all.rows[2].status.text, "历史片段");
  EXPECT_EQ(all.rows[2].pnl, (ov::Text{"-$12.50", Ink{OvTone::Down}}));
  // Having no times does not make a round a fragment; without the partial and open flags it is
  // shown as closed.
  EXPECT_EQ(all.rows[3].status, (ov::Text{"已平仓", Ink{OvTone::Muted}}));
  EXPECT_EQ(all.rows[3].pnl, (ov::Text{"$150", Ink{OvTone::Up}}));
  EXPECT_EQ(all.rows[3].direction, (ov::Text{"做空", Ink{OvTone::Down}}));
  EXPECT_EQ(all.rows[4].pnl, (ov::Text{"-", Ink{OvTone::Muted}}));  // not "nan"

  // Mar 7: the open round (its instant), the TWAP round spanning it, the round without times.
  const auto day = ov::rounds_view(s, std::nullopt, kMar7);
  // With a filter the title gives matches and total. The fragment of Mar 5 and the SOL rounds ten
  // days earlier drop out.
  EXPECT_EQ(day.title, "最近回合 · 3/18条");
  ASSERT_EQ(day.rows.size(), 3u);
  // The indices point into the snapshot's rounds, so the third row carries 3, not 2. A click needs
  // this to reach the right round.
  EXPECT_EQ(day.rows[0].index, 0u);
  EXPECT_EQ(day.rows[1].index, 1u);
  EXPECT_EQ(day.rows[2].index, 3u);
  // A round without an end lasts only its start instant.
  EXPECT_EQ(ov::rounds_view(s, std::string("ETH"), kMar7 + 1).rows.size(), 0u);

  const auto none = ov::rounds_view(s, std::string("DOGE"), std::nullopt);
  EXPECT_EQ(none.title, "最近回合 · 0/18条");
  // An empty list has two messages: this one when a filter hides existing rounds, the next one
  // when the wallet has none.
  EXPECT_EQ(none.empty, std::optional<std::string>("当前筛选暂无回合，点击右上角“显示全部”恢复完整历史"));
  EXPECT_EQ(ov::rounds_view(data::SmartMoneySnapshot{}, std::nullopt, std::nullopt).empty,
            std::optional<std::string>("暂无可验证的完整回合"));

  // A TWAP round's focus carries no order ids.
  const auto focus = ov::round_click_focus(twap, kWalletA, "n");
  EXPECT_TRUE(focus.order_ids.empty());
  EXPECT_EQ(focus.span_start_ms, twap.opened_at_ms);
  // With no opening time the span start stays empty; the closing time is not used in its place.
  EXPECT_EQ(ov::round_click_focus(frag, kWalletA, "n").span_start_ms, std::nullopt);
}

TEST(OverviewFrame, CoinCards) {
  data::SmartMoneySnapshot s;
  data::CoinSummary held;
  held.coin = "BTC";
  held.position = data::PositionSnapshot{};
  // A negative size is a short position. The chip tells the direction, and the footer shows the
  // size without its sign.
  held.position->size = -2.5;
  held.position->position_value = 1'234'567;
  held.position->entry_px = 0.5;
  held.position->unrealized_pnl = -3;
  held.realized_pnl = 10;
  held.order_count = 4;
  held.stats = data::AnalysisRoundStats{};
  held.stats->n = 5;
  held.stats->win_rate = 0.576;
  held.stats->gross_win = 100;
  held.stats->gross_loss = 40;
  held.stats->profit_factor = 2.5;
  // One millisecond short of an hour: the unit stays minutes and the number rounds up to 60.
  held.stats->avg_duration_ms = 3'599'999;
  data::CoinSummary flat;
  flat.coin = "ETH";
  flat.position = data::PositionSnapshot{};
  // The value sits exactly on the limit, and the card below must treat it as no position.
  flat.position->size = 1e-9;
  flat.order_count = 3;
  data::CoinSummary twap_only;
  twap_only.coin = "HYPE";
  data::CoinSummary twap_mixed;
  twap_mixed.coin = "SOL";
  twap_mixed.order_count = 2;
  s.coin_summaries = {held, flat, twap_only, twap_mixed};
  // Both coins get the same TWAP round. What separates them is the two exact orders of SOL, which
  // turn TWAP-only into mixed.
  for (const char* c : {"HYPE", "SOL"}) {
    auto r = round_of(c, at_day(kMar7), std::nullopt);
    r.twap_summary = true;
    s.rounds.push_back(r);
  }
  auto open = round_of("BTC", at_day(kMar7), std::nullopt);
  open.is_open = true;
  // These ids must come back in the card's `round_focus`, which links the card to the coin's open
  // round.
  open.order_ids = {5, 6};
  s.rounds.push_back(open);

  ov::OverviewPanelState st;
  st.address = kWalletA;
  st.note = "n";
  // The filter alone makes the BTC card the selected one, with its gold border and stronger
  // background.
  st.coin_filter = "BTC";
  const auto cards = ov::coin_cards(s, st);
  ASSERT_EQ(cards.size(), 4u);
  const auto& b = cards[0];
  EXPECT_TRUE(b.selected);
  EXPECT_EQ(b.position_chip, (ov::Text{"持空", Ink{OvTone::Down}}));
  EXPECT_EQ(b.border, Ink{OvTone::Gold});
  EXPECT_EQ(b.background, (Ink{OvTone::Overlay, 0.12F}));
  EXPECT_EQ(b.stats[0].value.text, "58%");
  // The second figure depends on the data at hand: rounds when there are statistics, orders
  // without them, as on the ETH card, and exact orders on a TWAP-only card.
  EXPECT_EQ(b.stats[1].label, "回合");
  EXPECT_EQ(b.stats[1].value.text, "5");
  EXPECT_EQ(b.stats[2].value.text, "2.50");
  EXPECT_EQ(b.stats[3].value.text, "60 分钟");
  EXPECT_EQ(b.pnl[1].value, (ov::Text{"-$3", Ink{OvTone::Down}}));
  // As in the summary, the loss is stored positive and shown negative.
  EXPECT_EQ(b.pnl[3].value, (ov::Text{"-$40", Ink{OvTone::Down}}));
  // The value is shortened from 1,234,567 to millions with two decimals, while a price of 0.5 gets
  // four.
  EXPECT_EQ(b.footer, "持仓 2.5 · 价值 $1.23M · 均价 $0.5000");
  ASSERT_TRUE(b.round_focus);
  EXPECT_EQ(b.round_focus->order_ids, (std::vector<std::uint64_t>{5, 6}));
  EXPECT_FALSE(b.twap_chip);

  const auto& e = cards[1];  // 1e-9 exactly is flat
  EXPECT_FALSE(e.position_chip);
  EXPECT_EQ(e.border, Ink{OvTone::Line});
  EXPECT_EQ(e.background, (Ink{OvTone::Overlay, 0.04F}));
  EXPECT_EQ(e.pnl[1].value, (ov::Text{"-", Ink{OvTone::Muted}}));
  EXPECT_EQ(e.stats[1].label, "订单");
  EXPECT_EQ(e.stats[1].value.text, "3");
  EXPECT_EQ(e.footer, "当前无仓位");
  EXPECT_FALSE(e.round_focus);

  const auto& h = cards[2];
  EXPECT_EQ(h.twap_chip, std::optional<std::string>("≈TWAP历史"));
  EXPECT_EQ(h.stats[1].label, "精确订单");
  // A dash, not 0: the TWAP history shows that trading took place, so the exact number is unknown.
  EXPECT_EQ(h.stats[1].value.text, "-");
  EXPECT_EQ(h.pnl[0].value, (ov::Text{"-", Ink{OvTone::Muted}}));
  EXPECT_EQ(h.stats[4].value.text, "-");
  EXPECT_EQ(h.footer, "仅有≈TWAP历史，精确成交指标未知");
  EXPECT_EQ(cards[3].twap_chip, std::optional<std::string>("含≈TWAP"));
  EXPECT_EQ(cards[3].twap_tooltip, std::optional<std::string>("历史区间含 TWAP 估算；卡片数值仍只统计精确成交"));

  // A running TWAP on the coin keeps it from being TWAP-only.
  data::ActiveTwap active;
  // The round history and the summary stay the same; only the running TWAP is added. The first
  // flag, history present, stays true and the second, TWAP-only, turns false.
  active.state.coin = "HYPE";
  s.active_twaps[1] = active;
  EXPECT_EQ(ov::coin_twap_history_flags(s, twap_only), std::make_pair(true, false));

  // The unit follows the unrounded time: 3,600,000 ms is the first value in hours and 86,400,000
  // the first in days. `lower` marks a duration known only as a minimum and puts a sign before it.
  struct Hold {
    double ms;
    bool lower;
    const char* text;
  } holds[] = {{3'599'999, false, "60 分钟"},
               {3'600'000, false, "1.0 小时"},
               {86'400'000, false, "1.0 天"},
               {86'400'000, true, "≥1.0 天"}};
  for (const auto& x : holds) EXPECT_EQ(ov::hold_time_text(x.ms, x.lower), x.text) << x.ms;
}

TEST(OverviewFrame, FrameWithoutAndWithSnapshot) {
  ov::OverviewPanelState st;
  st.status = "smart money pending";
  st.addresses = {entry(kWalletA, "a")};
  st.collapsed = false;
  // Without a snapshot the address rows are still built, so a wallet can be chosen before any data
  // has arrived; the status text is passed on.
  auto f = ov::build_frame(st, nullptr, kMar7);
  EXPECT_FALSE(f.has_snapshot);
  EXPECT_EQ(f.status, "smart money pending");
  EXPECT_EQ(f.rows.size(), 1u);
  st.collapsed = true;
  // A collapsed list gets no rows at all, though the state still holds an address.
  EXPECT_TRUE(ov::build_frame(st, nullptr, kMar7).rows.empty());
  auto s = summary_snapshot();
  // The copied text is in lower case and the snapshot's address is padded and in mixed case, so
  // the match runs through the whole frame.
  st.copied_text = "0xaaaaaaaa00000000000000000000000000000001";
  f = ov::build_frame(st, &s, kMar7);
  EXPECT_TRUE(f.has_snapshot);
  EXPECT_EQ(f.summary.copy.text, "✓ 已复制");
}

}  // namespace
