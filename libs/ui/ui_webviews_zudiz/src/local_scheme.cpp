#include <array>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ui_webviews_zudiz/local_scheme.hpp>

namespace ui_webviews_zudiz {
namespace {

Response not_found() {
  Response r;
  r.status = 404;
  r.body = "not found";
  return r;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Is `inner` the folder `root` itself or inside it? Both are canonical.
bool within(const std::filesystem::path& root, const std::filesystem::path& inner) {
  auto r = root.begin();
  auto i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == inner.end() || *r != *i) return false;
  }
  return true;
}

}  // namespace

std::string_view content_type_for(std::string_view cleaned_path) {
  const auto dot = cleaned_path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? cleaned_path : cleaned_path.substr(dot + 1);
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Entry, 18> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
  }};
  for (const auto& e : kTypes) {
    if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

LocalFile::LocalFile(LocalFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), size_(o.size_), content_type_(std::move(o.content_type_)) {}

LocalFile& LocalFile::operator=(LocalFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
    content_type_ = std::move(o.content_type_);
  }
  return *this;
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<LocalFile> open_local(const std::filesystem::path& served_dir, std::string_view request_path) {
  // A NUL byte would cut the name short at the system call and name some other file.
  if (request_path.find('\0') != std::string_view::npos) return std::nullopt;

  std::string_view path = request_path;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";

  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(served_dir, ec);
  if (ec) return std::nullopt;

  // Open first, then check where the opened file really lives: a symbolic link anywhere on
  // the way may point outside the folder, and checking the path before opening it would
  // race with a link being swapped in.
  const std::filesystem::path joined = root / std::filesystem::path(std::string(path));
  Fd file{::open(joined.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.fd), ec);
  if (ec || !within(root, real)) return std::nullopt;
  return LocalFile(std::exchange(file.fd, -1), static_cast<std::uint64_t>(st.st_size),
                   std::string(content_type_for(path)));
}

Response serve_local(const std::filesystem::path& served_dir, std::string_view request_path) {
  auto file = open_local(served_dir, request_path);
  if (!file) return not_found();
  // The buffer is the size seen at opening; the end is then confirmed with a small read of its
  // own, so that an unchanged file never makes the buffer grow past its size.
  std::string body;
  body.resize(static_cast<std::size_t>(file->size()));
  std::size_t have = 0;
  for (;;) {
    if (have == body.size()) {
      char probe[65536];
      const ssize_t n = ::read(file->fd(), probe, sizeof probe);
      if (n < 0) return not_found();
      if (n == 0) break;
      body.append(probe, static_cast<std::size_t>(n));
      have += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t n = ::read(file->fd(), body.data() + have, body.size() - have);
    if (n < 0) return not_found();
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  body.resize(have);

  Response r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", file->content_type());
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.body = std::move(body);
  return r;
}

}  // namespace ui_webviews_zudiz
