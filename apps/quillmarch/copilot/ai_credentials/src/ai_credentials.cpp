#include <quillmarch/ai_credentials.hpp>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <system_error>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <fs_private/fs_private.hpp>
#include <json_io/parse.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/config.hpp>
#include <unicode_text/unicode_text.hpp>

#include "keychain_worker.hpp"

namespace quillmarch::ai_credentials {

namespace json = boost::json;
using unicode_text::trim;

namespace {

constexpr std::string_view kLogTarget = "quillmarch::ai_credentials";
constexpr std::size_t kAuthFileLimit = std::size_t{1} << 20;

std::optional<std::string_view> str(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

std::string trimmed(const json::object& o, std::string_view key) { return std::string(trim(str(o, key).value_or(""))); }

json::object preset_providers() {
  json::object entry;
  entry["name"] = "DeepSeek";
  entry["baseUrl"] = kPresetBaseUrl;
  entry["model"] = "deepseek-v4-flash";
  entry["apiKey"] = "$DEEPSEEK_API_KEY";
  json::object providers;
  providers["deepseek"] = std::move(entry);
  return providers;
}

// Steps 2 to 6 of the load: the normalised form of the stored object.
void normalize(json::object& o) {
  const auto* providers = o.if_contains("apiProviders");
  if (providers == nullptr || !providers->is_object()) o["apiProviders"] = preset_providers();
  if (auto dp = str(o, "defaultProvider")) {
    if (*dp == "chatgpt" || *dp == "openai-codex") {
      o["defaultProvider"] = "chatgpt";
    } else if (!o.at("apiProviders").get_object().contains(*dp)) {
      o.stable_erase("defaultProvider");
      o.stable_erase("defaultModel");
    }
  }
  if (const auto* p = o.if_contains("providers")) {
    bool subscription = false;
    if (p->is_array())
      for (const auto& e : p->get_array())
        if (e.is_string() && (e.get_string() == "openai-codex" || e.get_string() == "chatgpt")) subscription = true;
    if (subscription)
      o["providers"] = json::array{"chatgpt"};
    else
      o.stable_erase("providers");
  }
  o.stable_erase("localModels");
  if (str(o, "defaultProvider") == "chatgpt") {
    if (auto dm = str(o, "defaultModel")) {
      const std::string_view m = trim(*dm);
      if (m.size() > 2 && m.ends_with("-wm")) o["defaultModel"] = m.substr(0, m.size() - 3);
    }
  }
}

json::object stored_object(const config::ConfigDoc& d) {
  const json_io::JsonValue* v = d.extra.get("ai_config");
  if (v != nullptr && v->get().is_object()) return v->get().get_object();
  return {};
}

void store_object(config::ConfigDoc& d, const json::object& o) {
  if (o.empty())
    d.extra.remove("ai_config");
  else
    d.extra.set("ai_config", json_io::JsonValue(json::value(o)));
}

// Loads, normalises and hands the object to `change`, all under the settings lock; the result
// is stored and saved before the lock is released.
void mutate(const std::function<void(json::object&)>& change) {
  config::modify([&](config::ConfigDoc& d) {
    json::object o = stored_object(d);
    normalize(o);
    change(o);
    store_object(d, o);
  });
}

json::object load_object() {
  json::value stored = config::ai_config().get();
  json::object o = stored.is_object() ? stored.get_object() : json::object();
  const json::value before(o);
  normalize(o);
  if (!json_io::values_equal(before, json::value(o))) {
    // Normalise again under the lock: a save in between must not be undone.
    json::object saved;
    mutate([&](json::object& locked) { saved = locked; });
    return saved;
  }
  return o;
}

// The entries of `apiProviders` that parse, in stored order.
std::vector<ApiProvider> parsed_providers(const json::object& o) {
  std::vector<ApiProvider> out;
  const auto* providers = o.if_contains("apiProviders");
  if (providers == nullptr || !providers->is_object()) return out;
  for (const auto& [k, v] : providers->get_object())
    if (auto p = parse_api_provider(k, v)) out.push_back(std::move(*p));
  return out;
}

std::optional<ApiProvider> provider_in(const json::object& o, std::string_view id) {
  const auto* providers = o.if_contains("apiProviders");
  if (providers == nullptr || !providers->is_object()) return std::nullopt;
  const auto* entry = providers->get_object().if_contains(id);
  if (entry == nullptr) return std::nullopt;
  return parse_api_provider(id, *entry);
}

std::string account_of(std::string_view id) { return fmt::format("ai_key_{}", id); }

bool key_resolves(const ApiProvider& p) { return resolve_api_key(p).has_value(); }

DefaultChannel subscription_channel(const json::object& o) {
  auto dm = str(o, "defaultModel");
  if (dm && !trim(*dm).empty()) return {"chatgpt", std::string(trim(*dm))};
  return {"chatgpt", std::string(kSubscriptionDefaultModel)};
}

std::optional<DefaultChannel> default_of(const json::object& o) {
  const auto dp = str(o, "defaultProvider");
  if (dp == "chatgpt") return subscription_channel(o);
  if (dp) {
    if (auto p = provider_in(o, *dp)) {
      const std::string dm = trimmed(o, "defaultModel");
      std::optional<std::string> model;
      if (!dm.empty())
        model = dm;
      else if (!p->model.empty())
        model = p->model;
      return DefaultChannel{p->id, model};
    }
  }
  if (zorvik_oauth_is_ready(zorvik_auth_json_path())) return subscription_channel(o);
  for (auto& p : parsed_providers(o))
    if (key_resolves(p))
      return DefaultChannel{p.id, p.model.empty() ? std::nullopt : std::optional<std::string>(p.model)};
  return std::nullopt;
}

// Splits "scheme://user:pass@host..." into the URL without the password and the password.
struct ProxyParts {
  std::string url_without_password;
  std::optional<std::string> password;
};

ProxyParts split_proxy_password(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {std::string(url), std::nullopt};
  const std::size_t start = sep + 3;
  std::size_t end = url.find('/', start);
  if (end == std::string_view::npos) end = url.size();
  const std::string_view authority = url.substr(start, end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return {std::string(url), std::nullopt};
  const std::string_view userinfo = authority.substr(0, at);
  const auto colon = userinfo.find(':');
  if (colon == std::string_view::npos) return {std::string(url), std::nullopt};
  std::string without = std::string(url.substr(0, start));
  without += userinfo.substr(0, colon);
  without += url.substr(start + at);
  return {std::move(without), std::string(userinfo.substr(colon + 1))};
}

// Puts `password` back into the userinfo of a URL that has a user name but no password.
std::string with_password(std::string_view url, std::string_view password) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const std::size_t start = sep + 3;
  std::size_t end = url.find('/', start);
  if (end == std::string_view::npos) end = url.size();
  const std::string_view authority = url.substr(start, end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos || authority.substr(0, at).find(':') != std::string_view::npos)
    return std::string(url);
  std::string out(url.substr(0, start + at));
  out += ':';
  out += password;
  out += url.substr(start + at);
  return out;
}

}  // namespace

void set_keychain(std::shared_ptr<keychain::Keychain> store) { detail::set_store(std::move(store)); }
void set_keychain_waits(std::chrono::milliseconds read, std::chrono::milliseconds write) {
  detail::set_waits(read, write);
}

json_io::JsonValue load_config() { return json_io::JsonValue(json::value(load_object())); }

void migrate_legacy_config() { (void)load_object(); }

std::optional<std::string> http_proxy() {
  const json::object o = load_object();
  const std::string url = trimmed(o, "httpProxy");
  if (url.empty()) return std::nullopt;
  auto kept = detail::read(std::string(kKeychainService), std::string(kProxyPasswordAccount));
  if (!kept || kept->view().empty()) return url;
  return with_password(url, kept->view());
}

void set_http_proxy(std::optional<std::string_view> url) {
  const std::string_view t = url ? trim(*url) : std::string_view();
  if (t.empty()) {
    mutate([](json::object& o) { o.stable_erase("httpProxy"); });
    (void)detail::remove(std::string(kKeychainService), std::string(kProxyPasswordAccount));
    return;
  }
  ProxyParts parts = split_proxy_password(t);
  if (parts.password) {
    auto written = detail::write(std::string(kKeychainService), std::string(kProxyPasswordAccount),
                                 keychain::SecretText(*parts.password));
    keychain::secure_zero(*parts.password);
    if (!written)
      log_sink::warn(kLogTarget, "代理密码未能写入系统钥匙串，已保存不含密码的代理地址",
                     {{"error", written.error().text()}});
  } else {
    (void)detail::remove(std::string(kKeychainService), std::string(kProxyPasswordAccount));
  }
  mutate([&](json::object& o) { o["httpProxy"] = parts.url_without_password; });
}

std::optional<ApiProvider> parse_api_provider(std::string_view id, const json::value& entry) {
  const auto* o = entry.if_object();
  if (o == nullptr) return std::nullopt;
  ApiProvider p;
  p.base_url = trimmed(*o, "baseUrl");
  if (p.base_url.empty()) return std::nullopt;
  p.id = std::string(id);
  p.name = trimmed(*o, "name");
  if (p.name.empty()) p.name = p.id;
  p.model = trimmed(*o, "model");
  p.api_key = trimmed(*o, "apiKey");
  return p;
}

std::optional<ApiProvider> api_provider(std::string_view id) { return provider_in(load_object(), id); }

std::expected<KeychainItem, std::string> api_key_entry(std::string_view id) {
  return KeychainItem{std::string(kKeychainService), account_of(id)};
}

std::optional<keychain::SecretText> resolve_api_key(const ApiProvider& p) {
  const std::string_view k = p.api_key;
  if (k.empty() || k == "keyring") {
    auto item = api_key_entry(p.id);
    if (!item) return std::nullopt;
    auto secret = detail::read(item->service, item->account);
    if (!secret) return std::nullopt;
    const std::string_view key = trim(secret->view());
    if (key.empty()) return std::nullopt;
    return keychain::SecretText(key);
  }
  if (k.front() == '$') {
    std::string_view name = k.substr(1);
    while (!name.empty() && name.front() == '{') name.remove_prefix(1);
    while (!name.empty() && name.back() == '}') name.remove_suffix(1);
    if (name.empty()) return std::nullopt;
    auto value = unicode_text::env_text(std::string(name).c_str());
    if (!value) return std::nullopt;
    keychain::SecretText out(trim(*value));
    keychain::secure_zero(*value);
    if (out.view().empty()) return std::nullopt;
    return out;
  }
  return keychain::SecretText(k);
}

bool api_provider_ready(std::string_view id) {
  auto p = api_provider(id);
  return p && key_resolves(*p);
}

std::expected<void, std::string> store_api_key(std::string_view id, std::string_view key) {
  const std::string_view k = trim(key);
  if (k.empty()) return std::unexpected(std::string("API key 为空"));
  auto item = api_key_entry(id);
  if (!item) return std::unexpected(item.error());
  auto written = detail::write(item->service, item->account, keychain::SecretText(k));
  if (!written) return std::unexpected(written.error().text());
  bool has_entry = false;
  {
    const json::object o = load_object();
    const auto* providers = o.if_contains("apiProviders");
    has_entry = providers != nullptr && providers->is_object() && providers->get_object().contains(id) &&
                providers->get_object().at(id).is_object();
  }
  if (has_entry)
    mutate([&](json::object& o) {
      auto* providers = o.if_contains("apiProviders");
      if (providers == nullptr || !providers->is_object()) return;
      auto* entry = providers->get_object().if_contains(id);
      if (entry != nullptr && entry->is_object()) entry->get_object()["apiKey"] = "keyring";
    });
  return {};
}

std::expected<void, std::string> save_api_provider(std::string_view id_in, std::string_view name_in,
                                                   std::string_view base_url_in, std::string_view model_in,
                                                   std::optional<std::string_view> key_source) {
  const std::string_view id = trim(id_in), name = trim(name_in), base_url = trim(base_url_in), model = trim(model_in);
  if (id.empty() || base_url.empty() || model.empty())
    return std::unexpected(std::string("provider id / Base URL / 模型名都不能为空"));
  mutate([&](json::object& o) {
    json::object providers;
    if (const auto* p = o.if_contains("apiProviders"); p != nullptr && p->is_object()) providers = p->get_object();
    std::string api_key;
    if (key_source) {
      api_key = std::string(trim(*key_source));
    } else if (const auto* existing = providers.if_contains(id); existing != nullptr && existing->is_object()) {
      api_key = std::string(str(existing->get_object(), "apiKey").value_or(""));
    }
    json::object entry;
    entry["name"] = name.empty() ? id : name;
    entry["baseUrl"] = base_url;
    entry["model"] = model;
    entry["apiKey"] = api_key;
    providers[id] = std::move(entry);  // an existing key keeps its place
    o["apiProviders"] = std::move(providers);
    o["defaultProvider"] = id;
    o["defaultModel"] = model;
  });
  return {};
}

std::expected<void, std::string> delete_credential(std::string_view id) {
  if (id == "chatgpt" || id == "openai-codex") {
    const auto path = zorvik_auth_json_path();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(
          fmt::format("删除 zorvik OAuth 凭据失败（{}）：{}", fs_private::display(path), ec.message()));
    mutate([](json::object& o) {
      o.stable_erase("providers");
      o.stable_erase("defaultProvider");
      o.stable_erase("defaultModel");
    });
    return {};
  }
  if (auto item = api_key_entry(id)) (void)detail::remove(item->service, item->account);
  if (str(load_object(), "defaultProvider") == id)
    mutate([&](json::object& o) {
      if (str(o, "defaultProvider") != id) return;
      o.stable_erase("defaultProvider");
      o.stable_erase("defaultModel");
    });
  return {};
}

std::optional<DefaultChannel> current_default() { return default_of(load_object()); }

bool credential_ready() {
  if (zorvik_oauth_is_ready(zorvik_auth_json_path())) return true;
  const json::object o = load_object();
  auto d = default_of(o);
  if (!d || d->provider == "chatgpt") return false;
  auto p = provider_in(o, d->provider);
  return p && key_resolves(*p);
}

std::vector<SelectableModel> selectable_models() {
  const json::object o = load_object();
  std::vector<SelectableModel> out;
  if (auto d = default_of(o); d && d->model) out.push_back({d->provider, *d->model, *d->model});
  for (auto& p : parsed_providers(o)) {
    if (p.model.empty() || !key_resolves(p)) continue;
    bool listed = false;
    for (const auto& s : out) listed = listed || (s.provider == p.id && s.model == p.model);
    if (listed) continue;
    out.push_back({p.id, p.model, fmt::format("{} \u00B7 {}", p.name, p.model)});
  }
  return out;
}

void set_default_model(std::string_view provider, std::string_view model_in) {
  std::string model(trim(model_in));
  if (model.empty()) {
    log_sink::warn(kLogTarget, "忽略空的默认模型", {{"provider", provider}});
    return;
  }
  if (provider == "chatgpt") {
    if (model.size() > 2 && model.ends_with("-wm")) model.resize(model.size() - 3);
    mutate([&](json::object& o) {
      o["providers"] = json::array{"chatgpt"};
      o["defaultProvider"] = "chatgpt";
      o["defaultModel"] = model;
    });
    return;
  }
  bool known = false;
  mutate([&](json::object& o) {
    auto* providers = o.if_contains("apiProviders");
    auto* entry =
        providers != nullptr && providers->is_object() ? providers->get_object().if_contains(provider) : nullptr;
    if (entry == nullptr || !entry->is_object()) return;
    known = true;
    entry->get_object()["model"] = model;
    o["defaultModel"] = model;
    o["defaultProvider"] = provider;
  });
  if (!known) log_sink::warn(kLogTarget, "忽略未知 provider 的默认模型", {{"provider", provider}, {"model", model}});
}

void record_oauth_login(std::string_view provider) {
  if (provider != "chatgpt") {
    log_sink::warn(kLogTarget, "忽略 zorvik 不支持的 OAuth provider", {{"provider", provider}});
    return;
  }
  mutate([](json::object& o) {
    o["providers"] = json::array{"chatgpt"};
    o["defaultProvider"] = "chatgpt";
    auto dm = str(o, "defaultModel");
    if (!dm || trim(*dm).empty()) o["defaultModel"] = kSubscriptionDefaultModel;
  });
}

std::filesystem::path zorvik_auth_json_path() {
  if (const char* v = std::getenv("ZORVIK_AUTH_JSON")) return std::filesystem::path(v);
  return config::config_dir() / "zorvik-agent" / "auth.json";
}

bool zorvik_oauth_is_ready(const std::filesystem::path& path) {
  auto file = fs_private::open_read_no_follow(path);
  if (!file) return false;
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) > kAuthFileLimit) return false;
  std::string text;
  text.resize(kAuthFileLimit + 1);
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file->fd(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bool ready = false;
  if (got <= kAuthFileLimit) {
    auto parsed = json_io::parse_value(std::string_view(text.data(), got));
    if (parsed && parsed->is_object()) {
      ready = true;
      for (std::string_view key : {"id_token", "access_token", "refresh_token"}) {
        auto v = str(parsed->get_object(), key);
        ready = ready && v && !trim(*v).empty();
      }
      // The tokens are secrets: scrub the parsed strings before they are released.
      for (auto& [k, v] : parsed->get_object())
        if (v.is_string() && !v.get_string().empty())
          keychain::secure_zero(v.get_string().data(), v.get_string().size());
    }
  }
  keychain::secure_zero(text);
  return ready;
}

}  // namespace quillmarch::ai_credentials
