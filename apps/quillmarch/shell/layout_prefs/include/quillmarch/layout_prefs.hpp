#pragma once
// One careful way to replace a small file on disk, and the directories of the older
// standalone Smart Money program whose data a one-time migration takes over.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmarch::layout_prefs {

// Replaces the whole content of `target`: an exclusively created temporary file beside it,
// the bytes, a data sync, a rename. A symbolic link or special file as the target or as its
// parent directory is refused. The error is a display text.
std::expected<void, std::string> atomic_write(const std::filesystem::path& target, std::string_view bytes);

// How reading a settings file went.
enum class ReadOutcome { Ok, Missing, Unreadable };

// Reads a whole file as UTF-8 text. A file that exists but cannot be read, or that is not
// valid UTF-8, is Unreadable, with the reason in `why`.
ReadOutcome read_text_file(const std::filesystem::path& file, std::string& out, std::string& why);

// Moves `file` aside as "<file>.bad" (replacing an older one), giving it `mode` when one is
// named. Returns whether the file is out of the way.
bool move_aside_bad(const std::filesystem::path& file, std::optional<unsigned> mode = std::nullopt);

// The step that failed ("create", "write", "rename") and the system error.
struct WriteFailure {
  std::string_view step;
  int error = 0;
};

// Replaces `file` through "<file>.tmp": a leftover temporary file (or a link planted in its
// place) is removed, never written through; the new one is created exclusively with `mode`,
// written whole and renamed over `file`.
std::optional<WriteFailure> replace_through_tmp(const std::filesystem::path& file, std::string_view text,
                                                unsigned mode);

// These only build paths; none of them touches the disk.
std::filesystem::path legacy_config_dir();
std::filesystem::path legacy_cache_dir();
std::optional<std::filesystem::path> legacy_fallback_config_dir();
std::filesystem::path legacy_search_sibling_dir();

}  // namespace quillmarch::layout_prefs
