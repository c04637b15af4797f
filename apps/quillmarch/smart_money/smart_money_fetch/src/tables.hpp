#pragma once
// The process-wide snapshot tables, as the fetch steps read them.
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/smart_money/fetch.hpp>

namespace quillmarch::smart_money {

// The rows a new fetch carries over from the snapshot stored under `key`, whatever its age.
struct CarriedRows {
  std::vector<data::SmartHistoricalOrder> historical_orders;
  std::vector<hl_twap_history::TwapHistoryRow> twap_history;
};
std::optional<CarriedRows> cached_snapshot_rows(const std::string& key);

}  // namespace quillmarch::smart_money
