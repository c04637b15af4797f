/*
 * Turns price texts into labelled rays. build_rays sends each price through ray_price, and one
 * that passes goes on as a double to the label and, unrounded, into the ray itself, so rounding to
 * `decimals` affects the label alone.
 */
#include <cmath>
#include <string_view>

#include <decimal/decimal.hpp>
#include <quillmarch/kline_rays.hpp>
#include <self_tick_lot/format.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::kline_rays {

namespace {

std::optional<double> ray_price(std::string_view text) {
  auto v = decimal::parse_f64(unicode_text::trim(text));
  // The test is !(*v > 0) rather than *v <= 0 because NaN fails every comparison and would slip
  // through the latter. Infinity passes it, hence isfinite.
  if (!v || !(*v > 0) || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::string side_label(std::string_view side, std::string_view size, double price, bool hide_size,
                       std::uint32_t decimals) {
  std::string label(side);
  label += ' ';
  if (!hide_size) {
    // The size is never parsed, only trimmed: " 0.5 " sold at 1300 with one decimal gives "SELL
    // 0.5 @ 1300.0".
    label += unicode_text::trim(size);
    label += ' ';
  }
  label += "@ ";
  label += self_tick_lot::format_size(decimals, price);
  return label;
}

}  // namespace

std::vector<Ray> build_rays(const std::optional<RayPosition>& position, std::span<const RayOrder> orders,
                            bool hide_size, std::uint32_t decimals) {
  // Built directly in rank order: orders, entry, liquidation.
  std::vector<Ray> out;
  out.reserve(orders.size() + 2);
  for (const auto& o : orders) {
    auto px = ray_price(o.price);
    if (!px) continue;
    out.push_back({side_label(o.is_buy ? "BUY" : "SELL", o.size, *px, hide_size, decimals), *px,
                   o.is_buy ? RayKind::BuyOrder : RayKind::SellOrder});
  }
  if (position) {
    if (position->entry_px) {
      if (auto px = ray_price(*position->entry_px)) {
        out.push_back({side_label(position->is_long ? "LONG" : "SHORT", position->size, *px, hide_size, decimals), *px,
                       position->is_long ? RayKind::LongEntry : RayKind::ShortEntry});
      }
    }
    // Checked apart from the entry price, so an unusable entry still leaves the liquidation ray.
    if (position->liquidation_px) {
      if (auto px = ray_price(*position->liquidation_px))
        out.push_back({"LIQ " + self_tick_lot::format_size(decimals, *px), *px, RayKind::Liquidation});
    }
  }
  return out;
}

}  // namespace quillmarch::kline_rays
