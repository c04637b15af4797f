// The `cli` subcommand: the saved-session list, the one-shot prompt and the interactive loop
// with its slash commands.
#include <cstring>

#include <fmt/format.h>

#include <unicode_text/unicode_text.hpp>
#include <zorvik/agent_loop.hpp>
#include <zorvik/compaction.hpp>
#include <zorvik/console.hpp>
#include <zorvik/log.hpp>
#include <zorvik/mcp.hpp>
#include <zorvik/model_picker.hpp>
#include <zorvik/oauth.hpp>
#include <zorvik/skills.hpp>

namespace zorvik::cli {
namespace asio = boost::asio;

namespace {

// Counts code points, not bytes, so the cut never splits a character; a byte that does not decode
// counts as one and moves on by one. An id such as "a1b2c3d4-e5f6" gives "a1b2c3d4", and a shorter
// id comes back whole. The result is a view into the argument, so the id must outlive it.
std::string_view first8(std::string_view id) {
  std::size_t i = 0, n = 0;
  while (i < id.size() && n < 8) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(id, i, cp);
    i += len == 0 ? 1 : len;
    ++n;
  }
  return id.substr(0, i);
}

std::optional<std::string> session_id_of(const std::optional<session::Session>& s) {
  if (s) return s->id;
  return std::nullopt;
}

// The first white-space character's position and length, or npos.
std::pair<std::size_t, std::size_t> first_white_space(std::string_view s) {
  // Decoding instead of testing bytes also finds white space of several bytes: for "ab", U+3000,
  // "c" the result is {2, 3}. Bytes that do not decode are stepped over one at a time, so the loop
  // ends on malformed text too.
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = unicode_text::decode_utf8(s, i, cp);
    if (len == 0) {
      ++i;
      continue;
    }
    if (unicode_text::is_white_space(cp)) return {i, len};
    i += len;
  }
  return {std::string_view::npos, 0};
}

// The prefix is written as it is, so it must be a literal of the program; the message may quote
// outside text and goes through terminal_safe. Only the message is shown, not the causes chained
// to the error.
void say_error(std::string_view prefix, const Error& e) {
  say(Style::Red, "✗ " + std::string(prefix) + terminal_safe(e.message));
}

// Yellow text whose listed words are bold, each followed by a new yellow sequence.
std::string yellow_with_bold(std::initializer_list<std::pair<std::string_view, bool>> parts) {
  // ESC "[0m" ends colour as well as bold, hence the yellow sequence repeated after each bold
  // word. {"a ", false}, {"/b", true}, {" c", false} becomes yellow, "a ", bold, "/b", reset,
  // yellow, " c", reset.
  const std::string y = "\x1b[33m";
  std::string out = y;
  for (const auto& [text, bold] : parts) {
    if (bold)
      out += "\x1b[1m" + std::string(text) + "\x1b[0m" + y;
    else
      out += text;
  }
  out += "\x1b[0m";
  return out;
}

}  // namespace

// The backend, registry and approver are taken by reference and used across the await, so the
// caller must keep them alive until the turn has ended. The message is taken by value and handed
// on to the agent loop.
asio::awaitable<std::expected<void, Error>> run_prompt(provider::Backend& backend, std::string message,
                                                       const tools::ToolRegistry& registry,
                                                       approval::Approver& approver, bool web_search) {
  provider::TurnContext ctx{[](provider::TurnEvent e) -> std::expected<void, Error> {
                              render_turn_event(e);
                              return {};
                            },
                            registry, approver, web_search};
  auto turn = provider::run_agent_loop(backend, std::move(message), ctx);
  auto r = co_await std::move(turn);
  // Runs before the error check, so a failed turn also flushes the tail of a split character;
  // otherwise those bytes would wait and be joined to the next turn's answer.
  finish_answer_text();
  if (!r) co_return std::unexpected(r.error());
  write_out("\n");
  co_return std::expected<void, Error>{};
}

