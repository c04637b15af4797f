// File-system guards that never follow a symbolic link, and the guarded lookup of a relative
// path under a list of roots.
#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fs_private/fs_private.hpp>
#include <unicode_text/unicode_text.hpp>

#include "common.hpp"

namespace quillmarch::smart_money::migration {

namespace detail {

// The pattern is scanned once and inserted text is never scanned again, so a path that itself
// contains "{}" stays intact. A "{}" left after the arguments run out is copied as it stands, and
// surplus arguments are dropped.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 64);
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string os_error(int err) { return std::system_category().message(err); }

std::string shown(const fs::path& path) { return fs_private::display(path); }

// A bare name such as "x.db" has an empty parent, and lstat on an empty path fails with ENOENT,
// which first_source would take for a missing root.
fs::path directory_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace detail

using detail::fail;
using detail::os_error;
using detail::shown;

// Purely lexical: "/a//b/" gives "/", "a", "b" and "./a/./b" gives ".", "a", "b". A ".." is kept,
// not resolved, so same_path finds "a/../b" and "b" different.
std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& part : path) {
    const std::string& s = part.native();
    if (s.empty()) continue;
    if (s == "." && !out.empty()) continue;
    out.push_back(s);
  }
  return out;
}

bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

bool is_plain_relative(const fs::path& path) { return is_plain_relative_text(path.native()); }

// Accepts "a//./b/" but refuses "", ".", "./a" and "a/..". It has to skip the same parts as
// path_components, because first_source checks with one and then splits with the other.
bool is_plain_relative_text(std::string_view text) {
  // Split by hand: a marker holds thousands of these, read at every start.
  if (text.empty() || text.front() == '/') return false;
  bool any = false;
  bool first = true;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(i, end - i);
    if (!part.empty()) {
      if (part == "..") return false;
      if (part == ".") {
        if (first) return false;  // a leading "." counts, an interior one is skipped
      } else {
        any = true;
      }
      first = false;
    }
    i = end + 1;
  }
  return any;
}

// A dangling symbolic link counts as existing, since lstat looks at the link itself. Errors other
// than ENOENT are reported, not taken as absence.
Result<bool> path_exists_without_following(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail("检查迁移路径 {} 失败：{}", shown(path), os_error(errno));
}

// A link to a regular file is refused too, but links in the directories above it are still
// followed.
Result<> ensure_regular_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail("读取迁移文件元数据 {} 失败：{}", shown(path), os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("迁移来源不是普通文件：{}", shown(path));
  return {};
}

Result<> ensure_real_directory(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail("读取迁移目录元数据 {} 失败：{}", shown(path), os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fail("迁移路径不是普通目录：{}", shown(path));
  return {};
}

// The first root holding the whole path wins. Absence moves the search on, while a link or a wrong
// type ends it with an error, even if a later root has a good file.
Result<std::optional<fs::path>> first_source(const std::vector<SourceRoot>& roots, const fs::path& relative,
                                             bool want_directory) {
  if (!is_plain_relative(relative)) return fail("迁移相对路径不安全：{}", shown(relative));
  const std::vector<std::string> parts = path_components(relative);
  for (const SourceRoot& root : roots) {
    struct stat st {};
    if (::lstat(root.path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return fail("读取迁移来源根目录 {} 失败：{}", shown(root.path), os_error(errno));
    }
    // Tested before the type, so another user's file or link at this place is passed over instead
    // of failing the migration.
    if (root.owner_only && st.st_uid != ::geteuid()) continue;
    if (!S_ISDIR(st.st_mode)) return fail("迁移来源根目录不是普通目录或是符号链接：{}", shown(root.path));
    fs::path candidate = root.path;
    bool found = true;
    // lstat leaves only the final component unfollowed, so each prefix is examined in turn to
    // catch a link in the middle.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      candidate /= parts[i];
      if (::lstat(candidate.c_str(), &st) != 0) {
        if (errno == ENOENT) {
          found = false;
          break;
        }
        return fail("读取迁移来源路径 {} 失败：{}", shown(candidate), os_error(errno));
      }
      if (S_ISLNK(st.st_mode)) return fail("迁移来源路径不能包含符号链接：{}", shown(candidate));
      const bool last = i + 1 == parts.size();
      if (!last) {
        if (!S_ISDIR(st.st_mode)) return fail("迁移来源路径的中间节点不是普通目录：{}", shown(candidate));
      } else if (want_directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        return fail("迁移来源类型不符合预期：{}", shown(candidate));
      }
    }
    if (found) return candidate;
  }
  // Nothing found is a success holding an empty optional, distinct from an error.
  return std::optional<fs::path>{};
}

// "data/x.db" becomes root "data" and relative "x.db"; a path ending in a separator has no file
// name and is refused.
Result<std::optional<fs::path>> configured_regular_file(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == ".." || !unicode_text::is_valid_utf8(name.native()))
    return fail("旧 Search 数据路径缺少 UTF-8 文件名：{}", shown(path));
  return first_source({SourceRoot(detail::directory_of(path))}, name, false);
}

}  // namespace quillmarch::smart_money::migration
