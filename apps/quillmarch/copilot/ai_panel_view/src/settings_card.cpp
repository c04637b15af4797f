/*
 * Turns the copilot's settings into widgets in two steps. settings_facts() reads the panel model,
 * the stored credentials and the host into one comparable value, and settings_card() builds a
 * framed section from it for trading mode, login, API channel and proxy. The text fields are not
 * new: they last across rebuilds and are filled and moved into each new card. Button clicks go to
 * the panel model, so nothing here edits the card in place. Whatever a section shows must also be
 * reflected in the facts, or a change in it would not lead to a new card.
 */
#include <quillmarch/ai_panel_view.hpp>

#include "panel_view_parts.hpp"

namespace quillmarch::ai_panel_view {

// ---- settings card --------------------------------------------------------------------

QWidget* AiPanelView::Impl::section(Tone accent, const std::string& title, QWidget* trailing, QVBoxLayout*& body,
                                    const QString& id) {
  // The frame has no parent yet; the caller's layout takes it. The same id serves as object name
  // and as selector in the sheet, and the two must match for the border and background to apply.
  auto* f = new QFrame;
  f->setObjectName(id);
  set_sheet(f, sheets().section_frame(accent, id));
  auto* l = new QVBoxLayout(f);
  l->setContentsMargins(12, 12, 12, 12);
  l->setSpacing(8);
  auto* head = new QHBoxLayout;
  auto* bar = new QFrame;
  bar->setFixedSize(3, 20);
  set_sheet(bar, sheets().section_bar[static_cast<std::size_t>(accent)]);
  head->addWidget(bar);
  auto* tl = label(title, xsmall(accent));
  tl->setObjectName(id + "-title");
  head->addWidget(tl, 1);
  // Null means a title without anything at its right; the proxy section passes its badge here.
  if (trailing) head->addWidget(trailing);
  l->addLayout(head);
  // Handed back through the reference for the caller to fill. It has to be nested in the frame's
  // layout before returning, because field() and proxy_section() use body->parentWidget() to find
  // the frame, and a layout outside any widget would give them null.
  body = new QVBoxLayout;
  body->setSpacing(4);
  l->addLayout(body);
  return f;
}

// Appends at the end of the body, so the order of calls is the order on screen. The id becomes the
// label's object name.
QLabel* AiPanelView::Impl::line(QVBoxLayout* body, const QString& id, const std::string& text, Tone tone) {
  auto* l = label(text, xsmall(tone));
  l->setObjectName(id);
  body->addWidget(l);
  return l;
}

// Puts one of the lasting inputs under a title. From then on the input is a child of the section's
// frame and would be deleted along with it, so release() has to take it out before the card goes.
void AiPanelView::Impl::field(QVBoxLayout* body, const std::string& title, QLineEdit* edit,
                              const std::optional<TextInput>& in) {
  body->addWidget(label(title, xsmall(Tone::Muted)));
  // Without a model input the title stands alone and the widget stays where it was.
  if (!in) return;
  apply_line(edit, in);
  edit->setParent(body->parentWidget());
  body->addWidget(edit);
  // setParent() hides a widget even if it was visible before, so without this call the field would
  // be missing from the card.
  edit->show();
}

// Collects everything the card depends on. Values that don't apply keep their defaults, so two
// snapshots of the same state compare equal.
SettingsFacts AiPanelView::Impl::settings_facts() {
  const AiCopilotPanel& p = *panel;
  SettingsFacts f;
  // Asked through core(), so a wrapped host answers in place of this one.
  f.mode = core().ai_trading_mode();
  f.mainnet_armed = p.mainnet_armed;

  f.logged_in = creds::zorvik_oauth_is_ready(creds::zorvik_auth_json_path());
  f.login_program = core().oauth_login_program().has_value();
  f.oauth_provider = p.oauth_provider;
  f.oauth_url = p.oauth_url;
  f.oauth_status = p.oauth_status;

  const std::string id = p.editing_api_provider.value_or("");
  f.api_ready = p.api_ready;
  // The key's source and the default check matter only for a ready channel; otherwise both stay at
  // their defaults and the API section doesn't read them.
  if (f.api_ready) {
    const auto entry = creds::api_provider(id);
    f.api_source = ap::api_key_source_text(entry ? entry->api_key : "");
    const auto d = creds::current_default();
    f.api_default = d && d->provider == id;
  }
  f.api_status = p.api_status;

  f.saved_proxy = creds::http_proxy();
  f.proxy_dirty = p.proxy_dirty();
  f.proxy_masked = p.proxy_masked;
  // Computed from the two facts just read, so it has to come after them.
  f.badge = ap::proxy_badge(f.saved_proxy.has_value(), f.proxy_dirty, p.proxy_test);
  // A test result counts only while the proxy has no unsaved edit. With a Failed result,
  // proxy_failure is set when proxy_dirty is false and stays empty when it is true; the egress
  // line follows the same rule for a Working result. The variant holds one result at a time, so
  // the two never appear together.
  if (const auto* failed = std::get_if<ap::proxy_test::Failed>(&p.proxy_test); failed && !f.proxy_dirty)
    f.proxy_failure = failed->text;
  if (std::holds_alternative<ap::proxy_test::Working>(p.proxy_test) && !f.proxy_dirty)
    f.egress = ap::egress_line(p.egress);
  f.proxy_status = p.proxy_status;

  // The revision stands in for the field's text in the comparison. A field that appears or goes
  // away also changes the facts, since an empty optional differs from every number.
  const auto rev = [](const std::optional<TextInput>& in) {
    return in ? std::optional<std::uint64_t>(in->revision) : std::nullopt;
  };
  f.base_rev = rev(p.api_base_input);
  f.model_rev = rev(p.api_model_input);
  f.key_rev = rev(p.api_key_input);
  f.proxy_rev = rev(p.proxy_input);
  return f;
}

// Returns a card without a parent for the caller to place. The click handlers capture this but not
// f, which need not outlive the call.
QWidget* AiPanelView::Impl::settings_card(const SettingsFacts& f) {
  auto* card = new QWidget;
  card->setObjectName("ai-settings");
  auto* cl = new QVBoxLayout(card);
  cl->setContentsMargins(8, 8, 8, 8);
  cl->setSpacing(8);
  auto* header = new QHBoxLayout;
  auto* title = label(tr_("ai_settings_title"), small(Tone::Gold));
  title->setObjectName("ai-settings-title");
  header->addWidget(title, 1);
  header->addWidget(button("ai-settings-done", tr_("ai_settings_close"), [this] { panel->toggle_settings(); }));
  cl->addLayout(header);

  auto* list = new QWidget;
  auto* ll = new QVBoxLayout(list);
  ll->setContentsMargins(0, 0, 0, 0);
  ll->setSpacing(12);
  ll->addWidget(mode_section(f));
  ll->addWidget(oauth_section(f));
  ll->addWidget(api_section(f));
  ll->addWidget(proxy_section(f));
  // Takes the spare height when the sections are shorter than the viewport, so they keep their own
  // height at the top.
  ll->addStretch();

  auto* scroll = new QScrollArea;
  scroll->setObjectName("ai-settings-scroll");
  // Lets the list follow the viewport's width; the scroll area takes ownership of the list in
  // setWidget().
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(list);
  // The only stretch in the card's layout: the header and the foot keep their height and stay in
  // view while the sections scroll between them.
  cl->addWidget(scroll, 1);
  auto* foot = new QVBoxLayout;
  foot->setSpacing(4);
  auto* hint = label(tr_("ai_settings_apply_hint"), xsmall(Tone::Muted));
  hint->setObjectName("ai-settings-apply-hint");
  foot->addWidget(hint);
  foot->addWidget(button("ai-settings-done-bottom", tr_("ai_settings_back"), [this] { panel->toggle_settings(); }));
  cl->addLayout(foot);
  return card;
}

QWidget* AiPanelView::Impl::mode_section(const SettingsFacts& f) {
  QVBoxLayout* body = nullptr;
  QWidget* w = section(Tone::Gold, tr_("ai_mode_title"), nullptr, body, "ai-mode-section");
  line(body, "ai-mode-hint", tr_("ai_mode_hint"), Tone::Muted);
  auto* modes = new QHBoxLayout;
  const std::tuple<const char*, const char*, const char*> mode_rows[] = {
      {"ai-mode-off", "disabled", "ai_mode_disabled"},
      {"ai-mode-test", "testnet", "ai_mode_testnet"},
      {"ai-mode-main", "mainnet", "ai_mode_mainnet"}};
  for (const auto& [id, value, key] : mode_rows) {
    // The click comes long after this loop has ended, so the handler keeps its own copy of the
    // stored value, such as "testnet".
    const std::string v = value;
    modes->addWidget(button(id, ap::mode_button_label(value, tr_(key), f.mode), [this, v] { panel->choose_mode(v); }));
  }
  modes->addStretch();
  body->addLayout(modes);
  line(body, "ai-mode-current", fmt::format("{} {}", tr_("ai_mode_current"), tr_(ap::mode_label_key(f.mode))),
       Tone::Muted);
  // mainnet_armed is a fact of its own, so this warning comes and goes even when the stored mode
  // stays the same.
  if (f.mainnet_armed) line(body, "ai-mode-arm", tr_("ai_mode_mainnet_arm"), Tone::Down);
  return w;
}

QWidget* AiPanelView::Impl::oauth_section(const SettingsFacts& f) {
  QVBoxLayout* body = nullptr;
  QWidget* w = section(Tone::Up, tr_("ai_oauth_title"), nullptr, body, "ai-oauth-section");
  line(body, "ai-oauth-state", tr_(f.logged_in ? "ai_oauth_logged_in" : "ai_oauth_logged_out"),
       f.logged_in ? Tone::Up : Tone::Muted);
  line(body, "ai-oauth-hint", tr_("ai_oauth_persist_hint"), Tone::Muted);
  // Without a login program there is no login, logout or link box, but the state above and the
  // status line below are still shown.
  if (!f.login_program) {
    line(body, "ai-oauth-unavailable", tr_("ai_oauth_unavailable"), Tone::Muted);
  } else {
    auto* row = new QHBoxLayout;
    // Comparing an empty optional with a string gives false, so no login in progress means the
    // closed arrow. With oauth_provider "chatgpt" and logged_in true, the button shows ▾ and the
    // relogin text.
    const std::string arrow = f.oauth_provider == "chatgpt" ? "▾" : "▸";
    row->addWidget(button(
        "ai-oauth",
        fmt::format("{} {} {}", arrow, tr_(f.logged_in ? "ai_oauth_relogin" : "ai_oauth_login"), "ChatGPT Plus/Pro"),
        [this] { panel->toggle_oauth_login("chatgpt"); }));
    if (f.logged_in)
      row->addWidget(button("ai-oauth-logout", tr_("ai_oauth_logout"), [this] { panel->delete_provider("chatgpt"); }));
    row->addStretch();
    body->addLayout(row);
    if (f.oauth_provider) {
      auto* boxf = new QFrame;
      boxf->setObjectName("ai-oauth-box");
      set_sheet(boxf, sheets().oauth_box);
      auto* bl = new QVBoxLayout(boxf);
      bl->setContentsMargins(8, 4, 8, 4);
      auto* brow = new QHBoxLayout;
      // The box opens as soon as a provider is set, and the address may come later. Until then it
      // offers only cancel.
      if (f.oauth_url) {
        brow->addWidget(button("ai-oauth-open", tr_("ai_oauth_open"), [this] { panel->open_oauth_url(); }));
        brow->addWidget(button("ai-oauth-copy", tr_("ai_oauth_copy"), [this] { panel->copy_oauth_url(); }));
      }
      brow->addWidget(button("ai-oauth-cancel", tr_("ai_oauth_cancel"), [this] { panel->cancel_oauth(); }));
      brow->addStretch();
      bl->addLayout(brow);
      if (f.oauth_url) {
        // The link as plain text; it opens only through the panel's own action.
        auto* link = button("ai-oauth-url", *f.oauth_url, [this] { panel->open_oauth_url(); });
        link->setFlat(true);
        set_sheet(link, sheets().oauth_link);
        bl->addWidget(link);
      }
      body->addWidget(boxf);
    }
  }
  if (f.oauth_status) line(body, "ai-oauth-status", *f.oauth_status, Tone::Muted);
  return w;
}

QWidget* AiPanelView::Impl::api_section(const SettingsFacts& f) {
  const AiCopilotPanel& p = *panel;
  QVBoxLayout* body = nullptr;
  QWidget* w = section(Tone::Accent, tr_("ai_api_title"), nullptr, body, "ai-api-section");
  line(body, "ai-api-hint", tr_("ai_api_hint"), Tone::Muted);
  if (!f.api_ready) {
    line(body, "ai-api-state", tr_("ai_api_key_missing"), Tone::Muted);
  } else {
    line(body, "ai-api-state", t("ai_api_ready", {{"source", f.api_source}}), Tone::Up);
    if (!f.api_default) line(body, "ai-api-not-default", tr_("ai_api_not_default"), Tone::Gold);
  }
  // The inputs are read from the panel, not from f, which carries just their revisions.
  // apply_line() needs the text, placeholder and masking as well.
  field(body, tr_("ai_api_base_label"), base_edit, p.api_base_input);
  field(body, tr_("ai_api_model_label"), model_edit, p.api_model_input);
  field(body, tr_("ai_api_key_label"), key_edit, p.api_key_input);
  auto* arow = new QHBoxLayout;
  arow->addWidget(button("ai-api-save", tr_("ai_api_save"), [this] { panel->save_api_channel(); }));
  arow->addWidget(button("ai-api-clear", tr_("ai_api_clear"), [this] { panel->clear_api_channel(); }));
  arow->addStretch();
  body->addLayout(arow);
  if (f.api_status) line(body, "ai-api-status", *f.api_status, Tone::Muted);
  return w;
}

QWidget* AiPanelView::Impl::proxy_section(const SettingsFacts& f) {
  const AiCopilotPanel& p = *panel;
  // Made before the section because section() places it in the title row. A click on it runs the
  // same test as the test button below.
  auto* badge_w = button("ai-proxy-badge", f.badge.text, [this] { panel->test_proxy(); });
  // The colour's number is the index into the four badge sheets, so the enum and that array must
  // keep the same order.
  set_sheet(badge_w, sheets().badge[static_cast<std::size_t>(f.badge.colour)]);
  QVBoxLayout* body = nullptr;
  QWidget* w = section(Tone::Muted, tr_("ai_proxy_title"), badge_w, body, "ai-proxy-section");
  line(body, "ai-proxy-hint", tr_("ai_proxy_hint"), Tone::Muted);
  // The same steps as field(), without a title above the input.
  if (p.proxy_input) {
    apply_line(proxy_edit, p.proxy_input);
    proxy_edit->setParent(body->parentWidget());
    body->addWidget(proxy_edit);
    proxy_edit->show();
  }
  auto* prow = new QHBoxLayout;
  prow->addWidget(button("ai-proxy-save", tr_("ai_proxy_save"), [this] { panel->save_proxy(); }));
  prow->addWidget(button("ai-proxy-test", tr_("ai_proxy_test"), [this] { panel->test_proxy(); }));
  prow->addWidget(button("ai-proxy-reveal", tr_(f.proxy_masked ? "ai_proxy_show" : "ai_proxy_hide"),
                         [this] { panel->reveal_proxy(); }));
  prow->addStretch();
  body->addLayout(prow);
  // Shown only while the field is masked, and as redact_userinfo() returns it, never as the stored
  // text itself.
  if (f.saved_proxy && f.proxy_masked)
    line(body, "ai-proxy-saved", ai_host::redact_userinfo(*f.saved_proxy), Tone::Muted);
  if (f.proxy_failure) line(body, "ai-proxy-failure", *f.proxy_failure, Tone::Down);
  if (f.egress) {
    // Any colour other than Up and Gold falls back to Muted.
    const Tone c = f.egress->colour == ap::EgressLine::Colour::Up     ? Tone::Up
                   : f.egress->colour == ap::EgressLine::Colour::Gold ? Tone::Gold
                                                                      : Tone::Muted;
    line(body, "ai-proxy-egress", f.egress->text, c);
  }
  if (f.proxy_status) line(body, "ai-proxy-status", *f.proxy_status, Tone::Muted);
  return w;
}

}  // namespace quillmarch::ai_panel_view
