// The console's side of the session store: the printed list and the recording of turns.
#include <zorvik/console.hpp>

namespace zorvik::session {

void print_session_list() {
  using cli::Style;
  const auto sessions = list_sessions();
  if (sessions.empty()) return cli::say(Style::Dim, "（还没有已保存的会话——聊一句就会自动存）");
  std::string out = cli::styled(Style::Bold, "已保存的会话（最近在前）：") + "\n";
  // Labels are built from stored session data, so each is cleaned to a single line before it is
  // shown.
  for (const auto& s : sessions) out += "  " + cli::terminal_safe_line(session_label(s)) + "\n";
  cli::write_err(out);
}

void record_turn(std::optional<Session>& slot, const provider::Backend& backend, std::string_view prompt) {
  // Echo turns are never recorded, so the slot stays empty and no file is written.
  if (backend.kind() == provider::BackendKind::Echo) return;
  const provider::History* h = provider::history(backend);
  // A copy is taken because the backend keeps its own history and goes on using it. A backend
  // without one gives an empty list.
  std::vector<json_io::JsonValue> copy = h ? *h : std::vector<json_io::JsonValue>{};
  const std::uint64_t now = now_seconds();
  // The first recorded turn fixes id, name, backend, model and creation time; later turns replace
  // just the history and the update time.
  if (!slot) {
    Session s;
    s.id = new_session_id();
    s.name = derive_session_name(prompt);
    s.backend = std::string(provider::kind_name(backend));
    s.model = provider::current_model(backend);
    s.created = now;
    s.updated = now;
    s.history = std::move(copy);
    slot = std::move(s);
  } else {
    slot->history = std::move(copy);
    slot->updated = now;
  }
  // A failed save is only reported. The slot keeps the session, so the next recorded turn tries
  // again with the full history.
  if (auto r = save_session(*slot); !r)
    cli::say(cli::Style::Dim, "（会话未存盘：" + cli::terminal_safe(r.error().message) + "）");
}

}  // namespace zorvik::session
