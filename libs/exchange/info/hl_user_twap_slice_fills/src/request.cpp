#include <hl_user_twap_slice_fills/request.hpp>
#include <json_io/parse.hpp>
#include <json_io/write.hpp>

namespace hl_user_twap_slice_fills {

json_io::JsonValue user_twap_slice_fills_by_time_body(std::string_view user, std::uint64_t start_time,
                                                      std::optional<std::uint64_t> end_time) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  hl_common::info::write_time_range(w, "userTwapSliceFillsByTime", "user", user, start_time, end_time);
  w.end_object();
  // Our own writer's text always parses; the parsed object keeps the key order.
  return json_io::JsonValue(*json_io::parse_value(body));
}

hl_common::info::Request<std::vector<TwapSliceFill>> user_twap_slice_fills_by_time(
    hl_common::Network network, std::string_view user, std::uint64_t start_time,
    std::optional<std::uint64_t> end_time) {
  return hl_common::info::info_post<std::vector<TwapSliceFill>>(
      network, user_twap_slice_fills_by_time_body(user, start_time, end_time));
}

}  // namespace hl_user_twap_slice_fills
