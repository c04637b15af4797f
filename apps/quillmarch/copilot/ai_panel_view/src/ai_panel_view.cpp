/*
 * Turns the panel model's state into Qt widgets and supplies the services the model asks of its
 * host: timers, links, clipboard, toasts, file picking and agent launches. Clicks and typing go to
 * the model, and a repaint request queues one render() on the event loop. render() describes each
 * part of the panel with a string key and rebuilds a part when its key differs from the one it was
 * built with. Widgets made once in build_lasting() move between the current parts and a hidden
 * holder, so they outlive a rebuild. The constructor needs its order: host data, lasting widgets,
 * model, first render; the destructor drops the model first.
 */
#include <quillmarch/ai_panel_view.hpp>

#include <quillmarch/config.hpp>
#include <ui_baseui/post.hpp>
#include "panel_view_parts.hpp"

namespace quillmarch::ai_panel_view {

// ---- host -----------------------------------------------------------------------------

ap::Task AiPanelView::Impl::every(std::chrono::milliseconds interval, std::function<bool()> tick) {
  // A supplied timer source takes over completely. Otherwise the Qt timer is a child of the panel,
  // so it dies with the panel even if the returned task is still held.
  if (options.every) return options.every(interval, std::move(tick));
  QPointer<QTimer> timer = new QTimer(self);
  timer->setInterval(static_cast<int>(interval.count()));
  QObject::connect(timer, &QTimer::timeout, timer, [timer, tick = std::move(tick)] {
    // tick() runs once per timeout until it returns false. The pointer is tested again after the
    // call because tick() may itself destroy the timer.
    if (timer && timer->isActive() && !tick() && timer) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
  // Ending the task stops the timer. The guarded pointer turns this into a no-op when the timer
  // has already ended by itself or gone with the panel.
  return ap::Task([timer] {
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
  });
}

std::function<void(std::function<void()>)> AiPanelView::Impl::poster() { return ui_baseui::post_to_ui; }

// Merges requests: three calls in one turn of the event loop give one render. A request made while
// render() runs is dropped here, since the queued call would otherwise schedule another render
// from inside each render.
void AiPanelView::Impl::repaint() {
  if (rendering || render_queued) return;
  render_queued = true;
  // With the panel as context object, Qt discards the queued call if the panel is destroyed first,
  // so the captured pointer is not used after that.
  QTimer::singleShot(0, self, [this] {
    render_queued = false;
    render();
  });
}

// The option wins over the default lookup. Either way a failure travels back as the error text
// instead of a path.
std::expected<std::string, std::string> AiPanelView::Impl::mcp_config_path() {
  if (options.mcp_config_path) return options.mcp_config_path();
  auto p = mcp_zorvik::config_path();
  if (!p) return std::unexpected(p.error());
  return p->string();
}

std::unique_ptr<ap::MarkdownDoc> AiPanelView::Impl::new_markdown_doc(const ap::MarkdownTheme& theme) {
  // Links clicked in an answer come back through open_link(), so they pass the same scheme test as
  // the other links.
  return std::make_unique<QtDoc>(theme, [this](const QUrl& url) { open_link(url); });
}

std::expected<void, std::string> AiPanelView::Impl::open_url(const std::string& url) {
  const QUrl u(q(url));
  if (u.scheme() != "http" && u.scheme() != "https") return std::unexpected(std::string("只能打开 http/https 链接"));
  // The system launcher is created at the first link opened and stored in the options, so later
  // calls reuse it.
  if (!options.launcher) options.launcher = browser_launcher::make_system_launcher();
  return options.launcher->open_default(url);
}

// Other schemes are ignored silently, and a launch failure is dropped too: a click on a link has
// no caller to report to.
void AiPanelView::Impl::open_link(const QUrl& url) {
  if (url.scheme() == "http" || url.scheme() == "https") (void)open_url(url.toString().toStdString());
}

void AiPanelView::Impl::copy_text(const std::string& text) {
  if (auto* cb = QGuiApplication::clipboard()) cb->setText(q(text));
}

void AiPanelView::Impl::toast_success(const std::string& text) {
  if (options.toast) return options.toast(text);
  ui_baseui::ToastSpec toast;
  toast.title = text;
  toast.kind = ui_baseui::ToastKind::Success;
  ui_baseui::ToastManager::global().add(toast);
}

// done runs only when files were chosen; cancelling the dialog calls nothing. Callers must
// therefore not wait for an answer.
void AiPanelView::Impl::pick_files(std::function<void(std::vector<std::filesystem::path>)> done) {
  if (options.pick_files) return options.pick_files(std::move(done));
  auto* dialog = new QFileDialog(self);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  // The dialog frees itself when closed, and open() returns at once, so the result arrives later
  // through the signal.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done](const QStringList& files) {
    std::vector<std::filesystem::path> paths;
    for (const auto& f : files) paths.emplace_back(f.toStdString());
    done(std::move(paths));
  });
  dialog->open();
}

ai_host::AgentHost AiPanelView::Impl::spawn_agent(ai_host::AgentLaunchConfig c) {
  // The qualified call runs the base class's own version. Without the qualifier it would be a
  // virtual call back into this override and recurse without end. The forwarding methods below
  // follow the same pattern.
  return wrapped ? wrapped->spawn_agent(std::move(c)) : PanelHost::spawn_agent(std::move(c));
}

channel::Receiver<ai_setup::SetupEvent> AiPanelView::Impl::spawn_detect() {
  return wrapped ? wrapped->spawn_detect() : PanelHost::spawn_detect();
}

std::optional<std::string> AiPanelView::Impl::oauth_login_program() {
  return wrapped ? wrapped->oauth_login_program() : PanelHost::oauth_login_program();
}

bool AiPanelView::Impl::start_oauth_login(std::string program, std::string provider, std::optional<std::string> proxy,
                                          std::shared_ptr<std::atomic<bool>> cancel,
                                          channel::Sender<ai_host::OAuthUiEvent> events) {
  if (wrapped)
    return wrapped->start_oauth_login(std::move(program), std::move(provider), std::move(proxy), std::move(cancel),
                                      std::move(events));
  return PanelHost::start_oauth_login(std::move(program), std::move(provider), std::move(proxy), std::move(cancel),
                                      std::move(events));
}

channel::Receiver<ai_host::ProxyTestOutcome> AiPanelView::Impl::run_proxy_test(std::string url, std::string target) {
  return wrapped ? wrapped->run_proxy_test(std::move(url), std::move(target))
                 : PanelHost::run_proxy_test(std::move(url), std::move(target));
}

channel::Receiver<ai_host::EgressVerdict> AiPanelView::Impl::run_egress_check(std::string url) {
  return wrapped ? wrapped->run_egress_check(std::move(url)) : PanelHost::run_egress_check(std::move(url));
}

// The panel's settings are the application's configuration.
std::string AiPanelView::Impl::ai_trading_mode() { return config::ai_trading_mode(); }
void AiPanelView::Impl::set_ai_trading_mode(std::string_view mode) { config::set_ai_trading_mode(mode); }
std::optional<std::string> AiPanelView::Impl::ai_reasoning_effort() { return config::ai_reasoning_effort(); }
void AiPanelView::Impl::set_ai_reasoning_effort(std::string_view effort) { config::set_ai_reasoning_effort(effort); }
bool AiPanelView::Impl::ai_fast() { return config::ai_fast(); }
void AiPanelView::Impl::set_ai_fast(bool fast) { config::set_ai_fast(fast); }

// ---- colours --------------------------------------------------------------------------

ap::MarkdownTheme AiPanelView::Impl::theme() {
  const auto& s = skin::current();
  // The values are positional, so their order must follow the field order of MarkdownTheme; two
  // swapped colours of the same type would still compile.
  return {s.dark, rgba(s.text), rgba(s.muted), rgba(s.panel_bg), rgba(s.surface), rgba(s.accent), rgba(s.line)};
}

// ---- building ---------------------------------------------------------------------------

void AiPanelView::Impl::build_lasting() {
  // The holder is never shown. It gives the kept widgets a parent while no part contains them,
  // which keeps them owned by the panel and off the screen.
  holder = new QWidget(self);
  holder->hide();
  root = new QVBoxLayout(self->body());
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  input = new ComposerEdit;
  // The model does not exist yet when these handlers are connected. They read panel when they
  // fire, so nothing here may trigger one during construction.
  input->on_submit = [this] { panel->submit(); };
  QObject::connect(input, &QPlainTextEdit::textChanged, input, [this] {
    // Text is copied to the model only while the editor shows the model's current revision. If the
    // model has replaced its text and the editor has not been updated yet, a keystroke must not
    // overwrite the new text with the old.
    if (panel->composer_input && applied[input] == panel->composer_input->revision)
      panel->composer_input->text = input->toPlainText().toStdString();
  });
  pill = new QToolButton;
  pill->setObjectName("ai-model-pill");
  pill->setCursor(Qt::PointingHandCursor);
  QObject::connect(pill, &QToolButton::clicked, pill, [this] { open_model_menu(); });
  attach = button("ai-attach", "📎", [this] { panel->pick_attachments(); });
  // The empty captions of this button and the next are filled in by composer_widget(), which knows
  // whether an answer is running.
  abort = button("ai-abort", "", [this] { panel->stop(); });
  send = button("ai-send", "", [this] { panel->submit(); });

  proxy_edit = line_edit("ai-proxy-input", &AiCopilotPanel::proxy_input);
  base_edit = line_edit("ai-api-base", &AiCopilotPanel::api_base_input);
  model_edit = line_edit("ai-api-model", &AiCopilotPanel::api_model_input);
  key_edit = line_edit("ai-api-key", &AiCopilotPanel::api_key_input);
  for (QWidget* w :
       std::initializer_list<QWidget*>{input, pill, attach, abort, send, proxy_edit, base_edit, model_edit, key_edit})
    w->setParent(holder);
}

// The member pointer lets one function serve four fields. It is resolved at each edit rather than
// stored as a reference, because the optional it names may be empty or refilled between edits.
QLineEdit* AiPanelView::Impl::line_edit(const char* id, std::optional<TextInput> AiCopilotPanel::*slot) {
  auto* e = new QLineEdit;
  e->setObjectName(id);
  // textEdited fires for the user's edits and not for setText(), so apply_line() can write model
  // text into the field without triggering this handler.
  QObject::connect(e, &QLineEdit::textEdited, e, [this, slot](const QString& text) {
    auto& in = (*panel).*slot;
    if (in) in->text = text.toStdString();
    // Typing can change the proxy badge and lines.
    repaint();
  });
  return e;
}

// Copies model state into the field once per revision. Between revisions the field's own content
// stands, so a repaint does not disturb what is being typed.
void AiPanelView::Impl::apply_line(QLineEdit* e, const std::optional<TextInput>& in) {
  if (!in) return;
  auto& rev = applied[e];
  // The first lookup in applied creates a default entry that could equal the model's first
  // revision. The "seeded" property tells that case apart, so a new field always receives its
  // text, placeholder and echo mode once.
  if (rev == in->revision && e->property("seeded").toBool()) return;
  e->setProperty("seeded", true);
  rev = in->revision;
  // setText() moves the cursor to the end and clears the selection, so it is skipped when the text
  // already matches.
  if (e->text().toStdString() != in->text) e->setText(q(in->text));
  e->setPlaceholderText(q(in->placeholder));
  e->setEchoMode(in->masked ? QLineEdit::Password : QLineEdit::Normal);
  e->setToolTip({});
}

// The caller must have checked that composer_input holds a value; it is dereferenced here
// untested.
void AiPanelView::Impl::apply_composer() {
  auto& in = *panel->composer_input;
  auto& rev = applied[input];
  if (rev == in.revision && input->property("seeded").toBool()) return;
  input->setProperty("seeded", true);
  // The revision is recorded before the text is set: setPlainText() fires textChanged at once, and
  // that handler compares the two revisions.
  rev = in.revision;
  if (input->toPlainText().toStdString() != in.text) {
    input->setPlainText(q(in.text));
    // setPlainText() leaves the cursor at the start, so it is moved behind the inserted text,
    // ready for more typing.
    input->moveCursor(QTextCursor::End);
  }
  input->setPlaceholderText(q(in.placeholder));
}

// Retires a part of the panel. Deleting a widget deletes its children, so each kept widget still
// inside must first move to the holder; a new lasting widget has to be added to this list and to
// the one in build_lasting().
void AiPanelView::Impl::release(QWidget* part) {
  if (!part) return;
  for (QWidget* w :
       std::initializer_list<QWidget*>{input, pill, attach, abort, send, proxy_edit, base_edit, model_edit, key_edit}) {
    if (part->isAncestorOf(w)) {
      w->hide();
      w->setParent(holder);
    }
  }
  // Transcripts are kept per conversation and are rescued in the same way.
  for (auto& [id, tr] : transcripts)
    if (tr.scroll && part->isAncestorOf(tr.scroll)) {
      tr.scroll->hide();
      tr.scroll->setParent(holder);
    }
  part->hide();
  // Deletion waits for the event loop. Until then the old part keeps its address, so a replacement
  // built in the same render cannot be mistaken for it when the layout is compared by pointer.
  part->deleteLater();
}

// The layout must already belong to a widget; without a parent, w would become a window of its
// own. show() is needed because setParent() hides the widget.
void AiPanelView::Impl::place(QWidget* w, QLayout* layout) {
  w->setParent(layout->parentWidget());
  layout->addWidget(w);
  w->show();
}

void AiPanelView::Impl::render() {
  // Set until the end so that model calls made below cannot queue a further render through
  // repaint().
  rendering = true;
  ++renders;
  AiCopilotPanel& p = *panel;
  // A rebuilt part hands its kept fields back by hiding and moving them, which takes the
  // keyboard focus away: the field being typed in gets it back once it is placed again, and
  // the settings list keeps its scroll offset, so a keystroke neither ends the typing nor
  // jumps the card to its top.
  QPointer<QWidget> typing;
  // Must be read before keep() runs, since releasing a part hides its fields and the focus is gone
  // by then.
  if (QWidget* f = QApplication::focusWidget()) {
    for (QWidget* w : std::initializer_list<QWidget*>{input, proxy_edit, base_edit, model_edit, key_edit})
      if (f == w) typing = w;
  }
  // A line edit drops its selection when it loses the focus: kept too, so that typing over a
  // selected text still replaces it.
  struct LineCursor {
    int position = 0, selection_start = -1, selection_length = 0;
  };
  std::optional<LineCursor> line_cursor;
  if (auto* e = qobject_cast<QLineEdit*>(typing.data()))
    line_cursor = LineCursor{e->cursorPosition(), e->selectionStart(), e->selectionLength()};
  // Only an existing settings card has this scroll area, so for any other middle part the offset
  // stays empty and nothing is restored.
  std::optional<int> settings_offset;
  if (middle) {
    if (auto* s = middle->findChild<QScrollArea*>("ai-settings-scroll"))
      settings_offset = s->verticalScrollBar()->value();
  }
  const ap::MarkdownTheme th = theme();
  p.prepare_render(th);

  const bool ready = p.setup_state == ap::SetupState::Ready;
  const bool chat = ready && !p.settings_shown;
  // The parts around the transcript are rebuilt only when what they show changed, so a
  // streamed answer costs its own view's work and little else.
  const std::string look = fmt::format("{}|{}", quillmarch::locale(), skin::current_index());
  // A key left empty means that its part is not wanted now. Outside the chat, top, prompt and
  // composer therefore all go away.
  std::string top_key, prompt_key, middle_key, composer_key;
  if (chat) {
    top_key = look + tabs_key();
    if (p.needs_credentials) prompt_key = look;
    // Must come before composer_key_now(), which reads pill_text as part of its key.
    pill_text = pill_text_now();
    composer_key = look + composer_key_now();
  }
  // The middle: a card, the empty chat's text or the settings card (the transcript is kept
  // by itself).
  std::optional<SettingsFacts> facts;
  if (p.setup_state == ap::SetupState::Detecting) {
    middle_key = look + "|detecting";
  } else if (p.setup_state == ap::SetupState::Missing) {
    middle_key = look + "|missing";
  } else if (p.settings_shown) {
    facts = settings_facts();
    middle_key = look + "|settings";
    // The settings card is compared by its facts rather than by a string. Clearing the built key
    // makes keep() fail below; the same happens when the card opens, because settings_built is
    // then empty.
    if (settings_built != facts) middle_built.clear();
  } else if (p.active_conversation().chat.entries.empty()) {
    middle_key = look + "|empty";
  }
  settings_built = facts;
  // Returns true if the part on screen can stay. Otherwise it releases the old part, clears the
  // pointer and records the new key, and the caller must build the part if it is wanted. Example:
  // going from "…|empty" to the first entry gives an empty key, so the placeholder is released and
  // the transcript takes its place.
  const auto keep = [&](QWidget*& part, std::string& built_key, const std::string& key) {
    if (part && !key.empty() && key == built_key) return true;
    release(part);
    part = nullptr;
    built_key = key;
    return false;
  };
  const bool keep_top = keep(top, top_built, top_key);
  const bool keep_prompt = keep(prompt, prompt_built, prompt_key);
  const bool keep_composer = keep(composer, composer_built, composer_key);
  const bool keep_middle = keep(middle, middle_built, middle_key);
  const bool show_transcript = chat && !p.active_conversation().chat.entries.empty();
  const std::uint64_t shown_id = p.active_conversation().id;
  // Taking a widget out of a layout does not hide it, so the transcripts of other conversations
  // would remain painted on the panel body.
  for (auto& [id, tr] : transcripts)
    if (tr.scroll && !(show_transcript && id == shown_id)) tr.scroll->hide();

  // Only when the skin changed: a new style sheet restyles every widget below it.
  set_sheet(self->body(), sheets().body);
  if (chat && !keep_top) top = tab_strip();
  QWidget* centre = nullptr;
  if (keep_middle) {
    // middle is null when the transcript is shown, but its key is empty then, so this branch is
    // reached only with a real widget.
    centre = middle;
  } else if (p.setup_state == ap::SetupState::Detecting) {
    centre = middle = card_center(std::nullopt, tr_("ai_detecting"), {});
  } else if (p.setup_state == ap::SetupState::Missing) {
    centre = middle = card_center(tr_("ai_missing_agent_title"), tr_("ai_missing_agent_desc"),
                                  {button("ai-agent-recheck", tr_("ai_auth_recheck"), [this] { panel->recheck(); })});
  } else if (p.settings_shown) {
    centre = middle = settings_card(*facts);
  } else if (p.active_conversation().chat.entries.empty()) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->addStretch();
    auto* e = label(tr_("ai_empty"), small(Tone::Muted));
    e->setObjectName("ai-empty");
    e->setAlignment(Qt::AlignCenter);
    l->addWidget(e);
    l->addStretch();
    centre = middle = w;
  } else {
    // The scroll area is not stored in middle: keep() would release it at the next render, whereas
    // it has to persist with its conversation.
    Transcript& tr = transcript(p.active_conversation());
    centre = tr.scroll;
  }
  if (chat && p.needs_credentials && !keep_prompt) prompt = credentials_prompt();
  if (chat && !keep_composer) composer = composer_widget();
  // The layout is touched only when its sequence of parts changed.
  std::vector<QWidget*> wanted;
  for (QWidget* w : {top, centre, prompt, composer})
    if (w) wanted.push_back(w);
  std::vector<QWidget*> current;
  for (int i = 0; i < root->count(); ++i) current.push_back(root->itemAt(i)->widget());
  // Deleting a layout item leaves its widget alive, so this only rearranges. In a chat without a
  // prompt the order is top, transcript, composer; while detecting it is the card alone. The
  // centre gets stretch 1 and takes the spare height.
  if (current != wanted) {
    while (root->count() > 0) delete root->takeAt(0);
    for (QWidget* w : wanted) root->addWidget(w, w == centre ? 1 : 0);
  }
  // Shown now rather than at the next turn of the event loop, so what a click changed is on
  // screen as soon as its repaint has run.
  for (QWidget* part : {top, centre, prompt, composer})
    if (part && part->isHidden()) part->show();
  if (settings_offset && middle) {
    if (auto* s = middle->findChild<QScrollArea*>("ai-settings-scroll")) {
      // setValue() clamps to the scroll bar's range, and a card just added has no real range until
      // it is laid out. Activating the layout first lets the offset survive.
      root->activate();
      s->verticalScrollBar()->setValue(*settings_offset);
    }
  }
  // The field may have ended up in the holder, for example when the settings card was closed; it
  // is not visible then and gets no focus.
  if (typing && typing->isVisible() && !typing->hasFocus()) {
    typing->setFocus(Qt::OtherFocusReason);
    if (auto* e = qobject_cast<QLineEdit*>(typing.data()); e && line_cursor) {
      // selectionStart() is -1 when nothing is selected, and only then is the plain cursor
      // position restored.
      if (line_cursor->selection_start >= 0)
        e->setSelection(line_cursor->selection_start, line_cursor->selection_length);
      else
        e->setCursorPosition(line_cursor->position);
    }
  }
  const ap::StatusLine st = p.status_line();
  self->set_status(ui_floating::status::PanelStatus{tr_(st.key), tone_of(st.level)});
  // By now the layout holds only the parts wanted for the active conversation, so no closed
  // transcript is still placed in it.
  drop_closed_transcripts();
  // Must be cleared before the repaint() below, which returns at once while it is set.
  rendering = false;
  if (feed_pending) {
    feed_pending = false;
    repaint();
  }
}

