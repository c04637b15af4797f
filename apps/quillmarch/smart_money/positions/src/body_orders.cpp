#include <quillmarch/smart_money/positions/body.hpp>

namespace quillmarch::smart_money::positions {

TabBody open_orders_body(const BodyInputs&) { return TabBody{SmartMoneyTab::OpenOrders}; }
TabBody twap_body(const BodyInputs&) { return TabBody{SmartMoneyTab::Twap}; }
TabBody order_history_body(const BodyInputs&) { return TabBody{SmartMoneyTab::OrderHistory}; }

}  // namespace quillmarch::smart_money::positions
