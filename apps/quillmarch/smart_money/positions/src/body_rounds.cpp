#include <quillmarch/smart_money/positions/body.hpp>

namespace quillmarch::smart_money::positions {

TabBody position_history_body(const BodyInputs&) { return TabBody{SmartMoneyTab::PositionHistory}; }

}  // namespace quillmarch::smart_money::positions
