#include <hl_user_non_funding_ledger_updates/user_non_funding_ledger_updates.hpp>
#include <json_io/write.hpp>

namespace hl_user_non_funding_ledger_updates {

hl_common::info::Request<Reply> user_non_funding_ledger_updates_with_end_time(hl_common::Network network,
                                                                              std::string_view user,
                                                                              std::uint64_t start_time,
                                                                              std::optional<std::uint64_t> end_time) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  hl_common::info::write_time_range(w, "userNonFundingLedgerUpdates", "user", user, start_time, end_time);
  w.end_object();
  return hl_common::info::info_post<Reply>(network, std::move(body));
}

}  // namespace hl_user_non_funding_ledger_updates
