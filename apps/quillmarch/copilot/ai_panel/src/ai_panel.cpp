#include <quillmarch/ai_panel.hpp>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include <keychain/keychain.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_attach.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_proxy_check.hpp>
#include <quillmarch/ai_tabs.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/posted_drain.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_panel {

namespace creds = ai_credentials;
namespace ev = ai_data::event;

namespace {

constexpr std::string_view kLog = "quillmarch::ai_panel";

std::string trimmed(std::string_view s) { return std::string(unicode_text::trim(s)); }

// Drains `rx` on the UI thread: every wake-up takes all values already waiting as one batch;
// `closed` is true once, with (or after) the last batch. Dropping the task ends delivery.
template <class T>
Task pump(PanelHost& host, channel::Receiver<T> rx, std::function<void(std::vector<T>, bool closed)> on_batch) {
  auto shared = std::make_shared<std::function<void(std::vector<T>, bool)>>(std::move(on_batch));
  auto handle = posted_drain::drain_batches(
      host.poster(), std::move(rx),
      [shared](std::vector<T> batch) {
        // A copy: the handler may drop the task that owns it.
        auto handler = *shared;
        handler(std::move(batch), false);
      },
      [shared] {
        auto handler = *shared;
        handler({}, true);
      });
  return Task([handle = std::move(handle)]() mutable { handle.reset(); });
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

bool contains(const std::vector<std::string>& items, std::string_view s) {
  return std::find(items.begin(), items.end(), s) != items.end();
}

std::string strip_braces(std::string_view s) {
  while (!s.empty() && (s.front() == '{' || s.front() == '}')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '{' || s.back() == '}')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// ---- small pieces -----------------------------------------------------------------------

std::string_view reasoning_effort_label(std::string_view effort) { return ai_data::reasoning_effort_label(effort); }

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(text, i, cp);
    i += len == 0 ? 1 : len;
    ++count;
  }
  return std::string(text.substr(0, i));
}

void TextInput::set_text(std::string_view t) {
  keychain::secure_zero(text);
  text.assign(t);
  ++revision;
}
void TextInput::set_placeholder(std::string_view p) {
  placeholder.assign(p);
  ++revision;
}
void TextInput::set_masked(bool m) {
  masked = m;
  ++revision;
}
void TextInput::wipe() {
  keychain::secure_zero(text);
  ++revision;
}

Conversation::Conversation(std::uint64_t id_)
    : id(id_), reasoning_effort(config::ai_reasoning_effort()), fast(config::ai_fast()) {}

// ---- host defaults ----------------------------------------------------------------------

ai_host::AgentHost PanelHost::spawn_agent(ai_host::AgentLaunchConfig config) {
  return ai_host::AgentHost::spawn(std::move(config));
}
channel::Receiver<ai_setup::SetupEvent> PanelHost::spawn_detect() { return ai_setup::spawn_detect(); }
std::optional<std::string> PanelHost::oauth_login_program() { return ai_host::oauth_login_program(); }
bool PanelHost::start_oauth_login(std::string program, std::string provider, std::optional<std::string> proxy,
                                  std::shared_ptr<std::atomic<bool>> cancel,
                                  channel::Sender<ai_host::OAuthUiEvent> events) {
  return ai_host::start_oauth_login(std::move(program), std::move(provider), std::move(proxy), std::move(cancel),
                                    std::move(events));
}
channel::Receiver<ai_host::ProxyTestOutcome> PanelHost::run_proxy_test(std::string proxy_url, std::string target) {
  return ai_host::run_proxy_test(std::move(proxy_url), std::move(target));
}
channel::Receiver<ai_host::EgressVerdict> PanelHost::run_egress_check(std::string proxy_url) {
  return ai_host::run_egress_check(std::move(proxy_url));
}

// ---- creation ---------------------------------------------------------------------------

AiCopilotPanel::AiCopilotPanel(PanelHost& host) : host_(host) {
  creds::migrate_legacy_config();
  conversations.push_back(std::make_unique<Conversation>(0));
  if (auto program = host_.oauth_login_program())
    log_sink::write(log_sink::Level::Info, kLog, "zorvik OAuth 登录组件已解析", {{"program", *program}});
  else
    log_sink::warn(kLog, "zorvik OAuth 登录组件不可用");
  start_detect();
}

AiCopilotPanel::~AiCopilotPanel() {
  if (oauth_cancel) oauth_cancel->store(true);
  *alive_ = false;
  // Tasks before hosts: a conversation's members go in reverse order, tasks first.
  conversations.clear();
}

std::size_t AiCopilotPanel::active_index() const { return std::min(active, conversations.size() - 1); }
Conversation& AiCopilotPanel::active_conversation() { return *conversations[active_index()]; }
const Conversation& AiCopilotPanel::active_conversation() const { return *conversations[active_index()]; }

Conversation* AiCopilotPanel::find(std::uint64_t id) {
  for (auto& c : conversations)
    if (c->id == id) return c.get();
  return nullptr;
}

// ---- agents -----------------------------------------------------------------------------

void AiCopilotPanel::ensure_host(std::uint64_t id) {
  auto path = host_.mcp_config_path();
  if (!path) {
    if (Conversation* c = find(id)) c->chat.apply(ev::Error{path.error()});
    host_.repaint();
    return;
  }
  Conversation* c = find(id);
  if (c == nullptr || c->host) return;
  c->host.emplace(host_.spawn_agent(ai_host::AgentLaunchConfig{*path, std::string(host_system_prompt())}));
  auto rx = c->host->take_events();
  c->models_requested = false;
  c->catalogue_task.reset();
  if (rx) {
    Task pump_task = pump<TurnEvent>(host_, std::move(*rx), [this, id](std::vector<TurnEvent> batch, bool closed) {
      on_agent_events(id, std::move(batch), closed);
    });
    if (Conversation* again = find(id)) again->events_task = std::move(pump_task);
  }
  ensure_models_requested(id);
}

void AiCopilotPanel::on_agent_events(std::uint64_t id, std::vector<TurnEvent> batch, bool closed) {
  for (auto& e : batch) apply_to(id, std::move(e));
  if (closed) {
    if (Conversation* c = find(id)) {
      c->chat.running = false;
      c->chat.agent_state = ai_data::AgentState::Down;
    }
  }
  host_.repaint();
}

void AiCopilotPanel::apply_to(std::uint64_t id, TurnEvent e) {
  const std::string cid = std::to_string(id);
  Conversation* c = find(id);
  if (const auto* err = std::get_if<ev::Error>(&e)) {
    if (ai_setup::is_auth_error(err->text)) needs_credentials = true;
  } else if (std::holds_alternative<ev::AgentRestarted>(e)) {
    if (c) {
      c->models_requested = false;
      c->catalogue_task.reset();
      ensure_models_requested(id);
    }
  } else if (const auto* m = std::get_if<ev::Models>(&e)) {
    std::vector<std::string> ids;
    for (const auto& x : m->models) ids.push_back(x.id);
    const std::string count = std::to_string(m->models.size());
    const std::string list = joined(ids, ",");
    log_sink::write(log_sink::Level::Info, kLog, "AI 面板已收到 zorvik 动态模型目录",
                    {{"conversation_id", cid}, {"count", count}, {"models", list}});
  } else if (const auto* ok = std::get_if<ev::ModelConfirmed>(&e)) {
    const ModelKey key{ok->provider, ok->model};
    bool matched = false;
    if (c) {
      const bool was_pending = c->pending_model == key;
      if (was_pending) {
        c->pending_model.reset();
        c->model = key;
      }
      matched = was_pending || c->model == key;
    }
    if (matched) {
      creds::set_default_model(key.provider, key.model);
      log_sink::write(log_sink::Level::Info, kLog, "zorvik 已确认模型切换",
                      {{"conversation_id", cid}, {"provider", key.provider}, {"model", key.model}});
    } else {
      log_sink::warn(kLog, "忽略与当前待确认项不匹配的模型切换响应",
                     {{"conversation_id", cid}, {"provider", key.provider}, {"model", key.model}});
    }
  } else if (std::holds_alternative<ev::ModelRejected>(e)) {
    if (c) c->pending_model.reset();
  } else if (const auto* ig = std::get_if<ev::Ignored>(&e)) {
    if (ig->label == "response:get_available_models:failed")
      log_sink::warn(kLog, "zorvik 动态模型目录请求失败，模型选择器暂用本地默认值", {{"conversation_id", cid}});
  }
  c = find(id);
  if (c) c->chat.apply(std::move(e));
}

std::string AiCopilotPanel::input_value() const {
  if (!composer_input) return {};
  return trimmed(composer_input->text);
}

void AiCopilotPanel::submit() {
  if (setup_state != SetupState::Ready) return;
  if (!creds::credential_ready()) {
    needs_credentials = true;
    settings_shown = true;
    host_.repaint();
    return;
  }
  const std::string text = input_value();
  if (!attachments.empty()) {
    active_conversation().chat.apply(ev::LocalError{std::string(kImageRefusal)});
    host_.repaint();
    return;
  }
  if (text.empty()) return;
  needs_credentials = false;
  const std::uint64_t id = active_conversation().id;
  auto [effort, fast] = active_runtime_options();
  ensure_host(id);
  Conversation* c = find(id);
  if (c == nullptr) return;
  if (!c->title) c->title = ai_tabs::derive_title(text);
  if (!c->chat.running) {
    c->chat.push_user(text);
    c->chat.running = true;
  }
  bool sent = false;
  if (c->outbox.empty() && c->host) sent = c->host->send_prompt(text, {}, effort, fast);
  if (!sent) {
    c->outbox.push_back(OutboxItem{text, {}, effort, fast});
    if (!c->flush_task && !c->outbox.empty()) ensure_flush(id);
  }
  clear_input = true;
  host_.repaint();
}

void AiCopilotPanel::ensure_flush(std::uint64_t id) {
  Conversation* c = find(id);
  if (c == nullptr) return;
  auto attempts = std::make_shared<int>(0);
  c->flush_task = host_.every(kFlushInterval, [this, id, attempts]() -> bool {
    ++*attempts;
    Conversation* c = find(id);
    if (c == nullptr) return false;
    while (!c->outbox.empty() && c->host) {
      const OutboxItem& item = c->outbox.front();
      if (!c->host->send_prompt(item.message, item.images, item.reasoning_effort, item.fast)) break;
      c->outbox.erase(c->outbox.begin());
    }
    if (c->outbox.empty() || *attempts >= kFlushAttempts) {
      Task ended = std::move(c->flush_task);
      return false;
    }
    return true;
  });
}

void AiCopilotPanel::stop() {
  Conversation& c = active_conversation();
  if (c.host) c.host->abort();
  c.chat.running = false;
  host_.repaint();
}

void AiCopilotPanel::new_conversation() {
  const std::uint64_t id = next_conversation_id++;
  conversations.push_back(std::make_unique<Conversation>(id));
  active = conversations.size() - 1;
  host_.repaint();
}

void AiCopilotPanel::select_conversation(std::uint64_t id) {
  for (std::size_t i = 0; i < conversations.size(); ++i) {
    if (conversations[i]->id == id) {
      active = i;
      host_.repaint();
      return;
    }
  }
}

void AiCopilotPanel::close_conversation(std::uint64_t id) {
  std::size_t pos = conversations.size();
  for (std::size_t i = 0; i < conversations.size(); ++i)
    if (conversations[i]->id == id) pos = i;
  if (pos == conversations.size()) return;
  if (conversations.size() == 1) {
    conversations[0] = std::make_unique<Conversation>(next_conversation_id++);
    active = 0;
  } else {
    conversations.erase(conversations.begin() + static_cast<std::ptrdiff_t>(pos));
    if (pos < active) --active;
    active = std::min(active, conversations.size() - 1);
  }
  host_.repaint();
}

void AiCopilotPanel::use_sample_prompt(std::string_view text) {
  if (composer_input) composer_input->set_text(text);
  submit();
}

void AiCopilotPanel::toggle_fast() {
  if (!active_model_capabilities().supports_fast) return;
  Conversation& c = active_conversation();
  c.fast = !c.fast;
  config::set_ai_fast(c.fast);
  host_.repaint();
}

void AiCopilotPanel::pick_attachments() {
  std::weak_ptr<bool> alive = alive_;
  host_.pick_files([this, alive](std::vector<std::filesystem::path> paths) {
    auto a = alive.lock();
    if (!a || !*a || paths.empty()) return;
    for (auto& p : paths) pending_paths.push_back(std::move(p));
    host_.repaint();
  });
}

void AiCopilotPanel::remove_attachment(std::size_t index) {
  if (index >= attachments.size()) return;
  attachments.erase(attachments.begin() + static_cast<std::ptrdiff_t>(index));
  host_.repaint();
}

void AiCopilotPanel::toggle_reasoning(std::size_t i) {
  auto& entries = active_conversation().chat.entries;
  if (i >= entries.size()) return;
  entries[i].thinking_open = !entries[i].thinking_open;
  host_.repaint();
}

// ---- models -----------------------------------------------------------------------------

ModelKey AiCopilotPanel::current_model_key() const {
  const Conversation& c = active_conversation();
  if (c.model) return *c.model;
  auto d = creds::current_default();
  if (!d) return {};
  return {d->provider, d->model.value_or("")};
}

ModelCapabilities AiCopilotPanel::active_model_capabilities() const {
  const ModelKey key = current_model_key();
  for (const auto& c : conversations)
    for (const auto& m : c->chat.models)
      if (m.provider == key.provider && m.id == key.model)
        return {m.reasoning_efforts, m.default_effort, m.supports_fast};
  return ai_data::fallback_model_capabilities(key.model);
}

std::pair<std::optional<std::string>, bool> AiCopilotPanel::active_runtime_options() const {
  const Conversation& c = active_conversation();
  const ModelCapabilities caps = active_model_capabilities();
  std::optional<std::string> effort = caps.default_effort;
  if (c.reasoning_effort && contains(caps.reasoning_efforts, *c.reasoning_effort)) effort = c.reasoning_effort;
  return {effort, c.fast && caps.supports_fast};
}

void AiCopilotPanel::choose_model(const std::string& provider, const std::string& model) {
  Conversation& c = active_conversation();
  const ModelKey choice{provider, model};
  std::string current_provider;
  if (c.model) {
    current_provider = c.model->provider;
  } else if (auto d = creds::current_default()) {
    current_provider = d->provider;
  }
  if (c.model && *c.model == choice) return;
  if (provider != current_provider) {
    creds::set_default_model(provider, model);
    c.pending_model.reset();
    c.model = choice;
    restart_hosts();
    host_.repaint();
    return;
  }
  if (c.pending_model) return;
  c.pending_model = choice;
  const std::uint64_t id = c.id;
  ensure_host(id);
  Conversation* again = find(id);
  if (again && again->pending_model && !again->switch_task) ensure_model_change(id);
  host_.repaint();
}

void AiCopilotPanel::ensure_model_change(std::uint64_t id) {
  Conversation* c = find(id);
  if (c == nullptr) return;
  auto attempts = std::make_shared<int>(0);
  c->switch_task = host_.every(kModelTaskInterval, [this, id, attempts]() -> bool {
    ++*attempts;
    Conversation* c = find(id);
    if (c == nullptr) return false;
    if (c->pending_model && c->host && c->host->set_model(c->pending_model->provider, c->pending_model->model)) {
      Task ended = std::move(c->switch_task);
      return false;
    }
    if (*attempts < kModelTaskAttempts) return true;
    Task ended = std::move(c->switch_task);
    if (c->pending_model) {
      c->pending_model.reset();
      c->chat.apply(ev::LocalError{std::string(kSwitchNotSent)});
      host_.repaint();
    }
    return false;
  });
}

void AiCopilotPanel::choose_reasoning_effort(const std::string& effort) {
  const ModelCapabilities caps = active_model_capabilities();
  const ModelKey key = current_model_key();
  if (!contains(caps.reasoning_efforts, effort)) {
    const std::string supported = joined(caps.reasoning_efforts, ",");
    log_sink::warn(kLog, "忽略当前模型不支持的 AI 努力等级",
                   {{"provider", key.provider}, {"model", key.model}, {"effort", effort}, {"supported", supported}});
    return;
  }
  Conversation& c = active_conversation();
  const std::string previous = c.reasoning_effort.value_or("");
  c.reasoning_effort = effort;
  config::set_ai_reasoning_effort(effort);
  const std::string cid = std::to_string(c.id);
  log_sink::write(log_sink::Level::Info, kLog, "AI 努力等级已更新并持久化",
                  {{"conversation_id", cid},
                   {"provider", key.provider},
                   {"model", key.model},
                   {"previous", previous},
                   {"effort", effort}});
  host_.repaint();
}

void AiCopilotPanel::ensure_models_requested(std::uint64_t id) {
  Conversation* c = find(id);
  if (c == nullptr || c->models_requested || c->catalogue_task) return;
  auto attempts = std::make_shared<int>(0);
  c->catalogue_task = host_.every(kModelTaskInterval, [this, id, attempts]() -> bool {
    ++*attempts;
    Conversation* c = find(id);
    if (c == nullptr) return false;
    if (c->host && c->host->request_available_models()) {
      const std::string cid = std::to_string(id);
      log_sink::write(log_sink::Level::Info, kLog, "已向 zorvik 请求动态模型目录", {{"conversation_id", cid}});
      c->models_requested = true;
      if (c->model && c->host) c->host->set_model(c->model->provider, c->model->model);
      Task ended = std::move(c->catalogue_task);
      return false;
    }
    if (*attempts < kModelTaskAttempts) return true;
    Task ended = std::move(c->catalogue_task);
    return false;
  });
}

std::string AiCopilotPanel::pill_label() const {
  const ModelKey key = current_model_key();
  if (key.model.empty()) return t("ai_model_pick");
  for (const auto& c : conversations)
    for (const auto& m : c->chat.models)
      if (m.provider == key.provider && m.id == key.model) return first_chars(m.name, kPillChars);
  return first_chars(key.model, kPillChars);
}

std::vector<PickerModel> AiCopilotPanel::picker_models() const {
  const std::vector<ModelChoice>* source = nullptr;
  if (!active_conversation().chat.models.empty()) {
    source = &active_conversation().chat.models;
  } else {
    for (const auto& c : conversations)
      if (!c->chat.models.empty()) {
        source = &c->chat.models;
        break;
      }
  }
  std::vector<PickerModel> out;
  if (source)
    for (const auto& m : *source) out.push_back({m.provider, m.id, fmt::format("{} · {}", m.provider, m.name)});
  for (auto& s : creds::selectable_models()) {
    const bool listed = std::any_of(out.begin(), out.end(),
                                    [&](const PickerModel& p) { return p.provider == s.provider && p.id == s.model; });
    if (!listed) out.push_back({s.provider, s.model, s.label});
  }
  return out;
}

std::vector<MenuItem> AiCopilotPanel::model_menu_items() {
  std::vector<MenuItem> items;
  const ModelKey key = current_model_key();
  const auto models = picker_models();
  for (const auto& m : models) {
    MenuItem it;
    it.text = m.label;
    it.checkable = true;
    it.checked = m.provider == key.provider && m.id == key.model;
    it.action = [this, p = m.provider, id = m.id] { choose_model(p, id); };
    items.push_back(std::move(it));
  }
  if (!models.empty()) items.push_back({MenuItem::Kind::Separator, {}, false, false, {}});
  const ModelCapabilities caps = active_model_capabilities();
  const auto [effort, fast] = active_runtime_options();
  if (!caps.reasoning_efforts.empty()) {
    items.push_back({MenuItem::Kind::Label,
                     fmt::format("努力等级 · {}", reasoning_effort_label(effort.value_or(""))),
                     false,
                     false,
                     {}});
    for (const auto& e : caps.reasoning_efforts) {
      MenuItem it;
      it.text = fmt::format("{} ({})", reasoning_effort_label(e), e);
      it.checkable = true;
      it.checked = effort == e;
      it.action = [this, e] { choose_reasoning_effort(e); };
      items.push_back(std::move(it));
    }
  }
  if (caps.supports_fast) {
    MenuItem it;
    it.text = "⚡ Fast";
    it.checkable = true;
    it.checked = fast;
    it.action = [this] { toggle_fast(); };
    items.push_back(std::move(it));
  } else if (!key.model.empty()) {
    items.push_back({MenuItem::Kind::Action, "Fast（当前模型不支持）", false, false, {}});
  }
  items.push_back({MenuItem::Kind::Separator, {}, false, false, {}});
  MenuItem settings;
  settings.text = t("ai_settings_entry");
  settings.action = [this] { toggle_settings(); };
  items.push_back(std::move(settings));
  return items;
}

Signature AiCopilotPanel::model_menu_signature() const {
  Signature sig;
  for (const auto& m : picker_models()) sig.emplace_back(m.provider, m.id);
  const ModelCapabilities caps = active_model_capabilities();
  const auto [effort, fast] = active_runtime_options();
  sig.emplace_back(fmt::format("efforts:{}", joined(caps.reasoning_efforts, ",")),
                   fmt::format("selected:{}:fast:{}", effort.value_or(""), fast ? "true" : "false"));
  return sig;
}

// ---- availability -----------------------------------------------------------------------

void AiCopilotPanel::start_detect() {
  setup_state = SetupState::Detecting;
  detect_task =
      pump<ai_setup::SetupEvent>(host_, host_.spawn_detect(), [this](std::vector<ai_setup::SetupEvent> batch, bool) {
        for (auto& e : batch) {
          setup_state = e.version ? SetupState::Ready : SetupState::Missing;
          agent_version = e.version;
          if (setup_state == SetupState::Ready) {
            needs_credentials = !creds::credential_ready();
            if (!needs_credentials) ensure_host(active_conversation().id);
          }
          host_.repaint();
        }
      });
  host_.repaint();
}

void AiCopilotPanel::recheck() {
  needs_credentials = false;
  start_detect();
}

// ---- composer ---------------------------------------------------------------------------

void AiCopilotPanel::add_paths(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    const std::string name = ai_attach::file_name_text(path);
    if (ai_attach::is_image_extension(ai_attach::lower_extension(path))) {
      active_conversation().chat.apply(ev::LocalError{fmt::format("当前 zorvik 暂不支持图片输入，未添加 {}", name)});
      continue;
    }
    auto read = ai_attach::read_text_file(path);
    if (std::holds_alternative<ai_attach::read::TooLarge>(read)) {
      active_conversation().chat.apply(ev::LocalError{fmt::format("文件超过 1 MiB，未添加 {}", name)});
      continue;
    }
    auto* text = std::get_if<ai_attach::read::Text>(&read);
    if (text == nullptr) continue;
    const std::string block = ai_attach::inline_file(name, text->text);
    if (!composer_input) continue;
    const std::string& current = composer_input->text;
    if (unicode_text::trim(current).empty())
      composer_input->set_text(block);
    else
      composer_input->set_text(fmt::format("{}\n{}", current, block));
  }
  host_.repaint();
}

