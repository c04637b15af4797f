#pragma once
// The notes panel as a workspace panel: the widgets of notes_panel's model. The header shows
// the open file's title with the list toggle, "new" and the edit, save and cancel buttons, the
// collapsible list holds the stored notes, and the content area shows the text rendered by the
// Markdown document view or, in edit mode, a plain text editor. Clicks, drops and typing go to
// the model; each of the model's repaint requests builds the widgets from it at once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/notes_data.hpp>
#include <quillmarch/notes_panel.hpp>
#include <quillmarch/panel.hpp>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace ui_markdown::view {
class MarkdownDocView;
}

namespace quillmarch::markdown_panel {

struct PanelOptions {
  // The notes folder (none: the configuration directory's, created when missing).
  std::optional<std::filesystem::path> dir;
  // The clock that dates new notes.
  std::function<std::chrono::system_clock::time_point()> now;
};

class MarkdownPanel : public workspace::Panel {
 public:
  // Seeds the welcome note into an empty folder, lists the notes and opens the newest.
  explicit MarkdownPanel(PanelOptions options = {}, QWidget* parent = nullptr);
  ~MarkdownPanel() override;

  // The model's operations (notes_panel.hpp says what each does).
  void open_path(const std::filesystem::path& path, bool external) { model_->open_path(path, external); }
  void refresh_notes() { model_->refresh_notes(); }
  void new_note() { model_->new_note(); }
  void enter_edit() { model_->enter_edit(); }
  std::string editor_text() const { return model_->editor_text(); }
  void save_edit() { model_->save_edit(); }
  void cancel_edit() { model_->cancel_edit(); }
  void begin_rename(const notes_data::NoteMeta& note) { model_->begin_rename(note); }
  void commit_rename() { model_->commit_rename(); }
  void delete_clicked(const std::filesystem::path& path) { model_->delete_clicked(path); }
  void on_drop_files(const std::vector<std::filesystem::path>& paths) { model_->on_drop_files(paths); }
  void toggle_list() { model_->toggle_list(); }
  void redraw_texts() override;

  // What the panel shows, for its owner and tests.
  const notes_panel::NotesModel& model() const { return *model_; }
  const std::vector<notes_data::NoteMeta>& notes() const { return model_->notes(); }
  const std::optional<std::filesystem::path>& current() const { return model_->current(); }
  bool external() const { return model_->external(); }
  bool editing() const { return model_->editing(); }
  bool list_visible() const { return model_->list_visible(); }
  const std::optional<std::filesystem::path>& renaming() const { return model_->renaming(); }
  const std::optional<std::filesystem::path>& pending_delete() const { return model_->pending_delete(); }
  bool has_unsaved_changes() const { return model_->has_unsaved_changes(); }
  std::string title_text() const { return model_->title_text(); }
  std::string status_line() const { return model_->status_line(); }
  bool status_is_error() const { return model_->status_is_error(); }
  ui_markdown::view::MarkdownDocView* doc_view() const { return doc_; }
  QPlainTextEdit* editor() const { return editor_; }
  QLineEdit* rename_input() const { return rename_input_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class Host;

  void render();
  void render_inputs();
  void render_header();
  void render_list();

  std::unique_ptr<Host> host_;
  std::unique_ptr<notes_panel::NotesModel> model_;
  // The model's revisions last copied into the document view and the two inputs.
  std::uint64_t shown_content_ = 0;
  std::uint64_t shown_editor_ = 0;
  std::uint64_t shown_rename_ = 0;

  ui_markdown::view::MarkdownDocView* doc_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QLineEdit* rename_input_ = nullptr;
  QPushButton* list_toggle_ = nullptr;
  QPushButton* new_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* dirty_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* list_ = nullptr;
  QStackedWidget* content_area_ = nullptr;
  QWidget* editor_page_ = nullptr;
  QLabel* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

// Makes the workspace's panel factory build this panel for the notes kind.
void install();

}  // namespace quillmarch::markdown_panel
