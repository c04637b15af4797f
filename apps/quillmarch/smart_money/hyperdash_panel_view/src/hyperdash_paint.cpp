/*
 * Draws trader rows, coin rows and the position card straight into a paint sink, from cells and
 * card views that are already formatted. Both kinds of row place their value cells from the right
 * edge inwards and give what is left to the name, while the card runs downwards with a moving y.
 * Nothing is kept between calls: the caller passes the top, width and state of a row, and the card
 * starts at the origin. Text is cut to its space before it is measured or placed. The widths and
 * heights here have to agree with the constants in the header and with position_card_height.
 */
#include <quillmarch/smart_money/hyperdash_paint.hpp>

#include <algorithm>

#include <quillmarch/market_data.hpp>
#include <quillmarch/market_logo.hpp>
#include <quillmarch/smart_money/view_parts/paint.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

namespace {

// kPad has to stay equal to the 12 that the minimum row widths count for a side padding.
constexpr float kPad = 12, kXs = 12, kSm = 14;

Colour tone(const Colours& c, Tone t) {
  switch (t) {
    case Tone::Text: return c.text;
    case Tone::Muted: return c.muted;
    case Tone::Up: return c.up;
    case Tone::Down: return c.down;
    case Tone::Gold: return c.gold;
  }
  // Reached only by a value outside the enumeration; the switch has no default.
  return c.text;
}

Colour rgba(const std::array<std::uint8_t, 4>& v) { return kline_render::hsla_of_rgba(v[0], v[1], v[2], v[3]); }

// The text cut with "…" to fit `width`; nothing where there is no room at all.
std::string fit(PaintSink& sink, std::string_view text, float size, float width) {
  if (width <= 0) return {};
  return view_parts::fit(sink, text, size, width);
}

// The coin's loaded icon, else its letter badge.
void coin_badge(PaintSink& sink, std::string_view coin, float x, float y, float size, const LogoPainter& logos) {
  // An empty painter is tested first, because calling an empty std::function throws. A painter
  // that returns false has drawn nothing, so the badge can follow without covering half an icon.
  if (logos && logos(coin, {x, y, size, size})) return;
  const auto b = market_logo::badge(coin);
  sink.rect({x, y, size, size}, rgba(b.background_color), size / 2);
  // The letter takes 55% of the circle, 8.8 for a size of 16, and does not shrink below 8.
  const float fs = std::max(0.55f * size, 8.f);
  const std::string letter(1, b.letter);
  sink.text(letter, rgba(b.text_color), x + (size - sink.measure(letter, fs)) / 2, y + (size - fs) / 2, fs);
}

// A value cell: right-aligned, selectable.
void cell_right(PaintSink& sink, std::string_view text, Colour c, float right, float y, float width,
                PaintedSelection* selection) {
  // The cut text is what gets measured, so a shortened value still ends exactly at the right edge.
  const std::string t = fit(sink, text, kXs, width);
  view_parts::selectable_text(sink, selection, t, c, right - sink.measure(t, kXs), y, kXs);
}

}  // namespace

Colours colours_of(const kline_render::SkinColours& s, bool dark) {
  // The values go in by position and most have the same type, so this order must follow the fields
  // of Colours.
  return {s.text, s.muted, s.up, s.down, s.gold, s.line, s.panel_bg, dark};
}

