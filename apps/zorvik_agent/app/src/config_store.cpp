// Saving the settings file and the API keys' place in the keychain.
#include <mutex>

#include <sys/stat.h>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <keychain/keychain.hpp>
#include <keychain/secret_service.hpp>
#include <zorvik/config.hpp>
#include <zorvik/log.hpp>

namespace zorvik::menu {
namespace {

std::mutex g_store_mu;
std::shared_ptr<keychain::Keychain> g_store;

constexpr std::string_view kKeyedBackends[] = {"openai", "anthropic", "chatgpt"};

}  // namespace

std::shared_ptr<keychain::Keychain> api_key_store() {
  std::lock_guard lk(g_store_mu);
  if (!g_store) g_store = keychain::make_secret_service_keychain();
  return g_store;
}

void set_api_key_store(std::shared_ptr<keychain::Keychain> store) {
  std::lock_guard lk(g_store_mu);
  g_store = std::move(store);
}

void complete_api_keys(cli::Config& c) {
  auto store = api_key_store();
  for (std::string_view name : kKeyedBackends) {
    auto item = store->read(kKeychainService, name);
    if (!item) {
      if (item.error().kind != keychain::ErrorKind::NotFound)
        log::debug("zorvik::menu", "系统钥匙串读取失败",
                   {{"backend", std::string(name)}, {"error", item.error().text()}});
      continue;
    }
    bool replaced = false;
    for (auto& [k, v] : c.api_keys) {
      if (k != name) continue;
      keychain::secure_zero(v);
      v.assign(item->view());
      replaced = true;
    }
    if (!replaced) c.api_keys.emplace_back(std::string(name), std::string(item->view()));
  }
}

std::filesystem::path config_path() {
  if (const char* p = std::getenv("ZORVIK_CONFIG_JSON")) return p;
  return agent_dir() / "config.json";
}

std::expected<void, Error> save_config(const cli::Config& c) {
  const auto path = config_path();
  const std::string shown = path.string();
  if (path.has_parent_path()) {
    std::error_code ec;
    const auto parent = path.parent_path();
    if (!std::filesystem::exists(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      // The agent's own folder holds credentials: owner only.
      if (!ec) ::chmod(parent.c_str(), 0700);
    }
  }
  // A file load_config would not read is not written: nothing is saved, the keys included.
  const std::string text = cli::config_text(c);
  if (!file_io::within_bound(text, file_io::kAgentSettingsMaxBytes))
    return std::unexpected(
        Error("写配置失败 " + shown, {file_io::over_bound_text(text.size(), file_io::kAgentSettingsMaxBytes)}));
  // The keys go to the keychain first; one it does not take fails the save, so a key is
  // never left only in (or moved to) the file.
  auto store = api_key_store();
  for (const auto& [name, key] : c.api_keys) {
    auto w = store->write(kKeychainService, name, key);
    if (!w)
      return std::unexpected(
          Error("写配置失败 " + shown, {"API Key 无法存入系统钥匙串（" + name + "）: " + w.error().text()}));
  }
  file_io::ReplaceOptions opt;
  opt.mode = 0600;
  auto r = file_io::replace_file(path, text, opt);
  if (!r) return std::unexpected(Error("写配置失败 " + shown, {r.error().message()}));
  return {};
}

std::string_view strip_url_scheme(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  return url.substr(0, url.find('/'));
}

}  // namespace zorvik::menu
