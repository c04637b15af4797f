// The command tree, declared once for CLI11. The parser answers help, version and bad
// command lines itself; a rejected line always exits with status 2.
#include <iostream>

#include <CLI/CLI.hpp>

#include <unicode_text/unicode_text.hpp>
#include <zorvik/command_line.hpp>

namespace zorvik {
namespace {

// The full name of a command as its usage shows it: "zorvik" or "zorvik rpc".
std::string full_name(const CLI::App* app) {
  // CLI11 gives the root app no parent, which tells it apart from a subcommand. The tree is one
  // level deep, so a single fixed prefix makes the full name.
  return app->get_parent() ? "zorvik " + app->get_name() : std::string("zorvik");
}

std::string help_text(const CLI::App* app) {
  return app->get_formatter()->make_help(app, full_name(app), CLI::AppFormatMode::Normal);
}

// Cuts the line out of the rendered help, so a rejected command line and --help show the same
// usage. Without a "Usage:" in the help it falls back to the bare name; without a line feed after
// it, substr stops at the end of the text.
std::string usage_line(const CLI::App* app) {
  std::string help = help_text(app);
  auto start = help.find("Usage:");
  if (start == std::string::npos) return "Usage: " + full_name(app);
  return help.substr(start, help.find('\n', start) - start);
}

// Returns the status instead of exiting, so a caller can put it straight into a ParseOutcome.
int reject(const CLI::App* app, const std::string& message) {
  std::cerr << "error: " << message << "\n\n" << usage_line(app) << "\n\nRun with --help for more information.\n";
  std::cerr.flush();
  return 2;
}

}  // namespace

// The options are bound by reference to the locals below, so their values count only after
// app.parse has returned. An outcome without a command means the answer is already printed and
// only the status is left to use.
ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  CLI::App app{"zorvik AI agent（ACP server + 内置 CLI）", "zorvik"};
  app.set_version_flag("-V,--version", "zorvik " + std::string(kVersion), "Print version");
  // Zero is allowed so that a bare "zorvik" gets through to NoCommand; two subcommands in one line
  // are refused.
  app.require_subcommand(0, 1);

  LoginArgs login;
  auto* login_cmd = app.add_subcommand("login", "交互式 ChatGPT 订阅登录（浏览器 OAuth），凭证写入 auth.json");
  login_cmd->add_flag("--no-open", login.no_open,
                      "只把授权 URL 输出到 stdout，不自动打开浏览器（供 quillmarch 等 GUI 宿主使用）");

  CliArgs cli;
  // Plain strings take the values first; they move into the optionals of CliArgs only when the
  // option was really given.
  std::string prompt, resume;
  auto* cli_cmd = app.add_subcommand("cli", "内置交互式命令行界面（ZORVIK_BACKEND 选 echo/openai/anthropic/chatgpt）");
  auto* prompt_opt = cli_cmd->add_option("PROMPT", prompt, "一次性提问；不给则进入交互 REPL");
  cli_cmd->add_flag("--yolo", cli.yolo, "所有工具自动放行，含 shell/write_file（无沙箱，风险自负）");
  cli_cmd->add_flag("--ask-all", cli.ask_all, "连只读工具也逐一询问（默认只读自动放行）");
  cli_cmd->add_flag("--web-search", cli.web_search,
                    "开启模型自带联网搜索（SP4；Anthropic/Responses 后端原生支持，服务端跑， 增加延迟/花费，默认关）");
  cli_cmd->add_flag("-c,--continue", cli.continue_, "续接最近一段会话（同 pelm 的 --continue）");
  auto* resume_opt =
      cli_cmd
          ->add_option("-r,--resume", resume, "恢复指定会话（id 前缀即可；同 pelm 的 --resume）。与 --continue 二选一")
          ->type_name("ID");
  cli_cmd->add_flag("--list", cli.list, "列出已保存的会话后退出");

