#pragma once
// What every Smart Money panel shares: the chart focus and overlay values, the number and
// address texts, and the market selection a row sends to the chart.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/orderbook_data.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money {

struct SmartMoneyRoundFocus {
  std::optional<std::uint64_t> span_start_ms;
  std::optional<std::uint64_t> span_end_ms;
  std::string wallet;
  std::string note;
  std::string coin;
  std::vector<std::uint64_t> order_ids;  // empty for a TWAP summary round
  friend bool operator==(const SmartMoneyRoundFocus&, const SmartMoneyRoundFocus&) = default;
};

// One order of a tracked wallet to highlight on a chart.
struct SmartMoneyOrderFocus {
  std::string wallet;
  std::string note;
  std::string coin;
  std::int64_t time_ms = 0;
  std::uint64_t oid = 0;
  friend bool operator==(const SmartMoneyOrderFocus&, const SmartMoneyOrderFocus&) = default;
};

// The rounds and per-coin orders are shared with the picture they were taken from and never
// changed through the overlay: sending or copying an overlay copies none of them. A wallet's
// picture holds tens of thousands of rounds and orders, and each applied snapshot and live
// update sends an overlay.
struct SmartMoneyChartOverlay {
  std::string wallet;
  std::string note;
  kline_overlay::ChunkedList<data::RoundTrip> rounds;  // the picture's chunks, in its order
  kline_overlay::OrdersByCoin orders_by_coin;          // the picture's lists, each shared as it is
  std::optional<SmartMoneyRoundFocus> focus;
};

// A discovery panel asks the workspace to import a candidate (address lower-cased).
struct SmartMoneyImportRequested {
  std::string operation_id;
  std::string address;
  std::string note;
  std::optional<std::string> analysis_run_id;
  std::uint64_t analysis_time_ms = 0;
  friend bool operator==(const SmartMoneyImportRequested&, const SmartMoneyImportRequested&) = default;
};

// The HyperDash panel asks the workspace to import a trader under its HyperDash label.
struct SmartMoneyHyperdashImportRequested {
  std::string address;
  std::string label;
  friend bool operator==(const SmartMoneyHyperdashImportRequested&,
                         const SmartMoneyHyperdashImportRequested&) = default;
};

// More than 12 characters: first 6, "…", last 4 (characters, not bytes).
std::string short_addr(std::string_view text);
std::string fmt_usd(double x);
std::string fmt_usd_prec(double x);
std::string fmt_qty(double x);

// The market registry as this module sees it: by default the process's market registry; tests
// install a table of their own.
struct MarketLookup {
  std::function<std::optional<std::string>(std::string_view coin)> display_name;
  std::function<std::optional<orderbook_data::MarketSel>(std::string_view coin)> selection;
};
// Replaces the lookup for the whole process (start-up, tests).
void set_market_lookup(MarketLookup lookup);
std::string market_display_name(std::string_view coin);
std::optional<orderbook_data::MarketSel> market_selection(std::string_view coin);

// The selection a Smart Money row sends to linked panels, with the market's size precision.
orderbook_data::MarketSel market_sel_for_coin(std::string_view coin);
// Records every market's size precision (only adds or overwrites).
void register_market_universes(const std::vector<data::MarketUniverse>& universes);

}  // namespace quillmarch::smart_money
