#pragma once
// The settings files' careful reading (valid UTF-8 text, damaged files moved aside) and the
// directories of the older standalone Smart Money program whose data a one-time migration
// takes over. Files are replaced through file_io.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmarch::layout_prefs {

// How reading a settings file went.
enum class ReadOutcome { Ok, Missing, Unreadable };

// Reads a whole file as UTF-8 text through file_io::read_file: never blocking, a regular file
// only, at most `max_bytes`. A file that exists but cannot be read (a FIFO or device in its
// place, a directory, more than the bound, no permission), or that is not valid UTF-8, is
// Unreadable, with the reason in `why`.
ReadOutcome read_text_file(const std::filesystem::path& file, std::size_t max_bytes, std::string& out,
                           std::string& why);

// Moves `file` aside as "<file>.bad" (replacing an older file of that name). When `mode` is
// named, a regular file of one link that this user owns gets it; a link, a directory or a
// file with other names keeps its mode. The error is the rename's system error text: the file
// is then still in place, and a caller must not replace it.
[[nodiscard]] std::expected<void, std::string> move_aside_bad(const std::filesystem::path& file,
                                                              std::optional<unsigned> mode = std::nullopt);

// These only build paths; none of them touches the disk.
std::filesystem::path legacy_config_dir();
std::filesystem::path legacy_cache_dir();
std::optional<std::filesystem::path> legacy_fallback_config_dir();

}  // namespace quillmarch::layout_prefs
