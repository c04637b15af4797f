#pragma once
// The relay's command line, its one error type for upstream work with the two translations
// of it (the answer a failed forwarded request gives the agent, and the error a failed first
// connection ends the process with), and the report a failed process leaves on standard error.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <mcp/protocol.hpp>
#include <vorn_mcp/error.hpp>

namespace quillmarch_mcp_stdio {

using vorn_mcp::error::Error;

inline constexpr std::string_view kUsage =
    "usage: quillmarch_mcp_stdio --runtime-descriptor <absolute-path> --credential-file <absolute-path>";

struct Arguments {
  std::string runtime_descriptor;  // absolute, as given
  std::string credential_file;     // absolute, as given

  // The arguments after the program's name. "-h"/"--help" is an error whose message is the
  // usage line; the first failing rule ends the parse.
  [[nodiscard]] static std::expected<Arguments, Error> parse(std::span<const std::string_view> args);
};

// The failure of one piece of upstream work.
struct RelayRequestError {
  struct Mcp {
    mcp::RpcError error;  // the gateway's error object
  };
  struct Unavailable {
    Error error;
  };
  struct Transport {
    std::string stage;  // http-send, http-body, http-status, invalid-http-response, response-too-large
  };
  struct Cancelled {};
  struct UnexpectedResult {};
  std::variant<Mcp, Unavailable, Transport, Cancelled, UnexpectedResult> kind;
};

// What the agent receives for a failed forwarded request, and the line (with its line feed)
// that goes to standard error with it, if any. Only standard error sees paths, stages and
// operating-system texts.
struct AgentAnswer {
  mcp::RpcError error;
  std::optional<std::string> diagnostic;
};
AgentAnswer relay_request_error(const RelayRequestError& e);

// The error that ends the process when the first connection fails.
[[nodiscard]] Error relay_startup_error(const RelayRequestError& e);

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view s);

// "Error: " with the message; then, when it has causes, an empty line, "Caused by:" and each
// cause on its own indented line, outermost first. Ends with a line feed.
std::string failure_report(const Error& e);

}  // namespace quillmarch_mcp_stdio
