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
std::expected<void, std::string> atomic_write(const std::filesystem::path& target,
                                              std::string_view bytes);

// These only build paths; none of them touches the disk.
std::filesystem::path legacy_config_dir();
std::filesystem::path legacy_cache_dir();
std::optional<std::filesystem::path> legacy_fallback_config_dir();
std::filesystem::path legacy_search_sibling_dir();

}  // namespace quillmarch::layout_prefs