// ---- settings card ----------------------------------------------------------------------

void AiCopilotPanel::toggle_settings() {
  settings_shown = !settings_shown;
  mainnet_armed = false;
  host_.repaint();
}

void AiCopilotPanel::choose_mode(std::string_view value) {
  if (value == "mainnet" && !mainnet_armed) {
    mainnet_armed = true;
  } else {
    config::set_ai_trading_mode(value);
    mainnet_armed = false;
  }
  host_.repaint();
}

std::string mode_label_key(std::string_view stored) {
  if (stored == "mainnet") return "ai_mode_mainnet";
  if (stored == "testnet") return "ai_mode_testnet";
  return "ai_mode_disabled";
}

std::string mode_button_label(std::string_view value, std::string_view label, std::string_view stored) {
  if (stored == value) return fmt::format("● {}", label);
  return std::string(label);
}

std::string api_key_source_text(std::string_view api_key) {
  const std::string k = trimmed(api_key);
  if (k.empty() || k == "keyring") return t("ai_api_src_keyring");
  if (k.front() == '$') return "$" + strip_braces(std::string_view(k).substr(1));
  return t("ai_api_src_literal");
}

Badge proxy_badge(bool saved, bool dirty, const ProxyTestState& test) {
  if (!saved) return {t("ai_proxy_off"), Badge::Colour::Neutral};
  ProxyTestState shown = test;
  if (!std::holds_alternative<proxy_test::Testing>(test) && dirty) shown = proxy_test::Idle{};
  if (std::holds_alternative<proxy_test::Idle>(shown)) return {t("ai_proxy_on"), Badge::Colour::Gold};
  if (std::holds_alternative<proxy_test::Testing>(shown)) return {t("ai_proxy_testing"), Badge::Colour::Neutral};
  if (const auto* w = std::get_if<proxy_test::Working>(&shown))
    return {fmt::format("{} {}", t("ai_proxy_test_ok"), w->status), Badge::Colour::Up};
  return {t("ai_proxy_test_bad"), Badge::Colour::Down};
}

