#pragma once
// Position rows read from the clearinghouse states of an account, venue by venue.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hl_common/types/clearinghouse.hpp>

namespace quillmarch::account_data {

// The clearinghouse state of one perpetual venue, positions kept as received.
using DexState = hl_common::types::ClearinghouseState;

struct PositionRow {
  std::string coin;  // as received, a builder venue's prefix included
  std::string dex;   // the part before the first ":", "vorn" for the main venue
  std::string size;  // "szi" trimmed, leading "-" removed
  bool is_long = false;
  std::optional<std::string> entry_px;
  std::string position_value;  // "0" when absent
  std::string unrealized_pnl;  // "0" when absent
  double upnl = 0;
  double roe_pct = 0;
  std::uint32_t leverage = 1;
  bool is_isolated = false;
  std::optional<std::string> liquidation_px;
  std::string margin_used;  // "0" when absent
};

// One row per "assetPositions" entry with a "position", a text "coin" and a "szi" that
// parses to a number other than 0; input order, nothing merged.
std::vector<PositionRow> map_positions(std::span<const DexState> states);

// Exactly "0x" (lower-case x) and 40 hexadecimal digits of either case.
bool valid_address(std::string_view text);
// A valid address as its first 6 characters, "…" and its last 4; any other text unchanged.
std::string short_address(std::string_view text);

}  // namespace quillmarch::account_data
