#pragma once
// Horizontal price rays over the chart for the connected wallet's position (entry and
// liquidation price) and its open orders in the chart's coin, each with a short label.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmarch::kline_rays {

// The wallet's position in the chart's coin; `size` carries no sign.
struct RayPosition {
  std::string size;
  std::optional<std::string> entry_px;
  std::optional<std::string> liquidation_px;
  bool is_long = true;
};

struct RayOrder {
  std::string price;
  std::string size;
  bool is_buy = true;
};

enum class RayKind : std::uint8_t { LongEntry = 0, ShortEntry = 1, Liquidation = 2, BuyOrder = 3, SellOrder = 4 };

struct Ray {
  std::string label;
  double price = 0;
  RayKind kind = RayKind::LongEntry;
  friend bool operator==(const Ray&, const Ray&) = default;
};

// The orders first (in input order), then the entry ray, then the liquidation ray. A price
// text that does not read as a positive finite number makes no ray. Prices on labels have
// exactly `decimals` places; `hide_size` leaves the sizes off the labels.
std::vector<Ray> build_rays(const std::optional<RayPosition>& position, std::span<const RayOrder> orders,
                            bool hide_size, std::uint32_t decimals);

}  // namespace quillmarch::kline_rays
