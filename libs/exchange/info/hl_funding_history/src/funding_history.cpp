/*
 * Builds the fundingHistory info request by writing its JSON body by hand; the call without an end
 * time forwards nullopt to the other.
 */
#include <hl_funding_history/funding_history.hpp>
#include <json_io/write.hpp>

namespace hl_funding_history {

hl_common::info::Request<Reply> funding_history_with_end_time(hl_common::Network network, std::string_view coin,
                                                              std::uint64_t start_time,
                                                              std::optional<std::uint64_t> end_time) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  // Writes the members only, so the braces must be opened before and closed after it. ETH from 5
  // to 6 gives "coin":"ETH","startTime":5,"endTime":6 after the type.
  hl_common::info::write_time_range(w, "fundingHistory", "coin", coin, start_time, end_time);
  w.end_object();
  return hl_common::info::info_post<Reply>(network, std::move(body));
}

hl_common::info::Request<Reply> funding_history(hl_common::Network network, std::string_view coin,
                                                std::uint64_t start_time) {
  return funding_history_with_end_time(network, coin, start_time, std::nullopt);
}

}  // namespace hl_funding_history
