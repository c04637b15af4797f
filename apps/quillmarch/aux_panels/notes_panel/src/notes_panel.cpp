/*
 * Works on two copies of the open text: content_ is what was last read or saved, and the editor
 * field holds what is being typed. enter_edit fills the second from the first and notes in crlf_
 * whether CRs were taken out; editor_text puts them back, and save_edit writes that result and
 * makes it the new content_. Start-up, new notes and drops all open through open_path, which
 * leaves edit mode on success. A failed open, save, create, rename or delete becomes an error
 * status. State and status are set before the last host_.repaint(), since the host may draw from
 * the model inside that call.
 */
#include <quillmarch/notes_panel.hpp>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <unistd.h>

#include <quillmarch/i18n.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::notes_panel {

namespace fs = std::filesystem;
namespace nd = notes_data;

namespace {

// A path's text for the screen: bytes that are not UTF-8 as U+FFFD.
std::string shown_path(const fs::path& p) { return unicode_text::to_valid_utf8(p.native()); }

// The editor keeps line feeds only: a text whose every line ends in CR LF gets them back on
// the way out, so editing such a file changes only what the user changed.
bool uses_crlf(std::string_view text) {
  // Stays false for a text without a line feed, which then passes through the editor unchanged.
  bool crlf = false;
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    // One bare line feed decides for the whole text: "a\nb\r\n" ends here at i = 1, so the editor
    // keeps its CR and nothing is converted on saving. Testing i == 0 first keeps text[i - 1]
    // inside the text.
    if (i == 0 || text[i - 1] != '\r') return false;
    crlf = true;
  }
  return crlf;
}

// A CR LF text as the editor holds it.
std::string without_crs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only a CR right before a line feed goes: "a\rb\r\n" becomes "a\rb\n", and a CR as the last
  // byte stays.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
  return out;
}

}  // namespace

DragTaker drag_taker(DragOver over, bool carries_files) {
  if (carries_files) return DragTaker::Panel;
  return over == DragOver::TextInput ? DragTaker::TextInput : DragTaker::Nobody;
}

bool opens_when_dropped(const fs::path& path) {
  std::string ext = path.extension().native();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".md" || ext == ".markdown" || ext == ".txt";
}

NotesModel::NotesModel(NotesHost& host, std::optional<fs::path> dir) : host_(host), dir_(std::move(dir)) {}

void NotesModel::start() {
  const fs::path folder = dir();
  // Seeding comes before listing, so a welcome note just written is in the list and can be opened.
  nd::seed_welcome(folder);
  notes_ = nd::list_notes(folder);
  if (!notes_.empty()) {
    const fs::path newest = notes_.front().path;
    open_path(newest, false);
  } else {
    host_.repaint();
  }
}

fs::path NotesModel::dir() const { return dir_ ? *dir_ : nd::notes_dir(); }

void NotesModel::set_status(std::string text, bool error) {
  status_ = std::move(text);
  status_error_ = error;
}

void NotesModel::clear_status() {
  status_.reset();
  status_error_ = false;
}

void NotesModel::show_text(std::string text) {
  content_ = std::move(text);
  ++content_revision_;
}

void NotesModel::open_path(const fs::path& path, bool external) {
  // The one read of a note's text: a bounded, non-blocking read of a regular file.
  auto text = nd::read_note(path);
  if (!text) {
    set_status("打开失败：" + text.error().message, true);
  } else {
    show_text(std::move(*text));
    current_ = path;
    external_ = external;
    editing_ = false;
    // An earlier message goes away here; a caller that wants its own status after an open must set
    // it after open_path.
    clear_status();
  }
  pending_delete_.reset();
  host_.repaint();
}

void NotesModel::refresh_notes() { notes_ = nd::list_notes(dir()); }

void NotesModel::new_note() {
  auto created = nd::create_note(dir(), host_.now());
  if (!created) {
    set_status("新建失败：" + created.error().message, true);
    host_.repaint();
    return;
  }
  refresh_notes();
  open_path(*created, false);
  // open_path has repainted already, perhaps with the list still hidden, so this change needs the
  // repaint below.
  list_visible_ = true;
  host_.repaint();
}

