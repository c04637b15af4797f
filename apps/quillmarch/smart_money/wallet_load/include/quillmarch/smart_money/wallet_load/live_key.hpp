#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::smart_money::wallet_load {

// "address|venue,venue" with the address's A-Z lower-cased: one live subscription per key.
std::string live_key_for(std::string_view address, const std::vector<std::string>& dexes);

}  // namespace quillmarch::smart_money::wallet_load
