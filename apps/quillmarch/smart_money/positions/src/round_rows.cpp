/*
 * Formats round trips as rows of the position history table, with a header of the same thirteen
 * columns. Small text functions each settle one column's wording, and the row builder calls them,
 * adds tones and widths, and puts the cells in header order. A value that is missing or cannot be
 * computed shows as "-", and the prefixes "≥" and "≈" mark figures from partial or summarised
 * rounds. The current time is passed in, so the text for an open round depends on the caller's
 * clock.
 */
#include <quillmarch/smart_money/positions/round_rows.hpp>

#include <cmath>
#include <cstdio>
#include <utility>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/positions/history_texts.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::positions {

namespace {

// Column widths in the header's order; the fee column is the flexible one.
constexpr float kStatusPx = 64, kCoinPx = 82, kDirectionPx = 56, kOpenedPx = 118, kClosedPx = 118, kDurationPx = 86,
                kEntryPx = 78, kExitPx = 78, kSizePx = 86, kValuePx = 86, kPnlPx = 96, kRoiPx = 70, kFeesPx = 82;

constexpr std::string_view kNoRoundValue = "-";

// A partial round on a spot coin. The text functions below give no opening time, duration, entry
// price or return for one, even when the record holds such values.
bool spot_fragment(const RoundTrip& r) { return r.partial && data::is_spot_coin(r.coin); }

Tone signed_tone(double v) { return v >= 0 ? Tone::Up : Tone::Down; }

}  // namespace

// Order and widths here must match the cells pushed in round_row, since the two lists are joined
// by position alone.
std::vector<Cell> round_header() {
  return {
      header_cell("状态", kStatusPx),          header_cell("币种", kCoinPx),       header_cell("方向", kDirectionPx),
      header_cell("开仓时间", kOpenedPx),      header_cell("平仓时间", kClosedPx), header_cell("持续", kDurationPx),
      header_cell("均价", kEntryPx),           header_cell("平仓均价", kExitPx),   header_cell("数量", kSizePx),
      header_cell("价值/笔数", kValuePx),      header_cell("盈亏", kPnlPx),        header_cell("ROI", kRoiPx),
      flexible_header_cell("手续费", kFeesPx),
  };
}

std::string_view round_row_status(const RoundTrip& round) { return data::round_status_label(round); }

std::string_view round_row_direction(const RoundTrip& round) {
  return data::is_spot_coin(round.coin) ? "现货" : data::round_direction_label(round);
}

std::string round_open_time_text(const RoundTrip& round) {
  // A spot fragment reads as out of range even if it carries an opening time, which keeps this
  // column in step with the "-" shown for its duration.
  if (!round.opened_at_ms || spot_fragment(round)) return "范围外";
  return short_time(*round.opened_at_ms);
}

std::string round_duration_text(const RoundTrip& round, std::uint64_t now_ms) {
  if (!round.opened_at_ms || spot_fragment(round)) return std::string(kNoRoundValue);
  const std::uint64_t start = *round.opened_at_ms;
  std::string text;
  if (round.closed_at_ms) {
    // Both times are unsigned, so subtracting a later start from an earlier close would wrap to a
    // huge duration.
    if (*round.closed_at_ms < start) return std::string(kNoRoundValue);
    text = duration_text(*round.closed_at_ms - start);
  } else {
    // A start after the clock (a skewed clock, a future fill time) has held for nothing yet.
    text = "持 " + duration_text(now_ms > start ? now_ms - start : 0);
  }
  // Partial is tested first, so a round with both flags gets "≥" and not "≈". The prefix goes
  // before the whole text, giving "≥持 " and the duration for a partial round that is still open.
  if (round.partial) return "≥" + text;
  if (round.twap_summary) return "≈" + text;
  return text;
}

std::string round_entry_price_text(const RoundTrip& round) {
  if (spot_fragment(round)) return std::string(kNoRoundValue);
  if (round.partial || round.twap_summary) return "≈" + price_text(round.entry_px);
  return price_text(round.entry_px);
}

