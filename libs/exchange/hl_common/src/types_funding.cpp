/*
 * Describes the funding and ledger records to the JSON layer and reads lists of them. Each list
 * has a reader for raw text and one for a parsed value; both go through the same field tables, so
 * a changed field takes effect in both.
 */
#include <hl_common/types/funding.hpp>

namespace hl_common::types {

// nSamples comes last and may be left out: an array of the first five elements is enough. A new
// Required field after it would take that away.
JSON_IO_DEFINE_RECORD(FundingDelta, "FundingDelta", JSON_IO_FIELD(FundingDelta, type, Required),
                      JSON_IO_FIELD(FundingDelta, coin, Required), JSON_IO_FIELD(FundingDelta, usdc, Required),
                      JSON_IO_FIELD(FundingDelta, szi, Required), JSON_IO_FIELD(FundingDelta, fundingRate, Required),
                      JSON_IO_FIELD(FundingDelta, nSamples, Default))

JSON_IO_DEFINE_RECORD(FundingUpdate, "FundingUpdate", JSON_IO_FIELD(FundingUpdate, delta, Required),
                      JSON_IO_FIELD(FundingUpdate, hash, Required), JSON_IO_FIELD(FundingUpdate, time, Required))

JSON_IO_DEFINE_RECORD(FundingHistoryEntry, "FundingHistoryEntry", JSON_IO_FIELD(FundingHistoryEntry, coin, Required),
                      JSON_IO_FIELD(FundingHistoryEntry, fundingRate, Required),
                      JSON_IO_FIELD(FundingHistoryEntry, premium, Required),
                      JSON_IO_FIELD(FundingHistoryEntry, time, Required))

JSON_IO_DEFINE_RECORD(NonFundingLedgerUpdate, "NonFundingLedgerUpdate",
                      JSON_IO_FIELD(NonFundingLedgerUpdate, delta, Required),
                      JSON_IO_FIELD(NonFundingLedgerUpdate, hash, Required),
                      JSON_IO_FIELD(NonFundingLedgerUpdate, time, Required))

std::expected<std::vector<FundingUpdate>, json_io::ReadError> read_user_funding_text(std::string_view text) {
  // One ReadError stands for the whole list: the caller gets either every update or the error.
  return json_io::from_text<std::vector<FundingUpdate>>(text);
}

std::expected<std::vector<FundingUpdate>, json_io::ReadError> read_user_funding_value(const boost::json::value& value) {
  return json_io::from_value<std::vector<FundingUpdate>>(value);
}

std::expected<std::vector<FundingHistoryEntry>, json_io::ReadError> read_funding_history_text(std::string_view text) {
  return json_io::from_text<std::vector<FundingHistoryEntry>>(text);
}

// Same entries as the text reader above, for a caller that has already parsed the answer; the tree
// is borrowed for the call and not changed.
std::expected<std::vector<FundingHistoryEntry>, json_io::ReadError> read_funding_history_value(
    const boost::json::value& value) {
  return json_io::from_value<std::vector<FundingHistoryEntry>>(value);
}

// Differs from the user funding readers in the record it expects: the outer fields have the same
// names, but delta has the type declared by NonFundingLedgerUpdate.
std::expected<std::vector<NonFundingLedgerUpdate>, json_io::ReadError> read_user_non_funding_ledger_updates_text(
    std::string_view text) {
  return json_io::from_text<std::vector<NonFundingLedgerUpdate>>(text);
}

std::expected<std::vector<NonFundingLedgerUpdate>, json_io::ReadError> read_user_non_funding_ledger_updates_value(
    const boost::json::value& value) {
  return json_io::from_value<std::vector<NonFundingLedgerUpdate>>(value);
}

}  // namespace hl_common::types
