/*
 * Builds the notes panel's widgets and keeps them matched to a NotesModel, which holds the state.
 * A click or drop calls a model operation; the model asks its host to repaint, and Host::repaint
 * runs render() before that operation returns. render() first copies newly set texts into the
 * inputs, then restyles the header, rebuilds the list rows from nothing and picks the content
 * page. Typing takes a shorter path: the text goes to the model, and at most the header is
 * redrawn. Since a redraw can run inside a handler of the very row it replaces, old rows are
 * hidden at once and deleted later.
 */
#include <quillmarch/markdown_panel.hpp>

#include <algorithm>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <quillmarch/i18n.hpp>
#include <quillmarch/palette.hpp>
#include <ui_baseui/qstring.hpp>
#include <ui_floating/status.hpp>
#include <ui_markdown/view.hpp>

namespace quillmarch::markdown_panel {

namespace fs = std::filesystem;
namespace nd = notes_data;
namespace np = notes_panel;

namespace {

// The header, list and row sizes are in pixels. With these values kRowsShown is (180 + 24 - 1) /
// 24 = 8: seven full rows fill 168 px and the eighth is cut at the list's lower edge.
constexpr int kHeaderHeight = 30;
constexpr int kListMaxHeight = 180;
constexpr int kRowHeight = 24;  // 0.25 rem above and below a 0.75 rem line
// Rows past the list's height are cut off, so only the rows that can show are made.
constexpr std::size_t kRowsShown = (kListMaxHeight + kRowHeight - 1) / kRowHeight;

QString qs(std::string_view s) { return ui_baseui::to_qstring(s); }

QColor accent() { return palette::to_color(skin::current().accent); }
QColor surface() { return palette::to_color(skin::current().surface); }
QColor hover() { return palette::to_color(skin::current().hover_bg); }

ui_markdown_core::Rgba rgba(const skin::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

// Built anew from the current skin on each call, so a render after a skin change hands the
// document view the new colours. The values are positional and must stay in the order of
// MarkdownTheme's fields.
ui_markdown_core::MarkdownTheme theme() {
  const auto& s = skin::current();
  return {s.dark, rgba(s.text), rgba(s.muted), rgba(s.panel_bg), rgba(s.surface), rgba(s.accent), rgba(s.line)};
}

// Replaces the button's whole style sheet, so a state change such as an armed delete needs just
// another call. HexArgb keeps the colour's alpha, which a plain #RRGGBB name would drop.
void style_button(QPushButton* b, const QColor& colour, int padding_px) {
  b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0 %2px; "
                                  "font-size: 12px; }")
                       .arg(colour.name(QColor::HexArgb))
                       .arg(padding_px));
}

QPushButton* text_button(const char* id, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(id));
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  // Without a focus policy a click leaves the keyboard focus where it was, for example in the
  // editor or the rename field.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

void set_colour(QLabel* l, const QColor& c) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  l->setPalette(p);
}

QLabel* plain_label(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);  // file names and paths come from outside
  return l;
}

// One list row: its background follows the pointer.
class Row : public QWidget {
 public:
  explicit Row(QWidget* parent) : QWidget(parent) {
    // Makes Qt send the hover events that event() below waits for.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return QWidget::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    // Paints nothing when the pointer is elsewhere, which lets the list's surface colour show
    // through.
    if (!underMouse()) return;
    QPainter p(this);
    p.fillRect(rect(), hover());
  }
};

// A note's name: pressing the left button on it opens the note.
class NameLabel : public QLabel {
 public:
  NameLabel(std::function<void()> open, QWidget* parent) : QLabel(parent), open_(std::move(open)) {
    setTextFormat(Qt::PlainText);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) {
      // The event is accepted before the callback, and nothing of the label is touched after it:
      // open_ redraws the list, which hides this label and queues its row for deletion.
      e->accept();
      open_();
      return;
    }
    QLabel::mousePressEvent(e);
  }

 private:
  std::function<void()> open_;
};

// Whether the panel takes a drag over `over` (see notes_panel::drag_taker).
bool panel_takes(np::DragOver over, const QMimeData* mime) {
  return np::drag_taker(over, mime->hasUrls()) == np::DragTaker::Panel;
}