EgressLine egress_line(const std::optional<ai_host::EgressVerdict>& egress) {
  namespace v = ai_host::verdict;
  if (!egress) return {t("ai_proxy_egress_checking"), EgressLine::Colour::Muted};
  if (const auto* h = std::get_if<v::ProxyHost>(&*egress))
    return {t("ai_proxy_egress_host", {{"ip", h->ip}}), EgressLine::Colour::Up};
  if (const auto* d = std::get_if<v::Different>(&*egress))
    return {t("ai_proxy_egress_diff", {{"ip", d->ip}, {"direct", d->direct}}), EgressLine::Colour::Up};
  if (const auto* s = std::get_if<v::Same>(&*egress))
    return {t("ai_proxy_egress_same", {{"ip", s->ip}}), EgressLine::Colour::Gold};
  if (const auto* n = std::get_if<v::NoDirect>(&*egress))
    return {t("ai_proxy_egress_only", {{"ip", n->ip}}), EgressLine::Colour::Muted};
  return {t("ai_proxy_egress_unknown"), EgressLine::Colour::Muted};
}

// ---- subscription login -----------------------------------------------------------------

void AiCopilotPanel::toggle_oauth_login(const std::string& provider) {
  if (oauth_provider == provider) {
    cancel_oauth();
    return;
  }
  if (oauth_running) cancel_oauth();
  auto program = host_.oauth_login_program();
  if (!program) {
    oauth_status = t("ai_oauth_unavailable");
    host_.repaint();
    return;
  }
  if (provider != creds::kSubscriptionProvider) {
    oauth_status = "当前 Agent 不支持该账号登录类型：" + provider;
    host_.repaint();
    return;
  }
  auto [tx, rx] = channel::unbounded<ai_host::OAuthUiEvent>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  if (!host_.start_oauth_login(*program, provider, creds::http_proxy(), cancel, std::move(tx))) {
    oauth_status = t("ai_oauth_fail");
    host_.repaint();
    return;
  }
  oauth_cancel = cancel;
  oauth_running = true;
  oauth_url.reset();
  oauth_provider = provider;
  oauth_status = t("ai_oauth_starting");
  oauth_task =
      pump<ai_host::OAuthUiEvent>(host_, std::move(rx), [this](std::vector<ai_host::OAuthUiEvent> batch, bool) {
        for (const auto& e : batch) on_oauth_event(e);
      });
  host_.repaint();
}

