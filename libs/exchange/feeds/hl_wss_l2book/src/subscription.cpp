/*
 * Builds the l2Book subscribe message from a key list: coin first, then each grouping key that was
 * given. An absent option adds no key, not a null.
 */
#include <vector>

#include <hl_wss_l2book/subscription.hpp>

namespace hl_wss_l2book {

json_io::JsonValue l2book_subscription(std::string_view coin, std::optional<std::uint32_t> n_sig_figs,
                                       std::optional<std::uint64_t> mantissa) {
  std::vector<hl_common::ws::SubscriptionKey> keys;
  keys.push_back({"coin", coin});
  if (n_sig_figs) keys.push_back({"nSigFigs", *n_sig_figs});
  if (mantissa) keys.push_back({"mantissa", *mantissa});
  return hl_common::ws::subscription_message("l2Book", keys);
}

}  // namespace hl_wss_l2book
