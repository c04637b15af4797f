// The list_dir tool: a folder's entries (type, size, name), sorted.
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>

#include <unicode_text/unicode_text.hpp>
#include <zorvik/blocking.hpp>
#include <zorvik/readers.hpp>

#include "builtin_shared.hpp"

namespace zorvik::tools::builtins::internal {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using detail::on_blocking_pool;

// Lists one folder on a thread of its own while the calling coroutine waits. The path is checked
// by name, walked, opened and checked again by descriptor before an entry is read; the entries
// then become tab-separated lines, sorted and joined. The coroutine and the work hold copies of
// one WorkStop, so the end of the call reaches the loop over the entries.
class ListDirTool final : public Tool {
 public:
  std::string name() const override { return "list_dir"; }
  std::string description() const override { return "列出目录下的条目（名称 / 类型 / 大小）。"; }
  json_io::JsonValue parameters() const override { return schema("ListDirArgs", {{"path", "要列出的目录路径。"}}); }
  bool needs_approval() const override { return false; }
  asio::awaitable<Result> call(json_io::JsonValue arguments, std::function<void(std::string)>) const override {
    auto args = read_args("list_dir", &read_list_dir_args, arguments);
    if (!args) co_return std::unexpected(args.error());
    const WorkStop stop;
    // On a normal end the work has already returned and detached, so this request only sets the
    // flag.
    const WorkStop::RequestOnExit stop_on_exit(stop);
    // Path and stop are captured by value because the thread may outlive a dropped coroutine and
    // its locals.
    auto work = [path = args->path, stop]() -> Result {
      const WorkStop::Attached attached(stop);
      auto fail = [&](std::string cause) {
        return std::unexpected(Error("列目录 " + path + " 失败", {std::move(cause)}));
      };
      if (is_credential_path(path)) return fail(std::string(kCredentialRefusal));
      // Lives past the open, since the opened descriptor is compared with the object this walk
      // reached.
      const PathWalk walk = walk_path(path);
      if (walk.refused) return fail(std::string(kProcessRefusal));
      // O_NONBLOCK as well as O_DIRECTORY: a FIFO in the folder's place is never waited on.
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return fail(sys_text(errno));
      if (opened_names_process(fd, walk)) {
        ::close(fd);
        return fail(std::string(kProcessRefusal));
      }
      // On success the stream owns fd, so later exits use closedir; on failure fd is still ours to
      // close.
      DIR* d = ::fdopendir(fd);
      if (!d) {
        // Saved first, as close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return fail(sys_text(e));
      }
      std::vector<std::string> lines;
      for (;;) {
        if (stop.requested()) {
          ::closedir(d);
          return fail(sys_text(EINTR));
        }
        // readdir returns null both at the end and on an error; only a cleared errno tells them
        // apart.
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
        struct stat st {};
        std::string type = "?";
        std::uint64_t size = 0;
        // An entry that cannot be examined, for instance one removed meanwhile, stays listed as
        // "?" with size 0. A link is described itself, not its target.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISLNK(st.st_mode) ? "symlink" : S_ISDIR(st.st_mode) ? "dir" : "file";
          size = static_cast<std::uint64_t>(st.st_size);
        }
        lines.push_back(type + "\t" + std::to_string(size) + "\t" + unicode_text::to_valid_utf8(n));
      }
      if (lines.empty()) return std::string("(空目录)");
      // Sorts whole lines as text: "dir" comes before "file" and "symlink", and within a type size
      // 10 comes before size 9.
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

}  // namespace

std::shared_ptr<const Tool> make_list_dir_tool() { return std::make_shared<ListDirTool>(); }

}  // namespace zorvik::tools::builtins::internal