void AiCopilotPanel::cancel_oauth() {
  if (oauth_cancel) oauth_cancel->store(true);
  oauth_task.reset();
  oauth_cancel.reset();
  oauth_running = false;
  oauth_provider.reset();
  oauth_url.reset();
  oauth_status.reset();
  host_.repaint();
}

void AiCopilotPanel::open_oauth_url() {
  if (!oauth_url) return;
  if (auto r = host_.open_url(*oauth_url); !r) {
    oauth_status = fmt::format("{} {}", t("ai_oauth_fail"), r.error());
    host_.repaint();
  }
}

void AiCopilotPanel::copy_oauth_url() {
  if (!oauth_url) return;
  host_.copy_text(*oauth_url);
  host_.toast_success(t("ai_oauth_copied"));
}

void AiCopilotPanel::on_oauth_event(const ai_host::OAuthUiEvent& e) {
  if (const auto* url = std::get_if<ai_host::oauth::UrlReady>(&e)) {
    oauth_status = t("ai_oauth_opened");
    oauth_url = url->url;
  } else if (const auto* done = std::get_if<ai_host::oauth::LoginFinished>(&e)) {
    oauth_running = false;
    oauth_cancel.reset();
    oauth_url.reset();
    oauth_provider.reset();
    if (done->ok) {
      oauth_status = fmt::format("{} {}", t("ai_oauth_ok"), done->message);
      needs_credentials = false;
      settings_shown = false;
      restart_hosts();
    } else {
      oauth_status = fmt::format("{} {}", t("ai_oauth_fail"), done->message);
    }
  }
  host_.repaint();
}

