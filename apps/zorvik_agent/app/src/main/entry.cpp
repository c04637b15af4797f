// The program entry: the runtime, the log sink, the command line and the dispatch to one
// mode; a failing machine mode becomes the protocol's internal-error record, a failing
// console its own text, and either exit status 1.
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <child_spawn/child_spawn.hpp>
#include <json_io/write.hpp>
#include <zorvik/agent.hpp>
#include <zorvik/command_line.hpp>
#include <zorvik/console.hpp>
#include <zorvik/log.hpp>
#include <zorvik/main.hpp>
#include <zorvik/oauth.hpp>
#include <zorvik/rpc.hpp>

namespace zorvik::main {
namespace asio = boost::asio;

namespace {

// The text after "Error: " of a failed mode.
asio::awaitable<std::expected<void, std::string>> run(AgentCommand command) {
  std::expected<void, Error> r;
  bool console = false;
  if (std::holds_alternative<RpcArgs>(command)) {
    r = co_await rpc::serve();
  } else if (std::holds_alternative<AcpArgs>(command)) {
    log::info("zorvik", "zorvik ACP server 启动", {{"version", std::string(kVersion)}});
    r = co_await agent::serve_acp();
  } else if (const auto* login = std::get_if<LoginArgs>(&command)) {
    auto done = co_await oauth::login(!login->no_open);
    if (!done) r = std::unexpected(std::move(done.error()));
  } else {
    CliArgs args;
    if (const auto* given = std::get_if<CliArgs>(&command)) args = *given;
    console = true;
    auto repl = cli::run(cli::options_from(args));
    r = co_await std::move(repl);
  }
  if (r) co_return std::expected<void, std::string>{};
  // A person reads the console's failure: its own text and causes, line breaks kept (an
  // ambiguous session prefix lists one candidate a line), not a protocol record.
  if (console) co_return std::unexpected(cli::terminal_safe(r.error().chain()));
  co_return std::unexpected(debug_render(internal_error(r.error())));
}

}  // namespace

ErrorRecord internal_error(const Error& e) { return ErrorRecord{-32603, "Internal error", e.message}; }

std::string debug_render(const ErrorRecord& r) {
  std::string out = "Error { code: " + std::to_string(r.code);
  if (r.code == -32603) out += " (Internal error)";
  out += ", message: ";
  json_io::append_escaped(out, r.message);
  out += ", data: ";
  if (r.data) {
    out += "Some(";
    json_io::append_escaped(out, *r.data);
    out += ")";
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

int run_program(const std::vector<std::string>& args) {
  // Every process a tool's command starts stays ours to end, even one that leaves its parent.
  child_spawn::become_subreaper();
  log::init();
  auto parsed = parse_command_line(args);
  if (!parsed.command) return parsed.exit_status;

  std::expected<void, std::string> result;
  try {
    asio::thread_pool pool;
    auto fut = asio::co_spawn(asio::make_strand(pool), run(std::move(*parsed.command)), asio::use_future);
    result = fut.get();
  } catch (const std::exception& e) {
    std::cerr << "Failed building the Runtime: " << e.what() << "\n";
    return 1;
  }
  if (!result) {
    log::flush();
    std::cerr << "Error: " << result.error() << "\n";
    std::cerr.flush();
    return 1;
  }
  return 0;
}

}  // namespace zorvik::main
