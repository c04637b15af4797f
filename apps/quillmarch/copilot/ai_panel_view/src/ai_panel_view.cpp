#include <quillmarch/ai_panel_view.hpp>

#include <map>
#include <set>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <fmt/format.h>

#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_host.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/mcp_zorvik.hpp>
#include <quillmarch/palette.hpp>
#include <ui_baseui/toast.hpp>
#include <ui_floating/status.hpp>
#include <ui_markdown/view.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_panel_view {

namespace ap = ai_panel;
namespace creds = ai_credentials;
using ap::AiCopilotPanel;
using ap::TextInput;

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string tr_(std::string_view key) { return t(key); }

ui_markdown_core::Rgba rgba(const skin::Rgba& c) { return {c.r, c.g, c.b, c.a}; }
QString css(const QColor& c) { return c.name(QColor::HexArgb); }
QString css(const skin::Rgba& c) { return css(palette::to_color(c)); }

// Outside text (answers, tool lines, errors, titles, links, proxy and egress texts) is always
// shown as plain text.
QLabel* label(const std::string& text, const QString& style = {}, QWidget* parent = nullptr) {
  auto* l = new QLabel(q(text), parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (!style.isEmpty()) l->setStyleSheet(style);
  return l;
}

QPushButton* button(const QString& id, const std::string& text, std::function<void()> click) {
  auto* b = new QPushButton(q(text));
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  QObject::connect(b, &QPushButton::clicked, b, [click = std::move(click)] { click(); });
  return b;
}

ui_floating::status::Tone tone_of(int level) {
  using ui_floating::status::Tone;
  switch (level) {
    case 2: return Tone::Live;
    case 3: return Tone::Failed;
    case 1: return Tone::Busy;
    default: return Tone::Muted;
  }
}

// A Markdown view owned by the panel model; dropping it deletes the widget.
class QtDoc final : public ap::MarkdownDoc {
 public:
  QtDoc(const ap::MarkdownTheme& theme, std::function<void(const QUrl&)> open_link)
      : view_(new ui_markdown::MarkdownDocView(theme)) {
    // Answers are outside text: a link opens only when clicked, and only an http(s) one.
    view_->set_link_handler([open_link = std::move(open_link)](const QString& href) { open_link(QUrl(href)); });
  }
  ~QtDoc() override { delete view_.data(); }
  void append(std::string_view piece) override {
    if (view_) view_->append(piece);
  }
  void finish() override {
    if (view_) view_->finish();
  }
  void set_theme(const ap::MarkdownTheme& theme) override {
    if (view_ && view_->theme() != theme) view_->set_theme(theme);
  }
  ui_markdown::MarkdownDocView* view() const { return view_.data(); }

 private:
  QPointer<ui_markdown::MarkdownDocView> view_;
};

// The composer's input: 3 to 6 lines, Enter submits (Shift+Enter breaks the line).
class ComposerEdit final : public QPlainTextEdit {
 public:
  std::function<void()> on_submit;
  ComposerEdit() {
    setObjectName("ai-input");
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
    fit();
  }
  void fit() {
    const int lines = std::clamp(static_cast<int>(document()->lineCount()), 3, 6);
    const int h = fontMetrics().lineSpacing() * lines + static_cast<int>(document()->documentMargin() * 2) +
                  frameWidth() * 2 + contentsMargins().top() + contentsMargins().bottom();
    setFixedHeight(h);
  }
  int visible_lines() const { return std::clamp(static_cast<int>(document()->lineCount()), 3, 6); }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & Qt::ShiftModifier)) {
      if (on_submit) on_submit();
      e->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(e);
  }
};

// One transcript entry's widgets, kept while the entry's look is unchanged.
struct EntryWidgets {
  QWidget* box = nullptr;
  std::string key;  // what the widgets were built from
  ap::MarkdownDoc* doc = nullptr;
};

struct Transcript {
  QScrollArea* scroll = nullptr;
  QWidget* column = nullptr;
  QVBoxLayout* layout = nullptr;
  std::vector<EntryWidgets> entries;
  std::uint64_t scrolled = 0;
};

}  // namespace

struct AiPanelView::Impl final : ap::PanelHost {
  AiPanelView* self;
  Options options;
  std::unique_ptr<ap::PanelHost> wrapped;  // tests' replacement of the core's operations
  std::unique_ptr<AiCopilotPanel> panel;
  bool render_queued = false;
  bool rendering = false;
  int renders = 0;
  int menu_builds = 0;

  QVBoxLayout* root = nullptr;
  QWidget* holder = nullptr;  // keeps the lasting widgets while a rebuilt part is replaced
  QWidget* top = nullptr;     // tab strip
  QWidget* middle = nullptr;  // cards, empty text or the settings card
  QWidget* prompt = nullptr;  // credentials prompt
  QWidget* composer = nullptr;
  QWidget* composer_dynamic = nullptr;
  QVBoxLayout* composer_box = nullptr;
  ComposerEdit* input = nullptr;
  QToolButton* pill = nullptr;
  QPushButton* attach = nullptr;
  QPushButton* abort = nullptr;
  QPushButton* send = nullptr;
  QLineEdit* proxy_edit = nullptr;
  QLineEdit* base_edit = nullptr;
  QLineEdit* model_edit = nullptr;
  QLineEdit* key_edit = nullptr;
  std::map<QObject*, std::uint64_t> applied;  // input widget -> model revision shown
  std::map<std::uint64_t, Transcript> transcripts;
  QPointer<QMenu> menu;
  ap::Signature menu_signature;
  std::string top_built, prompt_built, composer_built;  // what the kept parts were built from
  std::string pill_text;