// ---- API channel ------------------------------------------------------------------------

void AiCopilotPanel::seed_setting_input(std::optional<TextInput>& slot, std::string_view text,
                                        std::string_view placeholder, bool masked) {
  if (slot) {
    slot->set_text(text);
    slot->set_placeholder(placeholder);
    return;
  }
  TextInput in;
  in.placeholder = placeholder;
  in.masked = masked;
  if (!text.empty()) in.text = text;
  slot = std::move(in);
}

void AiCopilotPanel::sync_api_inputs(const std::string& id) {
  const auto p = creds::api_provider(id);
  api_ready = creds::api_provider_ready(id);
  seed_setting_input(api_base_input, p ? p->base_url : "", t("ai_api_base_ph"), false);
  seed_setting_input(api_model_input, p ? p->model : "", t("ai_api_model_ph"), false);
  const std::string source = p ? p->api_key : "";
  std::string placeholder;
  if (source.empty())
    placeholder = t("ai_api_key_ph_new");
  else if (source == "keyring")
    placeholder = t("ai_api_key_ph_keyring");
  else if (source.front() == '$')
    placeholder = t("ai_api_key_ph_env", {{"name", strip_braces(std::string_view(source).substr(1))}});
  else
    placeholder = t("ai_api_key_ph_literal");
  if (api_key_input) api_key_input->wipe();
  seed_setting_input(api_key_input, "", placeholder, true);
  api_key_input->set_masked(true);
  editing_api_provider = id;
  host_.repaint();
}