// The background comes first, then the rank and the value cells, and the name, tick and icons
// share what remains. A selected row ignores hovering.
void paint_trader_row(PaintSink& sink, std::size_t index, const HyperdashTrader& t,
                      const std::optional<std::string>& coin, bool selected, bool hovered, float top, float width,
                      const Colours& c, const LogoPainter& logos, PaintedSelection* selection) {
  if (selected)
    sink.rect({0, top, width, kTraderRowHeight}, view_parts::overlay(c.dark, 0.10f));
  else if (hovered)
    sink.rect({0, top, width, kTraderRowHeight}, view_parts::overlay(c.dark, 0.05f));
  // The columns below point into these cells, so they must live until the row is drawn.
  const TraderCells cells = trader_cells(index, t, coin);
  const float y = top + (kTraderRowHeight - kXs) / 2;
  view_parts::selectable_text(sink, selection, cells.rank, c.muted, kPad, y, kXs);
  // Right-hand cells, from the right edge inwards.
  struct Col {
    const std::string* text;
    Colour colour;
    float w;
  };
  // Listed from the right edge inwards, so the trade count is the outermost column. A changed
  // width also has to go into kTraderFixedCellsWidth and the header's cells, or the columns no
  // longer line up.
  const Col cols[] = {
      {&cells.trades, c.muted, 58},  {&cells.style, c.muted, 66},  {&cells.copy_score, c.gold, kCopyScoreColumnWidth},
      {&cells.win_rate, c.text, 66}, {&cells.equity, c.text, 104}, {&cells.pnl, tone(c, cells.pnl_tone), 104}};
  // The cells keep their widths when the row is narrower than they need: they run on past
  // the right edge (the list scrolls sideways to them) instead of over the rank and the trader
  // cell, in step with the header's cells.
  float right = std::max(width, static_cast<float>(kTraderRowMinWidth)) - kPad;
  for (const auto& col : cols) {
    // Four less than the column leaves a gap between neighbouring values.
    cell_right(sink, *col.text, col.colour, right, y, col.w - 4, selection);
    right -= col.w;
  }
  const float x = kPad + 38;
  // At the minimum width this comes to exactly kTraderNameMinWidth: the paddings, rank, gap and
  // name leave right at 122, and 122 - 50 - 8 = 64.
  const float avail = std::max(0.f, right - x - 8);
  // The tick, icons and "+n" are reserved before the name. With a tick, four icons and "+2" that
  // is 16 + 56 + 28 = 100, so 64 would give -36; the clamp below then leaves the name empty.
  float name_w = avail - (t.verified ? 16 : 0) - static_cast<float>(cells.icon_coins.size()) * 14 -
                 (cells.more_assets.empty() ? 0 : 28);
  const std::string name = fit(sink, t.display_name, kXs, std::max(0.f, name_w));
  view_parts::selectable_text(sink, selection, name, c.text, x, top + 8, kXs);
  float ix = x + sink.measure(name, kXs) + 4;
  if (t.verified) {
    sink.text("✓", c.up, ix, top + 8, kXs);
    ix += 14;
  }
  for (const auto& coin_name : cells.icon_coins) {
    coin_badge(sink, coin_name, ix, top + 6, 16, logos);
    // The step is smaller than the icon's 16, so neighbouring icons overlap by 4.
    ix += 12;
  }
  // The last icon reaches 4 past ix, so the 8 leaves a gap of 4 after it.
  if (!cells.more_assets.empty()) sink.text(cells.more_assets, c.muted, ix + 8, top + 8, kXs);
  // The wallet has the lower line to itself and may use the full space, without the room kept for
  // the tick and icons.
  view_parts::selectable_text(sink, selection, fit(sink, t.wallet, kXs, avail), c.muted, x, top + 26, kXs);
  sink.rect({0, top + kTraderRowHeight - 1, width, 1}, kline_render::at(c.line, 0.55f));
}

void paint_asset_row(PaintSink& sink, const HyperdashAssetAggregate& a, bool selected, bool hovered, float top,
                     float width, const Colours& c, const LogoPainter& logos, PaintedSelection* selection) {
  if (selected)
    sink.rect({0, top, width, kAssetRowHeight}, view_parts::overlay(c.dark, 0.10f));
  else if (hovered)
    sink.rect({0, top, width, kAssetRowHeight}, view_parts::overlay(c.dark, 0.08f));
  // At the minimum width of 326 the value cells end at 82, and 82 - 38 - 4 leaves the 40 of
  // kAssetNameMinWidth.
  float right = std::max(width, static_cast<float>(kAssetRowMinWidth)) - kPad;  // as the trader row
  cell_right(sink, format_money(a.reported_volume), c.muted, right, top + 13, 88, selection);
  right -= 92;
  cell_right(sink, format_money(a.reported_pnl), tone(c, money_tone(a.reported_pnl)), right, top + 13, 88, selection);
  right -= 92;
  cell_right(sink, std::to_string(a.trader_count), c.muted, right, top + 13, 44, selection);
  right -= 48;
  coin_badge(sink, a.coin, kPad, top + 10, 18, logos);
  const float x = kPad + 26, w = std::max(0.f, right - x - 4);
  sink.text(fit(sink, a.label, kXs, w), selected ? c.gold : c.text, x, top + 4, kXs);
  sink.text(fit(sink, a.coin, kXs, w), c.muted, x, top + 20, kXs);
  sink.rect({0, top + kAssetRowHeight - 1, width, 1}, kline_render::at(c.line, 0.55f));
}

