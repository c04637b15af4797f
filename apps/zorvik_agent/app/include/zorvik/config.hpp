#pragma once
// The agent's settings record (config.json in ~/.zorvik) and the agent's home directory.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json_io/read.hpp>

namespace zorvik::cli {

struct Config {
  std::optional<std::string> backend;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  bool web_search = false;
  // API key by backend name, in file order.
  std::vector<std::pair<std::string, std::string>> api_keys;

  const std::string* api_key(std::string_view backend_name) const;
};

// Reads the record from the settings text; unknown keys are skipped, a repeated key fails.
[[nodiscard]] std::expected<Config, json_io::ReadError> parse_config(std::string_view text);

}  // namespace zorvik::cli

namespace zorvik::menu {

// The settings record; a missing file gives the default record, a file that cannot be read
// or parsed the default record and a warning. Never fails.
cli::Config load_config();

}  // namespace zorvik::menu

namespace zorvik {

// USERPROFILE, else HOME, else ".".
std::filesystem::path home_dir();
// <home>/.zorvik
std::filesystem::path agent_dir();

}  // namespace zorvik