void AiCopilotPanel::save_api_channel() {
  if (!editing_api_provider) return;
  const std::string id = *editing_api_provider;
  const std::string base = api_base_input ? trimmed(api_base_input->text) : "";
  const std::string model = api_model_input ? trimmed(api_model_input->text) : "";
  std::string key = api_key_input ? trimmed(api_key_input->text) : "";
  const auto existing = creds::api_provider(id);
  const std::string name = existing ? existing->name : "";
  const bool env_ref = !key.empty() && key.front() == '$';
  std::optional<std::string_view> source;
  if (env_ref) source = key;
  auto saved = creds::save_api_provider(id, name, base, model, source);
  if (!saved) {
    keychain::secure_zero(key);
    api_status = fmt::format("{} {}", t("ai_api_save_fail"), saved.error());
    host_.repaint();
    return;
  }
  if (!key.empty() && !env_ref) {
    auto stored = creds::store_api_key(id, key);
    api_status = stored ? t("ai_api_saved") : fmt::format("{} {}", t("ai_api_key_fail"), stored.error());
  } else {
    api_status = t("ai_api_saved");
  }
  keychain::secure_zero(key);
  sync_api_inputs(id);
  needs_credentials = !creds::credential_ready();
  restart_hosts();
}

void AiCopilotPanel::clear_api_channel() {
  if (!editing_api_provider) return;
  const std::string id = *editing_api_provider;
  auto r = creds::delete_credential(id);
  api_status = r ? t("ai_api_cleared") : fmt::format("{} {}", t("ai_api_clear_fail"), r.error());
  sync_api_inputs(id);
  needs_credentials = !creds::credential_ready();
  restart_hosts();
}

