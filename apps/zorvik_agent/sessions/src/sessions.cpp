#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <file_io/read.hpp>
#include <json_io/record_io.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/config.hpp>
#include <zorvik/log.hpp>
#include <zorvik/sessions.hpp>

namespace zorvik::session {

JSON_IO_RECORD_IO(Session);
JSON_IO_DEFINE_RECORD_IO(Session, "Session", JSON_IO_IO_FIELD(Session, id, Required),
                         JSON_IO_IO_FIELD(Session, name, Default), JSON_IO_IO_FIELD(Session, backend, Required),
                         JSON_IO_IO_FIELD(Session, model, Default), JSON_IO_IO_FIELD(Session, created, Default),
                         JSON_IO_IO_FIELD(Session, updated, Default), JSON_IO_IO_FIELD(Session, history, Required))

std::string session_text(const Session& s) {
  std::string out;
  out.reserve(256);
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, s);
  return out;
}

SessionField field_index(std::string_view m) {
  if (m == "id") return SessionField::Id;
  if (m == "name") return SessionField::Name;
  if (m == "backend") return SessionField::Backend;
  if (m == "model") return SessionField::Model;
  if (m == "created") return SessionField::Created;
  if (m == "updated") return SessionField::Updated;
  if (m == "history") return SessionField::History;
  return SessionField::Ignored;
}

std::expected<Session, json_io::ReadError> parse_session(std::string_view text) {
  return json_io::from_text<Session>(text);
}

namespace {

// The part after the last dot, none when the only dot is the first character.
bool has_json_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

// A transcript with its tool results: long sessions reach tens of MiB. save_session never
// writes a larger one.
constexpr std::size_t kSessionMaxBytes = file_io::kAgentSessionMaxBytes;

// The whole file; false for one that cannot be read, a FIFO or device in its place (opened
// without blocking, so `--list` cannot hang on one) or one larger than kSessionMaxBytes. Such
// a large one (an older build's) is set aside as "<id>.json.bad" with a warning: it is no
// longer listed, and a new session under its id cannot replace it.
bool read_whole(const std::filesystem::path& path, std::string& out) {
  auto bytes = file_io::read_file(path, kSessionMaxBytes);
  if (!bytes) {
    if (bytes.error().kind == file_io::ReadError::Kind::TooLarge) {
      if (auto moved = file_io::move_aside_bad(path, 0600))
        log::warn("zorvik::session", "会话文件超过上限，改名 .bad 保留",
                  {{"path", path.string()}, {"error", bytes.error().message()}});
      else
        log::warn("zorvik::session", "会话文件超过上限，改名 .bad 失败",
                  {{"path", path.string()}, {"error", bytes.error().message()}, {"rename_error", moved.error()}});
    }
    return false;
  }
  out = std::move(*bytes);
  return true;
}

}  // namespace

std::vector<Session> load_sessions_from(const std::function<ListingStep()>& next) {
  std::vector<Session> out;
  for (ListingStep step = next(); step; step = next()) {
    if (!*step) continue;  // an entry the listing could not read
    const std::filesystem::path& path = **step;
    if (!has_json_extension(path.filename().string())) continue;
    std::error_code fec;
    if (std::filesystem::is_directory(path, fec)) continue;
    std::string text;
    if (!read_whole(path, text)) continue;
    // Older builds wrote a typed line's bytes as they came; such a session is kept, with the
    // bytes that are not UTF-8 read as U+FFFD.
    if (!unicode_text::is_valid_utf8(text)) text = unicode_text::to_valid_utf8(text);
    auto s = parse_session(text);
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

std::vector<Session> load_sessions(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  // A read error of the listing stands for one entry, which is passed over; a listing that
  // keeps failing ends after a run of errors rather than looping forever.
  constexpr int kMaxErrorsInARow = 16;
  int errors_in_a_row = 0;
  auto next = [&]() -> ListingStep {
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno == 0 || ++errors_in_a_row > kMaxErrorsInARow) return std::nullopt;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      errors_in_a_row = 0;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      return dir / name;
    }
  };
  auto out = load_sessions_from(next);
  ::closedir(d);
  return out;
}

std::filesystem::path sessions_dir() {
  if (const char* p = std::getenv("ZORVIK_SESSIONS_DIR")) return p;
  return agent_dir() / "sessions";
}

std::vector<Session> list_sessions() {
  auto v = load_sessions(sessions_dir());
  std::erase_if(v, [](const Session& s) { return !is_plain_id(s.id); });
  std::stable_sort(v.begin(), v.end(), [](const Session& a, const Session& b) { return a.updated > b.updated; });
  return v;
}

}  // namespace zorvik::session
