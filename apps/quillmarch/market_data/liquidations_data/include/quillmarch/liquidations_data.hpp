#pragma once
// The live liquidation feed: it ranks active makers, adds the liquidity vault's child vaults
// and the account, watches the fills of each, and turns liquidation fills into panel rows,
// sizing each new victim's whole liquidation within a request budget. The panel keeps the rows
// in a LiqStore.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <hl_common/network.hpp>
#include <hl_liquidations/liquidations.hpp>

namespace quillmarch::liquidations_data {

using hl_liquidations::LiquidationEvent;
using hl_liquidations::LiquidationMethod;
using hl_liquidations::enrich::VictimEpisode;

struct LiqRow {
  std::string user;
  std::string coin;
  std::string px;
  std::uint64_t time = 0;
  double notional = 0;
  std::uint64_t coins = 1;
  bool is_short = false;
  bool enriched = false;
  bool owner_is_liquidated = false;  // the account's own liquidation
  LiquidationMethod method = LiquidationMethod::Other;

  static LiqRow from_fill(const LiquidationEvent& e);
};

struct Coverage {
  std::size_t makers = 0;
  std::size_t hlp = 0;
};
struct Row {
  std::shared_ptr<const LiqRow> row;
};
struct Enriched {
  std::string user;
  std::shared_ptr<const VictimEpisode> episode;
  std::uint64_t time = 0;
};
struct Error {
  std::string text;
};
using LiqMsg = std::variant<Coverage, Row, Enriched, Error>;

// Rows newest first, at most kMaxRows.
class LiqStore {
 public:
  static constexpr std::size_t kMaxRows = 300;
  // True when added as a new row; false when merged into a row of the same victim within 5 s.
  bool insert(LiqRow row);
  void enrich(std::string_view user, std::uint64_t time, const VictimEpisode& episode);
  const std::vector<LiqRow>& rows() const noexcept { return rows_; }

 private:
  std::vector<LiqRow> rows_;
};

// Starts the feed; its tasks end within about a second of the receiver going.
channel::Receiver<LiqMsg> stream_liquidations(hl_common::Network network, std::optional<std::string> account);

// "%H:%M:%S" today, "%m-%d %H:%M" this year, else "%Y-%m-%d", at a fixed UTC offset; "—" for
// an offset of a day or more or an instant outside the calendar.
std::string fmt_event_time(std::uint64_t event_ms, std::uint64_t now_ms, std::int64_t offset_s);

}  // namespace quillmarch::liquidations_data
