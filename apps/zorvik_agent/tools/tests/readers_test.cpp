// Readers of the built-in tools' arguments.

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io_testing/json_io_testing.hpp>
#include <zorvik/readers.hpp>

namespace {

// Cases are written as JSON text and parsed here, so each reader gets a real parsed value,
// duplicate keys and all.
boost::json::value RJ(std::string_view text) { return json_io_testing::parsed(text); }

// One row of the table. The tool name picks the reader in read_case, and the leading "=" of expect
// keeps a successful read of an empty string ("=") apart from an error text.
struct ArgCase {
  const char* tool;
  const char* json;
  const char* expect;  // "=value" for success (the read field), else the error message
};

// Folds both outcomes of a reader into one string, so a single comparison checks the value or the
// exact error message.
std::string read_case(const ArgCase& c) {
  auto v = RJ(c.json);
  std::string t = c.tool;
  // Generic because each reader has its own argument type. The field is taken only after the error
  // check, since *r holds nothing on failure.
  auto pick = [](auto r, auto field) -> std::string {
    if (!r) return r.error();
    return "=" + field(*r);
  };
  // Both fields are joined with a bar, so pattern "x" and path "." give "=x|.".
  if (t == "grep") return pick(zorvik::tools::read_grep_args(v), [](auto& a) { return a.pattern + "|" + a.path; });
  if (t == "read_file") return pick(zorvik::tools::read_read_file_args(v), [](auto& a) { return a.path; });
  if (t == "list_dir") return pick(zorvik::tools::read_list_dir_args(v), [](auto& a) { return a.path; });
  // Any other tool name ends here, so a misspelt one in the table would be read as shell
  // arguments.
  return pick(zorvik::tools::read_shell_args(v), [](auto& a) { return a.command; });
}

// The rows pin these rules: keys match by exact case, unknown keys are ignored, the last of two
// equal keys wins, an array is read by position and must have the exact length, and null counts as
// a wrong type, not as a missing field.
TEST(ToolArgs, ReadsObjectsArraysAndRefusesOtherShapes) {
  const ArgCase cases[] = {
      {"grep", R"({"pattern":"x","path":".","extra":[1,2]})", "=x|."},
      {"grep", R"({})", "missing field `pattern`"},
      {"grep", R"({"path":"src"})", "missing field `pattern`"},
      {"grep", R"({"pattern":"x"})", "missing field `path`"},
      {"grep", R"({"pattern":3,"path":"."})", "invalid type: integer `3`, expected a string"},
      {"read_file", R"({"path":""})", "="},
      {"read_file", R"({"PATH":"x"})", "missing field `path`"},
      {"read_file", R"({"path":null})", "invalid type: null, expected a string"},
      {"read_file", R"({"path":true})", "invalid type: boolean `true`, expected a string"},
      {"read_file", R"({"path":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {"read_file", R"({"path":[1]})", "invalid type: sequence, expected a string"},
      {"read_file", R"({"path":{}})", "invalid type: map, expected a string"},
      {"list_dir", R"({"path":7})", "invalid type: integer `7`, expected a string"},
      {"list_dir", R"(["dir"])", "=dir"},
      {"list_dir", R"([])", "invalid length 0, expected struct ListDirArgs with 1 element"},
      {"list_dir", R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {"list_dir", R"([1])", "invalid type: integer `1`, expected a string"},
      {"shell", R"("ls")", "invalid type: string \"ls\", expected struct ShellArgs"},
      {"shell", R"({"x":null,"command":""})", "="},
      {"shell", R"({"Command":"ls"})", "missing field `command`"},
      {"shell", R"({"command":"a","command":"b"})", "=b"},
      {"shell", R"([])", "invalid length 0, expected struct ShellArgs with 1 element"},
      {"read_file", R"(null)", "invalid type: null, expected struct ReadFileArgs"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_case(c), c.expect) << c.tool << " " << c.json;
}

}  // namespace
