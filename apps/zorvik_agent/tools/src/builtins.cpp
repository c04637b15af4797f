// The five built-in tools. File-system work and the grep walk run on the blocking pool (a
// thread of their own), the shell command's pipes are read by a thread of its own under the
// time limit; the calling coroutine only waits for the result.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <re2/re2.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <child_spawn/child_spawn.hpp>
#include <json_io/read.hpp>
#include <unicode_text/unicode_text.hpp>
#include <zorvik/builtins.hpp>
#include <zorvik/config.hpp>
#include <zorvik/readers.hpp>

#include "blocking.hpp"

namespace zorvik::tools::builtins {

JSON_IO_RECORD(WriteFileArgs);
JSON_IO_DEFINE_RECORD(WriteFileArgs, "WriteFileArgs", JSON_IO_FIELD(WriteFileArgs, path, Required),
                      JSON_IO_FIELD(WriteFileArgs, content, Required))

std::expected<WriteFileArgs, std::string> read_write_file_args(const boost::json::value& v) {
  auto r = json_io::from_value<WriteFileArgs>(v);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;

using Result = std::expected<std::string, Error>;

std::string sys_text(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

using detail::on_blocking_pool;

// ---- schemas -------------------------------------------------------------------------------

struct FieldDoc {
  const char* name;
  const char* description;
};

json_io::JsonValue schema(const char* title, std::initializer_list<FieldDoc> fields) {
  bj::object props;
  bj::array required;
  for (const auto& f : fields) {
    bj::object p;
    p["type"] = "string";
    p["description"] = f.description;
    props[f.name] = std::move(p);
    required.emplace_back(f.name);
  }
  bj::object s;
  s["type"] = "object";
  s["properties"] = std::move(props);
  s["required"] = std::move(required);
  s["title"] = title;
  s["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  return json_io::JsonValue(bj::value(std::move(s)));
}

// ---- credential places ---------------------------------------------------------------------

std::vector<fs::path> homes() {
  std::vector<fs::path> out{home_dir()};
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) out.emplace_back(pw->pw_dir);
  return out;
}

// Every place, resolved as far as it exists.
std::vector<fs::path> credential_places() {
  std::vector<fs::path> raw;
  for (const auto& h : homes()) {
    raw.push_back(h / ".zorvik" / "auth.json");
    raw.push_back(h / ".zorvik" / "config.json");
    raw.push_back(h / ".ssh");
    raw.push_back(h / ".gnupg");
    raw.push_back(h / ".config" / "quillmarch" / "mcp");
    raw.push_back(h / ".config" / "quillmarch" / "zorvik-agent");
  }
  if (const char* p = std::getenv("ZORVIK_AUTH_JSON"); p && *p) raw.emplace_back(p);
  if (const char* p = std::getenv("ZORVIK_CONFIG_JSON"); p && *p) raw.emplace_back(p);
  if (const char* p = std::getenv("LOCALAPPDATA"); p && *p) {
    raw.push_back(fs::path(p) / "quillmarch" / "mcp");
    raw.push_back(fs::path(p) / "quillmarch" / "zorvik-agent");
  }
  if (const char* p = std::getenv("XDG_CONFIG_HOME"); p && *p) {
    raw.push_back(fs::path(p) / "quillmarch" / "mcp");
    raw.push_back(fs::path(p) / "quillmarch" / "zorvik-agent");
  }
  std::vector<fs::path> out;
  for (const auto& r : raw) {
    std::error_code ec;
    fs::path w = fs::weakly_canonical(fs::absolute(r, ec), ec);
    out.push_back(ec ? r.lexically_normal() : w);
  }
  return out;
}

bool inside(const fs::path& p, const fs::path& place) {
  auto pi = p.begin(), qi = place.begin();
  for (; qi != place.end(); ++qi, ++pi) {
    if (qi->empty() && std::next(qi) == place.end()) return true;  // a trailing separator
    if (pi == p.end() || *pi != *qi) return false;
  }
  return true;
}

constexpr std::string_view kCredentialRefusal = "refused: the path holds credentials";

// A file as the file system knows it, whatever name it is reached by.
struct FileId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileId&) const = default;
};

FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

void collect_ids(int dir_fd, int depth, std::set<FileId>& out) {
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st{};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      out.insert(id_of(st));
    } else if (S_ISDIR(st.st_mode) && depth < 16) {
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) collect_ids(sub, depth + 1, out);
    }
  }
  ::closedir(d);
}

