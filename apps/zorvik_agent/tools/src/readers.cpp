#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <dirent.h>

#include <boost/json/value.hpp>

#include <unicode_text/unicode_text.hpp>
#include <zorvik/config.hpp>
#include <zorvik/readers.hpp>

#include "loose_json.hpp"

namespace zorvik::tools {

JSON_IO_RECORD(GrepArgs);
JSON_IO_DEFINE_RECORD(GrepArgs, "GrepArgs", JSON_IO_FIELD(GrepArgs, pattern, Required),
                      JSON_IO_FIELD(GrepArgs, path, Required))
JSON_IO_RECORD(ReadFileArgs);
JSON_IO_DEFINE_RECORD(ReadFileArgs, "ReadFileArgs", JSON_IO_FIELD(ReadFileArgs, path, Required))
JSON_IO_RECORD(ListDirArgs);
JSON_IO_DEFINE_RECORD(ListDirArgs, "ListDirArgs", JSON_IO_FIELD(ListDirArgs, path, Required))
JSON_IO_RECORD(ShellArgs);
JSON_IO_DEFINE_RECORD(ShellArgs, "ShellArgs", JSON_IO_FIELD(ShellArgs, command, Required))

namespace {
template <class T>
std::expected<T, std::string> read_args(const boost::json::value& v) {
  auto r = json_io::from_value<T>(v);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}
}  // namespace

std::expected<GrepArgs, std::string> read_grep_args(const boost::json::value& v) { return read_args<GrepArgs>(v); }
std::expected<ReadFileArgs, std::string> read_read_file_args(const boost::json::value& v) {
  return read_args<ReadFileArgs>(v);
}
std::expected<ListDirArgs, std::string> read_list_dir_args(const boost::json::value& v) {
  return read_args<ListDirArgs>(v);
}
std::expected<ShellArgs, std::string> read_shell_args(const boost::json::value& v) { return read_args<ShellArgs>(v); }

}  // namespace zorvik::tools

namespace zorvik::provider {

namespace {

// A model-list reply as far as the list is concerned: entries that are not objects and ids
// that are not strings are passed over.
struct ModelEntry {
  loose::String id;
};
JSON_IO_RECORD(ModelEntry);
JSON_IO_DEFINE_RECORD(ModelEntry, "ModelEntry", JSON_IO_FIELD(ModelEntry, id, Default))

struct ModelList {
  loose::Array<loose::Object<ModelEntry>> data;
};
JSON_IO_RECORD(ModelList);
JSON_IO_DEFINE_RECORD(ModelList, "ModelList", JSON_IO_FIELD(ModelList, data, Default))

}  // namespace

std::vector<std::string> model_id_list(const boost::json::value& reply) {
  std::vector<std::string> out;
  auto list = json_io::from_value<loose::Object<ModelList>>(reply);
  if (!list || !list->value || !list->value->data.value) return out;
  for (auto& entry : *list->value->data.value)
    if (entry.value && entry.value->id.value) out.push_back(std::move(*entry.value->id.value));
  return out;
}

}  // namespace zorvik::provider

namespace zorvik::session {

JSON_IO_RECORD(Session);
JSON_IO_DEFINE_RECORD(Session, "Session", JSON_IO_FIELD(Session, id, Required), JSON_IO_FIELD(Session, name, Default),
                      JSON_IO_FIELD(Session, backend, Required), JSON_IO_FIELD(Session, model, Default),
                      JSON_IO_FIELD(Session, created, Default), JSON_IO_FIELD(Session, updated, Default),
                      JSON_IO_FIELD(Session, history, Required))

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

}  // namespace

std::vector<Session> load_sessions_from(const std::function<ListingStep()>& next) {
  std::vector<Session> out;
  for (ListingStep step = next(); step; step = next()) {
    if (!*step) continue;  // an entry the listing could not read
    const std::filesystem::path& path = **step;
    if (!has_json_extension(path.filename().string())) continue;
    std::error_code fec;
    if (std::filesystem::is_directory(path, fec)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) continue;
    std::string text = ss.str();
    if (!unicode_text::is_valid_utf8(text)) continue;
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
  std::stable_sort(v.begin(), v.end(), [](const Session& a, const Session& b) { return a.updated > b.updated; });
  return v;
}

}  // namespace zorvik::session
