#pragma once
// The program entry: log set-up, command line, dispatch to one mode, and the process-level
// error record that a failing mode becomes.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <zorvik/error.hpp>

namespace zorvik::main {

// The protocol error record: code, message, optional data text.
struct ErrorRecord {
  int code = -32603;
  std::string message = "Internal error";
  std::optional<std::string> data;
};
ErrorRecord internal_error(const Error& e);
// "Error { code: -32603 (Internal error), message: \"Internal error\", data: Some(\"...\") }"
std::string debug_render(const ErrorRecord& r);

// Runs the program with its arguments (without argv[0]); returns the exit status.
int run_program(const std::vector<std::string>& args);

}  // namespace zorvik::main