asio::awaitable<std::expected<std::shared_ptr<const tools::ToolRegistry>, Error>> load_tools() {
  auto configured = co_await mcp::connect_configured_servers();
  if (!configured) co_return std::unexpected(configured.error());
  auto skills = skills::load_skills();
  // Without skills the configured registry is returned as it is, with no copy made.
  if (skills.empty()) co_return *configured;
  say(Style::Dim, fmt::format("已加载 {} 个 skill", skills.size()));
  // The configured registry is shared as const, so the skill tool is added to a copy. A failing
  // extend, such as on a tool name already taken, fails the whole load instead of leaving the
  // skills out.
  auto registry = std::make_shared<tools::ToolRegistry>(**configured);
  std::vector<std::shared_ptr<const tools::Tool>> extra{skills::SkillSet::with_catalog(std::move(skills))};
  if (auto r = registry->extend(std::move(extra)); !r)
    co_return std::unexpected(Error("skill 工具名与 configured 工具冲突", {r.error().chain()}));
  co_return std::shared_ptr<const tools::ToolRegistry>(std::move(registry));
}

// Works on a line that run_repl has already trimmed. "/Resume abc" gives the name "Resume", the
// argument "abc" and the lowercased "resume", which matches Resume. A lone "/" has an empty name
// and ends as Unknown, as does a path such as "/usr/bin", so neither reaches the model.
std::optional<SlashCommand> parse_slash_command(std::string_view line) {
  if (line.empty() || (line.front() != '/' && line.front() != '\\')) return std::nullopt;
  std::string_view rest = line.substr(1);
  const auto [ws, ws_len] = first_white_space(rest);
  std::string_view name = rest.substr(0, ws);
  // The npos test comes first because substr throws when its start lies past the end. ws_len skips
  // the whole separator, which may be longer than one byte, and trim removes further white space
  // after it.
  std::string_view arg =
      ws == std::string_view::npos ? std::string_view{} : unicode_text::trim(rest.substr(ws + ws_len));
  const std::string lower = unicode_text::ascii_lower(name);
  static const std::vector<std::pair<std::string_view, SlashKind>> kNames{
      {"quit", SlashKind::Quit},
      {"exit", SlashKind::Quit},
      {"q", SlashKind::Quit},
      {"new", SlashKind::New},
      {"clear", SlashKind::New},
      {"model", SlashKind::Model},
      {"key", SlashKind::Key},
      {"web", SlashKind::Web},
      {"search", SlashKind::Web},
      {"login", SlashKind::Login},
      {"tools", SlashKind::Tools},
      {"config", SlashKind::ShowConfig},
      {"status", SlashKind::ShowConfig},
      {"help", SlashKind::Help},
      {"h", SlashKind::Help},
      {"?", SlashKind::Help},
      {"sessions", SlashKind::Sessions},
      {"ls", SlashKind::Sessions},
      {"resume", SlashKind::Resume},
      {"continue", SlashKind::Resume},
      {"name", SlashKind::Rename},
      {"rename", SlashKind::Rename},
      {"compact", SlashKind::Compact},
  };
  for (const auto& [n, kind] : kNames) {
    if (n != lower) continue;
    SlashCommand c{kind, {}};
    // Other commands drop their argument: "/new abc" does the same as "/new".
    if (kind == SlashKind::Resume || kind == SlashKind::Rename) c.arg = std::string(arg);
    return c;
  }
  return SlashCommand{SlashKind::Unknown, lower};
}

