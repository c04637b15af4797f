#include <cstdlib>
#include <map>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <file_io/read.hpp>
#include <json_io/record_io.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/config.hpp>
#include <zorvik/log.hpp>

namespace zorvik::cli {
namespace {

// The "api_keys" object: string values by backend name, in file order.
struct ApiKeys {
  std::vector<std::pair<std::string, std::string>> entries;
};

bool read_json(json_io::Reader& r, ApiKeys& v) {
  if (!r.begin_object("a map")) return false;
  for (;;) {
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return false;
    if (!has) return true;
    std::string k(key);
    std::string value;
    if (!r.read_string(value, "a string")) return false;
    v.entries.emplace_back(std::move(k), std::move(value));
  }
}

struct ConfigRaw {
  std::optional<std::string> backend;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  bool web_search = false;
  ApiKeys api_keys;
};

// The API keys live in the keychain: the file is always saved with an empty "api_keys", and
// keys a user wrote there by hand are still read.
std::map<std::string, std::string> no_api_keys(const ConfigRaw&) { return {}; }

JSON_IO_RECORD_IO(ConfigRaw);
JSON_IO_DEFINE_RECORD_IO(ConfigRaw, "Config", JSON_IO_IO_FIELD(ConfigRaw, backend, Default),
                         JSON_IO_IO_FIELD(ConfigRaw, model, Default), JSON_IO_IO_FIELD(ConfigRaw, base_url, Default),
                         JSON_IO_IO_FIELD(ConfigRaw, web_search, Default),
                         JSON_IO_IO_FIELD_WRITTEN_AS(ConfigRaw, api_keys, Default, no_api_keys))

}  // namespace

const std::string* Config::api_key(std::string_view backend_name) const {
  // A key repeated in the file: the last one counts.
  const std::string* found = nullptr;
  for (const auto& [k, v] : api_keys)
    if (k == backend_name) found = &v;
  return found;
}

std::expected<Config, json_io::ReadError> parse_config(std::string_view text) {
  auto raw = json_io::from_text<ConfigRaw>(text);
  if (!raw) return std::unexpected(raw.error());
  Config c;
  c.backend = std::move(raw->backend);
  c.model = std::move(raw->model);
  c.base_url = std::move(raw->base_url);
  c.web_search = raw->web_search;
  c.api_keys = std::move(raw->api_keys.entries);
  return c;
}

std::string config_text(const Config& c) {
  const ConfigRaw raw{c.backend, c.model, c.base_url, c.web_search, {}};
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, raw);
  return out;
}

}  // namespace zorvik::cli

namespace zorvik {

std::filesystem::path home_dir() {
  if (const char* p = std::getenv("USERPROFILE")) return p;
  if (const char* p = std::getenv("HOME")) return p;
  return ".";
}

std::filesystem::path agent_dir() { return home_dir() / ".zorvik"; }

}  // namespace zorvik

namespace zorvik::menu {

namespace {

// A settings file of a few members: anything larger is not one, and save_config never writes
// one.
constexpr std::size_t kConfigMaxBytes = file_io::kAgentSettingsMaxBytes;

}  // namespace

cli::Config load_config() {
  const auto path = config_path();
  cli::Config c;
  // A FIFO or device at the path can neither hang the agent nor fill its memory: such a file,
  // like any other that cannot be read, gives the defaults.
  auto text = file_io::read_file(path, kConfigMaxBytes);
  if (!text && text.error().kind == file_io::ReadError::Kind::TooLarge) {
    // An older build's or a hand-made file: kept aside, so that the next save of the defaults
    // does not replace it.
    if (auto moved = file_io::move_aside_bad(path, 0600))
      log::warn("zorvik::menu", "config.json 超过上限，改名 .bad 保留后按默认配置继续",
                {{"path", path.string()}, {"error", text.error().message()}});
    else
      log::warn("zorvik::menu", "config.json 超过上限，改名 .bad 失败，按默认配置继续",
                {{"path", path.string()}, {"error", text.error().message()}, {"rename_error", moved.error()}});
  }
  if (text && unicode_text::is_valid_utf8(*text)) {
    auto parsed = cli::parse_config(*text);
    if (parsed)
      c = std::move(*parsed);
    else
      log::warn("zorvik::menu", "config.json 解析失败，按默认配置继续",
                {{"path", path.string()}, {"error", parsed.error().to_string()}});
  }
  complete_api_keys(c);
  return c;
}

}  // namespace zorvik::menu
