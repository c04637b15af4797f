#include <hl_user_fills/user_fills.hpp>
#include <json_io/write.hpp>

namespace hl_user_fills {

hl_common::info::Request<Reply> user_fills(hl_common::Network network, std::string_view user,
                                           std::optional<bool> aggregate_by_time) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("userFills");
  w.key("user");
  w.string(user);
  if (aggregate_by_time) {
    w.key("aggregateByTime");
    w.boolean(*aggregate_by_time);
  }
  w.end_object();
  return hl_common::info::info_post<Reply>(network, std::move(body));
}

}  // namespace hl_user_fills
