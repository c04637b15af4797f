#pragma once
// Readers of the built-in tools' arguments.
#include <expected>
#include <string>

namespace boost::json {
class value;
}

namespace zorvik::tools {

struct GrepArgs {
  std::string pattern;
  std::string path;
};
struct ReadFileArgs {
  std::string path;
};
struct ListDirArgs {
  std::string path;
};
struct ShellArgs {
  std::string command;
};

// Each reads its record from the call's arguments value: an object by member, an array of
// exactly one string (two for grep) by position, anything else is refused. The message is
// the reader's own ("missing field `path`", "invalid type: integer `3`, expected a string").
[[nodiscard]] std::expected<GrepArgs, std::string> read_grep_args(const boost::json::value& v);
[[nodiscard]] std::expected<ReadFileArgs, std::string> read_read_file_args(const boost::json::value& v);
[[nodiscard]] std::expected<ListDirArgs, std::string> read_list_dir_args(const boost::json::value& v);
[[nodiscard]] std::expected<ShellArgs, std::string> read_shell_args(const boost::json::value& v);

}  // namespace zorvik::tools
