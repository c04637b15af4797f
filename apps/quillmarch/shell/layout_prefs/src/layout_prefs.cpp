#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/read.hpp>
#include <quillmarch/layout_prefs.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::layout_prefs {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

constexpr char kLegacyName[] = "smart_money_desktop";

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

}  // namespace

ReadOutcome read_text_file(const fs::path& file, std::size_t max_bytes, std::string& out, std::string& why) {
  auto bytes = file_io::read_file(file, max_bytes);
  if (!bytes) {
    if (bytes.error().missing()) return ReadOutcome::Missing;
    why = bytes.error().message();
    return ReadOutcome::Unreadable;
  }
  out = std::move(*bytes);
  if (!unicode_text::is_valid_utf8(out)) {
    why = "stream did not contain valid UTF-8";
    return ReadOutcome::Unreadable;
  }
  return ReadOutcome::Ok;
}

std::expected<void, std::string> move_aside_bad(const fs::path& file, std::optional<unsigned> mode) {
  fs::path bad = file;
  bad += ".bad";
  // The mode is changed through a descriptor opened before the rename without following a
  // link, so it reaches only the regular file that stood in the folder: never a file elsewhere
  // that a link in its place points at, nor a directory, nor a file with other names.
  int fd = -1;
  if (mode) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fd = ::open(file.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(file.c_str(), O_WRONLY | kFlags);
  }
  if (::rename(file.c_str(), bad.c_str()) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(os_error(err));
  }
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid())
      ::fchmod(fd, static_cast<mode_t>(*mode));
    ::close(fd);
  }
  return {};
}

fs::path legacy_config_dir() {
  if (auto v = unicode_text::env_text("SMART_MONEY_DESKTOP_CONFIG_DIR")) return fs::path(*v);
  if (auto v = unicode_text::env_text("LOCALAPPDATA")) return fs::path(*v) / kLegacyName;
  if (auto v = unicode_text::env_text("HOME")) return fs::path(*v) / "Library" / "Application Support" / kLegacyName;
  return temp_dir() / kLegacyName;
}

fs::path legacy_cache_dir() {
  if (auto v = unicode_text::env_text("SMART_MONEY_DESKTOP_CACHE_DIR")) return fs::path(*v);
  if (auto v = unicode_text::env_text("LOCALAPPDATA")) return fs::path(*v) / kLegacyName;
  if (auto v = unicode_text::env_text("HOME")) return fs::path(*v) / ".config" / kLegacyName;
  return temp_dir() / kLegacyName;
}

std::optional<fs::path> legacy_fallback_config_dir() {
  if (auto v = unicode_text::env_text("HOME")) return fs::path(*v) / ".config" / kLegacyName;
  return std::nullopt;
}

}  // namespace quillmarch::layout_prefs
