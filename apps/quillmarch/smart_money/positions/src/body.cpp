/*
 * Bundles the snapshot, panel state, clock and locale into one input record and hands it to the
 * builder of the selected tab.
 */
#include <quillmarch/smart_money/positions/body.hpp>

#include <utility>

#include <quillmarch/smart_money/positions/history_texts.hpp>

namespace quillmarch::smart_money::positions {

BodyInputs body_inputs(std::shared_ptr<const SmartMoneySnapshot> snapshot, const PositionsPanelState& state,
                       std::uint64_t now_ms, std::string locale) {
  BodyInputs in;
  in.snapshot = std::move(snapshot);
  // Kept as a pointer, not a copy: the state must outlive the record and whatever reads it.
  in.state = &state;
  in.now_ms = now_ms;
  in.window = history_window(state, now_ms);
  in.range_label = time_range_label(state, now_ms);
  in.locale = std::move(locale);
  return in;
}

TabBody tab_body(const BodyInputs& in) {
  switch (in.state->tab) {
    case SmartMoneyTab::Positions: return positions_body(in);
    case SmartMoneyTab::OpenOrders: return open_orders_body(in);
    case SmartMoneyTab::Twap: return twap_body(in);
    case SmartMoneyTab::OrderHistory: return order_history_body(in);
    case SmartMoneyTab::Fills: return fills_body(in);
    case SmartMoneyTab::Funding: return funding_body(in);
    case SmartMoneyTab::PositionHistory: return position_history_body(in);
    case SmartMoneyTab::Assets: return assets_body(in);
  }
  // Reached only by a tab number outside the enumerators, which shows the assets body, just as
  // tab_label reads "资产" from 7 up.
  return assets_body(in);
}

}  // namespace quillmarch::smart_money::positions
