#pragma once
// The notes panel's model. It shows one Markdown text at a time, a note of the notes folder or
// a file dropped on the panel (opened in place); edit mode hands the text to an editor and
// saving writes the editor's text back to the file it came from. The list of stored notes opens,
// renames and deletes them (two clicks), and "new" makes a dated note. Every file operation runs
// at once, inside the call that asks for it, and ends with a status line and a repaint request
// to the host; the panel keeps no timer or task. A widget owns one model, forwards its clicks,
// drops and typing here and draws from its fields, so the model runs without a UI toolkit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <quillmarch/notes_data.hpp>

namespace quillmarch::notes_panel {

// The view's services.
class NotesHost {
 public:
  virtual ~NotesHost() = default;
  // Draws the panel again from the model; the model asks for it as the last step of every
  // operation that changes what is shown.
  virtual void repaint() = 0;
  // The clock that dates new notes.
  virtual std::chrono::system_clock::time_point now() = 0;
};

// A text input of the view (the editor, the rename field). The model fills it through its own
// operations, which move `revision` so the view copies the text into its widget; what the user
// types the view writes back with the model's `*_typed` calls, which leave `revision` alone.
struct TextField {
  std::string text;
  std::uint64_t revision = 0;
};

// Where a drag is: over the panel, or over one of its text inputs.
enum class DragOver : std::uint8_t { Panel, TextInput };
// What the drag comes to: the panel takes it (its files open as dropped files), the text input
// under it takes it (a drag of text into the editor or the rename field), or nobody does.
enum class DragTaker : std::uint8_t { Panel, TextInput, Nobody };
// A drag carrying file addresses is the panel's wherever it is; any other drag is left to a text
// input and refused by the panel itself.
DragTaker drag_taker(DragOver over, bool carries_files);

// Whether a dropped file opens: a .md, .markdown or .txt file, in any ASCII letter case.
bool opens_when_dropped(const std::filesystem::path& path);

class NotesModel {
 public:
  // `dir`: the notes folder; none: the configuration directory's (notes_data::notes_dir, created
  // when missing, taken again at each operation). `host` must outlive the model. Nothing is
  // read until start().
  NotesModel(NotesHost& host, std::optional<std::filesystem::path> dir);
  NotesModel(const NotesModel&) = delete;
  NotesModel& operator=(const NotesModel&) = delete;

  // Seeds the welcome note into an empty folder, lists the notes and opens the newest.
  void start();

  // Reads the whole file as UTF-8 and shows it; a failure keeps what was shown ("打开失败：").
  // Either way an armed delete is disarmed. Leaves edit mode without saving.
  void open_path(const std::filesystem::path& path, bool external);
  // Lists the notes folder again (no repaint of its own).
  void refresh_notes();
  void new_note();
  // Nothing open: nothing happens.
  void enter_edit();
  // The editor's text with the line ends of the text it started from; empty before the first
  // edit.
  std::string editor_text() const;
  void save_edit();
  void cancel_edit();
  void begin_rename(const notes_data::NoteMeta& note);
  void commit_rename();
  // One click of the two-click delete of `path`.
  void delete_clicked(const std::filesystem::path& path);
  // Only the first path is used: a file that opens_when_dropped opens in place.
  void on_drop_files(const std::vector<std::filesystem::path>& paths);
  void toggle_list();

  // What the user typed into the editor (its whole text, line feeds only) and into the rename
  // field.
  void editor_typed(std::string text);
  void rename_typed(std::string text);

  const std::vector<notes_data::NoteMeta>& notes() const { return notes_; }
  const std::optional<std::filesystem::path>& current() const { return current_; }
  bool external() const { return external_; }
  bool editing() const { return editing_; }
  bool list_visible() const { return list_visible_; }
  const std::optional<std::filesystem::path>& renaming() const { return renaming_; }
  const std::optional<std::filesystem::path>& pending_delete() const { return pending_delete_; }
  // The text the document view shows (empty when nothing is open), and a count that moves
  // whenever it is set again, also to the same text (a note opened again is read again).
  const std::string& content() const { return content_; }
  std::uint64_t content_revision() const { return content_revision_; }
  // The editor and the rename field: absent until first needed, then kept.
  const std::optional<TextField>& editor() const { return editor_; }
  const std::optional<TextField>& rename_field() const { return rename_field_; }
  // Edit mode with the editor's text other than the text it started from.
  bool has_unsaved_changes() const;
  std::string title_text() const;
  // The status strip's text: the last outcome, else the drop hint.
  std::string status_line() const;
  bool status_is_error() const;

 private:
  std::filesystem::path dir() const;
  void set_status(std::string text, bool error);
  void clear_status();
  void show_text(std::string text);

  NotesHost& host_;
  std::optional<std::filesystem::path> dir_;
  std::vector<notes_data::NoteMeta> notes_;
  std::string content_;
  std::uint64_t content_revision_ = 0;
  std::optional<std::filesystem::path> current_;
  bool external_ = false;
  std::optional<std::filesystem::path> renaming_;
  std::optional<std::filesystem::path> pending_delete_;
  std::optional<std::string> status_;
  bool status_error_ = false;
  bool editing_ = false;
  bool crlf_ = false;  // the text in the editor had CR LF line ends
  bool list_visible_ = false;
  std::optional<TextField> editor_;
  std::optional<TextField> rename_field_;
};

}  // namespace quillmarch::notes_panel
