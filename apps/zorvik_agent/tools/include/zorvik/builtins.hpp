#pragma once
// The agent's five built-in tools (read_file, list_dir, grep, write_file, shell) and the
// routines they share. Paths are used as the model gives them, except the places that hold
// credentials, which the reading tools refuse (and grep passes over).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zorvik/tools.hpp>

namespace re2 {
class RE2;
}

namespace zorvik::tools::builtins {

struct WriteFileArgs {
  std::string path;
  std::string content;
};
[[nodiscard]] std::expected<WriteFileArgs, std::string> read_write_file_args(const boost::json::value& v);

inline constexpr std::size_t kGrepMaxHits = 200;
inline constexpr std::size_t kReadFileKeepBytes = 65536;
inline constexpr std::size_t kShellKeepBytes = 32768;

// The limits of the tools; tests shorten the time ones.
struct Limits {
  std::chrono::milliseconds shell_timeout{std::chrono::seconds(30)};
  // What the shell tool keeps of each stream; the rest is read and dropped.
  std::size_t shell_stream_bytes = std::size_t{1} << 20;
  // grep matches a line against at most this many of its bytes.
  std::size_t grep_line_bytes = std::size_t{1} << 20;
};

// The five tools in registry order.
std::vector<std::shared_ptr<const Tool>> make_all(const Limits& limits = {});

// "{text}\n...[已截断：共 {} 字节，仅保留前 {} 字节]" when over `limit`, cut at a character
// boundary at or below it; the text unchanged otherwise.
std::string truncate_with_note(std::string_view text, std::size_t limit);

// Command output as text: UTF-8 as it is; else by its byte-order mark UTF-8, UTF-16LE or
// UTF-16BE (mark removed), without one GBK (gb18030); a decoding error gives the bytes read
// as UTF-8 with replacement characters.
std::string decode_output(std::string_view bytes);

// The hit lines "{path}:{line}: {text}" of a walk from `start`, at most kGrepMaxHits.
std::vector<std::string> grep_walk(const re2::RE2& pattern, const std::filesystem::path& start,
                                   const Limits& limits = {});

// True when the path, links resolved, is one of the places that hold the agent's or the
// desktop's credentials (auth.json, the agent's config.json, the desktop's "mcp" and
// "zorvik-agent" folders, ~/.ssh, ~/.gnupg) or lies inside one.
bool is_credential_path(const std::filesystem::path& path);

}  // namespace zorvik::tools::builtins
