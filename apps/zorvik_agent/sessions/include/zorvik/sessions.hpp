#pragma once
// Saved sessions: the record of one session file and the listing of the sessions folder.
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
[[nodiscard]] std::expected<Session, json_io::ReadError> parse_session(std::string_view text);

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
