/*
 * Declares the record for userFills data and its reader, which gives a whole record or a read
 * error.
 */
#pragma once
// The data of a "userFills" feed message.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <json_io/read.hpp>

namespace hl_wss_user_fills {

struct UserFills {
  // Without a value when the key is absent, which is different from false.
  std::optional<bool> isSnapshot;
  std::string user;
  std::vector<hl_common::types::Fill> fills;
};
JSON_IO_RECORD(UserFills);

[[nodiscard]] std::expected<UserFills, json_io::ReadError> read_user_fills_value(const boost::json::value& data);

}  // namespace hl_wss_user_fills
