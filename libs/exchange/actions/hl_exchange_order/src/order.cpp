/*
 * Both public functions share build for the first three keys, and the builder variant then appends
 * its own as the fourth, so the common part has one key order.
 */
#include <boost/json/value.hpp>

#include <hl_exchange_order/order.hpp>

namespace hl_exchange_order {

namespace bj = boost::json;

namespace {

// Empties the caller's vector elements by moving from them; both callers own theirs by value.
bj::object build(std::vector<json_io::JsonValue>& orders, std::string_view grouping) {
  bj::array list;
  list.reserve(orders.size());
  for (auto& o : orders) list.emplace_back(std::move(o.get()));
  bj::object action;
  // Four leaves room for the "builder" key, which only order_action_with_builder adds.
  action.reserve(4);
  action.emplace("type", "order");
  action.emplace("orders", std::move(list));
  action.emplace("grouping", grouping);
  return action;
}

}  // namespace

json_io::JsonValue order_action(std::vector<json_io::JsonValue> orders, std::string_view grouping) {
  return json_io::JsonValue(bj::value(build(orders, grouping)));
}

json_io::JsonValue order_action_with_builder(std::vector<json_io::JsonValue> orders, std::string_view grouping,
                                             std::string_view builder, std::uint64_t fee) {
  bj::object action = build(orders, grouping);
  bj::string b(builder);
  // Only ASCII A-Z changes. The address is encoded as text, so "0xAB" and "0xab" would give
  // different bytes and a different hash.
  for (char& c : b) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bj::object info;
  info.emplace("b", std::move(b));
  info.emplace("f", fee);
  action.emplace("builder", std::move(info));
  return json_io::JsonValue(bj::value(std::move(action)));
}

}  // namespace hl_exchange_order