// The files of the credential places (a place that is a file, and every regular file below a
// place that is a folder). A hard link shares its file's identity under any name, so an opened
// file is checked against these, not only its path.
std::set<FileId> credential_file_ids(const std::vector<fs::path>& places) {
  std::set<FileId> out;
  for (const auto& place : places) {
    struct stat st{};
    if (::lstat(place.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      out.insert(id_of(st));
    } else if (S_ISDIR(st.st_mode)) {
      const int fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) collect_ids(fd, 0, out);
    }
  }
  return out;
}

// Whether the open file `fd` is one of the credential files, by what fstat says of the
// descriptor itself (a check of the path could race with a rename in between).
bool holds_credentials(int fd, const std::set<FileId>& ids) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return true;  // unknown: refused
  return ids.contains(id_of(st));
}

// ---- reading files ------------------------------------------------------------------------

// Opens a file for reading without blocking on a FIFO or device and refuses anything but a
// regular file (a FIFO would park the thread for ever). The errno on failure.
std::expected<int, std::string> open_regular(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sys_text(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(sys_text(e));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(sys_text(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The length of an unfinished UTF-8 sequence at the end of `s` (0 when it ends whole).
std::size_t unfinished_tail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if (c < 0x80) return 0;
    if (c >= 0xC0) {
      const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      return need > back ? back : 0;
    }
  }
  return 0;
}

std::string cut_note(std::string_view kept, std::size_t total, std::size_t limit) {
  std::size_t k = std::min(limit, kept.size());
  while (k > 0 && k < kept.size() && (static_cast<unsigned char>(kept[k]) & 0xC0) == 0x80) --k;
  return std::string(kept.substr(0, k)) + "\n...[已截断：共 " + std::to_string(total) + " 字节，仅保留前 " +
         std::to_string(k) + " 字节]";
}

Result read_file_text(const std::string& path_text) {
  const fs::path path(path_text);
  auto fail = [&](std::string cause) { return std::unexpected(Error("读取 " + path_text + " 失败", {std::move(cause)})); };
  if (is_credential_path(path)) return fail(std::string(kCredentialRefusal));
  auto fd = open_regular(path);
  if (!fd) return fail(fd.error());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*fd};
  if (holds_credentials(*fd, credential_file_ids(credential_places()))) return fail(std::string(kCredentialRefusal));
  // The converted text is kept up to just past the limit; the rest is only counted.
  std::string kept, carry;
  std::size_t total = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_text(errno));
    }
    std::string chunk = std::move(carry);
    carry.clear();
    chunk.append(buf, static_cast<std::size_t>(n));
    if (n > 0) {
      const std::size_t tail = unfinished_tail(chunk);
      carry = chunk.substr(chunk.size() - tail);
      chunk.resize(chunk.size() - tail);
    }
    const std::string text = unicode_text::to_valid_utf8(chunk);
    total += text.size();
    if (kept.size() < kReadFileKeepBytes + 4)
      kept.append(text.substr(0, std::min(text.size(), kReadFileKeepBytes + 4 - kept.size())));
    if (n == 0) break;
  }
  if (total <= kReadFileKeepBytes) return kept;
  return cut_note(kept, total, kReadFileKeepBytes);
}

// ---- grep ---------------------------------------------------------------------------------

struct Walker {
  const re2::RE2& pattern;
  const Limits& limits;
  std::vector<fs::path> places = credential_places();
  std::optional<std::set<FileId>> ids;  // the credential files, looked up at the first file
  std::vector<std::string> hits;

  bool full() const { return hits.size() >= kGrepMaxHits; }

