// The grep tool: a walk from a file or folder matching each UTF-8 line against an RE2 pattern,
// passing over the credential places and files, and over every folder and file on one of the
// kernel's own file systems (procfs, sysfs, ...: told by the opened descriptor), whose reads
// can wait for ever, never end or take the kernel log away from its readers. Only what the
// opened descriptor shows to be a regular file is read; an abort stops the walk.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <re2/re2.h>

#include <unicode_text/unicode_text.hpp>
#include <zorvik/blocking.hpp>
#include <zorvik/readers.hpp>

#include "builtin_shared.hpp"

namespace zorvik::tools::builtins::internal {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using detail::on_blocking_pool;

struct Walker {
  const re2::RE2& pattern;
  const Limits& limits;
  const WorkStop* stop = nullptr;  // none: the walk runs to its end
  std::vector<fs::path> places = credential_places();
  std::optional<std::set<FileId>> ids;  // the credential files, looked up at the first file
  std::vector<std::string> hits;

  bool full() const { return hits.size() >= kGrepMaxHits; }
  bool stopped() const { return stop && stop->requested(); }

  bool refused(const fs::path& p) const {
    std::error_code ec;
    const fs::path w = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) return false;
    for (const auto& place : places)
      if (inside(w, place)) return true;
    return false;
  }

  // One regular file, line by line; nothing of it when it is not UTF-8. The descriptor is
  // opened without blocking and stays so: a file system that honours the flag answers EAGAIN
  // where it would wait, and the file is passed over.
  void search(const fs::path& path, bool follow) {
    auto fd = open_regular(path, follow);
    if (!fd) return;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{*fd};
    // A process's files lie on procfs, so they are passed over with it.
    if (on_kernel_interface(*fd)) return;
    const int status = ::fcntl(*fd, F_GETFL);
    if (status < 0 || ::fcntl(*fd, F_SETFL, status | O_NONBLOCK) != 0) return;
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
      if (stopped()) return;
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
    if (full() || stopped()) return;
    struct stat st {};
    const int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return;
    if (S_ISREG(st.st_mode)) {
      if (!refused(path)) search(path, follow);
      return;
    }
    if (!S_ISDIR(st.st_mode)) return;  // links, pipes, sockets, devices
    if (refused(path)) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return;
    // A mount of procfs, sysfs and the like is not entered (a process's folders with it).
    if (on_kernel_interface(fd)) {
      ::close(fd);
      return;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
      if (full() || stopped()) return;
      walk(path / n, false);
    }
  }
};

std::vector<std::string> grep_walk_until(const re2::RE2& pattern, const fs::path& start, const Limits& limits,
                                         const WorkStop* stop) {
  Walker w{pattern, limits, stop};
  if (walk_path(start).refused) return {};
  w.walk(start, true);
  return std::move(w.hits);
}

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
    const WorkStop stop;
    const WorkStop::RequestOnExit stop_on_exit(stop);
    auto work = [re, path = args->path, limits = limits_, stop]() -> Result {
      const WorkStop::Attached attached(stop);
      auto hits = grep_walk_until(*re, path, limits, &stop);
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

}  // namespace

std::shared_ptr<const Tool> make_grep_tool(const Limits& limits) { return std::make_shared<GrepTool>(limits); }

}  // namespace zorvik::tools::builtins::internal

namespace zorvik::tools::builtins {

using namespace internal;
namespace fs = std::filesystem;

std::vector<std::string> grep_walk(const re2::RE2& pattern, const fs::path& start, const Limits& limits) {
  return grep_walk_until(pattern, start, limits, nullptr);
}

}  // namespace zorvik::tools::builtins
