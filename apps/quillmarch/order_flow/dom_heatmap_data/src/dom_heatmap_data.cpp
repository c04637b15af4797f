/*
 * Turns the exchange's decimal texts into numbers the heat map can use, dropping what is
 * unreadable, not finite or not above zero. Levels and trades share one number check, and the tick
 * derivation applies the same test but keeps the text, because the count of decimals is lost once
 * a price is a double.
 */
#include <cmath>

#include <decimal/decimal.hpp>
#include <quillmarch/dom_heatmap_data.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::dom_heatmap_data {

namespace {

std::optional<double> positive(std::string_view text) {
  const auto v = decimal::parse_f64(unicode_text::trim(text));
  if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> derive_tick_from_book(const hl_wss_l2book::WsBook& book) {
  // Stays empty until a price counts, which keeps "no usable price" apart from "whole-number
  // prices", whose 0 decimals give a tick of 1.
  std::optional<std::size_t> most;
  for (const auto& side : book.levels) {
    for (const auto& level : side) {
      const std::string_view text = unicode_text::trim(level.px);
      const auto v = decimal::parse_f64(text);
      if (!v || !std::isfinite(*v) || !(*v > 0)) continue;
      std::size_t decimals = 0;
      if (const auto dot = text.find('.'); dot != std::string_view::npos) {
        std::string_view frac = text.substr(dot + 1);
        while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
        // For "0.001230" the fraction "001230" shrinks to "00123", so 5 decimals and a tick of
        // 0.00001.
        decimals = frac.size();
      }
      if (!most || decimals > *most) most = decimals;
    }
  }
  if (!most) return std::nullopt;
  return std::pow(10.0, -static_cast<double>(*most));
}

std::vector<hl_depth_heatmap::PriceLevel> positive_levels(const std::vector<hl_wss_l2book::WsLevel>& side) {
  std::vector<hl_depth_heatmap::PriceLevel> out;
  out.reserve(side.size());
  for (const auto& level : side) {
    const auto px = positive(level.px);
    const auto sz = positive(level.sz);
    // A level needs both numbers, so a price with size "0" is left out without ending the loop.
    if (px && sz) out.emplace_back(*px, *sz);
  }
  return out;
}

std::optional<hl_depth_heatmap::TapeTrade> positive_trade(const hl_wss_trades::Trade& trade, std::int64_t time_ms) {
  const auto px = positive(trade.px);
  const auto sz = positive(trade.sz);
  if (!px || !sz) return std::nullopt;
  return hl_depth_heatmap::TapeTrade{time_ms, *px, *sz, trade.side == "B"};
}

}  // namespace quillmarch::dom_heatmap_data