  bool refused(const fs::path& p) const {
    std::error_code ec;
    const fs::path w = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) return false;
    for (const auto& place : places)
      if (inside(w, place)) return true;
    return false;
  }

  // One regular file, line by line; nothing of it when it is not UTF-8.
  void search(const fs::path& path) {
    auto fd = open_regular(path);
    if (!fd) return;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{*fd};
    if (!ids) ids = credential_file_ids(places);
    if (holds_credentials(*fd, *ids)) return;
    const std::string shown = unicode_text::to_valid_utf8(path.string());
    std::vector<std::string> found;
    std::string line;
    bool over = false;  // the current line passed the bound: the rest of it is skipped
    std::size_t number = 0;
    // A line that ends in "\n" loses a "\r" before it; a last line without one keeps it.
    auto finish_line = [&](bool newline = true) -> bool {
      ++number;
      if (newline && !line.empty() && line.back() == '\r' && !over) line.pop_back();
      if (!unicode_text::is_valid_utf8(line)) {
        // A line cut at the bound may end inside a character; only that is forgiven.
        const std::size_t tail = over ? unfinished_tail(line) : 0;
        if (tail == 0 || !unicode_text::is_valid_utf8(std::string_view(line).substr(0, line.size() - tail)))
          return false;
        line.resize(line.size() - tail);
      }
      if (found.size() + hits.size() < kGrepMaxHits && re2::RE2::PartialMatch(line, pattern))
        found.push_back(shown + ":" + std::to_string(number) + ": " + truncate_with_note(line, kReadFileKeepBytes));
      line.clear();
      over = false;
      return true;
    };
    char buf[65536];
    bool ended_with_newline = true;
    for (;;) {
      const ssize_t n = ::read(*fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (n == 0) break;
      std::string_view chunk(buf, static_cast<std::size_t>(n));
      while (!chunk.empty()) {
        const auto nl = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, nl);
        if (!over) {
          const std::size_t room = limits.grep_line_bytes - std::min(limits.grep_line_bytes, line.size());
          line.append(piece.substr(0, room));
          if (piece.size() > room) over = true;
        }
        if (nl == std::string_view::npos) {
          ended_with_newline = false;
          break;
        }
        if (!finish_line()) return;
        ended_with_newline = true;
        chunk.remove_prefix(nl + 1);
      }
      ended_with_newline = buf[n - 1] == '\n';
    }
    if (!ended_with_newline && !finish_line(false)) return;
    for (auto& f : found) {
      if (full()) break;
      hits.push_back(std::move(f));
    }
  }

  void walk(const fs::path& path, bool follow) {
    if (full()) return;
    struct stat st{};
    const int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return;
    if (S_ISREG(st.st_mode)) {
      if (!refused(path)) search(path);
      return;
    }
    if (!S_ISDIR(st.st_mode)) return;  // links, pipes, sockets, devices
    if (refused(path)) return;
    DIR* d = ::opendir(path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
      if (full()) return;
      walk(path / n, false);
    }
  }
};

// ---- shell --------------------------------------------------------------------------------

struct ShellOutcome {
  enum class Kind { Done, TimedOut, StartFailed, Dropped } kind = Kind::Done;
  std::string out, err;
  int status = 0;
  std::string error;
};

// The shared state of one running command; `dropped` is set when the caller stops waiting.
struct ShellRun {
  std::atomic<bool> dropped{false};
  int wake[2] = {-1, -1};  // written to wake the reader when the call is dropped
};