  // ---- host -----------------------------------------------------------------------------
  ap::PanelHost& core() { return wrapped ? *wrapped : static_cast<ap::PanelHost&>(*this); }

  ap::Task every(std::chrono::milliseconds interval, std::function<bool()> tick) override {
    if (options.every) return options.every(interval, std::move(tick));
    QPointer<QTimer> timer = new QTimer(self);
    timer->setInterval(static_cast<int>(interval.count()));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tick = std::move(tick)] {
      if (timer && timer->isActive() && !tick() && timer) {
        timer->stop();
        timer->deleteLater();
      }
    });
    timer->start();
    return ap::Task([timer] {
      if (timer) {
        timer->stop();
        timer->deleteLater();
      }
    });
  }
  std::function<void(std::function<void()>)> poster() override {
    return [](std::function<void()> fn) {
      if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    };
  }
  void repaint() override {
    if (rendering || render_queued) return;
    render_queued = true;
    QTimer::singleShot(0, self, [this] {
      render_queued = false;
      render();
    });
  }
  std::expected<std::string, std::string> mcp_config_path() override {
    if (options.mcp_config_path) return options.mcp_config_path();
    auto p = mcp_zorvik::config_path();
    if (!p) return std::unexpected(p.error());
    return p->string();
  }
  std::unique_ptr<ap::MarkdownDoc> new_markdown_doc(const ap::MarkdownTheme& theme) override {
    return std::make_unique<QtDoc>(theme, [this](const QUrl& url) { open_link(url); });
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    const QUrl u(q(url));
    if (u.scheme() != "http" && u.scheme() != "https") return std::unexpected(std::string("只能打开 http/https 链接"));
    if (!options.launcher) options.launcher = browser_launcher::make_system_launcher();
    return options.launcher->open_default(url);
  }
  void open_link(const QUrl& url) {
    if (url.scheme() == "http" || url.scheme() == "https") (void)open_url(url.toString().toStdString());
  }
  void copy_text(const std::string& text) override {
    if (auto* cb = QGuiApplication::clipboard()) cb->setText(q(text));
  }
  void toast_success(const std::string& text) override {
    if (options.toast) return options.toast(text);
    ui_baseui::ToastSpec toast;
    toast.title = text;
    toast.kind = ui_baseui::ToastKind::Success;
    ui_baseui::ToastManager::global().add(toast);
  }
  void pick_files(std::function<void(std::vector<std::filesystem::path>)> done) override {
    if (options.pick_files) return options.pick_files(std::move(done));
    auto* dialog = new QFileDialog(self);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done](const QStringList& files) {
      std::vector<std::filesystem::path> paths;
      for (const auto& f : files) paths.emplace_back(f.toStdString());
      done(std::move(paths));
    });
    dialog->open();
  }
  ai_host::AgentHost spawn_agent(ai_host::AgentLaunchConfig c) override {
    return wrapped ? wrapped->spawn_agent(std::move(c)) : PanelHost::spawn_agent(std::move(c));
  }
  channel::Receiver<ai_setup::SetupEvent> spawn_detect() override {
    return wrapped ? wrapped->spawn_detect() : PanelHost::spawn_detect();
  }
  std::optional<std::string> oauth_login_program() override {
    return wrapped ? wrapped->oauth_login_program() : PanelHost::oauth_login_program();
  }
  bool start_oauth_login(std::string program, std::string provider, std::optional<std::string> proxy,
                         std::shared_ptr<std::atomic<bool>> cancel,
                         channel::Sender<ai_host::OAuthUiEvent> events) override {
    if (wrapped)
      return wrapped->start_oauth_login(std::move(program), std::move(provider), std::move(proxy), std::move(cancel),
                                        std::move(events));
    return PanelHost::start_oauth_login(std::move(program), std::move(provider), std::move(proxy), std::move(cancel),
                                        std::move(events));
  }
  channel::Receiver<ai_host::ProxyTestOutcome> run_proxy_test(std::string url, std::string target) override {
    return wrapped ? wrapped->run_proxy_test(std::move(url), std::move(target))
                   : PanelHost::run_proxy_test(std::move(url), std::move(target));
  }
  channel::Receiver<ai_host::EgressVerdict> run_egress_check(std::string url) override {
    return wrapped ? wrapped->run_egress_check(std::move(url)) : PanelHost::run_egress_check(std::move(url));
  }

  // ---- colours --------------------------------------------------------------------------
  static ap::MarkdownTheme theme() {
    const auto& s = skin::current();
    return {s.dark, rgba(s.text), rgba(s.muted), rgba(s.panel_bg), rgba(s.surface), rgba(s.accent), rgba(s.line)};
  }
  static QString overlay(int percent) {
    const bool dark = skin::current().dark;
    return QString("rgba(%1,%1,%1,%2)").arg(dark ? 255 : 0).arg(percent / 100.0);
  }
  static QString small(const QColor& c) { return QString("font-size: 0.875em; color: %1;").arg(css(c)); }
  static QString xsmall(const QColor& c) { return QString("font-size: 0.75em; color: %1;").arg(css(c)); }

  // ---- building ---------------------------------------------------------------------------
  void build_lasting() {
    holder = new QWidget(self);
    holder->hide();
    root = new QVBoxLayout(self->body());
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    input = new ComposerEdit;
    input->on_submit = [this] { panel->submit(); };
    QObject::connect(input, &QPlainTextEdit::textChanged, input, [this] {
      if (panel->composer_input && applied[input] == panel->composer_input->revision)
        panel->composer_input->text = input->toPlainText().toStdString();
    });
    pill = new QToolButton;
    pill->setObjectName("ai-model-pill");
    pill->setCursor(Qt::PointingHandCursor);
    QObject::connect(pill, &QToolButton::clicked, pill, [this] { open_model_menu(); });
    attach = button("ai-attach", "📎", [this] { panel->pick_attachments(); });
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

  QLineEdit* line_edit(const char* id, std::optional<TextInput> AiCopilotPanel::*slot) {
    auto* e = new QLineEdit;
    e->setObjectName(id);
    QObject::connect(e, &QLineEdit::textEdited, e, [this, slot](const QString& text) {
      auto& in = (*panel).*slot;
      if (in) in->text = text.toStdString();
      // Typing can change the proxy badge and lines.
      repaint();
    });
    return e;
  }

  // Copies the model's text, placeholder and masking into the widget when the panel changed
  // them since the last time.
  void apply_line(QLineEdit* e, const std::optional<TextInput>& in) {
    if (!in) return;
    auto& rev = applied[e];
    if (rev == in->revision && e->property("seeded").toBool()) return;
    e->setProperty("seeded", true);
    rev = in->revision;
    if (e->text().toStdString() != in->text) e->setText(q(in->text));
    e->setPlaceholderText(q(in->placeholder));
    e->setEchoMode(in->masked ? QLineEdit::Password : QLineEdit::Normal);
    e->setToolTip({});
  }
  void apply_composer() {
    auto& in = *panel->composer_input;
    auto& rev = applied[input];
    if (rev == in.revision && input->property("seeded").toBool()) return;
    input->setProperty("seeded", true);
    rev = in.revision;
    if (input->toPlainText().toStdString() != in.text) {
      input->setPlainText(q(in.text));
      input->moveCursor(QTextCursor::End);
    }
    input->setPlaceholderText(q(in.placeholder));
  }

  // Moves the lasting widgets out of a part about to be deleted.
  void release(QWidget* part) {
    if (!part) return;
    for (QWidget* w : std::initializer_list<QWidget*>{input, pill, attach, abort, send, proxy_edit, base_edit,
                                                      model_edit, key_edit}) {
      if (part->isAncestorOf(w)) {
        w->hide();
        w->setParent(holder);
      }
    }
    for (auto& [id, tr] : transcripts)
      if (tr.scroll && part->isAncestorOf(tr.scroll)) {
        tr.scroll->hide();
        tr.scroll->setParent(holder);
      }
    part->hide();
    part->deleteLater();
  }
  void place(QWidget* w, QLayout* layout) {
    w->setParent(layout->parentWidget());
    layout->addWidget(w);
    w->show();
  }

  void render() {
    rendering = true;
    ++renders;
    AiCopilotPanel& p = *panel;
    const ap::MarkdownTheme th = theme();
    p.prepare_render(th);

    const bool ready = p.setup_state == ap::SetupState::Ready;
    const bool chat = ready && !p.settings_shown;
    // The parts around the transcript are rebuilt only when what they show changed, so a
    // streamed answer costs its own view's work and little else.
    const std::string look = fmt::format("{}|{}", quillmarch::locale(), skin::current_index());
    std::string top_key, prompt_key, composer_key;
    if (chat) {
      top_key = look + tabs_key();
      if (p.needs_credentials) prompt_key = look;
      pill_text = pill_text_now();
      composer_key = look + composer_key_now();
    }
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
    release(middle);
    middle = nullptr;
    const bool show_transcript = chat && !p.active_conversation().chat.entries.empty();
    const std::uint64_t shown_id = p.active_conversation().id;
    for (auto& [id, tr] : transcripts)
      if (tr.scroll && !(show_transcript && id == shown_id)) tr.scroll->hide();

    // Only when the skin changed: a new style sheet restyles every widget below it.
    const QString body_style = QString("background: %1;").arg(css(palette::panel_bg()));
    if (self->body()->styleSheet() != body_style) self->body()->setStyleSheet(body_style);
    if (chat && !keep_top) top = tab_strip();
    QWidget* centre = nullptr;
    if (p.setup_state == ap::SetupState::Detecting) {
      centre = middle = card_center(std::nullopt, tr_("ai_detecting"), {});
    } else if (p.setup_state == ap::SetupState::Missing) {
      centre = middle = card_center(tr_("ai_missing_agent_title"), tr_("ai_missing_agent_desc"),
                                    {button("ai-agent-recheck", tr_("ai_auth_recheck"), [this] { panel->recheck(); })});
    } else if (p.settings_shown) {
      centre = middle = settings_card();
    } else if (p.active_conversation().chat.entries.empty()) {
      auto* w = new QWidget;
      auto* l = new QVBoxLayout(w);
      l->addStretch();
      auto* e = label(tr_("ai_empty"), small(palette::muted()));
      e->setObjectName("ai-empty");
      e->setAlignment(Qt::AlignCenter);
      l->addWidget(e);
      l->addStretch();
      centre = middle = w;
    } else {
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
    if (current != wanted) {
      while (root->count() > 0) delete root->takeAt(0);
      for (QWidget* w : wanted) root->addWidget(w, w == centre ? 1 : 0);
    }
    // Shown now rather than at the next turn of the event loop, so what a click changed is on
    // screen as soon as its repaint has run.
    for (QWidget* part : {top, centre, prompt, composer})
      if (part && part->isHidden()) part->show();
    const ap::StatusLine st = p.status_line();
    self->set_status(ui_floating::status::PanelStatus{tr_(st.key), tone_of(st.level)});
    drop_closed_transcripts();
    rendering = false;
  }

  QWidget* card_center(const std::optional<std::string>& title, const std::string& body,
                       std::vector<QPushButton*> actions) {
    auto* w = new QWidget;
    w->setObjectName("ai-card");
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(16, 16, 16, 16);
    l->setSpacing(12);
    l->addStretch();
    if (title) {
      auto* tl = label(*title, small(palette::text()));
      tl->setObjectName("ai-card-title");
      tl->setAlignment(Qt::AlignCenter);
      l->addWidget(tl);
    }
    auto* bl = label(body, xsmall(palette::muted()));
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

  QWidget* tab_strip() {
    AiCopilotPanel& p = *panel;
    auto* w = new QWidget;
    w->setObjectName("ai-tab-strip");
    w->setFixedHeight(30);
    w->setStyleSheet(QString("#ai-tab-strip { border-bottom: 1px solid %1; }").arg(css(palette::line())));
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
      const std::uint64_t id = c->id;
      const bool on = id == active_id;
      auto* tab = new QFrame;
      tab->setObjectName(QString("ai-tab-%1").arg(id));
      tab->setMaximumWidth(160);
      tab->setCursor(Qt::PointingHandCursor);
      tab->setStyleSheet(QString("QFrame#ai-tab-%1 { border-radius: 6px; background: %2; }")
                             .arg(id)
                             .arg(on ? css(skin::current().surface) : overlay(3)));
      auto* h = new QHBoxLayout(tab);
      h->setContentsMargins(8, 2, 8, 2);
      h->setSpacing(4);
      auto* select = new QPushButton;
      select->setObjectName(QString("ai-tab-label-%1").arg(id));
      select->setFlat(true);
      const QString full = q(c->title.value_or(tr_("ai_tab_new")));
      select->setText(select->fontMetrics().elidedText(full, Qt::ElideRight, 120));
      select->setToolTip({});
      select->setStyleSheet(xsmall(on ? palette::text() : palette::muted()) + "border: none; text-align: left;");
      QObject::connect(select, &QPushButton::clicked, select, [this, id] { panel->select_conversation(id); });
      auto* x = new QPushButton(q("✕"));
      x->setObjectName(QString("ai-tab-x-%1").arg(id));
      x->setFlat(true);
      x->setToolTip(q(tr_("ai_tab_close")));
      x->setStyleSheet(xsmall(palette::muted()) + "border: none;");
      QObject::connect(x, &QPushButton::clicked, x, [this, id] { panel->close_conversation(id); });
      h->addWidget(select, 1);
      h->addWidget(x);
      tl->addWidget(tab);
    }
    tl->addStretch();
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
    add->setStyleSheet(small(palette::muted()) + "border: none;");
    QObject::connect(add, &QPushButton::clicked, add, [this] { panel->new_conversation(); });
    row->addWidget(add);
    return w;
  }

  QWidget* credentials_prompt() {
    auto* w = new QFrame;
    w->setObjectName("ai-auth-prompt");
    w->setStyleSheet(QString("#ai-auth-prompt { border-top: 1px solid %1; }").arg(css(palette::line())));
    auto* row = new QHBoxLayout(w);
    auto* col = new QVBoxLayout;
    auto* title = label(tr_("ai_auth_title"), xsmall(palette::down()));
    title->setObjectName("ai-auth-title");
    col->addWidget(title);
    col->addWidget(label(tr_("ai_auth_desc"), xsmall(palette::muted())));
    row->addLayout(col, 1);
    row->addWidget(button("ai-auth-settings", tr_("ai_settings_gear"), [this] { panel->toggle_settings(); }));
    row->addWidget(button("ai-auth-recheck", tr_("ai_auth_recheck"), [this] { panel->recheck(); }));
    return w;
  }

  // ---- transcript -----------------------------------------------------------------------
  Transcript& transcript(ap::Conversation& c) {
    Transcript& tr = transcripts[c.id];
    if (!tr.scroll) {
      tr.scroll = new QScrollArea(holder);
      tr.scroll->setObjectName("ai-transcript");
      tr.scroll->setWidgetResizable(true);
      tr.scroll->setFrameShape(QFrame::NoFrame);
      // Always shown: the column keeps one width, so the answers' documents are laid out once
      // per width rather than again for a width with and one without the bar at every change.
      tr.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      tr.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      tr.column = new QWidget;
      tr.layout = new QVBoxLayout(tr.column);
      tr.layout->setContentsMargins(8, 4, 8, 4);
      tr.layout->setSpacing(12);
      tr.layout->addStretch();
      tr.scroll->setWidget(tr.column);
    }
    const auto& entries = c.chat.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (tr.entries.size() <= i) tr.entries.emplace_back();
      update_entry(c, i, tr.entries[i], tr);
    }
    if (tr.scrolled != c.scroll_to_end) {
      tr.scrolled = c.scroll_to_end;
      QPointer<QScrollArea> s = tr.scroll;
      QTimer::singleShot(0, tr.scroll, [s] {
        if (s) s->verticalScrollBar()->setValue(s->verticalScrollBar()->maximum());
      });
    }
    return tr;
  }

  static std::string entry_key(const ai_data::ChatEntry& e) {
    // Everything but an answer's text (its Markdown view follows that by itself).
    std::string k = fmt::format("{}|{}|{}|{}|{}|", static_cast<int>(e.role), e.streaming, e.thinking_open,
                                e.work_ms.value_or(~std::uint64_t{0}), e.thinking.size());
    if (e.role != ai_data::ChatRole::Assistant)
      k += e.text;
    else
      k += e.text.empty() ? "0" : "1";
    if (e.thinking_open) k += e.thinking;
    return k;
  }

  void update_entry(ap::Conversation& c, std::size_t i, EntryWidgets& ew, Transcript& tr) {
    const ai_data::ChatEntry& e = c.chat.entries[i];
    ap::MarkdownDoc* doc = nullptr;
    if (auto it = c.markdown_docs.find(i); it != c.markdown_docs.end()) doc = it->second.view.get();
    const std::string key = entry_key(e);
    if (ew.box && ew.key == key && ew.doc == doc) return;
    // The Markdown view lives on in the model; take it out before the old box goes.
    if (ew.box) {
      if (auto* old = dynamic_cast<QtDoc*>(ew.doc); old && old->view() && ew.box->isAncestorOf(old->view()))
        old->view()->setParent(holder);
      tr.layout->removeWidget(ew.box);
      delete ew.box;
    }
    ew.box = build_entry(c, i, doc);
    ew.key = key;
    ew.doc = doc;
    // Entries sit before the trailing stretch, in order.
    tr.layout->insertWidget(static_cast<int>(i), ew.box);
    ew.box->setVisible(!ew.box->property("skipped").toBool());
  }

  QWidget* build_entry(ap::Conversation& c, std::size_t i, ap::MarkdownDoc* doc) {
    const ai_data::ChatEntry& e = c.chat.entries[i];
    auto* box = new QWidget;
    box->setObjectName(QString("ai-item-%1").arg(i));
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    using ai_data::ChatRole;
    if (e.role == ChatRole::Assistant) {
      if (!e.streaming && e.text.empty() && e.thinking.empty()) {
        box->setProperty("skipped", true);
        return box;
      }
      std::string header;
      if (e.work_ms)
        header = t("ai_thought_for", {{"d", ai_data::format_work_duration(*e.work_ms)}});
      else if (e.streaming)
        header = tr_("ai_thinking_now");
      if (!header.empty()) {
        if (!e.thinking.empty()) {
          auto* h = button(QString("ai-think-%1").arg(i), fmt::format("{} {}", e.thinking_open ? "▾" : "▸", header),
                           [this, i] { panel->toggle_reasoning(i); });
          h->setFlat(true);
          h->setStyleSheet(xsmall(palette::muted()) + "border: none; text-align: left;");
          l->addWidget(h);
        } else {
          auto* h = label(header, xsmall(palette::muted()));
          h->setObjectName(QString("ai-think-%1").arg(i));
          l->addWidget(h);
        }
      }
      if (!e.thinking.empty() && e.thinking_open) {
        auto* tb = new QFrame;
        tb->setObjectName(QString("ai-thinking-%1").arg(i));
        tb->setStyleSheet(
            QString("QFrame#ai-thinking-%1 { border-left: 2px solid %2; background: %3; border-radius: 6px; }")
                .arg(i)
                .arg(css(palette::line()))
                .arg(overlay(4)));
        auto* tl = new QVBoxLayout(tb);
        tl->setContentsMargins(8, 6, 8, 6);
        tl->setSpacing(6);
        std::size_t n = 0, start = 0;
        const std::string_view th = e.thinking;
        while (start <= th.size()) {
          const std::size_t end = th.find("\n\n", start);
          const std::string_view piece =
              th.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
          const std::string trimmed(unicode_text::trim(piece));
          if (!trimmed.empty()) {
            auto* pl = label(trimmed, xsmall(palette::muted()));
            pl->setObjectName(QString("ai-thinking-%1-%2").arg(i).arg(n++));
            pl->setTextInteractionFlags(Qt::TextSelectableByMouse);
            tl->addWidget(pl);
          }
          if (end == std::string_view::npos) break;
          start = end + 2;
        }
        l->addWidget(tb);
      }
      if (auto* qd = dynamic_cast<QtDoc*>(doc); qd && qd->view()) {
        qd->view()->setParent(box);
        qd->view()->setObjectName(QString("ai-answer-%1").arg(i));
        l->addWidget(qd->view());
        qd->view()->show();
      }
      if (e.streaming) {
        auto* cur = label("▌", small(palette::muted()));
        cur->setObjectName(QString("ai-cursor-%1").arg(i));
        l->addWidget(cur);
      }
      return box;
    }
    auto* text = label(e.text);
    text->setObjectName(QString("ai-entry-%1").arg(i));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    switch (e.role) {
      case ChatRole::User:
        text->setStyleSheet(small(palette::text()) +
                            QString("padding: 8px 12px; border-radius: 8px; background: %1;").arg(overlay(7)));
        break;
      case ChatRole::Error: text->setStyleSheet(xsmall(palette::down())); break;
      default: text->setStyleSheet(xsmall(palette::muted())); break;
    }
    l->addWidget(text);
    return box;
  }

  void drop_closed_transcripts() {
    std::set<std::uint64_t> live;
    for (auto& c : panel->conversations) live.insert(c->id);
    for (auto it = transcripts.begin(); it != transcripts.end();) {
      if (live.contains(it->first)) {
        ++it;
        continue;
      }
      if (it->second.scroll) it->second.scroll->deleteLater();
      it = transcripts.erase(it);
    }
  }

  // ---- composer -------------------------------------------------------------------------
  QWidget* composer_widget() {
    AiCopilotPanel& p = *panel;
    auto& c = p.active_conversation();
    auto* outer = new QWidget;
    outer->setObjectName("ai-composer");
    auto* ol = new QVBoxLayout(outer);
    ol->setContentsMargins(8, 8, 8, 4);
    auto* boxw = new QFrame;
    boxw->setObjectName("ai-composer-box");
    boxw->setStyleSheet(QString("QFrame#ai-composer-box { border: 1px solid %1; border-radius: 8px; background: %2; }")
                            .arg(css(palette::line()))
                            .arg(css(skin::current().surface)));
    auto* bl = new QVBoxLayout(boxw);
    bl->setContentsMargins(8, 4, 8, 4);
    bl->setSpacing(4);
    ol->addWidget(boxw);
    if (!c.chat.queue.empty()) {
      for (std::size_t k = 0; k < c.chat.queue.size(); ++k) {
        auto* ql = label("⏳ " + c.chat.queue[k], xsmall(palette::muted()));
        ql->setObjectName(QString("ai-queued-%1").arg(k));
        bl->addWidget(ql);
      }
    }
    if (!p.attachments.empty()) {
      auto* row = new QHBoxLayout;
      for (std::size_t k = 0; k < p.attachments.size(); ++k) {
        auto* chip = label(fmt::format("🖼 图{}", k + 1), xsmall(palette::text()));
        chip->setWordWrap(false);
        row->addWidget(chip);
        row->addWidget(button(QString("ai-att-del-%1").arg(k), "✕", [this, k] { panel->remove_attachment(k); }));
      }
      row->addStretch();
      bl->addLayout(row);
    }
    if (c.chat.entries.empty() && c.chat.queue.empty()) {
      auto* row = new QHBoxLayout;
      row->setSpacing(4);
      const std::pair<const char*, const char*> samples[] = {{"ai-sample-data", "ai_sample_data"},
                                                             {"ai-sample-ui", "ai_sample_ui"},
                                                             {"ai-sample-report", "ai_sample_report"}};
      for (const auto& [id, key] : samples) {
        const std::string prompt_key = std::string(key) + "_prompt";
        row->addWidget(button(id, tr_(key), [this, prompt_key] { panel->use_sample_prompt(tr_(prompt_key)); }));
      }
      row->addStretch();
      bl->addLayout(row);
    }
    if (p.composer_input) {
      apply_composer();
      input->setParent(boxw);
      bl->addWidget(input);
      input->show();
    }
    auto* tools = new QHBoxLayout;
    tools->setSpacing(4);
    update_pill();
    pill->setParent(boxw);
    tools->addWidget(pill);
    pill->show();
    tools->addStretch();
    attach->setParent(boxw);
    tools->addWidget(attach);
    attach->show();
    if (c.chat.running) {
      abort->setText(q(tr_("ai_abort")));
      abort->setParent(boxw);
      tools->addWidget(abort);
      abort->show();
    }
    send->setText(q(tr_(c.chat.running ? "ai_queue" : "ai_send")));
    send->setParent(boxw);
    tools->addWidget(send);
    send->show();
    bl->addLayout(tools);
    return outer;
  }

  std::string pill_text_now() const {
    AiCopilotPanel& p = *panel;
    std::string text = p.pill_label();
    const auto [effort, fast] = p.active_runtime_options();
    if (effort && !effort->empty()) text += fmt::format(" · {}", ap::reasoning_effort_label(*effort));
    if (fast) text += " ⚡Fast";
    return text;
  }
  void update_pill() { pill->setText(q(pill_text) + q(" ▾")); }

  std::string tabs_key() const {
    const AiCopilotPanel& p = *panel;
    std::string k = fmt::format("{}", p.active_conversation().id);
    for (const auto& c : p.conversations) k += fmt::format("|{}:{}", c->id, c->title.value_or(std::string(1, '\0')));
    return k;
  }
  std::string composer_key_now() const {
    const AiCopilotPanel& p = *panel;
    const auto& c = p.active_conversation();
    std::string k =
        fmt::format("{}|{}|{}|{}|{}|{}|", c.id, c.chat.running, c.chat.entries.empty(), p.attachments.size(),
                    p.composer_input ? p.composer_input->revision : ~std::uint64_t{0}, pill_text);
    for (const auto& item : c.chat.queue) k += item + '\0';
    return k;
  }

  void open_model_menu() {
    AiCopilotPanel& p = *panel;
    const ap::Signature sig = p.model_menu_signature();
    if (!menu || menu_signature != sig) {
      if (menu) menu->deleteLater();
      menu = new QMenu(self);
      menu->setObjectName("ai-model-popover");
      ++menu_builds;
      for (auto& item : p.model_menu_items()) {
        if (item.kind == ap::MenuItem::Kind::Separator) {
          menu->addSeparator();
          continue;
        }
        QAction* a = menu->addAction(q(item.text));
        if (item.kind == ap::MenuItem::Kind::Label) {
          a->setEnabled(false);
          continue;
        }
        a->setCheckable(item.checkable);
        a->setChecked(item.checked);
        if (item.action) QObject::connect(a, &QAction::triggered, menu, [act = item.action] { act(); });
      }
      menu_signature = sig;
    }
    menu->popup(pill->mapToGlobal(QPoint(0, pill->height())));
  }

  // ---- settings card --------------------------------------------------------------------
  QWidget* section(const QColor& accent, const std::string& title, QWidget* trailing, QVBoxLayout*& body,
                   const QString& id) {
    auto* f = new QFrame;
    f->setObjectName(id);
    QColor bg = accent;
    bg.setAlphaF(0.06f);
    f->setStyleSheet(QString("QFrame#%1 { border: 1px solid %2; border-radius: 6px; background: %3; }")
                         .arg(id)
                         .arg(css(palette::line()))
                         .arg(css(bg)));
    auto* l = new QVBoxLayout(f);
    l->setContentsMargins(12, 12, 12, 12);
    l->setSpacing(8);
    auto* head = new QHBoxLayout;
    auto* bar = new QFrame;
    bar->setFixedSize(3, 20);
    bar->setStyleSheet(QString("background: %1; border-radius: 1px;").arg(css(accent)));
    head->addWidget(bar);
    auto* tl = label(title, xsmall(accent));
    tl->setObjectName(id + "-title");
    head->addWidget(tl, 1);
    if (trailing) head->addWidget(trailing);
    l->addLayout(head);
    body = new QVBoxLayout;
    body->setSpacing(4);
    l->addLayout(body);
    return f;
  }

  QLabel* line(QVBoxLayout* body, const QString& id, const std::string& text, const QColor& colour) {
    auto* l = label(text, xsmall(colour));
    l->setObjectName(id);
    body->addWidget(l);
    return l;
  }

  void field(QVBoxLayout* body, const std::string& title, QLineEdit* edit, const std::optional<TextInput>& in) {
    body->addWidget(label(title, xsmall(palette::muted())));
    if (!in) return;
    apply_line(edit, in);
    edit->setParent(body->parentWidget());
    body->addWidget(edit);
    edit->show();
  }

  QWidget* settings_card() {
    AiCopilotPanel& p = *panel;
    const auto& s = skin::current();
    auto* card = new QWidget;
    card->setObjectName("ai-settings");
    auto* cl = new QVBoxLayout(card);
    cl->setContentsMargins(8, 8, 8, 8);
    cl->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* title = label(tr_("ai_settings_title"), small(palette::gold()));
    title->setObjectName("ai-settings-title");
    header->addWidget(title, 1);
    header->addWidget(button("ai-settings-done", tr_("ai_settings_close"), [this] { panel->toggle_settings(); }));
    cl->addLayout(header);

    auto* list = new QWidget;
    auto* ll = new QVBoxLayout(list);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(12);
    QVBoxLayout* body = nullptr;

    // Trading mode.
    const std::string stored = config::ai_trading_mode();
    ll->addWidget(section(palette::gold(), tr_("ai_mode_title"), nullptr, body, "ai-mode-section"));
    line(body, "ai-mode-hint", tr_("ai_mode_hint"), palette::muted());
    auto* modes = new QHBoxLayout;
    const std::tuple<const char*, const char*, const char*> mode_rows[] = {
        {"ai-mode-off", "disabled", "ai_mode_disabled"},
        {"ai-mode-test", "testnet", "ai_mode_testnet"},
        {"ai-mode-main", "mainnet", "ai_mode_mainnet"}};
    for (const auto& [id, value, key] : mode_rows) {
      const std::string v = value;
      modes->addWidget(
          button(id, ap::mode_button_label(value, tr_(key), stored), [this, v] { panel->choose_mode(v); }));
    }
    modes->addStretch();
    body->addLayout(modes);
    line(body, "ai-mode-current", fmt::format("{} {}", tr_("ai_mode_current"), tr_(ap::mode_label_key(stored))),
         palette::muted());
    if (p.mainnet_armed) line(body, "ai-mode-arm", tr_("ai_mode_mainnet_arm"), palette::down());

    // Subscription.
    const bool logged_in = creds::zorvik_oauth_is_ready(creds::zorvik_auth_json_path());
    const bool program = core().oauth_login_program().has_value();
    ll->addWidget(section(palette::up(), tr_("ai_oauth_title"), nullptr, body, "ai-oauth-section"));
    line(body, "ai-oauth-state", tr_(logged_in ? "ai_oauth_logged_in" : "ai_oauth_logged_out"),
         logged_in ? palette::up() : palette::muted());
    line(body, "ai-oauth-hint", tr_("ai_oauth_persist_hint"), palette::muted());
    if (!program) {
      line(body, "ai-oauth-unavailable", tr_("ai_oauth_unavailable"), palette::muted());
    } else {
      auto* row = new QHBoxLayout;
      const std::string arrow = p.oauth_provider == "chatgpt" ? "▾" : "▸";
      row->addWidget(button(
          "ai-oauth",
          fmt::format("{} {} {}", arrow, tr_(logged_in ? "ai_oauth_relogin" : "ai_oauth_login"), "ChatGPT Plus/Pro"),
          [this] { panel->toggle_oauth_login("chatgpt"); }));
      if (logged_in)
        row->addWidget(
            button("ai-oauth-logout", tr_("ai_oauth_logout"), [this] { panel->delete_provider("chatgpt"); }));
      row->addStretch();
      body->addLayout(row);
      if (p.oauth_provider) {
        auto* boxf = new QFrame;
        boxf->setObjectName("ai-oauth-box");
        boxf->setStyleSheet(QString("QFrame#ai-oauth-box { border: 1px solid %1; border-radius: 6px; background: %2; }")
                                .arg(css(palette::line()))
                                .arg(css(s.surface)));
        auto* bl = new QVBoxLayout(boxf);
        bl->setContentsMargins(8, 4, 8, 4);
        auto* brow = new QHBoxLayout;
        if (p.oauth_url) {
          brow->addWidget(button("ai-oauth-open", tr_("ai_oauth_open"), [this] { panel->open_oauth_url(); }));
          brow->addWidget(button("ai-oauth-copy", tr_("ai_oauth_copy"), [this] { panel->copy_oauth_url(); }));
        }
        brow->addWidget(button("ai-oauth-cancel", tr_("ai_oauth_cancel"), [this] { panel->cancel_oauth(); }));
        brow->addStretch();
        bl->addLayout(brow);
        if (p.oauth_url) {
          // The link as plain text; it opens only through the panel's own action.
          auto* link = button("ai-oauth-url", *p.oauth_url, [this] { panel->open_oauth_url(); });
          link->setFlat(true);
          link->setStyleSheet(xsmall(palette::to_color(s.accent)) + "border: none; text-align: left;" +
                              QString("QPushButton:hover { color: %1; }").arg(css(palette::gold())));
          bl->addWidget(link);
        }
        body->addWidget(boxf);
      }
    }
    if (p.oauth_status) line(body, "ai-oauth-status", *p.oauth_status, palette::muted());

    // API channel.
    const std::string id = p.editing_api_provider.value_or("");
    const auto entry = creds::api_provider(id);
    const std::string k = entry ? entry->api_key : "";
    ll->addWidget(section(palette::to_color(s.accent), tr_("ai_api_title"), nullptr, body, "ai-api-section"));
    line(body, "ai-api-hint", tr_("ai_api_hint"), palette::muted());
    if (!p.api_ready) {
      line(body, "ai-api-state", tr_("ai_api_key_missing"), palette::muted());
    } else {
      const std::string source = ap::api_key_source_text(k);
      line(body, "ai-api-state", t("ai_api_ready", {{"source", source}}), palette::up());
      const auto d = creds::current_default();
      if (!d || d->provider != id) line(body, "ai-api-not-default", tr_("ai_api_not_default"), palette::gold());
    }
    field(body, tr_("ai_api_base_label"), base_edit, p.api_base_input);
    field(body, tr_("ai_api_model_label"), model_edit, p.api_model_input);
    field(body, tr_("ai_api_key_label"), key_edit, p.api_key_input);
    auto* arow = new QHBoxLayout;
    arow->addWidget(button("ai-api-save", tr_("ai_api_save"), [this] { panel->save_api_channel(); }));
    arow->addWidget(button("ai-api-clear", tr_("ai_api_clear"), [this] { panel->clear_api_channel(); }));
    arow->addStretch();
    body->addLayout(arow);
    if (p.api_status) line(body, "ai-api-status", *p.api_status, palette::muted());

    // Proxy.
    const auto saved = creds::http_proxy();
    const bool dirty = p.proxy_dirty();
    const ap::Badge badge = ap::proxy_badge(saved.has_value(), dirty, p.proxy_test);
    auto* badge_w = button("ai-proxy-badge", badge.text, [this] { panel->test_proxy(); });
    QString bg, fg = css(palette::panel_bg());
    switch (badge.colour) {
      case ap::Badge::Colour::Neutral:
        bg = overlay(10);
        fg = css(palette::muted());
        break;
      case ap::Badge::Colour::Gold: bg = css(palette::gold()); break;
      case ap::Badge::Colour::Up: bg = css(palette::up()); break;
      case ap::Badge::Colour::Down: bg = css(palette::down()); break;
    }
    badge_w->setStyleSheet(
        QString("border-radius: 4px; padding: 2px 8px; font-size: 0.75em; background: %1; color: %2;").arg(bg, fg));
    ll->addWidget(section(palette::muted(), tr_("ai_proxy_title"), badge_w, body, "ai-proxy-section"));
    line(body, "ai-proxy-hint", tr_("ai_proxy_hint"), palette::muted());
    if (p.proxy_input) {
      apply_line(proxy_edit, p.proxy_input);
      proxy_edit->setParent(body->parentWidget());
      body->addWidget(proxy_edit);
      proxy_edit->show();
    }
    auto* prow = new QHBoxLayout;
    prow->addWidget(button("ai-proxy-save", tr_("ai_proxy_save"), [this] { panel->save_proxy(); }));
    prow->addWidget(button("ai-proxy-test", tr_("ai_proxy_test"), [this] { panel->test_proxy(); }));
    prow->addWidget(button("ai-proxy-reveal", tr_(p.proxy_masked ? "ai_proxy_show" : "ai_proxy_hide"),
                           [this] { panel->reveal_proxy(); }));
    prow->addStretch();
    body->addLayout(prow);
    if (saved && p.proxy_masked) line(body, "ai-proxy-saved", ai_host::redact_userinfo(*saved), palette::muted());
    if (const auto* f = std::get_if<ap::proxy_test::Failed>(&p.proxy_test); f && !dirty)
      line(body, "ai-proxy-failure", f->text, palette::down());
    if (std::holds_alternative<ap::proxy_test::Working>(p.proxy_test) && !dirty) {
      const ap::EgressLine e = ap::egress_line(p.egress);
      const QColor c = e.colour == ap::EgressLine::Colour::Up     ? palette::up()
                       : e.colour == ap::EgressLine::Colour::Gold ? palette::gold()
                                                                  : palette::muted();
      line(body, "ai-proxy-egress", e.text, c);
    }
    if (p.proxy_status) line(body, "ai-proxy-status", *p.proxy_status, palette::muted());
    ll->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setObjectName("ai-settings-scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    cl->addWidget(scroll, 1);
    auto* foot = new QVBoxLayout;
    foot->setSpacing(4);
    auto* hint = label(tr_("ai_settings_apply_hint"), xsmall(palette::muted()));
    hint->setObjectName("ai-settings-apply-hint");
    foot->addWidget(hint);
    foot->addWidget(button("ai-settings-done-bottom", tr_("ai_settings_back"), [this] { panel->toggle_settings(); }));
    cl->addLayout(foot);
    return card;
  }
};

AiPanelView::AiPanelView(Options options, QWidget* parent)
    : workspace::Panel(panels::PanelKind::Ai, parent), d_(std::make_unique<Impl>()) {
  d_->self = this;
  d_->options = std::move(options);
  if (d_->options.wrap_host) d_->wrapped = d_->options.wrap_host(*d_);
  setAcceptDrops(true);
  d_->build_lasting();
  d_->panel = std::make_unique<AiCopilotPanel>(d_->core());
  d_->render();
}

AiPanelView::~AiPanelView() {
  // The model first: its tasks and agents end before the widgets they report to.
  d_->panel.reset();
}

ai_panel::AiCopilotPanel& AiPanelView::model() { return *d_->panel; }
void AiPanelView::render_now() { d_->render(); }
int AiPanelView::render_count() const { return d_->renders; }
int AiPanelView::menu_builds() const { return d_->menu_builds; }
void AiPanelView::redraw_texts() { d_->repaint(); }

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
  workspace::set_panel_constructor(panels::PanelKind::Ai, [] { return make_panel(); });
}

}  // namespace quillmarch::ai_panel_view
