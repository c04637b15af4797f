/*
 * Reads settings text in two stages, a bounded file read and then a UTF-8 check, and works out
 * where the older program kept its data. Each directory lookup tries environment variables in a
 * fixed order and returns at the first one that yields a value, so the order of the lines is the
 * precedence.
 */
#include <system_error>
#include <utility>

#include <file_io/read.hpp>
#include <quillmarch/layout_prefs.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::layout_prefs {

namespace fs = std::filesystem;

namespace {

constexpr char kLegacyName[] = "smart_money_desktop";

// Uses the error_code overload so that a failed lookup yields "/tmp" instead of throwing.
fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

}  // namespace

ReadOutcome read_text_file(const fs::path& file, std::size_t max_bytes, std::string& out, std::string& why) {
  auto bytes = file_io::read_file(file, max_bytes);
  if (!bytes) {
    // Returns before `why` is touched, so a missing file leaves both output strings as the caller
    // passed them.
    if (bytes.error().missing()) return ReadOutcome::Missing;
    why = bytes.error().message();
    return bytes.error().kind == file_io::ReadError::Kind::TooLarge ? ReadOutcome::TooLarge : ReadOutcome::Unreadable;
  }
  // The text moves into `out` before it is checked, so after an Unreadable result `out` may hold
  // the rejected bytes; only Ok makes it usable.
  out = std::move(*bytes);
  if (!unicode_text::is_valid_utf8(out)) {
    why = "stream did not contain valid UTF-8";
    return ReadOutcome::Unreadable;
  }
  return ReadOutcome::Ok;
}

fs::path legacy_config_dir() {
  if (auto v = unicode_text::env_text("SMART_MONEY_DESKTOP_CONFIG_DIR")) return fs::path(*v);
  if (auto v = unicode_text::env_text("LOCALAPPDATA")) return fs::path(*v) / kLegacyName;
  // Under HOME the config directory differs from the cache directory, which goes to ".config";
  // legacy_fallback_config_dir names that same ".config" path as a second place for the config.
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
