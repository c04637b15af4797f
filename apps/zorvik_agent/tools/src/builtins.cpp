// The five built-in tools. File-system work and the grep walk run on the blocking pool (a
// thread of their own), the shell command's pipes are read by a thread of its own under the
// time limit; the calling coroutine only waits for the result.
// Each tool is a file of its own (read_file, list_dir, grep, write_file, shell); what they
// share is builtin_shared.
#include <cstdio>
#include <cstdlib>

#include <zorvik/builtins.hpp>

#include "builtin_shared.hpp"

namespace zorvik::tools::builtins {

std::vector<std::shared_ptr<const Tool>> make_all(const Limits& limits) {
  return {internal::make_read_file_tool(), internal::make_list_dir_tool(), internal::make_grep_tool(limits),
          internal::make_write_file_tool(), internal::make_shell_tool(limits)};
}

}  // namespace zorvik::tools::builtins

namespace zorvik::tools {

ToolRegistry ToolRegistry::with_builtins() {
  ToolRegistry r;
  if (!r.extend(builtins::make_all())) {
    std::fputs("内置工具名必须在编译期保持唯一\n", stderr);
    std::abort();
  }
  return r;
}

}  // namespace zorvik::tools
