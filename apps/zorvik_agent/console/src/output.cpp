// The console's output layer: styles, safe text, turn drawing, title and notifications.
#include <atomic>
#include <cerrno>

#include <unistd.h>

#include <json_io/record_io.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/console.hpp>

namespace zorvik::cli {
namespace {

// These start as the usual 0, 1 and 2 and are replaced by set_streams. Each one is atomic on its
// own, but the three are not swapped as a unit, so a reader running at the same moment can see a
// mix of old and new.
std::atomic<int> g_in{0}, g_out{1}, g_err{2};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Loops because write may take only part of the text: if 4 of 10 bytes go out, remove_prefix
// leaves the other 6 for the next round. Empty text makes no system call.
void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the console reports nothing about its own output
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Length of the complete UTF-8 sequence a lead byte announces (0 for a byte that cannot lead).
std::size_t sequence_length(unsigned char c) {
  // Continuation bytes 0x80 to 0xBF cannot lead. 0xC0 and 0xC1 would only start overlong forms,
  // and bytes above 0xF4 would pass U+10FFFF, so these fall through to 0.
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Builds a copy in which control characters and undecodable bytes become U+FFFD, so foreign text
// cannot start an escape sequence. Each round copies a run of plain ASCII, then handles the one
// character that stopped it. The flag decides whether newline and tab stay or are replaced like
// other controls.
std::string make_safe(std::string_view s, bool keep_newline_and_tab) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of plain printable ASCII are copied at once.
    std::size_t j = i;
    while (j < s.size()) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c >= 0x20 && c < 0x7F) {
        ++j;
        continue;
      }
      break;
    }
    out.append(s.substr(i, j - i));
    i = j;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (keep_newline_and_tab && (c == '\n' || c == '\t'))
        out.push_back(static_cast<char>(c));
      else if (c == 0x7F)
        out.push_back(static_cast<char>(c));
      else
        out.append(kReplacement);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(s, i, cp);
    if (len == 0) {
      out.append(kReplacement);
      // Only one byte is skipped, so a valid character right after a bad byte is still decoded: FF
      // FE 41 gives two replacements and then "A".
      ++i;
      continue;
    }
    // U+0080 to U+009F are valid UTF-8 but are the C1 controls. U+009B, sent as C2 9B, can act
    // like ESC [ on some terminals.
    if (cp >= 0x80 && cp <= 0x9F)
      out.append(kReplacement);
    else
      out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// The tool output's first 200 characters.
std::string_view excerpt(std::string_view s) {
  // Here i counts bytes and n counts characters, so the cut never splits a decoded character: 250
  // ASCII letters yield 200 bytes, while 250 three-byte characters yield 600. A byte that does not
  // decode counts as one character. The result is a view into s and must not outlive it.
  std::size_t i = 0, n = 0;
  while (i < s.size() && n < 200) {
    char32_t cp = 0;
    const std::size_t len = unicode_text::decode_utf8(s, i, cp);
    i += len == 0 ? 1 : len;
    ++n;
  }
  return s.substr(0, i);
}

// Carries the unfinished bytes of the answer from one TextDelta to the next, shared by
// render_turn_event and finish_answer_text. It has no lock, so those two must not run at the same
// time.
AnswerText g_answer;

}  // namespace

void set_streams(Streams s) {
  g_in = s.in;
  g_out = s.out;
  g_err = s.err;
}

Streams streams() { return Streams{g_in.load(), g_out.load(), g_err.load()}; }

bool err_is_terminal() { return ::isatty(g_err.load()) == 1; }

// The text goes in as it is. Foreign text has to pass through terminal_safe before this call,
// because cleaning the result would replace the ESC of the style codes too.
std::string styled(Style style, std::string_view text) {
  std::string out = "\x1b[" + std::to_string(static_cast<int>(style)) + "m";
  out.append(text);
  out += "\x1b[0m";
  return out;
}

std::string terminal_safe(std::string_view text) { return make_safe(text, true); }
std::string terminal_safe_line(std::string_view text) { return make_safe(text, false); }

void write_err(std::string_view text) { write_fd(g_err.load(), text); }
void write_out(std::string_view text) { write_fd(g_out.load(), text); }

void say(Style style, std::string_view text) { write_err(styled(style, text) + "\n"); }