ShellOutcome run_shell(const std::string& command, const Limits& limits, const std::shared_ptr<ShellRun>& run) {
  ShellOutcome o;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    o.kind = ShellOutcome::Kind::StartFailed;
    o.error = sys_text(errno);
    return o;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    o.kind = ShellOutcome::Kind::StartFailed;
    o.error = sys_text(errno);
    ::close(out[0]);
    ::close(out[1]);
    return o;
  }
  // The model's command is the one argument after "-c", never joined with other text.
  const std::vector<std::string> args{"-c", command};
  const auto spawned = child_spawn::spawn("sh", args, nullptr, {.out = out[1], .err = err[1]},
                                          {.close_other_descriptors = false});
  ::close(out[1]);
  ::close(err[1]);
  if (!spawned) {
    ::close(out[0]);
    ::close(err[0]);
    o.kind = ShellOutcome::Kind::StartFailed;
    o.error = sys_text(spawned.error());
    return o;
  }
  const pid_t pid = *spawned;
  const auto deadline = std::chrono::steady_clock::now() + limits.shell_timeout;
  int fds[2] = {out[0], err[0]};
  std::string* into[2] = {&o.out, &o.err};
  bool open[2] = {true, true};
  char buf[65536];
  bool stop = false;
  while ((open[0] || open[1]) && !stop) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      o.kind = ShellOutcome::Kind::TimedOut;
      break;
    }
    pollfd p[3];
    int np = 0;
    int which[3];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        p[np] = pollfd{fds[i], POLLIN, 0};
        which[np++] = i;
      }
    p[np] = pollfd{run->wake[0], POLLIN, 0};
    which[np++] = -1;
    const int r = ::poll(p, static_cast<nfds_t>(np), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) {
      o.kind = ShellOutcome::Kind::StartFailed;
      o.error = sys_text(errno);
      break;
    }
    for (int k = 0; k < np && r > 0; ++k) {
      if (!p[k].revents) continue;
      if (which[k] < 0) {
        stop = true;
        o.kind = ShellOutcome::Kind::Dropped;
        continue;
      }
      const int i = which[k];
      const ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        open[i] = false;
        continue;
      }
      // Only so much of each stream is kept; the rest is drained so the command never blocks.
      std::string& s = *into[i];
      const std::size_t room = limits.shell_stream_bytes - std::min(limits.shell_stream_bytes, s.size());
      s.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  // A command past its limit or no longer waited for goes with every process it started, in
  // its group or not (a child that moved to a session of its own included), so nothing it
  // started outlives the call.
  auto end_all = [&] {
    child_spawn::end_descendants(pid);
    child_spawn::wait_child(pid, nullptr);
  };
  if (o.kind != ShellOutcome::Kind::Done) {
    end_all();
    return o;
  }
  // Both pipes ended: the shell exits now or soon; the limit still holds.
  for (;;) {
    int status = 0;
    const pid_t w = child_spawn::wait_child(pid, &status, WNOHANG);
    if (w == pid) {
      o.status = status;
      break;
    }
    if (w < 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      o.kind = ShellOutcome::Kind::TimedOut;
      end_all();
      return o;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return o;
}

// ---- the tools ----------------------------------------------------------------------------

template <class Args>
std::expected<Args, Error> read_args(std::string_view tool,
                                     std::expected<Args, std::string> (*reader)(const boost::json::value&),
                                     const json_io::JsonValue& v) {
  auto r = reader(v.get());
  if (!r) return std::unexpected(Error(std::string(tool) + " 参数解析失败", {r.error()}));
  return std::move(*r);
}

class ReadFileTool final : public Tool {
 public:
  std::string name() const override { return "read_file"; }
  std::string description() const override { return "读取文件的 UTF-8 文本内容。超过大小上限会截断并注明。"; }
  json_io::JsonValue parameters() const override {
    return schema("ReadFileArgs", {{"path", "要读取的文件路径（相对当前工作目录，或绝对路径）。"}});
  }
  bool needs_approval() const override { return false; }
  asio::awaitable<Result> call(json_io::JsonValue arguments, std::function<void(std::string)>) const override {
    auto args = read_args("read_file", &read_read_file_args, arguments);
    if (!args) co_return std::unexpected(args.error());
    auto work = [path = args->path] { return read_file_text(path); };
    auto pending = on_blocking_pool(std::move(work));
    auto r = co_await std::move(pending);
    co_return r;
  }
};

class ListDirTool final : public Tool {
 public:
  std::string name() const override { return "list_dir"; }
  std::string description() const override { return "列出目录下的条目（名称 / 类型 / 大小）。"; }
  json_io::JsonValue parameters() const override { return schema("ListDirArgs", {{"path", "要列出的目录路径。"}}); }
  bool needs_approval() const override { return false; }
  asio::awaitable<Result> call(json_io::JsonValue arguments, std::function<void(std::string)>) const override {
    auto args = read_args("list_dir", &read_list_dir_args, arguments);
    if (!args) co_return std::unexpected(args.error());
    auto work = [path = args->path]() -> Result {
      auto fail = [&](std::string cause) { return std::unexpected(Error("列目录 " + path + " 失败", {std::move(cause)})); };
      if (is_credential_path(path)) return fail(std::string(kCredentialRefusal));
      DIR* d = ::opendir(path.c_str());
      if (!d) return fail(sys_text(errno));
      std::vector<std::string> lines;
      for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
          const int err = errno;
          ::closedir(d);
          if (err) return std::unexpected(Error("读目录项失败", {sys_text(err)}));
          break;
        }
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st{};
        std::string type = "?";
        std::uint64_t size = 0;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISLNK(st.st_mode) ? "symlink" : S_ISDIR(st.st_mode) ? "dir" : "file";
          size = static_cast<std::uint64_t>(st.st_size);
        }
        lines.push_back(type + "\t" + std::to_string(size) + "\t" + unicode_text::to_valid_utf8(n));
      }
      if (lines.empty()) return std::string("(空目录)");
      std::sort(lines.begin(), lines.end());
      std::string out;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
      }
      return out;
    };
    auto pending = on_blocking_pool(std::move(work));
    auto r = co_await std::move(pending);
    co_return r;
  }
};