void AiCopilotPanel::delete_provider(const std::string& id) {
  auto r = creds::delete_credential(id);
  if (r)
    needs_credentials = true;
  else
    active_conversation().chat.apply(ev::LocalError{fmt::format("{} {}", t("ai_cred_fail"), r.error())});
  restart_hosts();
}

void AiCopilotPanel::restart_hosts() {
  std::vector<std::uint64_t> ids;
  for (auto& c : conversations) {
    c->catalogue_task.reset();
    c->switch_task.reset();
    c->events_task.reset();
    c->flush_task.reset();
    c->host.reset();
    c->pending_model.reset();
    c->outbox.clear();
    c->models_requested = false;
    ids.push_back(c->id);
  }
  if (creds::credential_ready()) {
    for (const auto id : ids) ensure_host(id);
    ensure_host(active_conversation().id);
  }
  host_.repaint();
}

// ---- proxy ------------------------------------------------------------------------------

void AiCopilotPanel::create_proxy_input(std::string_view address) {
  TextInput in;
  in.placeholder = t("ai_proxy_ph");
  in.masked = proxy_masked;
  if (!address.empty()) in.text = address;
  proxy_input = std::move(in);
}

bool AiCopilotPanel::proxy_dirty() const {
  if (!proxy_input) return false;
  return trimmed(proxy_input->text) != creds::http_proxy().value_or("");
}

void AiCopilotPanel::save_proxy() {
  const std::string typed = proxy_input ? proxy_input->text : "";
  auto n = ai_host::normalize_proxy_url(typed);
  if (!n && n.error() != ai_host::ProxyUrlError::Empty) {
    proxy_status = t(n.error() == ai_host::ProxyUrlError::BadScheme ? "ai_proxy_bad_scheme" : "ai_proxy_bad_url");
    host_.repaint();
    return;
  }
  const bool cleared = !n;
  if (cleared)
    creds::set_http_proxy(std::nullopt);
  else
    creds::set_http_proxy(n->url);
  if (proxy_input) proxy_input->set_text(cleared ? "" : n->url);
  proxy_status = t(cleared ? "ai_proxy_cleared" : (n->escaped ? "ai_proxy_saved_escaped" : "ai_proxy_saved"));
  restart_hosts();
  if (cleared)
    proxy_test = proxy_test::Idle{};
  else
    test_proxy();
  host_.repaint();
}

