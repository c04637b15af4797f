#include <quillmarch/ai_attach.hpp>

#include <file_io/read.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_attach {

std::string inline_file(std::string_view name, std::string_view text) {
  std::string n(name);
  for (char& c : n)
    if (c == '"') c = '\'';
  std::string out;
  out.reserve(n.size() + text.size() + 24);
  out += "<file name=\"";
  out += n;
  out += "\">\n";
  out += text;
  out += "\n</file>";
  return out;
}

ReadResult read_text_file(const std::filesystem::path& path, std::size_t limit) {
  // Never blocking on a FIFO or device, a regular file only, never more than the limit.
  auto text = file_io::read_file(path, limit);
  if (!text) {
    if (text.error().kind == file_io::ReadError::Kind::TooLarge) return read::TooLarge{};
    return read::Unreadable{};
  }
  if (!unicode_text::is_valid_utf8(*text)) return read::Unreadable{};
  return read::Text{std::move(*text)};
}

std::string lower_extension(const std::filesystem::path& path) {
  std::string ext = unicode_text::to_valid_utf8(path.extension().string());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return unicode_text::ascii_lower(ext);
}

bool is_image_extension(std::string_view e) {
  return e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "bmp" || e == "webp";
}

std::string file_name_text(const std::filesystem::path& path) {
  return unicode_text::to_valid_utf8(path.filename().string());
}

}  // namespace quillmarch::ai_attach
