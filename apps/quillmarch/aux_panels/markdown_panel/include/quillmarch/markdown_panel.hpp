#pragma once
// The notes panel: shows one Markdown text at a time, a note of the notes folder or a file
// dropped on the panel (opened in place), rendered by the Markdown document view. Edit mode
// swaps the view for a plain text editor; saving writes the text back to the file it came
// from. A collapsible list of the stored notes opens, renames and deletes them (two clicks),
// and "new" makes a dated note. Every file operation runs at once on the main thread, inside
// the click or drop that asks for it, and ends with a status line and a redraw.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/notes_data.hpp>
#include <quillmarch/panel.hpp>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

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

  // Reads the whole file as UTF-8 and shows it; a failure keeps what was shown ("打开失败：").
  // Either way an armed delete is disarmed. Leaves edit mode without saving.
  void open_path(const std::filesystem::path& path, bool external);
  // Lists the notes folder again (no redraw of its own).
  void refresh_notes();
  void new_note();
  // Nothing open: nothing happens.
  void enter_edit();
  std::string editor_text() const;
  void save_edit();
  void cancel_edit();
  void begin_rename(const notes_data::NoteMeta& note);
  void commit_rename();
  // One click of the two-click delete of `path`.
  void delete_clicked(const std::filesystem::path& path);
  // Only the first path is used: a .md, .markdown or .txt file opens in place.
  void on_drop_files(const std::vector<std::filesystem::path>& paths);
  void toggle_list();
  void redraw_texts() override;

  // What the panel shows, for its owner and tests.
  const std::vector<notes_data::NoteMeta>& notes() const { return notes_; }
  const std::optional<std::filesystem::path>& current() const { return current_; }
  bool external() const { return external_; }
  bool editing() const { return editing_; }
  bool list_visible() const { return list_visible_; }
  const std::optional<std::filesystem::path>& renaming() const { return renaming_; }
  const std::optional<std::filesystem::path>& pending_delete() const { return pending_delete_; }
  // Edit mode with the editor's text other than the text it started from.
  bool has_unsaved_changes() const;
  std::string title_text() const;
  // The status strip's text: the last outcome, else the drop hint.
  std::string status_line() const;
  bool status_is_error() const;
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
  std::filesystem::path dir() const;
  void set_status(std::string text, bool error);
  void clear_status();
  void render();
  void render_header();
  void render_list();

  PanelOptions options_;
  std::vector<notes_data::NoteMeta> notes_;
  std::string content_;
  std::optional<std::filesystem::path> current_;
  bool external_ = false;
  std::optional<std::filesystem::path> renaming_;
  std::optional<std::filesystem::path> pending_delete_;
  std::optional<std::string> status_;
  bool status_error_ = false;
  bool editing_ = false;
  bool crlf_ = false;  // the text in the editor had CR LF line ends
  bool list_visible_ = false;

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
  QVBoxLayout* list_rows_ = nullptr;
  QStackedWidget* content_area_ = nullptr;
  QWidget* editor_page_ = nullptr;
  QLabel* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

// Makes the workspace's panel factory build this panel for the notes kind.
void install();

}  // namespace quillmarch::markdown_panel
