#pragma once
// The one way to replace a small file on disk: a temporary file beside the target, created
// exclusively and never through a symbolic link, the bytes, a data sync, a rename over the
// target and a sync of the directory. A reader sees either the old or the new content.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace file_io {

// What failed while replacing a file: the step and the system error (an errno value).
struct WriteError {
  std::string_view step;  // "create", "write", "sync", "rename"
  int error = 0;
  // The system error's display text.
  std::string message() const;
};

struct ReplaceOptions {
  // Permission bits of the new file, before the process's file-creation mask.
  unsigned mode = 0666;
  // A fixed name for the temporary file beside the target, such as "config.json.tmp": a
  // leftover of an earlier run (or a link planted there) is removed first, never written
  // through. Empty: a fresh name per call, "." + the target's name + ".tmp-<pid>-<n>", so that
  // writers in several threads or processes never share one.
  std::string temp_name;
};

// Replaces the whole content of `target`, whose directory must exist. On failure the
// temporary file is removed and the target is left as it was.
[[nodiscard]] std::expected<void, WriteError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                           const ReplaceOptions& options = {});

// replace_file for stores that must never write through a link: the parent directories are
// created first, a parent that is not a real directory (a link to one included) and a target
// that exists but is not a regular file are refused. The error is a display text: one of the
// refusals with the path, else the system error's text.
[[nodiscard]] std::expected<void, std::string> atomic_write(const std::filesystem::path& target,
                                                            std::string_view bytes);
// The same with the new file's mode (and temporary name) chosen: a private store passes 0600,
// so that the file is never readable by others, not even for a moment.
[[nodiscard]] std::expected<void, std::string> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                                            const ReplaceOptions& options);

// Sets a damaged store file aside as "<file>.bad" (replacing an older file of that name), the
// one way every store keeps a file it could not use before it starts anew. When `mode` is
// named, a regular file of one link that this user owns gets it; a link, a directory or a
// file with other names keeps its mode. The error is the rename's system error text: the file
// is then still in place, and a caller must not replace it.
[[nodiscard]] std::expected<void, std::string> move_aside_bad(const std::filesystem::path& file,
                                                              std::optional<unsigned> mode = std::nullopt);

}  // namespace file_io
