#pragma once
// A user's TWAP orders as the exchange describes them. The compact text of a history row is
// stored by the Smart Money cache and read back with the row's reader, so the writers below
// must keep their bytes: fixed key order, every key always present, no whitespace.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_twap_history {

// One TWAP order.
struct TwapState {
  std::string coin;  // a builder venue's coin carries "<venue>:" in front
  std::string user;
  std::string side;
  std::string sz;           // decimal text
  std::string executedSz;   // decimal text
  std::string executedNtl;  // decimal text
  std::uint64_t minutes = 0;
  bool reduceOnly = false;
  bool randomize = false;
  std::uint64_t timestamp = 0;
  std::optional<json_io::JsonValue> trigger;  // kept as received
  std::optional<std::string> stopPx;          // decimal text

  // Field by field; kept JSON values compare by kind and content, object members in any order.
  friend bool operator==(const TwapState&, const TwapState&) = default;
};
JSON_IO_RECORD(TwapState);

// An empty JSON object, the `extra` of a status without further members.
json_io::JsonValue empty_json_object();

// The status of a TWAP: its text and every other member of the status object, in the order
// received. Read from a JSON object only.
struct TwapStatus {
  std::string status;
  // A JSON object of the members other than "status"; a repeated key keeps the later value
  // at the place of its first appearance.
  json_io::JsonValue extra = empty_json_object();
};
JSON_IO_RECORD(TwapStatus);

// One row of a user's TWAP history.
struct TwapHistoryRow {
  std::uint64_t time = 0;  // seconds or milliseconds, as the exchange sends it
  TwapState state;
  TwapStatus status;
  std::uint64_t twapId = 0;
};
JSON_IO_RECORD(TwapHistoryRow);

// Compact writers; each appends to `out`.
void write_json(const TwapState& state, std::string& out);
void write_json(const TwapStatus& status, std::string& out);
void write_json(const TwapHistoryRow& row, std::string& out);
std::string to_json_text(const TwapState& state);
std::string to_json_text(const TwapStatus& status);
std::string to_json_text(const TwapHistoryRow& row);

// The body of a "twapHistory" reply.
[[nodiscard]] std::expected<std::vector<TwapHistoryRow>, json_io::ReadError> read_twap_history_text(
    std::string_view text);
[[nodiscard]] std::expected<std::vector<TwapHistoryRow>, json_io::ReadError> read_twap_history_value(
    const boost::json::value& value);
// One row, e.g. a text that `write_json` wrote earlier.
[[nodiscard]] std::expected<TwapHistoryRow, json_io::ReadError> read_twap_history_row_text(std::string_view text);
// A state value kept unread elsewhere (the states of a "twapStates" message).
[[nodiscard]] std::expected<TwapState, json_io::ReadError> read_twap_state_value(const boost::json::value& value);

}  // namespace hl_twap_history