void NotesModel::enter_edit() {
  if (!current_) return;
  crlf_ = uses_crlf(content_);
  if (!editor_) editor_.emplace();
  editor_->text = crlf_ ? without_crs(content_) : content_;
  ++editor_->revision;
  editing_ = true;
  host_.repaint();
}

std::string NotesModel::editor_text() const {
  if (!editor_) return {};
  const std::string& text = editor_->text;
  if (!crlf_) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void NotesModel::editor_typed(std::string text) {
  if (!editor_) editor_.emplace();
  editor_->text = std::move(text);
}

// Both sides carry the file's line ends; comparing the raw editor text would report a CR LF file
// as changed before anything is typed.
bool NotesModel::has_unsaved_changes() const { return editing_ && editor_text() != content_; }

void NotesModel::save_edit() {
  if (!current_) return;
  std::string text = editor_text();
  if (auto saved = nd::save_note(*current_, text); !saved) {
    set_status("保存失败（内容仍在编辑器中）：" + saved.error().message, true);
    host_.repaint();
    return;
  }
  // content_ changes only after the write succeeded, so a failed save still has the earlier text
  // to compare with.
  show_text(std::move(text));
  editing_ = false;
  refresh_notes();
  set_status("已保存", false);
  host_.repaint();
}

void NotesModel::cancel_edit() {
  editing_ = false;
  clear_status();
  host_.repaint();
}

void NotesModel::begin_rename(const nd::NoteMeta& note) {
  if (!rename_field_) rename_field_.emplace();
  rename_field_->text = note.name;
  ++rename_field_->revision;
  renaming_ = note.path;
  host_.repaint();
}

void NotesModel::rename_typed(std::string text) {
  if (!rename_field_) rename_field_.emplace();
  rename_field_->text = std::move(text);
}

void NotesModel::commit_rename() {
  // Ends rename mode before the attempt, so a refused name leaves it too; the typed text stays in
  // rename_field_.
  const std::optional<fs::path> old = std::exchange(renaming_, std::nullopt);
  if (!old) return;
  const std::string name = rename_field_ ? rename_field_->text : std::string();
  auto renamed = nd::rename_note(*old, name);
  if (!renamed) {
    set_status("重命名失败：" + renamed.error().message, true);
  } else {
    // The open note follows its file, so that the next save goes to the new name.
    if (current_ && *current_ == *old) current_ = *renamed;
    refresh_notes();
  }
  host_.repaint();
}

void NotesModel::delete_clicked(const fs::path& path) {
  if (!pending_delete_ || *pending_delete_ != path) {
    pending_delete_ = path;
    host_.repaint();
    return;
  }
  // Files only: a folder under a note's name is refused by the system.
  if (::unlink(path.c_str()) != 0) {
    set_status("删除失败：" + std::system_category().message(errno), true);
  } else {
    if (current_ && *current_ == path) {
      current_.reset();
      show_text({});
      editing_ = false;
    }
    refresh_notes();
    set_status("已删除", false);
  }
  // A failed delete disarms as well, and trying again takes two clicks.
  pending_delete_.reset();
  host_.repaint();
}

void NotesModel::on_drop_files(const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  if (opens_when_dropped(paths.front())) return open_path(paths.front(), true);
  set_status("只支持拖入 .md / .markdown / .txt 文件", true);
  host_.repaint();
}

void NotesModel::toggle_list() {
  list_visible_ = !list_visible_;
  pending_delete_.reset();
  refresh_notes();
  host_.repaint();
}

std::string NotesModel::title_text() const {
  if (!current_) return t("md_no_note");
  const std::string stem = shown_path(current_->stem());
  if (!external_) return stem;
  return stem + " · " + shown_path(*current_);
}

std::string NotesModel::status_line() const { return status_ ? *status_ : t("md_drop_hint"); }

bool NotesModel::status_is_error() const { return status_ && status_error_; }

}  // namespace quillmarch::notes_panel
