/*
 * Builds the candle subscribe message from a key list, pushed in the order the keys appear in the
 * message.
 */
#include <vector>

#include <hl_wss_candles/subscription.hpp>

namespace hl_wss_candles {

json_io::JsonValue candle_subscription(std::string_view coin, std::string_view interval) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  keys.push_back({"coin", coin});
  keys.push_back({"interval", interval});
  return hl_common::ws::subscription_message("candle", keys);
}

}  // namespace hl_wss_candles
