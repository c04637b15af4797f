/*
 * Writes the request type and the wallet into a body, closes the object, then moves the text into
 * a post request typed with a spot state.
 */
#include <hl_spot_clearinghouse_state/spot_clearinghouse_state.hpp>
#include <json_io/write.hpp>

namespace hl_spot_clearinghouse_state {

hl_common::info::Request<Reply> spot_clearinghouse_state(hl_common::Network network, std::string_view user) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("spotClearinghouseState");
  w.key("user");
  w.string(user);
  w.end_object();
  return hl_common::info::info_post<Reply>(network, std::move(body));
}

}  // namespace hl_spot_clearinghouse_state
