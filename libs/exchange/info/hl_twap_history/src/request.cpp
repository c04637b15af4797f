/*
 * Writes a body naming the wallet and posts it with a vector of history rows as the reply type.
 */
#include <hl_twap_history/request.hpp>
#include <json_io/write.hpp>

namespace hl_twap_history {

hl_common::info::Request<Reply> twap_history(hl_common::Network network, std::string_view user) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("twapHistory");
  w.key("user");
  w.string(user);
  w.end_object();
  return hl_common::info::info_post<Reply>(network, std::move(body));
}

}  // namespace hl_twap_history
