#include <hl_clearinghouse_state/clearinghouse_state.hpp>

#include <json_io/write.hpp>

namespace hl_clearinghouse_state {

hl_common::info::Request<Reply> clearinghouse_state_with_optional_dex(hl_common::Network network, std::string_view user, std::optional<std::string_view> dex) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("clearinghouseState");
  w.key("user");
  w.string(user);
  if (dex) {
    w.key("dex");
    w.string(*dex);
  }
  w.end_object();
  return hl_common::info::info_post<Reply>(network, std::move(body));
}

hl_common::info::Request<Reply> clearinghouse_state(hl_common::Network network, std::string_view user) {
  return clearinghouse_state_with_optional_dex(network, user, std::nullopt);
}

hl_common::info::Request<Reply> clearinghouse_state_with_dex(hl_common::Network network, std::string_view user, std::string_view dex) {
  return clearinghouse_state_with_optional_dex(network, user, dex);
}

}  // namespace hl_clearinghouse_state