// Builds a message centred in both directions. An empty title or action list adds no row, and the
// buttons passed in become children of the card through its layout.
QWidget* AiPanelView::Impl::card_center(const std::optional<std::string>& title, const std::string& body,
                                        std::vector<QPushButton*> actions) {
  auto* w = new QWidget;
  w->setObjectName("ai-card");
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(16, 16, 16, 16);
  l->setSpacing(12);
  l->addStretch();
  if (title) {
    auto* tl = label(*title, small(Tone::Text));
    tl->setObjectName("ai-card-title");
    tl->setAlignment(Qt::AlignCenter);
    l->addWidget(tl);
  }
  auto* bl = label(body, xsmall(Tone::Muted));
  bl->setObjectName("ai-card-body");
  bl->setAlignment(Qt::AlignCenter);
  bl->setMaximumWidth(340);
  l->addWidget(bl, 0, Qt::AlignHCenter);
  if (!actions.empty()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    for (auto* a : actions) row->addWidget(a);
    row->addStretch();
    l->addLayout(row);
  }
  l->addStretch();
  return w;
}

// Builds one tab per conversation plus the add button. tabs_key() must cover whatever is shown
// here, or a change would not reach the screen.
QWidget* AiPanelView::Impl::tab_strip() {
  AiCopilotPanel& p = *panel;
  auto* w = new QWidget;
  w->setObjectName("ai-tab-strip");
  w->setFixedHeight(30);
  set_sheet(w, sheets().tab_strip);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  auto* tabs = new QWidget;
  tabs->setObjectName("ai-tabs");
  auto* tl = new QHBoxLayout(tabs);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(4);
  const std::uint64_t active_id = p.active_conversation().id;
  for (const auto& c : p.conversations) {
    // Handlers capture the id, not the position or the object, so a click names the right
    // conversation after others were closed or removed.
    const std::uint64_t id = c->id;
    const bool on = id == active_id;
    auto* tab = new QFrame;
    tab->setObjectName(QString("ai-tab-%1").arg(id));
    tab->setMaximumWidth(160);
    tab->setCursor(Qt::PointingHandCursor);
    set_sheet(tab, sheets().tab_frame(on, id));
    auto* h = new QHBoxLayout(tab);
    h->setContentsMargins(8, 2, 8, 2);
    h->setSpacing(4);
    auto* select = new QPushButton;
    select->setObjectName(QString("ai-tab-label-%1").arg(id));
    select->setFlat(true);
    const QString full = q(c->title.value_or(tr_("ai_tab_new")));
    // A title wider than 120 pixels is cut with an ellipsis, which leaves room for the close
    // button within the tab's 160.
    select->setText(select->fontMetrics().elidedText(full, Qt::ElideRight, 120));
    select->setToolTip({});
    set_sheet(select, on ? sheets().tab_label_on : sheets().tab_label_off);
    QObject::connect(select, &QPushButton::clicked, select, [this, id] { panel->select_conversation(id); });
    auto* x = new QPushButton(q("✕"));
    x->setObjectName(QString("ai-tab-x-%1").arg(id));
    x->setFlat(true);
    x->setToolTip(q(tr_("ai_tab_close")));
    set_sheet(x, sheets().tab_close);
    QObject::connect(x, &QPushButton::clicked, x, [this, id] { panel->close_conversation(id); });
    h->addWidget(select, 1);
    h->addWidget(x);
    tl->addWidget(tab);
  }
  tl->addStretch();
  // With many tabs the strip scrolls sideways instead of widening the panel.
  auto* scroller = new QScrollArea;
  scroller->setWidget(tabs);
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  row->addWidget(scroller, 1);
  auto* add = new QPushButton("+");
  add->setObjectName("ai-tab-add");
  add->setFlat(true);
  add->setToolTip(q(tr_("ai_tab_new_tip")));
  set_sheet(add, sheets().tab_add);
  QObject::connect(add, &QPushButton::clicked, add, [this] { panel->new_conversation(); });
  row->addWidget(add);
  return w;
}

