#pragma once
// The AI configuration: the JSON object under the settings key "ai_config" (API providers,
// the default channel, the agent's proxy), the keys of the API channels and the agent's own
// subscription credential file. Nothing is cached: every call reads the settings, the keychain
// and the environment afresh. Every read-modify-write of "ai_config" holds the settings lock.
//
// Keychain calls are waited for only briefly: a keyring that is locked (and would prompt) reads
// as no key rather than holding up the caller, which may be the UI thread (there the call turns
// the event loop for at most that long).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/value.hpp>
#include <keychain/keychain.hpp>

namespace boost::json {
class value;
}

namespace quillmarch::ai_credentials {

inline constexpr std::string_view kKeychainService = "quillmarch";
inline constexpr std::string_view kSubscriptionProvider = "chatgpt";
inline constexpr std::string_view kSubscriptionDefaultModel = "gpt-5.5";
inline constexpr std::string_view kPresetBaseUrl = "https://api.deepseek.com";
// Account of the proxy URL's password in the keychain.
inline constexpr std::string_view kProxyPasswordAccount = "ai_proxy_password";

struct ApiProvider {
  std::string id;
  std::string name;
  std::string base_url;
  std::string model;
  std::string api_key;  // the key source: "", "keyring", "$NAME" or a plain key
  friend bool operator==(const ApiProvider&, const ApiProvider&) = default;
};

struct DefaultChannel {
  std::string provider;
  std::optional<std::string> model;
  friend bool operator==(const DefaultChannel&, const DefaultChannel&) = default;
};

struct SelectableModel {
  std::string provider;
  std::string model;
  std::string label;
  friend bool operator==(const SelectableModel&, const SelectableModel&) = default;
};

struct KeychainItem {
  std::string service;
  std::string account;
};

// ---- keychain ---------------------------------------------------------------------------

// Replaces the keychain the module uses (the system one until then). Tests pass a
// keychain::MemoryKeychain; nullptr goes back to the system keychain.
void set_keychain(std::shared_ptr<keychain::Keychain> store);
// How long a caller waits for a keychain read, and for a write or removal.
void set_keychain_waits(std::chrono::milliseconds read, std::chrono::milliseconds write);

// ---- configuration ----------------------------------------------------------------------

// The normalised object (saved when normalising changed it).
json_io::JsonValue load_config();
void migrate_legacy_config();

std::optional<std::string> http_proxy();
void set_http_proxy(std::optional<std::string_view> url);

std::optional<ApiProvider> parse_api_provider(std::string_view id, const boost::json::value& entry);
std::optional<ApiProvider> api_provider(std::string_view id);
[[nodiscard]] std::expected<KeychainItem, std::string> api_key_entry(std::string_view id);
std::optional<keychain::SecretText> resolve_api_key(const ApiProvider& provider);
bool api_provider_ready(std::string_view id);

[[nodiscard]] std::expected<void, std::string> store_api_key(std::string_view id, std::string_view key);
[[nodiscard]] std::expected<void, std::string> save_api_provider(std::string_view id, std::string_view name,
                                                                 std::string_view base_url, std::string_view model,
                                                                 std::optional<std::string_view> key_source);
[[nodiscard]] std::expected<void, std::string> delete_credential(std::string_view id);

std::optional<DefaultChannel> current_default();
bool credential_ready();
std::vector<SelectableModel> selectable_models();
void set_default_model(std::string_view provider, std::string_view model);
void record_oauth_login(std::string_view provider);

// $ZORVIK_AUTH_JSON when set, else <config dir>/zorvik-agent/auth.json.
std::filesystem::path zorvik_auth_json_path();
// The file is a regular file of at most 1 MiB (a link, FIFO or device is refused without
// blocking), is JSON, and holds non-blank strings `id_token`, `access_token`, `refresh_token`.
bool zorvik_oauth_is_ready(const std::filesystem::path& path);

}  // namespace quillmarch::ai_credentials
