/*
 * Runs the copilot panel's life cycle: it opens with one conversation, detects the agent, gives a
 * conversation its host on demand and tears everything down in order. Agent events arrive in
 * batches through a pump; the panel updates its own model, credential and catalogue state from an
 * event, then passes that event on to the conversation's chat. Callbacks carry a conversation id
 * instead of a pointer and look it up again, since a tab can close in between. Before drawing,
 * prepare_render settles queued input changes, and the markdown sync feeds answers to their views
 * piece by piece.
 */
#include <quillmarch/ai_panel.hpp>

#include <algorithm>
#include <utility>

#include <keychain/keychain.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_proxy_check.hpp>
#include <quillmarch/i18n.hpp>
#include <unicode_text/unicode_text.hpp>

#include "panel_shared.hpp"

namespace quillmarch::ai_panel {

// ---- small pieces -----------------------------------------------------------------------

std::string_view reasoning_effort_label(std::string_view effort) { return ai_data::reasoning_effort_label(effort); }

// Counts code points, not bytes, so a valid multi-byte character is not split: first_chars("aéb",
// 2) moves i from 0 to 1 to 3 and returns the three bytes of "aé". A text with fewer than n
// characters comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(text, i, cp);
    // A zero length still moves on by one byte; otherwise the rest of n would be spent on the same
    // position.
    i += len == 0 ? 1 : len;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// Overwrites the old contents before copying, because a plain assign could leave an earlier secret
// in memory. For the same reason t must not be a view into this input's own text.
void TextInput::set_text(std::string_view t) {
  keychain::secure_zero(text);
  text.assign(t);
  // Goes up even if the new value equals the old one, so a higher number means "was set", not
  // "differs".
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

Conversation::Conversation(std::uint64_t id_, std::optional<std::string> reasoning_effort_, bool fast_)
    : id(id_), reasoning_effort(std::move(reasoning_effort_)), fast(fast_) {}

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
  // Must come before start_detect, whose callback asks for the active conversation.
  conversations.push_back(make_conversation(0));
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

// Clamps an index that has run past the end to the last conversation. The list must not be empty,
// as size() - 1 would wrap around; close_conversation keeps to this by replacing the last
// remaining conversation.
std::size_t AiCopilotPanel::active_index() const { return std::min(active, conversations.size() - 1); }
Conversation& AiCopilotPanel::active_conversation() { return *conversations[active_index()]; }
const Conversation& AiCopilotPanel::active_conversation() const { return *conversations[active_index()]; }

Conversation* AiCopilotPanel::find(std::uint64_t id) {
  for (auto& c : conversations)
    if (c->id == id) return c.get();
  return nullptr;
}

// ---- agents -----------------------------------------------------------------------------

namespace {

// What an event costs the slice of the pump that applies it: the text it carries.
std::size_t text_bytes(const TurnEvent& e) {
  if (const auto* d = std::get_if<ev::TextDelta>(&e)) return d->text.size();
  // The closing event counts both of its parts: 300 bytes of text and 200 of thinking cost 500.
  if (const auto* end = std::get_if<ev::AssistantEnd>(&e)) return end->text.size() + end->thinking.size();
  return 0;
}

}  // namespace

// Does nothing once the conversation has a host, so callers can run it ahead of any prompt or
// model switch. If the config path can't be had, the error goes into the chat and no host is set;
// callers must still check for one.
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
  // A new agent has not been asked for its catalogue yet. Both the flag and the old task have to
  // go, since either one makes ensure_models_requested return early.
  c->models_requested = false;
  c->catalogue_task.reset();
  if (rx) start_events(id, std::move(*rx));
  ensure_models_requested(id);
}

void AiCopilotPanel::start_events(std::uint64_t id, channel::Receiver<TurnEvent> events) {
  // A batch is limited by event count and by text bytes, so a burst of output is spread over
  // several turns instead of holding up one.
  Task pump_task = bounded_pump<TurnEvent>(
      host_, std::move(events), kEventsPerTurn, kEventBytesPerTurn, text_bytes,
      [this, id](std::vector<TurnEvent> batch, bool closed) { on_agent_events(id, std::move(batch), closed); });
  if (Conversation* c = find(id)) c->events_task = std::move(pump_task);
}

void AiCopilotPanel::on_agent_events(std::uint64_t id, std::vector<TurnEvent> batch, bool closed) {
  for (auto& e : batch) apply_to(id, std::move(e));
  if (closed) {
    if (Conversation* c = find(id)) {
      // The supervisor gave up in the middle of a turn: the turn says it was cut short.
      if (c->chat.running) c->chat.apply(ev::AgentExited{});
      c->chat.running = false;
      c->chat.agent_state = ai_data::AgentState::Down;
    }
  }
  host_.repaint();
}

// Takes what the panel itself needs from the event, then moves the event into the chat. The move
// has to stay last: err, m, ok and ig all point into e.
void AiCopilotPanel::apply_to(std::uint64_t id, TurnEvent e) {
  const std::string cid = std::to_string(id);
  Conversation* c = find(id);
  if (const auto* err = std::get_if<ev::Error>(&e)) {
    if (ai_setup::is_auth_error(err->text)) needs_credentials = true;
  } else if (std::holds_alternative<ev::AgentRestarted>(e)) {
    if (c) {
      // The restarted process knows nothing of earlier requests, so the catalogue is asked for
      // anew; that request also sends the chosen model again.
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
      // An empty pending_model equals no key, so was_pending is true just for the switch being
      // waited for. With model A and B pending, a confirmation of B makes B the model and ends the
      // wait.
      const bool was_pending = c->pending_model == key;
      if (was_pending) {
        c->pending_model.reset();
        c->model = key;
      }
      // A confirmation of the model already in use counts too, as it answers the repeat sent after
      // a catalogue request. With A in use and B pending, one for C matches neither and leaves the
      // saved default alone.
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
    // The model in use stays as it was; clearing the pending one lets choose_model accept another
    // choice.
    if (c) c->pending_model.reset();
  } else if (const auto* ig = std::get_if<ev::Ignored>(&e)) {
    if (ig->label == "response:get_available_models:failed")
      log_sink::warn(kLog, "zorvik 动态模型目录请求失败，模型选择器暂用本地默认值", {{"conversation_id", cid}});
  }
  c = find(id);
  if (c) c->chat.apply(std::move(e));
}

// ---- rendering support ------------------------------------------------------------------

bool AiCopilotPanel::sync_markdown_doc(Conversation& c, std::size_t i, const MarkdownTheme& theme) {
  if (i >= c.chat.entries.size()) return false;
  const ai_data::ChatEntry& e = c.chat.entries[i];
  if (e.role != ai_data::ChatRole::Assistant) return false;
  // The view is kept per entry index, and rec.text records exactly what has been fed to it. Each
  // call adds at most one piece: with a limit of 100, a plain ASCII answer of 250 bytes grows to
  // 100, 200 and 250, and the third call returns false.
  auto [it, inserted] = c.markdown_docs.try_emplace(i);
  MarkdownDocState& rec = it->second;
  if (inserted) rec.view = host_.new_markdown_doc(theme);
  rec.view->set_theme(theme);
  const std::string_view text = e.text;
  // After "Hel", the text "Hello" continues the record and just "lo" is appended, while "Hi" does
  // not and starts over. Past this check the record is no longer than the text, which keeps the
  // substr below in range.
  if (!text.starts_with(rec.text)) {
    // The text was replaced (by the answer's final text): a fresh view gets the whole of it.
    rec.view = host_.new_markdown_doc(theme);
    rec.text.clear();
  }
  const std::string_view piece = ai_data::utf8_prefix(text.substr(rec.text.size()), kMarkdownBytesPerRender);
  if (!piece.empty()) {
    rec.view->append(piece);
    rec.text += piece;
  }
  const bool more = rec.text.size() < text.size();
  // An answer that has stopped streaming may still have pieces left, so both conditions are needed
  // before the view is closed.
  if (!e.streaming && !more) rec.view->finish();
  return more;
}

bool AiCopilotPanel::sync_markdown_docs(Conversation& c, const MarkdownTheme& theme) {
  bool more = false;
  // The call stands left of the || on purpose: the other way round, one unfinished entry would
  // keep all later ones from being synced.
  for (std::size_t i = 0; i < c.chat.entries.size(); ++i) more = sync_markdown_doc(c, i, theme) || more;
  return more;
}

void AiCopilotPanel::prepare_render([[maybe_unused]] const MarkdownTheme& theme) {
  // Until the agent is ready, queued paths and a requested clear simply wait for a later render.
  if (setup_state != SetupState::Ready) return;
  if (!composer_input) {
    TextInput in;
    in.placeholder = t("ai_input_ph");
    in.multi_line = true;
    composer_input = std::move(in);
  }
  if (settings_shown) {
    if (!proxy_input) create_proxy_input(creds::http_proxy().value_or(""));
    auto d = creds::current_default();
    // With no default, or with the subscription as default, there is no API provider to edit, so a
    // fixed one is used.
    const std::string edit = (!d || d->provider == creds::kSubscriptionProvider) ? "deepseek" : d->provider;
    if (editing_api_provider != edit) sync_api_inputs(edit);
  }
  // Clears before the pending paths are added; the other order would wipe file text that was just
  // put into the composer.
  if (clear_input) {
    if (composer_input) composer_input->set_text("");
    clear_input = false;
  }
  if (!pending_paths.empty()) {
    auto taken = std::exchange(pending_paths, {});
    add_paths(taken);
  }
  Conversation& c = active_conversation();
  // Compared after add_paths, so a refusal message it puts into the chat is scrolled to in this
  // same pass.
  if (c.chat.entries.size() != c.rendered_entries) ++c.scroll_to_end;
  c.rendered_entries = c.chat.entries.size();
}

// The first match wins, so a more basic obstacle hides the later states: missing credentials are
// shown even while a turn is running, and a chat that is down never reads as running.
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
