#pragma once
// Readers of the built-in tools' arguments, of the model-id list of a model-list reply and
// of saved sessions.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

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
std::expected<GrepArgs, std::string> read_grep_args(const boost::json::value& v);
std::expected<ReadFileArgs, std::string> read_read_file_args(const boost::json::value& v);
std::expected<ListDirArgs, std::string> read_list_dir_args(const boost::json::value& v);
std::expected<ShellArgs, std::string> read_shell_args(const boost::json::value& v);

}  // namespace zorvik::tools

namespace zorvik::provider {

// Model ids of a model-list reply: the "id" strings of the "data" array, in order. Never fails.
std::vector<std::string> model_id_list(const boost::json::value& reply);

}  // namespace zorvik::provider

namespace zorvik::session {

struct Session {
  std::string id;
  std::string name;
  std::string backend;
  std::string model;
  std::uint64_t created = 0;
  std::uint64_t updated = 0;
  std::vector<json_io::JsonValue> history;
};

enum class SessionField { Id, Name, Backend, Model, Created, Updated, History, Ignored };
SessionField field_index(std::string_view member);

// One session from a whole file's text; white space may surround the object.
std::expected<Session, json_io::ReadError> parse_session(std::string_view text);

// Every readable session of the directory, in listing order; unreadable entries are passed
// over silently, an entry the listing itself cannot read among them. Never fails.
std::vector<Session> load_sessions(const std::filesystem::path& dir);

// One step of a directory listing: an entry's path, an error for an entry the listing could
// not read, or the end (none).
using ListingStep = std::optional<std::expected<std::filesystem::path, std::error_code>>;
// load_sessions over any listing.
std::vector<Session> load_sessions_from(const std::function<ListingStep()>& next);
// ZORVIK_SESSIONS_DIR, else <home>/.zorvik/sessions.
std::filesystem::path sessions_dir();
// Sessions of the directory, largest `updated` first (stable).
std::vector<Session> list_sessions();

}  // namespace zorvik::session
