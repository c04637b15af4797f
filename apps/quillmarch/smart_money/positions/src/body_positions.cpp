#include <quillmarch/smart_money/positions/body.hpp>

namespace quillmarch::smart_money::positions {

TabBody positions_body(const BodyInputs&) { return TabBody{SmartMoneyTab::Positions}; }
TabBody assets_body(const BodyInputs&) { return TabBody{SmartMoneyTab::Assets}; }

}  // namespace quillmarch::smart_money::positions