namespace {

// One command; an error ends the loop.
asio::awaitable<std::expected<bool, Error>> run_command(ReplState& st, const SlashCommand& cmd) {
  // The result true asks run_repl for another prompt, false ends the loop normally and an error
  // ends it with that error. Failures a user can recover from are therefore printed here and
  // followed by break, which leads to true.
  switch (cmd.kind) {
    case SlashKind::Quit: notify_terminal("session-end", session_id_of(st.session)); co_return false;
    case SlashKind::New: {
      // The new backend is chosen before anything in st changes. The session is dropped together
      // with the old backend: were it kept, record_turn would replace the saved history of the old
      // conversation with that of the new one. The next successful turn fills the empty slot
      // again.
      auto b = provider::select_backend();
      if (!b) co_return std::unexpected(b.error());
      st.backend = std::move(*b);
      st.session.reset();
      say(Style::Green, fmt::format("✓ 新对话（后端 {}）", provider::backend_label(st.backend)));
      break;
    }
    case SlashKind::Model: co_await menu::pick_model(st); break;
    case SlashKind::Key: {
      cli::Config config = menu::load_config();
      if (auto r = menu::prompt_api_key(config); !r) {
        say_error("", r.error());
        break;
      }
      // A key that was saved may still leave no usable backend; then the running backend and its
      // session stay as they were. When one is found, both are replaced together, as for New.
      if (auto b = provider::select_backend()) {
        st.backend = std::move(*b);
        st.session.reset();
      }
      break;
    }
    case SlashKind::Web: {
      cli::Config config = menu::load_config();
      // The settings are read afresh from the file, flipped and written back. The running state
      // takes the new value before the save, so the switch holds for this run even when the file
      // cannot be written.
      config.web_search = !config.web_search;
      st.web_search = config.web_search;
      if (auto r = menu::save_config(config); !r) {
        say_error("保存失败: ", r.error());
        break;
      }
      say(Style::Green, fmt::format("✓ 联网搜索 {}（本会话即时生效，已存 config）", st.web_search ? "开" : "关"));
      break;
    }
    case SlashKind::Login: {
      // Logging in leaves st untouched: the backend in use goes on until /new, /model or /key
      // selects another.
      auto r = co_await oauth::login(true);
      if (!r) say_error("登录失败: ", r.error());
      break;
    }
    case SlashKind::Tools: {
      std::string out;
      for (const auto& t : st.registry->all()) {
        const std::string desc = t->description();
        std::size_t i = 0, n = 0;
        // Cuts the description after at most 48 code points, using the same stepping as first8, so
        // the substr below ends on a character boundary.
        while (i < desc.size() && n < 48) {
          char32_t cp = 0;
          const std::size_t len = unicode_text::decode_utf8(desc, i, cp);
          i += len == 0 ? 1 : len;
          ++n;
        }
        out += "  " + styled(Style::Dim, terminal_safe_line(t->name())) + " — " +
               terminal_safe(std::string_view(desc).substr(0, i)) + "…\n";
      }
      write_err(out);
      break;
    }
    case SlashKind::ShowConfig: {
      // An empty model name is shown as "-".
      std::string model = provider::current_model(st.backend);
      if (model.empty()) model = "-";
      const std::string sess =
          st.session ? "会话 " + terminal_safe_line(first8(st.session->id)) : std::string("未开始会话");
      say(Style::Dim, fmt::format("后端 {} · 模型 {} · 联网搜索 {} · {}", provider::backend_label(st.backend),
                                  terminal_safe_line(model), st.web_search ? "开" : "关", sess));
      break;
    }
    case SlashKind::Help:
      say(Style::Dim,
          "/new 新对话 · /model 切后端/模型 · /key 填 Key · /web 搜索开关 · /login 订阅登录 · /sessions 列会话 · "
          "/resume [id] 恢复 · /name <名> 改名 · /compact 压缩上下文 · /tools 列工具 · /config 看配置 · /quit "
          "退出（\\ 前缀等价）");
      break;
    case SlashKind::Sessions: session::print_session_list(); break;
    case SlashKind::Resume: {
      auto found = session::find_session(cmd.arg);
      if (!found) {
        say_error("", found.error());
        break;
      }
      // A history is only loaded into a backend of the kind that produced it, since this command
      // does not switch backends. A session of another kind is refused with a hint to restart with
      // --resume, where run selects the backend from the session itself.
      const std::string_view current = provider::kind_name(st.backend);
      if (found->backend != current) {
        say(Style::Yellow,
            fmt::format("该会话是 {} 后端，当前是 {}。请退出后用 zorvik cli --resume {} 恢复",
                        terminal_safe_line(found->backend), current, terminal_safe_line(first8(found->id))));
        break;
      }
      // The order matters: the backend, the message and the title all read from found, which is
      // moved into st.session last. From then on record_turn updates this session instead of
      // creating a new one.
      provider::set_history(st.backend, found->history);
      say(Style::Green, fmt::format("✓ 已切到会话 {} 条", found->history.size()));
      set_terminal_title(found->name);
      st.session = std::move(*found);
      break;
    }
    case SlashKind::Rename: {
      // The slot is empty until a turn has succeeded and been recorded, or a session was resumed,
      // so there is nothing to rename before that.
      if (!st.session) {
        say(Style::Yellow, "还没开始会话（先聊一句）");
        break;
      }
      st.session->name = cmd.arg;
      st.session->updated = session::now_seconds();
      // The name in memory is already changed at this point; a failed save keeps it there but
      // skips the title.
      if (auto r = session::save_session(*st.session); !r) {
        say_error("存会话名失败: ", r.error());
        break;
      }
      say(Style::Green, "✓ 已改名");
      set_terminal_title(st.session->name);
      break;
    }
    case SlashKind::Compact: {
      // Only thinking events are drawn while compacting, so no answer text reaches standard
      // output.
      provider::EventCallback cb = [](provider::TurnEvent e) -> std::expected<void, Error> {
        render_thinking_only(e);
        return {};
      };
      auto r = co_await openai::compact_history(st.backend, openai::CompactionMode::Forced, cb);
      if (!r) {
        say_error("", r.error());
        break;
      }
      // Compaction works on the backend's history, so the session's copy is brought in line with
      // it here; a backend without a history gives an empty one. With no session yet, the backend
      // alone holds the compacted history.
      if (*r && st.session) {
        const provider::History* h = provider::history(st.backend);
        st.session->history = h ? *h : provider::History{};
        st.session->updated = session::now_seconds();
        (void)session::save_session(*st.session);
      }
      break;
    }
    case SlashKind::Unknown:
      say(Style::Yellow, fmt::format("未知命令 /{}——输入 /help 看全部命令（没发给模型）", terminal_safe_line(cmd.arg)));
      break;
  }
  co_return true;
}

// Errors of a turn are printed and not returned, so a failed request leaves the loop running.
asio::awaitable<void> run_user_message(ReplState& st, std::string line) {
  // The id is copied before the turn, so "prompt-submit" and "stop" carry the same value. For the
  // first message of a new conversation both go without an id, because record_turn creates the
  // session only after "stop".
  const std::optional<std::string> sid = session_id_of(st.session);
  notify_terminal("prompt-submit", sid);
  // Passes a copy of the line, because record_turn still needs the text once the turn is over.
  auto turn = run_prompt(st.backend, line, *st.registry, *st.approver, st.web_search);
  auto r = co_await std::move(turn);
  notify_terminal("stop", sid);
  if (!r) {
    say_error("", r.error());
    co_return;
  }
  // Reached only after a successful turn, so a failed one is never written to the session. The
  // slot may still be empty afterwards, as with the echo backend, hence the test before the title
  // is set.
  session::record_turn(st.session, st.backend, line);
  if (st.session) set_terminal_title(st.session->name);
}

}  // namespace

