#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quillmarch/layout_prefs.hpp>
#include <quillmarch/text_util.hpp>

namespace quillmarch::layout_prefs {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_sequence{0};

std::string os_error(int err) { return std::system_category().message(err); }

std::string with_path(std::string_view msg, const fs::path& p) {
  std::string s(msg);
  s += p.string();
  return s;
}

bool write_all(int fd, std::string_view bytes, int& err) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

const char kLegacyName[] = "smart_money_desktop";

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

}  // namespace

ReadOutcome read_text_file(const fs::path& file, std::string& out, std::string& why) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    why = os_error(errno);
    return ReadOutcome::Unreadable;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      why = os_error(errno);
      ::close(fd);
      return ReadOutcome::Unreadable;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text_util::is_valid_utf8(out)) {
    why = "stream did not contain valid UTF-8";
    return ReadOutcome::Unreadable;
  }
  return ReadOutcome::Ok;
}

bool move_aside_bad(const fs::path& file, std::optional<unsigned> mode) {
  fs::path bad = file;
  bad += ".bad";
  if (::rename(file.c_str(), bad.c_str()) != 0) return false;
  if (mode) ::chmod(bad.c_str(), static_cast<mode_t>(*mode));
  return true;
}

std::optional<WriteFailure> replace_through_tmp(const fs::path& file, std::string_view text, unsigned mode) {
  fs::path tmp = file;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return WriteFailure{"create", errno};
  int err = 0;
  if (!write_all(fd, text, err)) {
    ::close(fd);
    return WriteFailure{"write", err};
  }
  if (::close(fd) != 0) return WriteFailure{"write", errno};
  if (::rename(tmp.c_str(), file.c_str()) != 0) return WriteFailure{"rename", errno};
  return std::nullopt;
}

std::expected<void, std::string> atomic_write(const fs::path& target, std::string_view bytes) {
  // 1. Parent directory. A bare file name lives in the working directory.
  if (target.empty() || !target.has_relative_path())
    return std::unexpected(with_path("原子写入路径没有父目录：", target));
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";

  // 2. Create it with missing ancestors.
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(ec.message());

  // 3. The parent itself must be a real directory, not a link to one.
  struct stat st {};
  if (::lstat(parent.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(with_path("原子写入父目录不能是符号链接或特殊文件：", parent));

  // 4. An existing target must be a regular file.
  if (::lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::unexpected(with_path("原子写入目标不能是符号链接或特殊文件：", target));
  } else if (errno != ENOENT) {
    return std::unexpected(os_error(errno));
  }

  // 5. File name.
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(with_path("原子写入路径缺少文件名：", target));

  // 6. Exclusively created temporary file; a taken name moves on to the next number.
  const std::string pid = std::to_string(::getpid());
  fs::path tmp;
  int fd = -1;
  for (;;) {
    const std::uint64_t seq = g_sequence.fetch_add(1, std::memory_order_relaxed);
    tmp = parent / ("." + name.string() + ".tmp-" + pid + "-" + std::to_string(seq));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno == EEXIST) continue;
    if (errno == EINTR) continue;
    return std::unexpected(os_error(errno));
  }

  // 7. Bytes, then a data sync.
  int err = 0;
  bool ok = write_all(fd, bytes, err);
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }

  // 8. Close and rename over the target.
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  return {};
}

fs::path legacy_config_dir() {
  if (auto v = text_util::env_text("SMART_MONEY_DESKTOP_CONFIG_DIR")) return fs::path(*v);
  if (auto v = text_util::env_text("LOCALAPPDATA")) return fs::path(*v) / kLegacyName;
  if (auto v = text_util::env_text("HOME")) return fs::path(*v) / "Library" / "Application Support" / kLegacyName;
  return temp_dir() / kLegacyName;
}

fs::path legacy_cache_dir() {
  if (auto v = text_util::env_text("SMART_MONEY_DESKTOP_CACHE_DIR")) return fs::path(*v);
  if (auto v = text_util::env_text("LOCALAPPDATA")) return fs::path(*v) / kLegacyName;
  if (auto v = text_util::env_text("HOME")) return fs::path(*v) / ".config" / kLegacyName;
  return temp_dir() / kLegacyName;
}

std::optional<fs::path> legacy_fallback_config_dir() {
  if (auto v = text_util::env_text("HOME")) return fs::path(*v) / ".config" / kLegacyName;
  return std::nullopt;
}

fs::path legacy_search_sibling_dir() { return fs::path(QM_LEGACY_SEARCH_SIBLING_DIR); }

}  // namespace quillmarch::layout_prefs
