/*
 * Builds the clearinghouseState info request; two of the three functions forward to the
 * optional-dex one, so the body is composed in a single place.
 */
#include <hl_clearinghouse_state/clearinghouse_state.hpp>

namespace hl_clearinghouse_state {

hl_common::info::Request<Reply> clearinghouse_state_with_optional_dex(hl_common::Network network, std::string_view user,
                                                                      std::optional<std::string_view> dex) {
  return hl_common::info::info_post<Reply>(network, hl_common::info::user_venue_body("clearinghouseState", user, dex));
}

hl_common::info::Request<Reply> clearinghouse_state(hl_common::Network network, std::string_view user) {
  return clearinghouse_state_with_optional_dex(network, user, std::nullopt);
}

hl_common::info::Request<Reply> clearinghouse_state_with_dex(hl_common::Network network, std::string_view user,
                                                             std::string_view dex) {
  // The name converts to an engaged optional even when it is empty, so "" goes out as "dex":""
  // instead of being dropped.
  return clearinghouse_state_with_optional_dex(network, user, dex);
}

}  // namespace hl_clearinghouse_state
