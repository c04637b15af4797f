#pragma once
// The agent's settings record (config.json in ~/.zorvik) and the agent's home directory.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json_io/read.hpp>
#include <zorvik/error.hpp>

namespace keychain {
class Keychain;
}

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
// The file's text: the five members in order, two spaces of indent, "api_keys" always {},
// no line feed after the closing brace.
std::string config_text(const Config& config);

}  // namespace zorvik::cli

namespace zorvik::menu {

// One entry of the model picker: backend "openai", "anthropic", "chatgpt" or "echo", its model
// (empty for echo), the line shown, and the base URL of an OpenAI-compatible listing's entry.
struct ModelChoice {
  std::string backend;
  std::string model;
  std::string label;
  std::optional<std::string> base_url;
};

// ZORVIK_CONFIG_JSON when set (even empty), else <home>/.zorvik/config.json.
std::filesystem::path config_path();

// The settings record; a file that is missing, cannot be read or is not UTF-8 gives the
// default record, one that does not parse the default record and a warning. Either way its
// API keys are then completed from the keychain (an item there wins over the file's entry).
// Never fails.
cli::Config load_config();

// Puts every API key into the keychain, then replaces the file (owner-only, through a
// temporary file) with the record and an empty "api_keys". A key the keychain does not take
// fails the save before the file is touched: keys are never written to the file.
[[nodiscard]] std::expected<void, Error> save_config(const cli::Config& config);

// The host part of a URL for display: leading "https://" runs, then "http://" runs, removed,
// and what follows cut at the first "/".
std::string_view strip_url_scheme(std::string_view url);

// The keychain service under which the agent's API keys are stored, one item per backend name.
inline constexpr std::string_view kKeychainService = "zorvik";
// The keychain of the API keys: the Secret Service unless a test put another in place (null
// restores it).
std::shared_ptr<keychain::Keychain> api_key_store();
void set_api_key_store(std::shared_ptr<keychain::Keychain> store);
// Fills the record's keys of "openai", "anthropic" and "chatgpt" from the keychain, replacing
// the file's entries of those names; an unreachable keychain leaves the record as it is.
void complete_api_keys(cli::Config& config);

}  // namespace zorvik::menu

namespace zorvik {

// USERPROFILE, else HOME, else ".".
std::filesystem::path home_dir();
// <home>/.zorvik
std::filesystem::path agent_dir();

}  // namespace zorvik
