/*
 * Carries out the settings card's actions: trading mode, subscription login, API channel and
 * proxy. Handlers change the stored setting first, then the panel fields the card is drawn from,
 * and ask the host for a repaint. Changes to credentials or to the proxy go on to restart_hosts,
 * which drops the running agents and starts new ones if credentials are ready. Login, proxy test
 * and egress check report back through pump on the UI thread, and the task kept in the panel holds
 * that delivery open.
 */
#include <quillmarch/ai_panel.hpp>

#include <utility>

#include <fmt/format.h>

#include <keychain/keychain.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_proxy_check.hpp>
#include <quillmarch/i18n.hpp>

#include "panel_shared.hpp"

namespace quillmarch::ai_panel {

// ---- settings card ----------------------------------------------------------------------

void AiCopilotPanel::toggle_settings() {
  settings_shown = !settings_shown;
  // Opening or closing the card disarms mainnet, so a first tap made earlier cannot count towards
  // a later confirmation.
  mainnet_armed = false;
  host_.repaint();
}

void AiCopilotPanel::choose_mode(std::string_view value) {
  // Mainnet takes two taps in a row: the first arms it and stores nothing, the second stores it
  // and disarms. Another mode is stored at once and disarms too, so mainnet, testnet, mainnet ends
  // with testnet stored and mainnet armed again.
  if (value == "mainnet" && !mainnet_armed) {
    mainnet_armed = true;
  } else {
    host_.set_ai_trading_mode(value);
    mainnet_armed = false;
  }
  host_.repaint();
}

// The match is exact and case-sensitive; an unknown value such as "Mainnet" is shown as disabled.
std::string mode_label_key(std::string_view stored) {
  if (stored == "mainnet") return "ai_mode_mainnet";
  if (stored == "testnet") return "ai_mode_testnet";
  return "ai_mode_disabled";
}

std::string mode_button_label(std::string_view value, std::string_view label, std::string_view stored) {
  if (stored == value) return fmt::format("● {}", label);
  return std::string(label);
}

// Names where a key comes from without showing a literal key. Blank and "keyring" both mean the
// system keychain.
std::string api_key_source_text(std::string_view api_key) {
  const std::string k = trimmed(api_key);
  if (k.empty() || k == "keyring") return t("ai_api_src_keyring");
  // Both spellings of an environment reference read the same: "${NAME}" loses its '$', then its
  // braces, and comes out as "$NAME", just as "$NAME" does.
  if (k.front() == '$') return "$" + strip_braces(std::string_view(k).substr(1));
  return t("ai_api_src_literal");
}

Badge proxy_badge(bool saved, bool dirty, const ProxyTestState& test) {
  if (!saved) return {t("ai_proxy_off"), Badge::Colour::Neutral};
  ProxyTestState shown = test;
  // A finished result belongs to the saved address, so once the field differs from it the badge
  // falls back to plain "on". A test still running stays visible.
  if (!std::holds_alternative<proxy_test::Testing>(test) && dirty) shown = proxy_test::Idle{};
  if (std::holds_alternative<proxy_test::Idle>(shown)) return {t("ai_proxy_on"), Badge::Colour::Gold};
  if (std::holds_alternative<proxy_test::Testing>(shown)) return {t("ai_proxy_testing"), Badge::Colour::Neutral};
  if (const auto* w = std::get_if<proxy_test::Working>(&shown))
    return {fmt::format("{} {}", t("ai_proxy_test_ok"), w->status), Badge::Colour::Up};
  return {t("ai_proxy_test_bad"), Badge::Colour::Down};
}

EgressLine egress_line(const std::optional<ai_host::EgressVerdict>& egress) {
  namespace v = ai_host::verdict;
  // No verdict yet means the check is still pending; start_egress_check empties the field for this
  // reason.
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
  // The same button starts and cancels. A start that fails leaves oauth_provider unset, so the
  // next press tries again instead of cancelling.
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
  // The panel's login fields are set after the start has succeeded; on failure just the status
  // text changes.
  if (!host_.start_oauth_login(*program, provider, creds::http_proxy(), cancel, std::move(tx))) {
    oauth_status = t("ai_oauth_fail");
    host_.repaint();
    return;
  }
  // The flag is shared with the running login, and cancel_oauth sets it to ask that login to stop.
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
  // Raise the flag before letting go of it, then drop the task so that no late event can refill
  // the fields cleared below.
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
    // Finished either way: with the provider cleared, the next press starts a new login. The
    // status text is kept to show the outcome.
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
  // An existing input keeps its masking; `masked` counts only when the input is created here.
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

// Loads the stored channel `id` into the card's inputs and makes it the one that save and clear
// act on. An unknown id gives blank fields.
void AiCopilotPanel::sync_api_inputs(const std::string& id) {
  const auto p = creds::api_provider(id);
  api_ready = creds::api_provider_ready(id);
  seed_setting_input(api_base_input, p ? p->base_url : "", t("ai_api_base_ph"), false);
  seed_setting_input(api_model_input, p ? p->model : "", t("ai_api_model_ph"), false);
  // The key field stays empty and its placeholder tells the source, so a stored key is not put
  // back on screen.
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
  // Wipe what was typed before the input is reused for the next text.
  if (api_key_input) api_key_input->wipe();
  seed_setting_input(api_key_input, "", placeholder, true);
  // Needed for an input that already existed, whose masking seed_setting_input leaves alone.
  api_key_input->set_masked(true);
  editing_api_provider = id;
  host_.repaint();
}

// Saves the provider first and a typed key second, so a rejected provider leaves no new key
// behind. The inputs then keep what was typed for another try.
void AiCopilotPanel::save_api_channel() {
  if (!editing_api_provider) return;
  const std::string id = *editing_api_provider;
  const std::string base = api_base_input ? trimmed(api_base_input->text) : "";
  const std::string model = api_model_input ? trimmed(api_model_input->text) : "";
  std::string key = api_key_input ? trimmed(api_key_input->text) : "";
  const auto existing = creds::api_provider(id);
  const std::string name = existing ? existing->name : "";
  const bool env_ref = !key.empty() && key.front() == '$';
  // Only an environment reference such as "$OTHER_KEY" is handed over as the source. A typed key
  // goes to store_api_key instead, and an empty field does neither. `source` is a view into `key`,
  // so `key` must stay unchanged until the save returns.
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
  // The local copy is zeroed on this path as well as on the failed one; sync_api_inputs wipes the
  // copy in the input.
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
  // Reload even after a failed delete, so the card shows what is really stored.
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

// Drops the agents with their unsent prompts and pending model switch, but keeps the chat entries.
// Without ready credentials the conversations are left with no agent.
void AiCopilotPanel::restart_hosts() {
  std::vector<std::uint64_t> ids;
  for (auto& c : conversations) {
    // Tasks go before the host, so nothing from the old agent is delivered once it is being
    // replaced.
    c->catalogue_task.reset();
    c->switch_task.reset();
    c->events_task.reset();
    c->flush_task.reset();
    c->host.reset();
    c->pending_model.reset();
    c->outbox.clear();
    // Lets the new agent be asked for its model catalogue again.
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
  // Follows the current reveal choice, which lives in the panel and not in the input.
  in.placeholder = t("ai_proxy_ph");
  in.masked = proxy_masked;
  if (!address.empty()) in.text = address;
  proxy_input = std::move(in);
}

bool AiCopilotPanel::proxy_dirty() const {
  if (!proxy_input) return false;
  // No saved proxy compares as empty text, so a blank field is not dirty then.
  return trimmed(proxy_input->text) != creds::http_proxy().value_or("");
}

void AiCopilotPanel::save_proxy() {
  const std::string typed = proxy_input ? proxy_input->text : "";
  auto n = ai_host::normalize_proxy_url(typed);
  // Empty input is not an error here: it clears the proxy. Other errors return before anything is
  // stored.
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
  // Show the normalized address, so that the field agrees with the stored one and test_proxy does
  // not take it for unsaved text.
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
  // Tests run against the saved address, so unsaved text is refused and an older result is
  // dropped.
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
  // The egress check uses this copy, the address that was tested, even if the setting changes
  // meanwhile.
  const std::string url = *saved;
  proxy_test_task = pump<ai_host::ProxyTestOutcome>(
      host_, host_.run_proxy_test(url, target), [this, url](std::vector<ai_host::ProxyTestOutcome> batch, bool) {
        // The closing call of pump carries an empty batch, and front() needs a value.
        if (batch.empty()) return;
        namespace o = ai_host::outcome;
        const auto& r = batch.front();
        if (const auto* ok = std::get_if<o::Reachable>(&r)) {
          // Looking up the egress address makes sense only once the proxy has proved reachable.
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
  // The flag is flipped even without an input; create_proxy_input applies it later.
  proxy_masked = !proxy_masked;
  if (proxy_input) proxy_input->set_masked(proxy_masked);
  host_.repaint();
}

}  // namespace quillmarch::ai_panel
