/*
 * Decides which model, effort and fast mode apply, and carries changes to the agent. The model
 * comes from the conversation or, failing that, the saved default; its abilities come from the
 * catalogues that agents have reported. A switch within one provider is kept as pending until the
 * agent confirms it, while a change of provider takes effect at once and restarts the hosts.
 * Requests the agent can't take yet are repeated by timed tasks with a limit on attempts.
 * Detection of the agent starts here too and spawns the first host once credentials are in place.
 */
#include <quillmarch/ai_panel.hpp>

#include <utility>

#include <fmt/format.h>

#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/i18n.hpp>

#include "panel_shared.hpp"

namespace quillmarch::ai_panel {

// ---- models -----------------------------------------------------------------------------

ModelKey AiCopilotPanel::current_model_key() const {
  // A pending switch is not considered, so labels and abilities follow the old model until the
  // agent confirms the new one. With neither a model nor a default, the key is empty.
  const Conversation& c = active_conversation();
  if (c.model) return *c.model;
  auto d = creds::current_default();
  if (!d) return {};
  return {d->provider, d->model.value_or("")};
}

ModelCapabilities AiCopilotPanel::active_model_capabilities() const {
  const ModelKey key = current_model_key();
  // Searches the catalogues of all conversations, as the active one may not have received its own
  // yet; the built-in fallback serves when none lists the model.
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
  // A stored effort counts only if the model offers it: with "high" stored, a model offering "low"
  // and "medium" with default "medium" runs at "medium". The stored value is not changed, so it
  // applies again after a switch back.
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
  // Another provider is not reached by a switch message: the choice is saved as default and set at
  // once, any pending switch is dropped, and the hosts are restarted.
  if (provider != current_provider) {
    creds::set_default_model(provider, model);
    c.pending_model.reset();
    c.model = choice;
    restart_hosts();
    host_.repaint();
    return;
  }
  // One switch at a time: further choices within the provider are ignored until this one is
  // confirmed, rejected or given up.
  if (c.pending_model) return;
  c.pending_model = choice;
  const std::uint64_t id = c.id;
  ensure_host(id);
  // Looked up again after ensure_host. The task starts even if no host came up, because it is the
  // task that reports the failure to the user.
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
    // Success here means just that the request was sent. The pending model stays set, and apply_to
    // settles it when the agent's answer arrives.
    if (c->pending_model && c->host && c->host->set_model(c->pending_model->provider, c->pending_model->model)) {
      Task ended = std::move(c->switch_task);
      return false;
    }
    if (*attempts < kModelTaskAttempts) return true;
    Task ended = std::move(c->switch_task);
    // The attempts are used up, so the choice is dropped and the chat says so. If pending_model
    // was cleared in the meantime, there is nothing to report.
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
  // The menu may have been built for a different model, so the effort is checked against the
  // current one before it is stored.
  if (!contains(caps.reasoning_efforts, effort)) {
    const std::string supported = joined(caps.reasoning_efforts, ",");
    log_sink::warn(kLog, "忽略当前模型不支持的 AI 努力等级",
                   {{"provider", key.provider}, {"model", key.model}, {"effort", effort}, {"supported", supported}});
    return;
  }
  Conversation& c = active_conversation();
  const std::string previous = c.reasoning_effort.value_or("");
  c.reasoning_effort = effort;
  host_.set_ai_reasoning_effort(effort);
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
  // The flag covers a request already sent, the task one still being tried; together they prevent
  // a second request to the same agent.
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
      // A fresh agent starts without this conversation's choice, so it is sent along. The
      // confirmation equals c->model and is accepted in apply_to even though nothing is pending.
      if (c->model && c->host) c->host->set_model(c->model->provider, c->model->model);
      Task ended = std::move(c->catalogue_task);
      return false;
    }
    if (*attempts < kModelTaskAttempts) return true;
    // Giving up leaves models_requested false, so a later call can start again.
    Task ended = std::move(c->catalogue_task);
    return false;
  });
}

std::string AiCopilotPanel::pill_label() const {
  const ModelKey key = current_model_key();
  // A model missing from every catalogue is shown by its id instead of its name.
  if (key.model.empty()) return t("ai_model_pick");
  for (const auto& c : conversations)
    for (const auto& m : c->chat.models)
      if (m.provider == key.provider && m.id == key.model) return first_chars(m.name, kPillChars);
  return first_chars(key.model, kPillChars);
}

std::vector<PickerModel> AiCopilotPanel::picker_models() const {
  const std::vector<ModelChoice>* source = nullptr;
  // Prefers the active conversation's own catalogue, then the first one that isn't empty, so a new
  // tab has a list before its agent answers.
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
    // Compares provider and id together, since two providers may use the same id. For a model in
    // both sources, the catalogue's label is kept.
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
    // Copies provider and id into the action, as it runs after models has gone out of scope.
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
      // Marks the effort that would really be sent, which can differ from the one stored in the
      // conversation.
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
    // Stands in for the fast switch without an action, so it only informs; with no model chosen it
    // is left out.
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
  // Adds one pair for the options after the models, for example "efforts:low,high" with
  // "selected:high:fast:true". A changed effort or fast mode thus changes the signature even if
  // the models stay the same.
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
          // A version in the event is what counts as having found the agent.
          setup_state = e.version ? SetupState::Ready : SetupState::Missing;
          agent_version = e.version;
          if (setup_state == SetupState::Ready) {
            needs_credentials = !creds::credential_ready();
            // Spawns the host ahead of the first prompt, so the model catalogue can arrive early;
            // without credentials this is left to submit.
            if (!needs_credentials) ensure_host(active_conversation().id);
          }
          host_.repaint();
        }
      });
  host_.repaint();
}

void AiCopilotPanel::recheck() {
  // Reset so that an old authentication error doesn't outlast the check; a successful detection
  // sets the flag again from the stored credentials.
  needs_credentials = false;
  start_detect();
}

}  // namespace quillmarch::ai_panel
