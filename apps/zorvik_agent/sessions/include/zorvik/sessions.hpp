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
#include <zorvik/error.hpp>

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
// Sessions of the directory whose id is a plain file name (see is_plain_id), largest
// `updated` first (stable).
std::vector<Session> list_sessions();

// Whether an id can name its own file "{id}.json" inside the sessions directory: not empty,
// not "." or "..", and holding no "/", "\\" or NUL. Other ids would reach outside it.
bool is_plain_id(std::string_view id);

// The file's text: the seven members in order, two spaces of indent, one history element per
// line, no line feed after the closing brace.
std::string session_text(const Session& s);

// "{seconds}-{8 lower-case hex digits}".
std::string format_session_id(std::uint64_t seconds, std::uint32_t random);
// The id of a new session from the clock and the random source (both replaceable for tests).
std::string new_session_id();
// Seconds since the Unix epoch (0 before it), from the clock in use.
std::uint64_t now_seconds();
// Tests put a fixed clock and random source in place; null restores the system's.
void set_clock(std::function<std::uint64_t()> clock);
void set_random(std::function<std::uint32_t()> random);

// White space runs become one space, the ends are dropped, the first 40 characters are kept.
std::string derive_session_name(std::string_view prompt);
// "{id:8}  {name or (未命名)}  · {backend}·{model} · {n} 条".
std::string session_label(const Session& s);

// Writes "{id}.json" in the sessions directory (created owner-only when missing) owner-only,
// through an exclusive temporary file, synced and renamed over the old one. Errors: "写会话失败
// {path}" (writing), "提交会话失败 {path}" (the rename); an id that is not plain is refused.
[[nodiscard]] std::expected<void, Error> save_session(const Session& s);

// "--continue" (empty query) and "--resume": the newest session, the exact id, or the one
// session whose id begins with the trimmed query; else the error texts of the console.
[[nodiscard]] std::expected<Session, Error> find_session(std::string_view query);

}  // namespace zorvik::session