std::string round_value_text(const RoundTrip& round) {
  // One column serves two figures: a closed round with 5 fills shows "5笔", while an open one shows
  // its entry value. A closed round without a fill count falls back to the entry value.
  if (!round.is_open && round.fill_count) return std::to_string(*round.fill_count) + "笔";
  if (round.entry_notional) return fmt_usd_prec(*round.entry_notional);
  return std::string(kNoRoundValue);
}

std::string round_roi_text(const RoundTrip& round) {
  if (spot_fragment(round)) return std::string(kNoRoundValue);
  const std::optional<double> roi = data::round_return_pct(round);
  // A PnL or value that is not a number (or a ratio too large for a double) has no return.
  if (!roi || !std::isfinite(*roi)) return std::string(kNoRoundValue);
  char buf[400];
  // The value is already in percent and is not scaled again: 12.34 prints as "+12.3%", with the
  // sign written for gains too. The largest finite double has 309 digits before the point, so the
  // text fits in 400 bytes and the length needs no cap.
  const int n = std::snprintf(buf, sizeof buf, "%+.1f%%", *roi);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

RowLook round_row(const RoundTrip& round, bool focused, std::uint64_t now_ms) {
  RowLook row;
  row.name = kRoundRowName;
  row.clickable = true;
  row.selected = focused;
  const bool marked = round.is_open || round.partial || round.twap_summary;
  const bool spot = data::is_spot_coin(round.coin);

  std::string pnl = round.pnl ? fmt_usd_prec(*round.pnl) : std::string(kNoRoundValue);
  // Compares the text rather than the optional, because fmt_usd_prec prints "-" for a non-finite
  // amount as well. The dereference is reached only when a PnL exists. The tone must be taken
  // here, before the text is moved into its cell.
  const Tone pnl_tone = pnl == kNoRoundValue ? Tone::Muted : signed_tone(*round.pnl);
  std::string roi = round_roi_text(round);
  // The text is only written for a finite ratio, so a shown ROI has a value to colour by.
  const Tone roi_tone = roi == kNoRoundValue ? Tone::Muted : signed_tone(*data::round_return_pct(round));

  row.cells.reserve(13);
  row.cells.push_back(text_cell(std::string(round_row_status(round)), marked ? Tone::Gold : Tone::Muted, kStatusPx));
  row.cells.push_back(text_cell(market_display_name(round.coin), Tone::Muted, kCoinPx));
  // Spot rounds take the neutral tone; up and down are kept for long and short.
  row.cells.push_back(text_cell(std::string(round_row_direction(round)),
                                spot ? Tone::Text : (round.is_long ? Tone::Up : Tone::Down), kDirectionPx));
  row.cells.push_back(text_cell(round_open_time_text(round), Tone::Muted, kOpenedPx));
  row.cells.push_back(text_cell(round.closed_at_ms ? short_time(*round.closed_at_ms) : std::string(kNoRoundValue),
                                Tone::Muted, kClosedPx));
  row.cells.push_back(text_cell(round_duration_text(round, now_ms), Tone::Muted, kDurationPx));
  row.cells.push_back(text_cell(round_entry_price_text(round), Tone::Muted, kEntryPx));
  row.cells.push_back(
      text_cell(round.exit_px ? price_text(*round.exit_px) : std::string(kNoRoundValue), Tone::Muted, kExitPx));
  row.cells.push_back(text_cell(round.size ? fmt_qty(*round.size) : std::string(kNoRoundValue), Tone::Muted, kSizePx));
  row.cells.push_back(text_cell(round_value_text(round), Tone::Muted, kValuePx));
  row.cells.push_back(text_cell(std::move(pnl), pnl_tone, kPnlPx));
  row.cells.push_back(text_cell(std::move(roi), roi_tone, kRoiPx));
  // The sign of the fee is dropped, so a negative fee shows as the same amount as a positive one.
  row.cells.push_back(flexible_text_cell(round.fees ? fmt_usd_prec(std::fabs(*round.fees)) : std::string(kNoRoundValue),
                                         Tone::Muted, kFeesPx));
  return row;
}

}  // namespace quillmarch::smart_money::positions
