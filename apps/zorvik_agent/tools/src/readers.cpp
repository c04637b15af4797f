#include <boost/json/value.hpp>

#include <json_io/read.hpp>
#include <zorvik/loose_json.hpp>
#include <zorvik/readers.hpp>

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
