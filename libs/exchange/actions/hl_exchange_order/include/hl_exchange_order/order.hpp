#pragma once
// The "order" action. Its keys are inserted in a fixed order because the signed hash
// covers the MessagePack form of the object in insertion order.
#include <cstdint>
#include <string_view>
#include <vector>

#include <json_io/value.hpp>

namespace hl_exchange_order {

// {"type": "order", "orders": [...], "grouping": grouping}; the order objects are moved in
// unchanged.
json_io::JsonValue order_action(std::vector<json_io::JsonValue> orders, std::string_view grouping);

// The same, then "builder": {"b": builder address in lower case, "f": fee}.
json_io::JsonValue order_action_with_builder(std::vector<json_io::JsonValue> orders, std::string_view grouping,
                                             std::string_view builder, std::uint64_t fee);

}  // namespace hl_exchange_order
