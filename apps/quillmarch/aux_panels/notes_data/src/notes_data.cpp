#include <quillmarch/notes_data.hpp>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <file_io/read.hpp>
#include <quillmarch/config.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::notes_data {

namespace fs = std::filesystem;

namespace {

NoteError os_error(int code) { return NoteError{NoteError::Kind::Os, std::system_category().message(code), code}; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

NoteTime modified_of(const fs::path& p) {
  // The entry's own time: a link is listed by the link, as the folder holds it.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// The file a save writes: a symbolic link is followed to the file it names, so the link stays
// a link. A link whose target cannot be resolved is replaced as the path itself.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

}  // namespace

std::string_view welcome_text() {
  return "# 欢迎使用交易笔记\n"
         "\n"
         "支持 **Markdown** 编写与预览；点右上「编辑」修改本篇，或「新建」开一篇新的。\n"
         "把外部 `.md` 文件**拖进本面板**可直接查看和编辑（保存回原路径）。\n"
         "\n"
         "## 支持的语法\n"
         "\n"
         "- 列表、**加粗**、*斜体*、`行内代码`、[链接](https://hyperliquid.xyz)\n"
         "- 任务清单：\n"
         "  - [x] 已完成项\n"
         "  - [ ] 待办项\n"
         "\n"
         "| 币种 | 方向 | 备注 |\n"
         "|------|------|------|\n"
         "| BTC  | 多   | 42k 支撑 |\n"
         "\n"
         "> 引用块：纪律高于预测。\n"
         "\n"
         "```mermaid\n"
         "graph TD\n"
         "    想法[交易想法] --> 检查{符合系统?}\n"
         "    检查 -->|是| 下单[按计划下单]\n"
         "    检查 -->|否| 放弃[记录后放弃]\n"
         "```\n"
         "\n"
         "```rust\n"
         "// 代码块带语法高亮\n"
         "fn position_size(risk: f64, stop: f64) -> f64 { risk / stop }\n"
         "```\n";
}

fs::path notes_dir() {
  const fs::path dir = config::config_dir() / "notes";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::vector<NoteMeta> list_notes(const fs::path& dir) {
  std::vector<NoteMeta> notes;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return notes;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const std::string ext = p.extension().native();  // with its dot
    if (ext.size() != 3 || !ascii_iequals(std::string_view(ext).substr(1), "md")) continue;
    const std::string stem = p.stem().native();
    if (stem.empty()) continue;
    notes.push_back(NoteMeta{p, unicode_text::to_valid_utf8(stem), modified_of(p)});
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const NoteMeta& a, const NoteMeta& b) { return a.modified > b.modified; });
  return notes;
}

std::string new_note_base(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  char date[32];
  const std::size_t n = std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return std::string(date, n) + "-笔记";
}

std::expected<fs::path, NoteError> create_note(const fs::path& dir, std::chrono::system_clock::time_point now) {
  const std::string base = new_note_base(now);
  fs::path candidate = dir / (base + ".md");
  for (std::uint32_t n = 2;; ++n) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) break;  // any failed lookup counts as free
    if (n >= 999) return std::unexpected(NoteError{NoteError::Kind::AlreadyExists, "重名尝试超限"});
    candidate = dir / (base + "-" + std::to_string(n) + ".md");
  }
  if (auto saved = save_note(candidate, "# " + base + "\n\n"); !saved) return std::unexpected(saved.error());
  return candidate;
}

std::expected<fs::path, NoteError> rename_note(const fs::path& path, std::string_view new_name) {
  const std::string_view name = unicode_text::trim(new_name);
  if (name.empty()) return std::unexpected(NoteError{NoteError::Kind::InvalidInput, "名字不能为空"});
  if (name.find_first_of("/\\:*?<>|\"") != std::string_view::npos)
    return std::unexpected(NoteError{NoteError::Kind::InvalidInput, "名字含非法字符"});
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const fs::path target = dir / (std::string(name) + ".md");
  if (target == path) return target;
  const auto taken = [] { return NoteError{NoteError::Kind::AlreadyExists, "同名笔记已存在"}; };
  // Anything at the new name, a dangling link included, is another entry the rename must not
  // replace.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return std::unexpected(taken());
  // An entry that appears between the look-up and the rename is not replaced either.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
  const int err = errno;
  if (err == EEXIST) return std::unexpected(taken());
  if (err != EINVAL && err != ENOSYS) return std::unexpected(os_error(err));
  // A file system without the no-replace flag: the plain rename after the look-up above.
  if (::rename(path.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno));
  return target;
}

std::expected<void, NoteError> save_note(const fs::path& path, std::string_view text) {
  // read_note would refuse the file: the editor keeps the text and the file stays as it was.
  if (!file_io::within_bound(text, kMaxNoteBytes))
    return std::unexpected(NoteError{NoteError::Kind::TooLarge, "笔记大于 16 MiB，未保存", EFBIG});
  const fs::path target = write_target(path);
  file_io::ReplaceOptions options;
  options.temp_name = fs::path(target).replace_extension("md.tmp").filename().native();
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  const mode_t keep = st.st_mode & 0777;
  if (existed) options.mode = keep;
  if (auto written = file_io::replace_file(target, text, options); !written)
    return std::unexpected(os_error(written.error().error));
  // The creation mask may have taken bits the file had: give them back.
  struct stat now {};
  if (existed && ::stat(target.c_str(), &now) == 0 && (now.st_mode & 0777) != keep) ::chmod(target.c_str(), keep);
  return {};
}

std::expected<std::string, NoteError> read_note(const fs::path& path) {
  // A pipe or device under a note's name can neither hang the panel nor fill its memory.
  auto text = file_io::read_file(path, kMaxNoteBytes);
  if (!text) {
    switch (text.error().kind) {
      case file_io::ReadError::Kind::TooLarge:
        return std::unexpected(NoteError{NoteError::Kind::TooLarge, "文件大于 16 MiB，未打开", EFBIG});
      case file_io::ReadError::Kind::NotRegularFile:
        if (text.error().error == EISDIR) return std::unexpected(os_error(EISDIR));
        return std::unexpected(NoteError{NoteError::Kind::InvalidInput, text.error().message()});
      case file_io::ReadError::Kind::System: break;
    }
    return std::unexpected(os_error(text.error().error));
  }
  if (!unicode_text::is_valid_utf8(*text))
    return std::unexpected(NoteError{NoteError::Kind::InvalidInput, "stream did not contain valid UTF-8"});
  return std::move(*text);
}

void seed_welcome(const fs::path& dir) {
  if (!list_notes(dir).empty()) return;
  (void)save_note(dir / kWelcomeFile, welcome_text());  // the panel works without the welcome note
}

}  // namespace quillmarch::notes_data
