#pragma once
// The user's Markdown notes: one note per file in one folder, no index and no cache, so a file
// added, removed or edited by another program shows at the next listing. A note is named by its
// path. Every function works on the file system at once and returns when it is done (the
// notes panel calls them on the main thread).
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <file_io/bounds.hpp>

namespace quillmarch::notes_data {

// A modification time: seconds since the Unix epoch and the nanoseconds within that second.
struct NoteTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  friend auto operator<=>(const NoteTime&, const NoteTime&) = default;
};

struct NoteMeta {
  std::filesystem::path path;  // the folder joined with the file's name
  std::string name;            // the file's stem, bytes that are not UTF-8 as U+FFFD
  NoteTime modified;           // the epoch when it cannot be read
  friend bool operator==(const NoteMeta&, const NoteMeta&) = default;
};

// A failure: the store's own (a taken name, a refused new name) or the system's error of the
// failing step, whose display text the panel shows.
struct NoteError {
  enum class Kind { AlreadyExists, InvalidInput, TooLarge, Os };
  Kind kind = Kind::Os;
  std::string message;
  int code = 0;  // the errno value of a system error
};

// Text files larger than this are not read, and no save writes one: a note view and its editor
// hold the whole text.
inline constexpr std::size_t kMaxNoteBytes = file_io::kNoteMaxBytes;

// The welcome note's file name and text.
inline constexpr std::string_view kWelcomeFile = "欢迎使用交易笔记.md";
std::string_view welcome_text();

// "notes" in the configuration directory, created with its parents when missing (a failure to
// create it is left to the operations on it).
std::filesystem::path notes_dir();

// The entries of `dir` whose extension is "md" in any letter case, newest first (a stable sort,
// so equal times keep the folder's order; unreadable times come last). An unreadable folder
// gives no note.
std::vector<NoteMeta> list_notes(const std::filesystem::path& dir);

// The base name of a note made at `now`: the local date as "%Y-%m-%d" and "-笔记".
std::string new_note_base(std::chrono::system_clock::time_point now);

// A new note under the first free name of "<base>.md", "<base>-2.md" … "<base>-998.md", holding
// the heading "# <base>\n\n". "重名尝试超限" when all 998 are taken.
[[nodiscard]] std::expected<std::filesystem::path, NoteError> create_note(
    const std::filesystem::path& dir, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Renames the note to the trimmed `new_name` + ".md" in its own folder: "名字不能为空",
// "名字含非法字符" (any of / \ : * ? < > | "), "同名笔记已存在". The same name returns the path
// and touches nothing; on any error nothing on disk has changed.
[[nodiscard]] std::expected<std::filesystem::path, NoteError> rename_note(const std::filesystem::path& path,
                                                                          std::string_view new_name);

// Replaces the file's whole content with `text` through "<stem>.md.tmp" beside it and a rename,
// synced to disk. A file that exists keeps its permission bits; a symbolic link is written
// through, so the file it names gets the text and the link stays. On failure the file is as
// it was. A text longer than kMaxNoteBytes is refused (TooLarge) and nothing is written.
[[nodiscard]] std::expected<void, NoteError> save_note(const std::filesystem::path& path, std::string_view text);

// The whole file as UTF-8 text: its system error, "stream did not contain valid UTF-8", or a
// refusal for a file larger than kMaxNoteBytes.
[[nodiscard]] std::expected<std::string, NoteError> read_note(const std::filesystem::path& path);

// Writes the welcome note into `dir` when it lists no note; a failure is ignored.
void seed_welcome(const std::filesystem::path& dir);

}  // namespace quillmarch::notes_data