class GrepTool final : public Tool {
 public:
  explicit GrepTool(Limits limits) : limits_(limits) {}
  std::string name() const override { return "grep"; }
  std::string description() const override {
    return "在目录内递归正则搜索，返回命中行（file:line: text），不依赖外部 rg 二进制。";
  }
  json_io::JsonValue parameters() const override {
    return schema("GrepArgs", {{"pattern", "正则表达式（RE2 语法）。"}, {"path", "递归搜索的起始目录或单个文件。"}});
  }
  bool needs_approval() const override { return false; }
  asio::awaitable<Result> call(json_io::JsonValue arguments, std::function<void(std::string)>) const override {
    auto args = read_args("grep", &read_grep_args, arguments);
    if (!args) co_return std::unexpected(args.error());
    auto re = std::make_shared<re2::RE2>(args->pattern, re2::RE2::Quiet);
    if (!re->ok()) co_return std::unexpected(Error("非法正则: " + args->pattern, {re->error()}));
    auto work = [re, path = args->path, limits = limits_]() -> Result {
      auto hits = grep_walk(*re, path, limits);
      if (hits.empty()) return std::string("(无命中)");
      std::string out;
      for (std::size_t i = 0; i < hits.size(); ++i) {
        if (i) out += '\n';
        out += hits[i];
      }
      if (hits.size() >= kGrepMaxHits) out += "\n...[已截断：仅保留前 " + std::to_string(kGrepMaxHits) + " 条命中]";
      return out;
    };
    auto pending = on_blocking_pool(std::move(work));
    auto r = co_await std::move(pending);
    if (!r && r.error().message == "background task failed")
      co_return std::unexpected(Error("grep 后台任务失败", {r.error().chain()}));
    co_return r;
  }

 private:
  Limits limits_;
};

class WriteFileTool final : public Tool {
 public:
  std::string name() const override { return "write_file"; }
  std::string description() const override { return "写入/覆盖文件（父目录不存在会自动创建）。"; }
  json_io::JsonValue parameters() const override {
    return schema("WriteFileArgs", {{"path", "要写入（覆盖）的文件路径。"}, {"content", "文件内容（UTF-8 文本）。"}});
  }
  bool needs_approval() const override { return true; }
  asio::awaitable<Result> call(json_io::JsonValue arguments, std::function<void(std::string)>) const override {
    auto args = read_args("write_file", &read_write_file_args, arguments);
    if (!args) co_return std::unexpected(args.error());
    auto work = [a = std::move(*args)]() -> Result {
      const fs::path path(a.path);
      auto refused = [&] {
        return std::unexpected(Error("写入 " + a.path + " 失败", {std::string(kCredentialRefusal)}));
      };
      if (is_credential_path(path)) return refused();
      const fs::path parent = path.parent_path();
      if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(Error("创建父目录 " + parent.string() + " 失败", {sys_text(ec.value())}));
      }
      // Truncated only once the opened file is known not to be a credential file under
      // another name (a hard link).
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) return std::unexpected(Error("写入 " + a.path + " 失败", {sys_text(errno)}));
      if (holds_credentials(fd, credential_file_ids(credential_places()))) {
        ::close(fd);
        return refused();
      }
      struct stat st{};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(Error("写入 " + a.path + " 失败", {sys_text(e)}));
      }
      std::string_view rest = a.content;
      while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          const int e = errno;
          ::close(fd);
          return std::unexpected(Error("写入 " + a.path + " 失败", {sys_text(e)}));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (::close(fd) != 0) return std::unexpected(Error("写入 " + a.path + " 失败", {sys_text(errno)}));
      return "已写入 " + a.path + "（" + std::to_string(a.content.size()) + " 字节）";
    };
    auto pending = on_blocking_pool(std::move(work));
    auto r = co_await std::move(pending);
    co_return r;
  }
};

