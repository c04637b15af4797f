// Writing, naming and finding saved sessions.
#include <chrono>
#include <mutex>
#include <random>

#include <sys/stat.h>

#include <fmt/format.h>

#include <file_io/bounds.hpp>
#include <file_io/file_io.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/sessions.hpp>

namespace zorvik::session {
namespace {

// Names new sessions, writes them to disk and finds them again by id or prefix. An id joins the
// current seconds with a random number, and both sources can be swapped through shared globals
// that this mutex guards. Saving checks the id and the text's size before it replaces the file.
// Finding reads the whole sessions folder anew through list_sessions and picks from that list, so
// nothing is cached between calls.
std::mutex g_mu;
std::function<std::uint64_t()> g_clock;
std::function<std::uint32_t()> g_random;

std::uint64_t system_seconds() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint32_t thread_random() {
  // One generator per thread, seeded on first use, so drawing a number needs no lock.
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint32_t>(gen());
}

// The first `n` characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length: 0xC3 shifted right by 5 is 0x6, so two bytes. A stray
    // continuation byte counts as one character, and the min below keeps a sequence cut off at the
    // end inside the text.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i = std::min(s.size(), i + len);
    ++count;
  }
  return s.substr(0, i);
}

}  // namespace

bool is_plain_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The length 3 is given because the set itself contains a NUL, where a plain literal would end.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string format_session_id(std::uint64_t seconds, std::uint32_t random) {
  return fmt::format("{}-{:08x}", seconds, random);
}

std::uint64_t now_seconds() {
  std::function<std::uint64_t()> c;
  {
    // The function is copied under the lock and called after it is released, so a replacement
    // clock may itself call set_clock without deadlock.
    std::lock_guard lk(g_mu);
    c = g_clock;
  }
  return c ? c() : system_seconds();
}

std::string new_session_id() {
  std::function<std::uint32_t()> r;
  {
    std::lock_guard lk(g_mu);
    r = g_random;
  }
  return format_session_id(now_seconds(), r ? r() : thread_random());
}

void set_clock(std::function<std::uint64_t()> clock) {
  std::lock_guard lk(g_mu);
  g_clock = std::move(clock);
}

void set_random(std::function<std::uint32_t()> random) {
  std::lock_guard lk(g_mu);
  g_random = std::move(random);
}

std::string derive_session_name(std::string_view prompt) {
  std::string joined;
  bool gap = false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < prompt.size() && chars < 40;) {
    char32_t cp = 0;
    std::size_t len = unicode_text::decode_utf8(prompt, i, cp);
    // An undecodable byte still advances by one; with a length of 0 the loop would never end.
    if (len == 0) len = 1, cp = 0xFFFD;
    if (unicode_text::is_white_space(cp)) {
      // A gap is only remembered here and written before the next visible character, so "  a \n b
      // " becomes "a b". The space counts towards the 40.
      gap = !joined.empty();
    } else {
      if (gap) {
        joined += ' ';
        ++chars;
        gap = false;
        if (chars == 40) break;
      }
      joined.append(prompt.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return joined;
}

std::string session_label(const Session& s) {
  return fmt::format("{}  {}  · {}·{} · {} 条", first_chars(s.id, 8), s.name.empty() ? "(未命名)" : s.name, s.backend,
                     s.model, s.history.size());
}

std::expected<void, Error> save_session(const Session& s) {
  const auto dir = sessions_dir();
  const auto path = dir / (s.id + ".json");
  // Checked before the disk is touched; the path built above serves only the message in this case.
  if (!is_plain_id(s.id))
    return std::unexpected(Error("写会话失败 " + path.string(), {"会话 id 不是单个文件名: " + s.id}));
  std::error_code ec;
  // Only a folder created here gets its mode set; an existing one keeps its own.
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    // Sessions hold whole conversations, tool output included: owner only.
    if (!ec) ::chmod(dir.c_str(), 0700);
  }
  const std::string text = session_text(s);
  // The listing would not read it back: the session would be lost to resume.
  if (!file_io::within_bound(text, file_io::kAgentSessionMaxBytes))
    return std::unexpected(
        Error("写会话失败 " + path.string(), {file_io::over_bound_text(text.size(), file_io::kAgentSessionMaxBytes)}));
  file_io::ReplaceOptions opt;
  opt.mode = 0600;
  auto r = file_io::replace_file(path, text, opt);
  if (!r) {
    // The failed step picks the message: the rename has its own text, and every other step counts
    // as writing.
    if (r.error().step == "rename")
      return std::unexpected(Error("提交会话失败 " + path.string(), {r.error().message()}));
    return std::unexpected(Error("写会话失败 " + path.string(), {r.error().message()}));
  }
  return {};
}

std::expected<Session, Error> find_session(std::string_view query) {
  auto all = list_sessions();
  const std::string q(unicode_text::trim(query));
  if (q.empty()) {
    if (all.empty()) return std::unexpected(Error("没有任何已保存的会话"));
    // The list is sorted by `updated`, largest first, so the front is the newest.
    return std::move(all.front());
  }
  // An exact id wins before prefixes are tried; otherwise "17-ab" could not be chosen while
  // "17-abcd" exists.
  for (auto& s : all)
    if (s.id == q) return std::move(s);
  // These point into `all`, which must not grow or be reordered while they are in use.
  std::vector<Session*> hits;
  for (auto& s : all)
    if (s.id.starts_with(q)) hits.push_back(&s);
  if (hits.empty())
    return std::unexpected(Error(fmt::format("没有匹配「{}」的会话（用 /sessions 或 zorvik cli --list 看全部）", q)));
  if (hits.size() == 1) return std::move(*hits.front());
  std::string labels;
  for (const auto* s : hits) {
    if (!labels.empty()) labels += '\n';
    labels += session_label(*s);
  }
  return std::unexpected(Error(fmt::format("「{}」匹配到多段会话，请给更长的前缀：\n{}", q, labels)));
}

}  // namespace zorvik::session