asio::awaitable<std::expected<void, Error>> run_repl(provider::Backend backend, std::optional<session::Session> session,
                                                     bool web_search, ApprovalPolicy policy) {
  auto registry = co_await load_tools();
  if (!registry) co_return std::unexpected(registry.error());
  ReplState st;
  st.backend = std::move(backend);
  st.registry = std::move(*registry);
  // The loop and the approver share this one reader, so prompts and approval answers are taken
  // from the same stream of lines.
  st.reader = std::make_shared<SharedLineReader>(streams().in);
  st.approver = std::make_unique<approval::TerminalApprover>(st.reader, policy);
  st.session = std::move(session);
  st.web_search = web_search;
  // Closes the MCP servers on every way out of the coroutine, early returns included. It is
  // declared after st and so destroyed before it, and it holds its own reference to the registry.
  struct EndServers {
    std::shared_ptr<const tools::ToolRegistry> tools;
    ~EndServers() { mcp::close_servers(*tools); }
  } end_servers{st.registry};

  write_err(styled(Style::Bold, "zorvik") +
            fmt::format(" · 后端 {} · /help 看命令 · /quit 退出\n", provider::backend_label(st.backend)));
  notify_terminal("session-start", session_id_of(st.session));
  if (st.backend.kind() == provider::BackendKind::Echo)
    write_err(yellow_with_bold({{"还没配置模型（当前是离线回声）。用 ", false},
                                {"/model", true},
                                {" 选后端、", false},
                                {"/key", true},
                                {" 填 API Key，或 ", false},
                                {"/login", true},
                                {" 登录 ChatGPT 订阅。", false}}) +
              "\n");

  for (;;) {
    write_err(styled(Style::Cyan, "›") + " ");
    InputLine in = co_await st.reader->read_line();
    // A read error and an overlong line both end the loop with an error, while the end of input is
    // a normal exit. The shift turns bytes into MiB: 4194304 >> 20 is 4.
    if (in.kind == InputLine::Kind::ReadError)
      co_return std::unexpected(Error("读输入失败", {std::strerror(in.error)}));
    if (in.kind == InputLine::Kind::TooLong)
      co_return std::unexpected(Error("读输入失败", {fmt::format("输入行超过 {} MiB 上限", kMaxInputLineBytes >> 20)}));
    if (in.kind == InputLine::Kind::End) {
      // The cursor still stands behind the prompt when input ends, so the line is finished first.
      // "session-end" is sent here because only /quit sends it from run_command.
      write_err("\n");
      notify_terminal("session-end", session_id_of(st.session));
      co_return std::expected<void, Error>{};
    }
    // A typed line goes to the model and into the saved session: bytes that are not UTF-8
    // become U+FFFD here, as everywhere text enters the agent.
    const std::string line(unicode_text::trim(unicode_text::to_valid_utf8(in.text)));
    // A blank line just prompts again, and parse_slash_command and the model never see empty text.
    if (line.empty()) continue;
    if (auto cmd = parse_slash_command(line)) {
      auto go_on = co_await run_command(st, *cmd);
      if (!go_on) co_return std::unexpected(go_on.error());
      if (!*go_on) co_return std::expected<void, Error>{};
      continue;
    }
    co_await run_user_message(st, line);
  }
}