class ShellTool final : public Tool {
 public:
  explicit ShellTool(Limits limits) : limits_(limits) {}
  std::string name() const override { return "shell"; }
  std::string description() const override {
    return "执行一条命令，捕获 stdout+stderr+exit code，有超时。无沙箱。命令交给 sh -c 执行。";
  }
  json_io::JsonValue parameters() const override {
    return schema("ShellArgs", {{"command", "要执行的命令（整条命令行，走系统 shell）。"}});
  }
  bool needs_approval() const override { return true; }
  asio::awaitable<Result> call(json_io::JsonValue arguments, std::function<void(std::string)>) const override {
    auto args = read_args("shell", &read_shell_args, arguments);
    if (!args) co_return std::unexpected(args.error());
    auto run = std::make_shared<ShellRun>();
    if (::pipe2(run->wake, O_CLOEXEC) != 0) co_return std::unexpected(Error("启动命令失败", {sys_text(errno)}));
    // Dropping the call wakes the reader, which kills the command's group and closes the pipes.
    struct Drop {
      std::shared_ptr<ShellRun> run;
      ~Drop() {
        run->dropped = true;
        const char c = 0;
        (void)!::write(run->wake[1], &c, 1);
      }
    } drop{run};
    using Ch = asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<ShellOutcome>)>;
    auto ch = std::make_shared<Ch>(asio::system_executor(), 1);
    std::thread([ch, run, command = args->command, limits = limits_] {
      auto o = std::make_shared<ShellOutcome>(run_shell(command, limits, run));
      ::close(run->wake[0]);
      ::close(run->wake[1]);
      ch->try_send(boost::system::error_code{}, std::move(o));
    }).detach();
    auto recv = ch->async_receive(asio::use_awaitable);
    std::shared_ptr<ShellOutcome> o = co_await std::move(recv);
    switch (o->kind) {
      case ShellOutcome::Kind::StartFailed: co_return std::unexpected(Error("启动命令失败", {o->error}));
      case ShellOutcome::Kind::TimedOut:
      case ShellOutcome::Kind::Dropped: {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limits_.shell_timeout).count();
        co_return std::unexpected(Error("命令超时（" + std::to_string(secs) + "s）: " + args->command));
      }
      case ShellOutcome::Kind::Done: break;
    }
    const std::string code = WIFEXITED(o->status) ? std::to_string(WEXITSTATUS(o->status)) : "?";
    const std::string text = "exit=" + code + "\n--- stdout ---\n" + decode_output(o->out) + "\n--- stderr ---\n" +
                             decode_output(o->err);
    co_return truncate_with_note(text, kShellKeepBytes);
  }

 private:
  Limits limits_;
};

// One ICU conversion to UTF-8; none on any decoding error.
std::optional<std::string> convert(const char* charset, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string wide(bytes.size() * 2 + 4, u'\0');
  const int32_t n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(conv);
  if (U_FAILURE(status)) return std::nullopt;
  wide.resize(static_cast<std::size_t>(n));
  std::string out(wide.size() * 3 + 4, '\0');
  int32_t len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, wide.data(), static_cast<int32_t>(wide.size()),
              &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::vector<std::shared_ptr<const Tool>> make_all(const Limits& limits) {
  return {std::make_shared<ReadFileTool>(), std::make_shared<ListDirTool>(), std::make_shared<GrepTool>(limits),
          std::make_shared<WriteFileTool>(), std::make_shared<ShellTool>(limits)};
}

std::string truncate_with_note(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return cut_note(text, text.size(), limit);
}

std::string decode_output(std::string_view bytes) {
  if (unicode_text::is_valid_utf8(bytes)) return std::string(bytes);
  const char* charset = "gb18030";
  std::string_view rest = bytes;
  if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) {
    charset = "UTF-8";
    rest.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    charset = "UTF-16LE";
    rest.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    charset = "UTF-16BE";
    rest.remove_prefix(2);
  }
  if (auto text = convert(charset, rest)) return *text;
  return unicode_text::to_valid_utf8(bytes);
}

std::vector<std::string> grep_walk(const re2::RE2& pattern, const fs::path& start, const Limits& limits) {
  Walker w{pattern, limits};
  w.walk(start, true);
  return std::move(w.hits);
}

bool is_credential_path(const fs::path& path) {
  std::error_code ec;
  const fs::path w = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  for (const auto& place : credential_places())
    if (inside(w, place)) return true;
  return false;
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
