#include <hl_user_fills_by_time/user_fills_by_time.hpp>
#include <json_io/write.hpp>

namespace hl_user_fills_by_time {

hl_common::info::Request<Reply> user_fills_by_time_with_options(hl_common::Network network, std::string_view user,
                                                                std::uint64_t start_time,
                                                                std::optional<std::uint64_t> end_time,
                                                                std::optional<bool> aggregate_by_time) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  hl_common::info::write_time_range(w, "userFillsByTime", "user", user, start_time, end_time);
  if (aggregate_by_time) {
    w.key("aggregateByTime");
    w.boolean(*aggregate_by_time);
  }
  w.end_object();
  return hl_common::info::info_post<Reply>(network, std::move(body));
}

}  // namespace hl_user_fills_by_time
