#pragma once
// A vault's details as the information endpoint replies to "vaultDetails": descriptive data,
// histories per period and followers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_common::types {

// [time in ms since the epoch, value as decimal text]
using HistoryPoint = std::pair<std::uint64_t, std::string>;

// The histories of one period.
struct PortfolioPeriod {
  std::vector<HistoryPoint> accountValueHistory;
  std::vector<HistoryPoint> pnlHistory;
  std::string vlm;  // decimal text
};
JSON_IO_RECORD(PortfolioPeriod);

// [period name, its histories]
using PortfolioEntry = std::pair<std::string, PortfolioPeriod>;

struct VaultFollower {
  std::string user;
  std::string vaultEquity;  // decimal text
  std::string pnl;          // decimal text
  std::string allTimePnl;   // decimal text
  std::uint64_t daysFollowing = 0;
  std::uint64_t vaultEntryTime = 0;  // ms since the epoch
  std::uint64_t lockupUntil = 0;     // ms since the epoch
};
JSON_IO_RECORD(VaultFollower);

// The five figures apr, leaderFraction, leaderCommission, maxDistributable and
// maxWithdrawable arrive as JSON numbers and are held as doubles.
struct VaultDetails {
  std::string name;
  std::string vaultAddress;
  std::string leader;
  std::string description;
  std::vector<PortfolioEntry> portfolio;
  double apr = 0.0;
  std::optional<json_io::JsonValue> followerState;  // kept unread
  double leaderFraction = 0.0;
  double leaderCommission = 0.0;
  std::vector<VaultFollower> followers;
  double maxDistributable = 0.0;
  double maxWithdrawable = 0.0;
  bool isClosed = false;
  // Kept unread; for a parent vault {"data":{"childAddresses":[...]}, ...}.
  std::optional<json_io::JsonValue> relationship;
  bool allowDeposits = false;
  bool alwaysCloseOnWithdraw = false;
};
JSON_IO_RECORD(VaultDetails);

// "vaultDetails" reply.
[[nodiscard]] std::expected<VaultDetails, json_io::ReadError> read_vault_details_text(std::string_view text);
[[nodiscard]] std::expected<VaultDetails, json_io::ReadError> read_vault_details_value(const boost::json::value& value);

}  // namespace hl_common::types