asio::awaitable<std::expected<void, Error>> run(CliOptions options) {
  // The modes are tested in order: the list wins over a prompt, and a prompt wins over any session
  // choice.
  if (options.list) {
    session::print_session_list();
    co_return std::expected<void, Error>{};
  }
  if (options.prompt) {
    // The backend is selected before the tools are loaded, so missing credentials are reported
    // without connecting to any MCP server.
    auto backend = provider::select_backend();
    if (!backend) co_return std::unexpected(backend.error());
    auto registry = co_await load_tools();
    if (!registry) co_return std::unexpected(registry.error());
    // The result of the turn is computed before the locals are destroyed, so the servers stay
    // connected until the turn has finished.
    struct EndServers {
      std::shared_ptr<const tools::ToolRegistry> tools;
      ~EndServers() { mcp::close_servers(*tools); }
    } end_servers{*registry};
    auto reader = std::make_shared<SharedLineReader>(streams().in);
    approval::TerminalApprover approver(reader, options.approval);
    auto turn = run_prompt(*backend, *options.prompt, **registry, approver, options.web_search);
    co_return co_await std::move(turn);
  }
  const cli::Config config = menu::load_config();
  // Either source can turn the search on: with the option absent and the setting true, the loop
  // starts with it on.
  const bool web_search = options.web_search || config.web_search;
  if (std::holds_alternative<SessionNew>(options.session)) {
    auto backend = provider::select_backend();
    if (!backend) co_return std::unexpected(backend.error());
    auto repl = run_repl(std::move(*backend), std::nullopt, web_search, options.approval);
    co_return co_await std::move(repl);
  }
  std::string query;
  // For a session choice other than SessionResume the query stays empty, and find_session decides
  // what that selects.
  if (const auto* r = std::get_if<SessionResume>(&options.session)) query = r->id;
  auto found = session::find_session(query);
  if (!found) co_return std::unexpected(found.error());
  // The backend comes from the saved session and not from the settings, so that the history goes
  // back to the kind of backend that wrote it.
  auto backend = provider::select_backend(found->backend);
  if (!backend)
    co_return std::unexpected(
        Error(fmt::format("恢复会话需要 {} 后端，但它的凭据没配好（用 zorvik cli 菜单填 Key）", found->backend),
              {backend.error().chain()}));
  // The history must be set before the loop starts, and the label, count and title must be read
  // before found is moved into run_repl.
  provider::set_history(*backend, found->history);
  say(Style::Green, fmt::format("✓ 已恢复会话 {} · {} 条历史", terminal_safe_line(session::session_label(*found)),
                                found->history.size()));
  set_terminal_title(found->name);
  auto repl = run_repl(std::move(*backend), std::move(*found), web_search, options.approval);
  co_return co_await std::move(repl);
}

}  // namespace zorvik::cli