  auto* acp_cmd = app.add_subcommand("acp", "ACP server（Zed 等 ACP 宿主以子进程拉起，stdin/stdout 走协议）");
  auto* rpc_cmd = app.add_subcommand("rpc", "Quillmarch JSONL RPC server");

  std::vector<std::string> help_topics;
  auto* help_cmd = app.add_subcommand("help", "Show the help of the program or of the given subcommands");
  help_cmd->add_option("COMMAND", help_topics, "Subcommands whose help to show");

  // CLI11 wants argv order reversed for its vector overload.
  std::vector<std::string> rev(args.rbegin(), args.rend());
  try {
    app.parse(rev);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports help and version requests by throwing as well, with exit code 0; app.exit then
    // prints the matching text.
    if (e.get_exit_code() == 0) {
      app.exit(e, std::cout, std::cerr);
      std::cout.flush();
      return {std::nullopt, 0};
    }
    // A subcommand counts as parsed once the parser has entered it, even if it then fails. So a
    // bad option after "cli" shows the usage of "zorvik cli", and an error before any subcommand
    // shows the program's.
    const CLI::App* where = &app;
    for (const auto* sub : {login_cmd, cli_cmd, acp_cmd, rpc_cmd, help_cmd})
      if (sub->parsed()) where = sub;
    return {std::nullopt, reject(where, e.what())};
  }

  if (help_cmd->parsed()) {
    const CLI::App* target = &app;
    // Each topic is looked up below the one before it: "help cli" ends at cli, while "help cli
    // rpc" is rejected because cli has no subcommand of that name. No topic leaves the program
    // itself as target.
    for (const auto& topic : help_topics) {
      const CLI::App* found = nullptr;
      for (const auto* sub : target->get_subcommands({}))
        if (sub->get_name() == topic) found = sub;
      if (!found) return {std::nullopt, reject(&app, "unrecognized subcommand '" + topic + "'")};
      target = found;
    }
    std::cout << help_text(target);
    std::cout.flush();
    return {std::nullopt, 0};
  }
  if (login_cmd->parsed()) return {AgentCommand{login}, 0};
  if (cli_cmd->parsed()) {
    // The count, not the text, decides whether a prompt was given, so an absent one stays nullopt.
    if (prompt_opt->count() > 0) {
      // Arguments arrive as raw bytes; checking here keeps invalid UTF-8 out of the returned
      // CliArgs.
      if (!unicode_text::is_valid_utf8(prompt))
        return {std::nullopt, reject(cli_cmd, "invalid UTF-8 was detected in PROMPT")};
      cli.prompt = prompt;
    }
    if (resume_opt->count() > 0) {
      if (!unicode_text::is_valid_utf8(resume))
        return {std::nullopt, reject(cli_cmd, "invalid UTF-8 was detected in ID")};
      cli.resume = resume;
    }
    return {AgentCommand{cli}, 0};
  }
  if (acp_cmd->parsed()) return {AgentCommand{AcpArgs{}}, 0};
  if (rpc_cmd->parsed()) return {AgentCommand{RpcArgs{}}, 0};
  return {AgentCommand{NoCommand{}}, 0};
}

namespace cli {

// The parser accepts flags that contradict each other, and this is where they are settled: with
// both --resume and --continue, the named session wins.
CliOptions options_from(const CliArgs& a) {
  CliOptions o;
  o.prompt = a.prompt;
  if (a.resume)
    o.session = SessionResume{*a.resume};
  else if (a.continue_)
    o.session = SessionContinue{};
  else
    o.session = SessionNew{};
  o.web_search = a.web_search;
  o.list = a.list;
  // With both --yolo and --ask-all given, Yolo wins.
  o.approval = a.yolo ? ApprovalPolicy::Yolo : a.ask_all ? ApprovalPolicy::AskAll : ApprovalPolicy::Default;
  return o;
}

}  // namespace cli
}  // namespace zorvik
