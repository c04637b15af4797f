#pragma once
// Executions of a user's orders. The compact text of a `Fill` is stored and hashed by the
// Smart Money stores (the written text is a fill's identity when its trade id is 0), so its
// bytes must never change: fixed key order, every key always present, no whitespace.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>

namespace hl_common::types {

// Liquidation details of a fill that belongs to a liquidation.
struct FillLiquidation {
  std::string liquidatedUser;
  std::string markPx;  // decimal text
  std::string method;  // "market", "backstop", or any other text the exchange sends
};
JSON_IO_RECORD(FillLiquidation);

struct Fill {
  std::string closedPnl;  // decimal text
  std::string coin;
  bool crossed = false;  // taker fill when true
  std::string dir;       // direction in the exchange's words
  std::string hash;
  std::uint64_t oid = 0;
  std::string px;             // decimal text
  std::string side;           // "B" or "A"
  std::string startPosition;  // decimal text, signed
  std::string sz;             // decimal text
  std::uint64_t time = 0;     // milliseconds since the epoch
  std::string fee;            // decimal text
  std::string feeToken;
  std::optional<std::string> builderFee;  // decimal text
  std::uint64_t tid = 0;                  // 0 occurs: the stores treat it as "no trade id"
  std::optional<FillLiquidation> liquidation;
};
JSON_IO_RECORD(Fill);

// Appends the compact text of `fill` to `out`.
void write_json(const Fill& fill, std::string& out);
// The compact text of `fill` as a new string.
std::string to_json_text(const Fill& fill);

// A list of fills: the body of the "userFills" and "userFillsByTime" replies.
[[nodiscard]] std::expected<std::vector<Fill>, json_io::ReadError> read_fills_text(std::string_view text);
[[nodiscard]] std::expected<std::vector<Fill>, json_io::ReadError> read_fills_value(const boost::json::value& value);
// One fill, e.g. a text that `write_json` wrote earlier.
[[nodiscard]] std::expected<Fill, json_io::ReadError> read_fill_text(std::string_view text);

}  // namespace hl_common::types
