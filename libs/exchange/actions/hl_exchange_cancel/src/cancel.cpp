/*
 * Assembles the cancel action as a JSON object with its keys in the order type, cancels and, when
 * asked for, f, moving every cancel out of the by-value vector.
 */
#include <boost/json/value.hpp>

#include <hl_exchange_cancel/cancel.hpp>

namespace hl_exchange_cancel {

namespace bj = boost::json;

json_io::JsonValue cancel_action(std::vector<json_io::JsonValue> cancels, bool flag) {
  bj::array list;
  list.reserve(cancels.size());
  for (auto& c : cancels) list.emplace_back(std::move(c.get()));
  bj::object action;
  action.reserve(3);
  action.emplace("type", "cancel");
  action.emplace("cancels", std::move(list));
  // The key is absent when false, not stored as false, so the MessagePack map has 2 entries
  // instead of 3.
  if (flag) action.emplace("f", true);
  return json_io::JsonValue(bj::value(std::move(action)));
}

}  // namespace hl_exchange_cancel