// Turns the dropped URLs into paths in their given order and skips those that are not local files,
// so a drag of web links alone gives an empty list. Null data or data without URLs gives an empty
// list too. encodeName yields the bytes the file system uses for the name.
std::vector<fs::path> local_files(const QMimeData* mime) {
  std::vector<fs::path> out;
  if (!mime || !mime->hasUrls()) return out;
  for (const QUrl& u : mime->urls())
    if (u.isLocalFile()) out.emplace_back(QFile::encodeName(u.toLocalFile()).toStdString());
  return out;
}

}  // namespace

// The model's repaint requests draw the panel at once: every operation runs inside the click
// or drop that asked for it and ends with the panel drawn.
class MarkdownPanel::Host final : public np::NotesHost {
 public:
  Host(MarkdownPanel& panel, std::function<std::chrono::system_clock::time_point()> now)
      : panel_(panel), now_(std::move(now)) {}
  void repaint() override { panel_.render(); }
  // An empty clock function means the system clock; tests pass a fixed one.
  std::chrono::system_clock::time_point now() override { return now_ ? now_() : std::chrono::system_clock::now(); }

 private:
  MarkdownPanel& panel_;
  std::function<std::chrono::system_clock::time_point()> now_;
};

// host_ is declared before model_ in the class, so it exists when the model receives a reference
// to it and outlives the model on destruction. The two moves take different members of `options`,
// so neither sees a moved-from value.
MarkdownPanel::MarkdownPanel(PanelOptions options, QWidget* parent)
    : workspace::Panel(panels::PanelKind::Markdown, parent),
      host_(std::make_unique<Host>(*this, std::move(options.now))),
      model_(std::make_unique<np::NotesModel>(*host_, std::move(options.dir))) {
  setObjectName(QStringLiteral("markdown-panel"));
  setAcceptDrops(true);

  auto* root = new QVBoxLayout(body());
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  header_ = new QWidget(body());
  header_->setObjectName(QStringLiteral("md-header"));
  header_->setFixedHeight(kHeaderHeight);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(8, 0, 8, 1);  // the divider line below
  row->setSpacing(8);
  list_toggle_ = text_button("md-list-toggle", header_);
  new_ = text_button("md-new", header_);
  title_ = plain_label(header_);
  title_->setObjectName(QStringLiteral("md-title"));
  // Ignored drops the label's text width as a size hint, so a long title or path is cut instead of
  // widening the panel; the stretch of 1 below gives it the room the buttons leave.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont tf = title_->font();
  tf.setPixelSize(14);
  title_->setFont(tf);
  dirty_ = new QLabel(QStringLiteral("●"), header_);
  dirty_->setObjectName(QStringLiteral("md-dirty"));
  QFont df = dirty_->font();
  df.setPixelSize(12);
  dirty_->setFont(df);
  edit_ = text_button("md-edit", header_);
  save_ = text_button("md-save", header_);
  cancel_ = text_button("md-cancel", header_);
  row->addWidget(list_toggle_);
  row->addWidget(new_);
  row->addWidget(title_, 1);
  row->addWidget(dirty_);
  row->addWidget(save_);
  row->addWidget(cancel_);
  row->addWidget(edit_);
  root->addWidget(header_);
  header_->installEventFilter(this);

  list_ = new QWidget(body());
  list_->setObjectName(QStringLiteral("md-list"));
  list_->setAutoFillBackground(true);
  list_->installEventFilter(this);
  root->addWidget(list_);

  content_area_ = new QStackedWidget(body());
  editor_page_ = new QWidget(content_area_);
  auto* editor_box = new QVBoxLayout(editor_page_);
  editor_box->setContentsMargins(8, 0, 8, 0);
  empty_ = plain_label(content_area_);
  empty_->setObjectName(QStringLiteral("md-empty"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  QFont ef = empty_->font();
  ef.setPixelSize(14);
  empty_->setFont(ef);
  scroll_ = new QScrollArea(content_area_);
  scroll_->setObjectName(QStringLiteral("md-scroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A scroll bar that came and went would change the text's width, and every block of a long
  // note would be laid out again at each change.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Created without a parent; setWidget below hands it to the scroll area, which then owns it and
  // the document view inside.
  auto* page = new QWidget;
  auto* page_box = new QVBoxLayout(page);
  page_box->setContentsMargins(12, 12, 12, 12);
  doc_ = new ui_markdown::view::MarkdownDocView(theme(), page);
  page_box->addWidget(doc_);
  page_box->addStretch(1);
  scroll_->setWidget(page);
  content_area_->addWidget(editor_page_);
  content_area_->addWidget(empty_);
  content_area_->addWidget(scroll_);
  root->addWidget(content_area_, 1);

  connect(list_toggle_, &QPushButton::clicked, this, [this] { toggle_list(); });
  connect(new_, &QPushButton::clicked, this, [this] { new_note(); });
  connect(edit_, &QPushButton::clicked, this, [this] { enter_edit(); });
  connect(save_, &QPushButton::clicked, this, [this] { save_edit(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel_edit(); });

  // Must stay last: the model's repaint requests run render(), which uses the widgets made above
  // without null checks.
  model_->start();
}

// Defined here because destroying the unique_ptr to Host needs the full class, which the header
// only declares.
MarkdownPanel::~MarkdownPanel() = default;

// A full render, since labels such as "md_new" are looked up through t() each time they are drawn.
void MarkdownPanel::redraw_texts() { render(); }

// Copies into the widgets what the model set since the last render: the document's text, and
// the editor's and the rename field's (each made on its first use and kept).
void MarkdownPanel::render_inputs() {
  const np::NotesModel& m = *model_;
  // Revisions are compared instead of texts, so an ordinary redraw costs no new Markdown layout
  // and leaves the inputs' typed text and cursor alone.
  if (m.content_revision() != shown_content_) {
    shown_content_ = m.content_revision();
    doc_->set_source(m.content());
  }
  if (const auto& field = m.editor(); field && (!editor_ || field->revision != shown_editor_)) {
    if (!editor_) {
      editor_ = new QPlainTextEdit(editor_page_);
      editor_->setObjectName(QStringLiteral("md-editor"));
      editor_->setFrameShape(QFrame::NoFrame);
      editor_page_->layout()->addWidget(editor_);
      // The filter sits on the viewport because a scroll area's drag and drop events arrive there,
      // not at the editor itself.
      editor_->viewport()->installEventFilter(this);
      connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        model_->editor_typed(editor_->toPlainText().toStdString());
        // Redraws just the header, for the unsaved mark; a full render on each keystroke would
        // rebuild the rows as well.
        render_header();
      });
    }
    // Recorded before setPlainText, which sends textChanged and so runs the handler above while
    // this fill is still under way.
    shown_editor_ = field->revision;
    editor_->setPlainText(qs(field->text));
    model_->editor_typed(editor_->toPlainText().toStdString());  // the text as the editor holds it
  }
  if (const auto& field = m.rename_field(); field && (!rename_input_ || field->revision != shown_rename_)) {
    if (!rename_input_) {
      // The field starts as a hidden child of the panel. render_list() moves it into the row being
      // renamed and takes it out again before that row is deleted.
      rename_input_ = new QLineEdit(this);
      rename_input_->setObjectName(QStringLiteral("md-rename-input"));
      rename_input_->hide();
      rename_input_->installEventFilter(this);
      connect(rename_input_, &QLineEdit::textChanged, this,
              [this](const QString& text) { model_->rename_typed(text.toStdString()); });
    }
    shown_rename_ = field->revision;
    rename_input_->setText(qs(field->text));
  }
}

void MarkdownPanel::render_header() {
  list_toggle_->setText(qs("☰ " + t("md_list")));
  style_button(list_toggle_, model_->list_visible() ? accent() : palette::muted(), 8);
  new_->setText(qs("＋ " + t("md_new")));
  style_button(new_, accent(), 8);
  title_->setText(qs(model_->title_text()));
  set_colour(title_, palette::text());
  dirty_->setVisible(model_->has_unsaved_changes());
  set_colour(dirty_, palette::gold());
  save_->setVisible(model_->editing());
  cancel_->setVisible(model_->editing());
  edit_->setVisible(!model_->editing());
  save_->setText(qs(t("md_save")));
  style_button(save_, accent(), 8);
  cancel_->setText(qs(t("md_cancel")));
  style_button(cancel_, palette::muted(), 8);
  edit_->setText(qs(t("md_edit")));
  // A muted colour marks that no note is open; the button stays enabled, and the click still
  // reaches the model.
  style_button(edit_, model_->current() ? accent() : palette::muted(), 8);
}

void MarkdownPanel::render_list() {
  list_->setVisible(model_->list_visible());
  // The old rows go once the event that asked for this redraw is over: it may be a click on
  // one of their buttons.
  if (rename_input_) {
    rename_input_->hide();
    rename_input_->setParent(this);
  }
  // hide() takes effect now, while deleteLater() leaves the child list unchanged, so the loop can
  // walk it directly.
  for (QObject* child : list_->children())
    if (auto* w = qobject_cast<QWidget*>(child)) {
      w->hide();
      w->deleteLater();
    }
  // Reached after the old rows are gone and the rename field is parked, so a hidden list holds
  // neither.
  if (!model_->list_visible()) return;
  QPalette lp = list_->palette();
  lp.setColor(QPalette::Window, surface());
  list_->setPalette(lp);
  const std::vector<nd::NoteMeta>& notes = model_->notes();
  const std::optional<fs::path>& current = model_->current();
  const std::optional<fs::path>& renaming = model_->renaming();
  const std::optional<fs::path>& pending_delete = model_->pending_delete();
  const std::size_t rows = std::min(notes.size(), kRowsShown);
  // The extra pixel is the divider line. Three notes give 3 * 24 + 1 = 73, twenty notes give 180 +
  // 1 = 181.
  list_->setFixedHeight(std::min<int>(static_cast<int>(notes.size()) * kRowHeight, kListMaxHeight) + 1);
  for (std::size_t i = 0; i < rows; ++i) {
    // A copy, because the handlers below outlive this loop and must not refer to the model's list,
    // which an operation may change.
    const nd::NoteMeta note = notes[i];
    auto* r = new Row(list_);
    r->setObjectName(qs("md-row-" + note.name));
    r->setGeometry(0, static_cast<int>(i) * kRowHeight, list_->width(), kRowHeight);
    auto* box = new QHBoxLayout(r);
    box->setContentsMargins(8, 4, 8, 4);
    box->setSpacing(8);
    // NameLabel's callback is a plain function without a Qt connection, so it checks this guarded
    // pointer. The button connections name the panel as their context and end with it.
    QPointer<MarkdownPanel> self(this);
    // If the renamed note lies past the rows made here, no row matches and the field stays hidden
    // under the panel, keeping its text.
    if (renaming && *renaming == note.path && rename_input_) {
      rename_input_->setParent(r);
      box->addWidget(rename_input_, 1);
      rename_input_->show();
      auto* ok = text_button("md-rename-ok", r);
      ok->setText(QStringLiteral("✓"));
      style_button(ok, accent(), 4);
      box->addWidget(ok);
      connect(ok, &QPushButton::clicked, this, [this] { commit_rename(); });
    } else {
      auto* name = new NameLabel(
          [self, path = note.path] {
            if (self) self->open_path(path, false);
          },
          r);
      name->setObjectName(QStringLiteral("md-name"));
      name->setText(qs(note.name));
      name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      QFont f = name->font();
      f.setPixelSize(12);
      name->setFont(f);
      set_colour(name, current && *current == note.path ? accent() : palette::text());
      box->addWidget(name, 1);
      auto* rename = text_button("md-rename", r);
      rename->setText(qs(t("md_rename")));
      style_button(rename, palette::muted(), 4);
      box->addWidget(rename);
      connect(rename, &QPushButton::clicked, this, [this, note] { begin_rename(note); });
      auto* del = text_button("md-del", r);
      const bool armed = pending_delete && *pending_delete == note.path;
      del->setText(armed ? qs(t("md_confirm_delete")) : QStringLiteral("×"));
      style_button(del, armed ? palette::down() : palette::muted(), 4);
      box->addWidget(del);
      // The same call serves both clicks: the model decides whether it arms the delete or carries
      // it out, and the redraw shows which.
      connect(del, &QPushButton::clicked, this, [this, path = note.path] { delete_clicked(path); });
    }
    r->show();
  }
}

void MarkdownPanel::render() {
  // Comes first for two reasons: filling the editor updates the text behind the header's unsaved
  // mark, and render_list() can place the rename field only once it exists.
  render_inputs();
  doc_->set_theme(theme());
  render_header();
  render_list();
  // Edit mode is checked before the open note, so the editor page wins whenever the model is
  // editing.
  if (model_->editing()) {
    content_area_->setCurrentWidget(editor_page_);
  } else if (!model_->current()) {
    empty_->setText(qs(t("md_empty")));
    set_colour(empty_, palette::muted());
    content_area_->setCurrentWidget(empty_);
  } else {
    content_area_->setCurrentWidget(scroll_);
  }
  using ui_floating::status::PanelStatus;
  using ui_floating::status::Tone;
  workspace::Panel::set_status(
      PanelStatus{model_->status_line(), model_->status_is_error() ? Tone::Failed : Tone::Muted});
  update();
}

void MarkdownPanel::dragEnterEvent(QDragEnterEvent* event) {
  if (panel_takes(np::DragOver::Panel, event->mimeData())) event->acceptProposedAction();
}

void MarkdownPanel::dragMoveEvent(QDragMoveEvent* event) {
  if (panel_takes(np::DragOver::Panel, event->mimeData())) event->acceptProposedAction();
}

void MarkdownPanel::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  on_drop_files(local_files(event->mimeData()));
}

bool MarkdownPanel::eventFilter(QObject* watched, QEvent* event) {
  // Files dropped on the editor or the rename field open like files dropped on the panel;
  // the inputs keep text drops.
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
      // The header and the list are filtered for painting and resizing; the checks here leave
      // their drag events alone, so only the two inputs are handled.
      if (watched != list_ && watched != header_) {
        // The cast holds for both cases, as QDragEnterEvent derives from QDragMoveEvent.
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (panel_takes(np::DragOver::TextInput, e->mimeData())) {
          e->acceptProposedAction();
          // Returning true keeps the event from the input, which would otherwise insert the URLs
          // as text.
          return true;
        }
      }
      break;
    case QEvent::Drop:
      if (watched != list_ && watched != header_) {
        auto* e = static_cast<QDropEvent*>(event);
        if (panel_takes(np::DragOver::TextInput, e->mimeData())) {
          e->acceptProposedAction();
          on_drop_files(local_files(e->mimeData()));
          return true;
        }
      }
      break;
    case QEvent::Resize:
      // The rows are placed by hand, without a layout, so a change of the list's width has to be
      // passed on to them here.
      if (watched == list_)
        for (QObject* child : list_->children())
          if (auto* w = qobject_cast<QWidget*>(child)) w->resize(list_->width(), kRowHeight);
      break;
    case QEvent::Paint:
      // The 1-px divider lines below the header and the list.
      if (watched == header_ || watched == list_) {
        auto* w = static_cast<QWidget*>(watched);
        if (watched == list_) {
          QPainter p(w);
          p.fillRect(w->rect(), surface());
          p.fillRect(0, w->height() - 1, w->width(), 1, palette::line());
          return true;
        }
        QPainter p(w);
        p.fillRect(0, w->height() - 1, w->width(), 1, palette::line());
        // A plain QWidget draws nothing of its own in its paint event, so ending the event here
        // loses nothing; child widgets are painted separately, on top.
        return true;
      }
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void MarkdownPanel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(rect(), palette::panel_bg());
  workspace::Panel::paintEvent(event);
}

// Panels built this way get default options: the configured notes folder and the system clock. The
// caller of the constructor function receives a raw pointer to a panel without a parent.
void install() {
  workspace::set_panel_constructor(panels::PanelKind::Markdown, [] { return new MarkdownPanel(); });
}

}  // namespace quillmarch::markdown_panel
