#pragma once
// The settings files' careful reading (valid UTF-8 text, damaged files moved aside) and the
// directories of the older standalone Smart Money program whose data a one-time migration
// takes over. Files are replaced through file_io.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <file_io/file_io.hpp>

namespace quillmarch::layout_prefs {

// How reading a settings file went.
enum class ReadOutcome { Ok, Missing, Unreadable, TooLarge };

// Reads a whole file as UTF-8 text through file_io::read_file: never blocking, a regular file
// only, at most `max_bytes`. A file larger than the bound is TooLarge: its store's writer never
// writes one, so it is an older build's or a hand-made file, which the store sets aside as
// damaged. A file that exists but cannot be read otherwise (a FIFO or device in its place, a
// directory, no permission), or that is not valid UTF-8, is Unreadable. `why` holds the reason
// of either.
ReadOutcome read_text_file(const std::filesystem::path& file, std::size_t max_bytes, std::string& out,
                           std::string& why);

// Moves a damaged settings file aside as "<file>.bad" (see file_io::move_aside_bad).
using file_io::move_aside_bad;

// These only build paths; none of them touches the disk.
std::filesystem::path legacy_config_dir();
std::filesystem::path legacy_cache_dir();
std::optional<std::filesystem::path> legacy_fallback_config_dir();

}  // namespace quillmarch::layout_prefs