// Must add up the same steps by which paint_position_card moves y. Eight rows with a "more" line
// and a warning give 40 + 24 + 224 + 22 + 24 + 28 = 362.
float position_card_height(const CardView& card) {
  float h = 40;  // header
  if (card.rows.empty())
    h += 76;
  else
    h += 24 + 28 * static_cast<float>(card.rows.size()) + (card.more.empty() ? 0 : 22);
  if (card.warning) h += 24;
  return h + 28;  // footer
}

float paint_position_card(PaintSink& sink, const CardView& card, std::string_view wallet, const Colours& c,
                          const LogoPainter& logos) {
  const float w = kCardWidth, h = position_card_height(card);
  sink.rect({0, 0, w, h}, c.panel_bg, 6);
  sink.text("Hyperliquid 当前仓位", c.text, kPad, 12, kSm);
  // Green is for a ready card that has positions; a ready card without any is muted, like one that
  // waits.
  const Colour badge = card.state == CardState::Failed    ? c.down
                       : card.state == CardState::Ready   ? (card.rows.empty() ? c.muted : c.up)
                       : card.state == CardState::Reading ? c.gold
                                                          : c.muted;
  const float bx = kPad + sink.measure("Hyperliquid 当前仓位", kSm) + 8;
  sink.rect({bx, 10, sink.measure(card.badge, kXs) + 12, 20}, kline_render::at(badge, 0.12f), 4);
  sink.text(card.badge, badge, bx + 6, 14, kXs);
  // The badge box ends 12 after its text, so 24 leaves a gap of 12 before the wallet.
  const float ax = bx + sink.measure(card.badge, kXs) + 24;
  sink.text(fit(sink, wallet, kXs, w - ax - kPad), c.muted, ax, 14, kXs);
  float y = 40;
  // Without rows the card shows a title and a body, be it waiting, reading, failed or simply
  // without positions. The 76 added here is the same as in the height.
  if (card.rows.empty()) {
    sink.text(card.title, card.state == CardState::Failed ? c.down : c.text, kPad, y + 20, kSm);
    sink.text(fit(sink, card.body, kXs, w - 2 * kPad), c.muted, kPad, y + 42, kXs);
    y += 76;
  } else {
    const char* titles[] = {"币种", "方向 / 数量", "开仓均价", "标记价格", "仓位价值", "未实现盈亏"};
    // The widths add up to 624, the card's 648 less both paddings. The first belongs to the coin,
    // which is drawn apart from the others.
    const float widths[] = {104, 104, 98, 98, 108, 112};
    float x = kPad;
    for (int i = 0; i < 6; ++i) {
      sink.text(titles[i], c.muted, x, y + 6, kXs);
      x += widths[i];
    }
    y += 24;
    for (std::size_t i = 0; i < card.rows.size(); ++i) {
      const auto cells = current_position_table_row(i, card.rows[i]);
      coin_badge(sink, cells.coin, kPad, y + 5, 18, logos);
      sink.text(fit(sink, market_data::market_display_name(cells.coin), kXs, 80), c.text, kPad + 24, y + 8, kXs);
      x = kPad + 104;
      // These follow the titles from the second one on, hence the k + 1 when a width is looked up.
      const std::pair<const std::string*, Colour> vals[] = {{&cells.side, tone(c, cells.side_tone)},
                                                            {&cells.entry, c.muted},
                                                            {&cells.mark, c.muted},
                                                            {&cells.value, c.text},
                                                            {&cells.pnl, tone(c, cells.pnl_tone)}};
      for (int k = 0; k < 5; ++k) {
        // No selection is passed, so the card's values are plain text.
        cell_right(sink, *vals[k].first, vals[k].second, x + widths[k + 1] - 6, y + 8, widths[k + 1] - 8, nullptr);
        x += widths[k + 1];
      }
      sink.rect({kPad, y + 27, w - 2 * kPad, 1}, kline_render::at(c.line, 0.45f));
      y += 28;
    }
    if (!card.more.empty()) {
      sink.text(card.more, c.muted, kPad, y + 4, kXs);
      y += 22;
    }
  }
  if (card.warning) {
    sink.rect({0, y, w, 24}, kline_render::at(c.gold, 0.06f));
    sink.text(fit(sink, *card.warning, kXs, w - 2 * kPad), c.gold, kPad, y + 6, kXs);
    y += 24;
  }
  // The footer lies in the last 28 of the height, below whatever parts were drawn.
  sink.text(kCardFooter, c.muted, kPad, y + 8, kXs);
  return h;
}

}  // namespace quillmarch::smart_money::hyperdash_panel
