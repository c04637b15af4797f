#pragma once
// The "cancel" action. Its keys are inserted in a fixed order because the signed hash
// covers the MessagePack form of the object in insertion order.
#include <vector>

#include <json_io/value.hpp>

namespace hl_exchange_cancel {

// {"type": "cancel", "cancels": [...]} and, only when `flag` is set, "f": true. The cancel
// objects are moved in unchanged.
json_io::JsonValue cancel_action(std::vector<json_io::JsonValue> cancels, bool flag);

}  // namespace hl_exchange_cancel
