#include <hl_wss_user_non_funding_ledger_updates/user_non_funding_ledger_updates.hpp>

namespace hl_wss_user_non_funding_ledger_updates {

// isSnapshot is defaulted so that an array holding only [flag] reports "user" at position 1.
JSON_IO_DEFINE_RECORD(UserNonFundingLedgerUpdates, "UserNonFundingLedgerUpdates",
                      JSON_IO_FIELD(UserNonFundingLedgerUpdates, isSnapshot, Default),
                      JSON_IO_FIELD(UserNonFundingLedgerUpdates, user, Required),
                      JSON_IO_FIELD(UserNonFundingLedgerUpdates, nonFundingLedgerUpdates, Default))

std::expected<UserNonFundingLedgerUpdates, json_io::ReadError> read_user_non_funding_ledger_updates_value(
    const boost::json::value& value) {
  return json_io::from_value<UserNonFundingLedgerUpdates>(value);
}

}  // namespace hl_wss_user_non_funding_ledger_updates
