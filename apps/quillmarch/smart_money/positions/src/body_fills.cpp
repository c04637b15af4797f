#include <quillmarch/smart_money/positions/body.hpp>

namespace quillmarch::smart_money::positions {

TabBody fills_body(const BodyInputs&) { return TabBody{SmartMoneyTab::Fills}; }
TabBody funding_body(const BodyInputs&) { return TabBody{SmartMoneyTab::Funding}; }

}  // namespace quillmarch::smart_money::positions