// Nothing here depends on model data, so its key is just locale and skin.
QWidget* AiPanelView::Impl::credentials_prompt() {
  auto* w = new QFrame;
  w->setObjectName("ai-auth-prompt");
  set_sheet(w, sheets().auth_prompt);
  auto* row = new QHBoxLayout(w);
  auto* col = new QVBoxLayout;
  auto* title = label(tr_("ai_auth_title"), xsmall(Tone::Down));
  title->setObjectName("ai-auth-title");
  col->addWidget(title);
  col->addWidget(label(tr_("ai_auth_desc"), xsmall(Tone::Muted)));
  row->addLayout(col, 1);
  row->addWidget(button("ai-auth-settings", tr_("ai_settings_gear"), [this] { panel->toggle_settings(); }));
  row->addWidget(button("ai-auth-recheck", tr_("ai_auth_recheck"), [this] { panel->recheck(); }));
  return w;
}

AiPanelView::AiPanelView(Options options, QWidget* parent)
    : workspace::Panel(panels::PanelKind::Ai, parent), d_(std::make_unique<Impl>()) {
  d_->self = this;
  d_->options = std::move(options);
  // The wrapper receives the host after self and options are set, so it can already use them.
  if (d_->options.wrap_host) d_->wrapped = d_->options.wrap_host(*d_);
  setAcceptDrops(true);
  d_->build_lasting();
  d_->panel = std::make_unique<AiCopilotPanel>(d_->core());
  // Rendered directly rather than queued, so the panel has its content as soon as it is
  // constructed. render() dereferences panel and must come after it is created.
  d_->render();
}

