#pragma once
// What the quote card of one market shows: its context values, its annotation text and the
// high and low of the last 24 hours. Each fetch runs on the shared runtime and answers once,
// with the coin it was asked for so the card can drop an answer for a market it has left.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <channel/channel.hpp>
#include <hl_candle_snapshot/candle.hpp>
#include <hl_common/network.hpp>
#include <hl_common/types/asset_ctx.hpp>

namespace quillmarch::market_quote_data {

struct QuoteSnapshot {
  std::string coin;
  std::string venue;  // the venue prefix in upper case, "VORN" for the own venue
  std::string mark_px;
  std::string oracle_px;
  std::string prev_day_px;
  std::string open_interest;
  std::string funding;
  std::string day_ntl_vlm;
  std::optional<std::string> mid_px;
  std::optional<std::string> premium;
  std::optional<std::string> day_base_vlm;
  std::optional<std::string> high_24h;
  std::optional<std::string> low_24h;
  std::string quote_unit = "USDC";
  double change = 0;
  double change_pct = 0;
  double funding_rate = 0;
  double prev_day = 0;
  std::uint32_t max_leverage = 0;
};

using QuoteAnswer = std::pair<std::string, std::variant<QuoteSnapshot, std::string>>;
using AnnotationAnswer = std::pair<std::string, std::optional<std::string>>;
using HighLowAnswer = std::pair<std::string, std::optional<std::pair<std::string, std::string>>>;

channel::Receiver<QuoteAnswer> fetch_quote(hl_common::Network network, std::string coin);
QuoteSnapshot build_snapshot(std::string coin, std::string venue, std::uint32_t max_leverage,
                             const hl_common::types::PerpAssetCtx& ctx);
channel::Receiver<AnnotationAnswer> fetch_annotation(hl_common::Network network, std::string coin);
channel::Receiver<HighLowAnswer> fetch_candle_high_low(hl_common::Network network, std::string coin);
std::optional<std::pair<std::string, std::string>> candle_high_low(
    const std::vector<hl_candle_snapshot::Candle>& candles);

}  // namespace quillmarch::market_quote_data
