#pragma once
// Text files inlined into the composer. The read runs on the UI thread, so it never blocks on a
// FIFO or device and never takes more than a fixed size: a file that could hold up the window
// is refused instead.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace quillmarch::ai_attach {

// The most one added file may hold.
inline constexpr std::size_t kMaxInlineBytes = std::size_t{1} << 20;

// `<file name="…">`, a line feed, the text, a line feed and `</file>`; double quotes in the name
// become apostrophes.
std::string inline_file(std::string_view name, std::string_view text);

namespace read {
struct Text {
  std::string text;
};
// Missing, not a regular file, unreadable or not UTF-8: skipped without a word.
struct Unreadable {};
// A regular file larger than kMaxInlineBytes.
struct TooLarge {};
}  // namespace read
using ReadResult = std::variant<read::Text, read::Unreadable, read::TooLarge>;

// Opens without following a FIFO's writer (O_NONBLOCK), takes regular files only and reads at
// most `limit` bytes; the text must be valid UTF-8.
ReadResult read_text_file(const std::filesystem::path& path, std::size_t limit = kMaxInlineBytes);

// Lower-cased extension without the dot, invalid bytes replaced.
std::string lower_extension(const std::filesystem::path& path);
// Whether add_paths refuses the file as an image.
bool is_image_extension(std::string_view lower_ext);
// The file name as text (invalid bytes replaced); empty when the path has none.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace quillmarch::ai_attach