std::string AnswerText::feed(std::string_view piece) {
  std::string joined;
  std::string_view all = piece;
  if (!tail_.empty()) {
    // The joined string must live as long as the view all, which points into it whenever bytes
    // were held back from the last piece.
    joined = std::move(tail_);
    tail_.clear();
    joined.append(piece);
    all = joined;
  }
  // An unfinished sequence at the end waits (at most three bytes).
  std::size_t keep = 0;
  // Looks back for the last lead byte; a sequence has at most four bytes, so an unfinished one has
  // at most three. For "x" C2, the first step finds C2, which needs 2 bytes but has 1, so keep is
  // 1. For E4 B8, B8 is passed over and E4 needs 3 but has 2, so keep is 2.
  for (std::size_t back = 1; back <= 3 && back <= all.size(); ++back) {
    const auto c = static_cast<unsigned char>(all[all.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = sequence_length(c);
    if (need > back) keep = back;
    break;
  }
  std::string out = make_safe(all.substr(0, all.size() - keep), true);
  tail_.assign(all.substr(all.size() - keep));
  return out;
}

std::string AnswerText::finish() {
  // Bytes still held here can no longer be completed, so they come out as replacement characters
  // instead of vanishing.
  std::string out = make_safe(tail_, true);
  tail_.clear();
  return out;
}

// Call this after the last TextDelta of an answer. Otherwise held bytes would be missing from this
// answer and be joined to the start of the next one.
void finish_answer_text() {
  const std::string rest = g_answer.finish();
  if (!rest.empty()) write_out(rest);
}

// Answer text goes to standard output and the other drawn events go to standard error, so a pipe
// on standard output receives the answer alone.
void render_turn_event(const provider::TurnEvent& event) {
  if (const auto* t = std::get_if<provider::TextDelta>(&event)) {
    const std::string safe = g_answer.feed(t->text);
    // A piece can end up empty when it holds only the beginning of a character.
    if (!safe.empty()) write_out(safe);
  } else if (const auto* th = std::get_if<provider::ThinkingDelta>(&event)) {
    write_err(styled(Style::Dim, terminal_safe(th->text)));
  } else if (const auto* s = std::get_if<provider::ToolStart>(&event)) {
    write_err(styled(Style::Dim, "▸ 调用 " + terminal_safe(s->name)) + "\n");
  } else if (const auto* e = std::get_if<provider::ToolEnd>(&event)) {
    // The cut is made on the raw output, before cleaning, and line feeds stay, so an excerpt may
    // span several lines.
    const std::string shown = terminal_safe(excerpt(e->output));
    write_err(e->ok ? styled(Style::Green, "✓ " + shown) + "\n" : styled(Style::Red, "✗ " + shown) + "\n");
  }
}

void render_thinking_only(const provider::TurnEvent& event) {
  if (std::holds_alternative<provider::ThinkingDelta>(event)) render_turn_event(event);
}

void set_terminal_title(std::string_view name) {
  const std::string_view trimmed = unicode_text::trim(name);
  if (trimmed.empty() || !err_is_terminal()) return;
  // The single-line form is needed here because a BEL or ESC inside the name would end the title
  // sequence early and leave the rest to be read as ordinary output.
  write_err("\x1b]0;" + terminal_safe_line(trimmed) + "\x07");
}

namespace {

// What a terminal notification carries; only ever written.
struct Notification {
  std::uint64_t v = 1;
  std::string agent = "zorvik";
  std::string event;
  std::optional<std::string> session_id;
  std::optional<std::string> message;
};
// Condition for the two optional fields: without a value the key is left out of the JSON.
bool given(const std::optional<std::string>& s) { return s.has_value(); }
JSON_IO_DEFINE_RECORD_WRITER(Notification, JSON_IO_WRITE_FIELD(Notification, v),
                             JSON_IO_WRITE_FIELD(Notification, agent), JSON_IO_WRITE_FIELD(Notification, event),
                             JSON_IO_WRITE_FIELD_IF(Notification, session_id, given),
                             JSON_IO_WRITE_FIELD_IF(Notification, message, given))

std::optional<std::string> safe_line(const std::optional<std::string>& s) {
  // An absent value stays absent, which keeps it distinct from an empty string that would still be
  // written.
  if (!s) return std::nullopt;
  return terminal_safe_line(*s);
}

}  // namespace

std::string notification_payload(std::string_view event, const std::optional<std::string>& session_id,
                                 const std::optional<std::string>& message) {
  Notification n;
  // The event name is copied unchanged; only the session id and the message are cleaned, so
  // callers pass a fixed word as the event.
  n.event = std::string(event);
  n.session_id = safe_line(session_id);
  n.message = safe_line(message);
  std::string out;
  json_io::Writer w(out);
  write_json(w, n);
  return out;
}

void notify_terminal(std::string_view event, const std::optional<std::string>& session_id,
                     const std::optional<std::string>& message) {
  if (!err_is_terminal()) return;
  // The BEL at the end closes the sequence, so the payload must not contain one itself.
  write_err("\x1b]777;notify;qolm://cli-agent;" + notification_payload(event, session_id, message) + "\x07");
}

}  // namespace zorvik::cli