AiPanelView::~AiPanelView() {
  // The model first: its tasks and agents end before the widgets they report to.
  d_->panel.reset();
  // The transcript widgets are children of the panel and are destroyed by the base class after d_
  // has gone. Clearing the callbacks keeps a late layout or resize event from calling into freed
  // state.
  for (auto& [id, tr] : d_->transcripts) {
    if (tr.column) tr.column->on_change = nullptr;
    if (tr.scroll) tr.scroll->on_resize = nullptr;
  }
}

ai_panel::AiCopilotPanel& AiPanelView::model() { return *d_->panel; }
// Runs at once and leaves an already queued render in place, so that one still follows.
void AiPanelView::render_now() { d_->render(); }
int AiPanelView::render_count() const { return d_->renders; }
int AiPanelView::menu_builds() const { return d_->menu_builds; }
// The keys include the locale, so the queued render rebuilds translated texts by itself.
void AiPanelView::redraw_texts() { d_->repaint(); }

// Null means that the entry has no Markdown document or that its document is not a QtDoc.
ui_markdown::view::MarkdownDocView* AiPanelView::markdown_view(std::size_t index) const {
  auto& c = d_->panel->active_conversation();
  auto it = c.markdown_docs.find(index);
  if (it == c.markdown_docs.end()) return nullptr;
  auto* qd = dynamic_cast<QtDoc*>(it->second.view.get());
  return qd ? qd->view() : nullptr;
}

void AiPanelView::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

// Links that are not local files are skipped: two files and a web address give two paths. With no
// local file the drop is left unaccepted and the model is not called.
void AiPanelView::dropEvent(QDropEvent* e) {
  std::vector<std::filesystem::path> paths;
  for (const QUrl& u : e->mimeData()->urls())
    if (u.isLocalFile()) paths.emplace_back(u.toLocalFile().toStdString());
  if (paths.empty()) return;
  d_->panel->add_paths(paths);
  e->acceptProposedAction();
}

workspace::Panel* make_panel(Options options) { return new AiPanelView(std::move(options)); }

void install() {
  // The workspace calls the stored function when it needs the panel, and each call makes a new one
  // with default options.
  workspace::set_panel_constructor(panels::PanelKind::Ai, [] { return make_panel(); });
}

}  // namespace quillmarch::ai_panel_view
