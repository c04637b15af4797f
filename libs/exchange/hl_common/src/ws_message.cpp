/*
 * Builds the subscribe request as a JSON tree: the type goes in first and the keys follow in
 * order, so a key itself named "type" would replace it.
 */
#include <boost/json.hpp>

#include <hl_common/ws_subscription.hpp>

namespace hl_common::ws {

json_io::JsonValue subscription_message(std::string_view type, std::span<const SubscriptionKey> keys) {
  boost::json::object sub;
  sub["type"] = type;
  for (const auto& k : keys) {
    boost::json::value& slot = sub[k.key];
    std::visit([&](const auto& v) { slot = v; }, k.value);
  }
  boost::json::object msg;
  msg["method"] = "subscribe";
  msg["subscription"] = std::move(sub);
  return json_io::JsonValue(boost::json::value(std::move(msg)));
}

}  // namespace hl_common::ws