void AiCopilotPanel::test_proxy() {
  const auto saved = creds::http_proxy();
  if (proxy_input && trimmed(proxy_input->text) != saved.value_or("")) {
    proxy_test = proxy_test::Idle{};
    egress.reset();
    proxy_status = t("ai_proxy_test_unsaved");
    host_.repaint();
    return;
  }
  if (!saved) {
    proxy_test = proxy_test::Idle{};
    egress.reset();
    proxy_status = t("ai_proxy_test_none");
    host_.repaint();
    return;
  }
  egress.reset();
  std::optional<std::string> provider;
  if (auto d = creds::current_default()) provider = d->provider;
  const std::string target = ai_host::proxy_test_target(provider);
  proxy_test = proxy_test::Testing{};
  const std::string url = *saved;
  proxy_test_task = pump<ai_host::ProxyTestOutcome>(
      host_, host_.run_proxy_test(url, target), [this, url](std::vector<ai_host::ProxyTestOutcome> batch, bool) {
        if (batch.empty()) return;
        namespace o = ai_host::outcome;
        const auto& r = batch.front();
        if (const auto* ok = std::get_if<o::Reachable>(&r)) {
          start_egress_check(url);
          proxy_test = proxy_test::Working{ok->status};
        } else if (std::holds_alternative<o::ProxyUnreachable>(r)) {
          proxy_test = proxy_test::Failed{t("ai_proxy_test_unreachable")};
        } else if (std::holds_alternative<o::AuthRejected>(r)) {
          proxy_test = proxy_test::Failed{t("ai_proxy_test_auth")};
        } else if (const auto* f = std::get_if<o::TargetFailed>(&r)) {
          proxy_test = proxy_test::Failed{fmt::format("{} {}", t("ai_proxy_test_target"), f->message)};
        }
        host_.repaint();
      });
  host_.repaint();
}

void AiCopilotPanel::start_egress_check(const std::string& proxy_url) {
  egress.reset();
  egress_task = pump<ai_host::EgressVerdict>(host_, host_.run_egress_check(proxy_url),
                                             [this](std::vector<ai_host::EgressVerdict> batch, bool) {
                                               if (batch.empty()) return;
                                               egress = std::move(batch.front());
                                               host_.repaint();
                                             });
}

void AiCopilotPanel::reveal_proxy() {
  proxy_masked = !proxy_masked;
  if (proxy_input) proxy_input->set_masked(proxy_masked);
  host_.repaint();
}

// ---- rendering support ------------------------------------------------------------------

void AiCopilotPanel::sync_markdown_docs(Conversation& c, const MarkdownTheme& theme) {
  for (std::size_t i = 0; i < c.chat.entries.size(); ++i) {
    const ai_data::ChatEntry& e = c.chat.entries[i];
    if (e.role != ai_data::ChatRole::Assistant) continue;
    auto [it, inserted] = c.markdown_docs.try_emplace(i);
    MarkdownDocState& rec = it->second;
    if (inserted) rec.view = host_.new_markdown_doc(theme);
    std::string_view piece;
    if (rec.text == e.text) {
      piece = {};
    } else if (std::string_view(e.text).starts_with(rec.text)) {
      piece = std::string_view(e.text).substr(rec.text.size());
    } else {
      rec.view = host_.new_markdown_doc(theme);
      rec.text.clear();
      piece = e.text;
    }
    rec.view->set_theme(theme);
    if (!piece.empty()) rec.view->append(piece);
    if (!e.streaming) rec.view->finish();
    if (rec.text != e.text) rec.text = e.text;
  }
}

void AiCopilotPanel::prepare_render(const MarkdownTheme& theme) {
  if (setup_state != SetupState::Ready) return;
  sync_markdown_docs(active_conversation(), theme);
  if (!composer_input) {
    TextInput in;
    in.placeholder = t("ai_input_ph");
    in.multi_line = true;
    composer_input = std::move(in);
  }
  if (settings_shown) {
    if (!proxy_input) create_proxy_input(creds::http_proxy().value_or(""));
    auto d = creds::current_default();
    const std::string edit = (!d || d->provider == creds::kSubscriptionProvider) ? "deepseek" : d->provider;
    if (editing_api_provider != edit) sync_api_inputs(edit);
  }
  if (clear_input) {
    if (composer_input) composer_input->set_text("");
    clear_input = false;
  }
  if (!pending_paths.empty()) {
    auto taken = std::exchange(pending_paths, {});
    add_paths(taken);
  }
  Conversation& c = active_conversation();
  if (c.chat.entries.size() != c.rendered_entries) ++c.scroll_to_end;
  c.rendered_entries = c.chat.entries.size();
}

StatusLine AiCopilotPanel::status_line() const {
  if (setup_state == SetupState::Detecting) return {"ai_status_detecting", 1};
  if (setup_state == SetupState::Missing) return {"ai_status_missing_agent", 3};
  if (needs_credentials) return {"ai_status_notauthed", 3};
  const auto& chat = active_conversation().chat;
  if (chat.agent_state == ai_data::AgentState::Down) return {"ai_status_down", 3};
  if (chat.agent_state == ai_data::AgentState::Restarting) return {"ai_status_restarting", 1};
  if (chat.running) return {"ai_status_running", 0};
  return {"ai_status_ready", 2};
}

}  // namespace quillmarch::ai_panel
