#pragma once
// The program's command line: subcommands login, cli, acp, rpc (and help), their options,
// and the options record of the interactive console.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvik {

// The program's version, as `--version` prints it and the log records it.
inline constexpr std::string_view kVersion = "0.1.0";

struct LoginArgs {
  bool no_open = false;
};
struct CliArgs {
  std::optional<std::string> prompt;
  bool yolo = false;
  bool ask_all = false;
  bool web_search = false;
  bool continue_ = false;
  std::optional<std::string> resume;
  bool list = false;
};
struct AcpArgs {};
struct RpcArgs {};
struct NoCommand {};

using AgentCommand = std::variant<NoCommand, LoginArgs, CliArgs, AcpArgs, RpcArgs>;

// Either the parsed command, or the exit status of a command line that the parser answered
// itself (help and version: 0 after printing to standard output; a rejected line: 2 after
// its message and usage on standard error).
struct ParseOutcome {
  std::optional<AgentCommand> command;
  int exit_status = 0;
};
ParseOutcome parse_command_line(const std::vector<std::string>& args);  // args without argv[0]

namespace cli {

enum class ApprovalPolicy { Default, AskAll, Yolo };
struct SessionNew {};
struct SessionContinue {};
struct SessionResume {
  std::string id;
};
using SessionChoice = std::variant<SessionNew, SessionContinue, SessionResume>;

struct CliOptions {
  std::optional<std::string> prompt;
  SessionChoice session;
  bool web_search = false;
  bool list = false;
  ApprovalPolicy approval = ApprovalPolicy::Default;
};
CliOptions options_from(const CliArgs& args);

}  // namespace cli
}  // namespace zorvik
