/*
 * Describes vault and portfolio records to the JSON layer and reads the details of one vault from
 * text or from a parsed value. The tables use three rules for a field: Required, Default, which
 * falls back when the field is missing, and Optional, used for followerState alone.
 */
#include <hl_common/types/vault.hpp>

namespace hl_common::types {

// The two histories may default but vlm after them may not, so an empty array still fails, at
// position 2 counting from 0.
JSON_IO_DEFINE_RECORD(PortfolioPeriod, "PortfolioPeriod", JSON_IO_FIELD(PortfolioPeriod, accountValueHistory, Default),
                      JSON_IO_FIELD(PortfolioPeriod, pnlHistory, Default),
                      JSON_IO_FIELD(PortfolioPeriod, vlm, Required))

JSON_IO_DEFINE_RECORD(VaultFollower, "VaultFollower", JSON_IO_FIELD(VaultFollower, user, Required),
                      JSON_IO_FIELD(VaultFollower, vaultEquity, Required), JSON_IO_FIELD(VaultFollower, pnl, Required),
                      JSON_IO_FIELD(VaultFollower, allTimePnl, Required),
                      JSON_IO_FIELD(VaultFollower, daysFollowing, Required),
                      JSON_IO_FIELD(VaultFollower, vaultEntryTime, Required),
                      JSON_IO_FIELD(VaultFollower, lockupUntil, Required))

// followerState may be null but its array element may not be left out; relationship
// falls back to none like the two lists.
JSON_IO_DEFINE_RECORD(
    VaultDetails, "VaultDetails", JSON_IO_FIELD(VaultDetails, name, Required),
    JSON_IO_FIELD(VaultDetails, vaultAddress, Required), JSON_IO_FIELD(VaultDetails, leader, Required),
    JSON_IO_FIELD(VaultDetails, description, Required), JSON_IO_FIELD(VaultDetails, portfolio, Default),
    JSON_IO_FIELD(VaultDetails, apr, Required), JSON_IO_FIELD(VaultDetails, followerState, Optional),
    JSON_IO_FIELD(VaultDetails, leaderFraction, Required), JSON_IO_FIELD(VaultDetails, leaderCommission, Required),
    JSON_IO_FIELD(VaultDetails, followers, Default), JSON_IO_FIELD(VaultDetails, maxDistributable, Required),
    JSON_IO_FIELD(VaultDetails, maxWithdrawable, Required), JSON_IO_FIELD(VaultDetails, isClosed, Required),
    JSON_IO_FIELD(VaultDetails, relationship, Default), JSON_IO_FIELD(VaultDetails, allowDeposits, Required),
    JSON_IO_FIELD(VaultDetails, alwaysCloseOnWithdraw, Required))

std::expected<VaultDetails, json_io::ReadError> read_vault_details_text(std::string_view text) {
  return json_io::from_text<VaultDetails>(text);
}

// Takes a tree that is already parsed; the field rules are those of the text reader, since both
// use the VaultDetails table above.
std::expected<VaultDetails, json_io::ReadError> read_vault_details_value(const boost::json::value& value) {
  return json_io::from_value<VaultDetails>(value);
}

}  // namespace hl_common::types
