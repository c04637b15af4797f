// Private layouts on disk, the per-principal snapshots, tab titles and the small shared rules.
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <fs_private/fs_private.hpp>
#include <json_io/record_io.hpp>
#include <quillmarch/mcp_ui.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::mcp_ui {

namespace fs = std::filesystem;

// ---- shared rules --------------------------------------------------------------------------

bool valid_principal_id(std::string_view id) {
  // The limit of 256 counts bytes, not characters.
  if (id.empty() || id.size() > 256) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto b = static_cast<unsigned char>(id[i]);
    if (b < 0x20 || b == 0x7f) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (b == 0xc2 && i + 1 < id.size()) {
      const auto n = static_cast<unsigned char>(id[i + 1]);
      if (n >= 0x80 && n <= 0x9f) return false;
    }
  }
  return true;
}

// Wall-clock milliseconds since the Unix epoch; a clock set before 1970 gives 0 rather than
// wrapping to a huge unsigned value.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {
class SystemClock final : public UiClock {
 public:
  // Ages and deadlines use the steady clock, which does not jump when the system time is changed;
  // wall_ms serves timestamps and file names.
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::uint64_t wall_ms() override { return mcp_ui::now_ms(); }
};
}  // namespace

std::shared_ptr<UiClock> system_ui_clock() {
  // Built once on first use and shared by every caller; initialising a local static is thread-safe
  // in C++.
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::string private_tab_title(std::optional<std::string_view> title) {
  // A missing title becomes the default here, while one made up of blanks is trimmed to nothing
  // and replaced further down.
  const std::string_view trimmed = unicode_text::trim(title.value_or("Workspace"));
  // At most 58 characters, so that the title with its prefix stays within 64.
  std::size_t end = 0;
  // Counts code points while end moves in bytes, so the cut does not split a character: 58
  // two-byte letters keep 116 bytes.
  for (int n = 0; n < 58 && end < trimmed.size(); ++n) {
    char32_t cp = 0;
    const std::size_t step = unicode_text::decode_utf8(trimmed, end, cp);
    // A step of 0 would leave end in place, so such a byte is counted as one character and passed
    // over.
    end += step == 0 ? 1 : step;
  }
  std::string text(trimmed.substr(0, std::min(end, trimmed.size())));
  if (text.empty()) text = "Workspace";
  return std::string(ui_tab_popout::kPrivateTabPrefix) + text;
}

std::string canonical_panel_name(ui::QuillmarchPanelKind kind) {
  const std::string_view name = ui::to_json_text(kind);
  return name.empty() ? std::string("unknown") : std::string(name);
}

// Derives the error kind from the wording of the message, case-sensitively, so changing those
// texts in the workspace changes the kind reported here. The first test wins: a message with both
// "group" and "no matching panel" is an access denial. Anything unrecognised is an invalid
// argument.
UiError classify_workspace_error(std::string message) {
  ErrorKind kind = ErrorKind::InvalidArgument;
  if (message.find("group") != std::string::npos || message.find("private workspace") != std::string::npos)
    kind = ErrorKind::WorkspaceAccessDenied;
  else if (message.find("no matching panel") != std::string::npos)
    kind = ErrorKind::PanelNotFound;
  return UiError{std::move(message), false, kind};
}

// Reduces a snapshot to the context form: the private workspace appears as the single, active tab.
// The first selected market supplies coin and interval, and with none selected both keep their
// defaults.
vorn_mcp::modules::quillmarch::WorkspaceContext workspace_context(const ui::QuillmarchUiWorkspaceSnapshot& snapshot) {
  vorn_mcp::modules::quillmarch::WorkspaceContext c;
  c.schema_version = 1;
  c.active_tab = snapshot.title;
  c.tabs = {snapshot.title};
  for (const auto& p : snapshot.panels) c.open_panels.push_back(canonical_panel_name(p.kind));
  if (!snapshot.selected_markets.empty()) {
    c.selected_coin = snapshot.selected_markets.front().coin;
    c.selected_interval = snapshot.selected_markets.front().interval;
  }
  return c;
}

// ---- snapshots ------------------------------------------------------------------------------

struct PrincipalUiSnapshots::State {
  // Readers share the lock and a publish takes it alone, so a reader sees either the old entry or
  // the new one, not a mixture.
  mutable std::shared_mutex lock;
  // The transparent comparator lets find take a string_view without building a string for each
  // lookup.
  std::map<std::string, ui::QuillmarchUiState, std::less<>> states;
};

PrincipalUiSnapshots::PrincipalUiSnapshots() : state_(std::make_shared<State>()) {}

// Replaces the principal's whole entry. Passing nullopt keeps the entry but leaves it without a
// workspace, which is how a closed tab is recorded. It can be const because the map sits behind
// the shared pointer.
std::expected<void, UiError> PrincipalUiSnapshots::publish(
    std::string_view principal_id, std::optional<ui::QuillmarchUiWorkspaceSnapshot> snapshot) const {
  if (!valid_principal_id(principal_id)) return std::unexpected(UiError::internal());
  // The entry is filled before the lock is taken, to keep the exclusive section short.
  ui::QuillmarchUiState entry;
  entry.schema_version = 1;
  entry.workspace = std::move(snapshot);
  std::unique_lock lk(state_->lock);
  auto it = state_->states.find(principal_id);
  if (it == state_->states.end())
    state_->states.emplace(std::string(principal_id), std::move(entry));
  else
    it->second = std::move(entry);
  return {};
}

ui::QuillmarchUiState PrincipalUiSnapshots::get(std::string_view principal_id) const {
  std::shared_lock lk(state_->lock);
  auto it = state_->states.find(principal_id);
  // A principal that was never published gets a default state rather than an error.
  if (it == state_->states.end()) return ui::QuillmarchUiState{};
  return it->second;
}

// ---- private layouts ------------------------------------------------------------------------

JSON_IO_RECORD_IO(PrivateWorkspaceLayout);
JSON_IO_DEFINE_RECORD_IO(PrivateWorkspaceLayout, "PrivateWorkspaceLayout",
                         JSON_IO_IO_FIELD(PrivateWorkspaceLayout, version, Required),
                         JSON_IO_IO_FIELD(PrivateWorkspaceLayout, panels, Required))

namespace {

UiError store_unavailable(std::string message) { return UiError{std::move(message), true, ErrorKind::Unavailable}; }

std::string errno_text(int code) { return fs_private::IoError{code, {}}.text(); }

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // Each byte gives two lowercase digits, high half first: 0xA7 becomes "a7". A SHA-256 digest of
  // 32 bytes gives 64 characters.
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// Puts a in the first {} and b in any later one. Only the template is searched, so a {} inside an
// inserted path or error text is copied as it stands. With "{} failed: {}", "open" and "denied"
// the result is "open failed: denied".
std::string fill(std::string_view templ, std::string_view a, std::string_view b) {
  std::string out;
  std::size_t start = 0;
  int n = 0;
  for (std::size_t at = templ.find("{}"); at != std::string_view::npos; at = templ.find("{}", start)) {
    out.append(templ.substr(start, at - start));
    out.append(n++ == 0 ? a : b);
    start = at + 2;
  }
  out.append(templ.substr(start));
  return out;
}

// Creates each missing directory of `dir` owner-only from the start, so no moment exists in
// which another user could open one.
std::expected<void, int> create_private_dirs(const fs::path& dir) {
  // Grows one component at a time, so a/b/c tries a, then a/b, then a/b/c.
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), fs_private::kPrivateDirMode) == 0) continue;
    // An existing entry is accepted whatever its type; ensure_private_directory checks the final
    // one itself.
    if (errno == EEXIST) continue;
    return std::unexpected(errno);
  }
  return {};
}

// The parent goes first and gets the same checks and private mode as the root, because it is the
// directory that holds the root.
std::expected<void, UiError> ensure_directories(const fs::path& root) {
  if (auto r = store::ensure_private_directory(root.parent_path()); !r) return r;
  return store::ensure_private_directory(root);
}

// At most `limit` bytes from the open file.
std::expected<std::string, int> read_bounded(const fs_private::File& file, std::size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // Never asks for more than is left of the limit, so the result cannot exceed it even if the
    // file grows during the read.
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    const ssize_t n = ::read(file.fd(), buf, want);
    if (n < 0) {
      // A read interrupted by a signal before any data arrived is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

namespace store {

// The file name is a hash of the principal id, so slashes or dots in the id cannot affect the
// path, and the name has a fixed length.
std::expected<fs::path, UiError> path_for(const fs::path& root, std::string_view principal_id) {
  if (!valid_principal_id(principal_id)) return std::unexpected(UiError::internal());
  return root / (sha256_hex(principal_id) + ".json");
}

UiError storage_error(std::string_view label, std::string_view error_text) {
  return store_unavailable(fill("{} failed: {}", label, error_text));
}

// Creates the directory if it is absent, then checks it and sets its mode in either case, so an
// existing directory with wider permissions is tightened too.
std::expected<void, UiError> ensure_private_directory(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    // Saved at once, since later calls may overwrite errno.
    const int e = errno;
    if (e != ENOENT) return std::unexpected(storage_error("inspect private workspace directory", errno_text(e)));
    if (auto made = create_private_dirs(dir); !made)
      return std::unexpected(storage_error("create private workspace directory", errno_text(made.error())));
    // Looked up again after creation, so the type test below judges what is at the path now.
    if (::lstat(dir.c_str(), &st) != 0)
      return std::unexpected(storage_error("inspect private workspace directory", errno_text(errno)));
  }
  // lstat does not follow links, so a symlink to a directory fails this test as well.
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(store_unavailable("MCP private workspace directory must be a non-symlink directory"));
  if (auto r = fs_private::set_private_dir_permissions(dir); !r)
    return std::unexpected(storage_error("secure private workspace directory", r.error().text()));
  return {};
}

std::expected<void, UiError> reject_symlink_if_present(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A path that does not exist yet is fine: load treats it as no saved layout, and save creates
    // it.
    if (errno == ENOENT) return {};
    return std::unexpected(storage_error("inspect private workspace path", errno_text(errno)));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(store_unavailable("private workspace path may not be a symlink"));
  return {};
}

// Applied both when loading and before saving, so save does not write a layout that load would
// refuse by these rules.
std::expected<void, UiError> validate_saved_layout(const PrivateWorkspaceLayout& layout) {
  if (layout.version != 1 || layout.panels.size() > 32)
    return std::unexpected(store_unavailable("private workspace layout has an unsupported schema"));
  for (const auto& p : layout.panels)
    if (p.placement.group != 0 && p.placement.group != 99)
      return std::unexpected(UiError{"saved private workspace layout contains a process-global link group", false,
                                     ErrorKind::WorkspaceAccessDenied});
  for (const auto& p : layout.panels) {
    const auto& q = p.placement;
    // Tested separately because NaN compares false with every bound and would pass the range
    // checks below.
    const bool finite = std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.width) && std::isfinite(q.height);
    // The bounds are inclusive: a width of 80 is accepted and 79.5 is refused.
    if (!finite || q.x < -4096.0f || q.x > 16384.0f || q.y < -4096.0f || q.y > 16384.0f || q.width < 80.0f ||
        q.width > 4096.0f || q.height < 80.0f || q.height > 4096.0f)
      return std::unexpected(store_unavailable("saved private workspace layout contains invalid panel geometry"));
  }
  return {};
}

std::string layout_text(const PrivateWorkspaceLayout& layout) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  write_json(w, layout);
  out.push_back('\n');
  return out;
}

// Reads the saved panels of one principal; no file yields an empty list, not an error. The path is
// opened first and the checks are then made on the open file, so they apply to the very file that
// is read.
std::expected<std::vector<ui::QuillmarchUiLayoutPanel>, UiError> load(const fs::path& root,
                                                                      std::string_view principal_id,
                                                                      const std::function<void()>& opened) {
  if (auto d = ensure_directories(root); !d) return std::unexpected(d.error());
  auto path = path_for(root, principal_id);
  if (!path) return std::unexpected(path.error());
  if (auto r = reject_symlink_if_present(*path); !r) return std::unexpected(r.error());

  // Without following a link and without blocking on a FIFO or device planted there.
  auto file = fs_private::open_read_no_follow(*path);
  if (!file) {
    if (file.error().code == ENOENT) return std::vector<ui::QuillmarchUiLayoutPanel>{};
    return std::unexpected(storage_error("open private layout", file.error().text()));
  }
  // The callback runs between the open and the checks, so a change it makes to the path is seen by
  // them.
  if (opened) opened();
  static constexpr std::string_view not_bounded = "private workspace layout is not a bounded regular file";
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0)
    return std::unexpected(storage_error("inspect open private layout", errno_text(errno)));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxLayoutBytes)
    return std::unexpected(store_unavailable(std::string(not_bounded)));
  const std::string shown = fs_private::display(*path);
  if (auto r = fs_private::verify_private_permissions(*path, *file); !r)
    return std::unexpected(
        store_unavailable(fill("private workspace layout {} must not be accessible by users other than its owner: {}",
                               shown, r.error().text())));
  // The path is examined a second time and compared with the open file, to notice a file that was
  // replaced in between.
  struct stat again {};
  if (::lstat(path->c_str(), &again) != 0)
    return std::unexpected(storage_error("inspect private layout path", errno_text(errno)));
  if (!S_ISREG(again.st_mode))
    return std::unexpected(store_unavailable("private workspace layout must be a regular non-symlink file"));
  if (auto r = fs_private::verify_same_file(*path, *file); !r)
    return std::unexpected(store_unavailable(
        fill("private workspace layout {} changed while it was being opened: {}", shown, r.error().text())));

  // One byte over the limit is requested, so a file that grew after fstat shows up as too long
  // instead of being silently cut.
  auto bytes = read_bounded(*file, kMaxLayoutBytes + 1);
  if (!bytes) return std::unexpected(storage_error("read private layout", errno_text(bytes.error())));
  if (bytes->size() > kMaxLayoutBytes) return std::unexpected(store_unavailable(std::string(not_bounded)));

  auto layout = json_io::from_text<PrivateWorkspaceLayout>(*bytes);
  // A version of 300 is reported as invalid JSON here, while 2 passes and is refused as an
  // unsupported schema by the validation.
  if (!layout || layout->version > 255)
    return std::unexpected(store_unavailable("private workspace layout is invalid JSON"));
  if (auto v = validate_saved_layout(*layout); !v) return std::unexpected(v.error());
  return std::move(layout->panels);
}

// Writes the layout to a temporary file and renames it over the old one, so a reader finds either
// the previous layout or the complete new one. Failures before the rename leave the previous file
// untouched.
std::expected<void, UiError> save(const fs::path& root, std::string_view principal_id,
                                  std::span<const ui::QuillmarchUiPanelSnapshot> panels, std::uint64_t wall_ms) {
  if (auto d = ensure_directories(root); !d) return d;
  auto path = path_for(root, principal_id);
  if (!path) return std::unexpected(path.error());
  if (auto r = reject_symlink_if_present(*path); !r) return r;

  PrivateWorkspaceLayout layout;
  layout.version = 1;
  layout.panels.reserve(panels.size());
  for (const auto& p : panels) layout.panels.push_back({p.kind, {p.x, p.y, p.width, p.height, p.group}});
  if (auto v = validate_saved_layout(layout); !v) return v;
  const std::string text = layout_text(layout);

  // Placed in the same directory, because rename cannot cross file systems. The process id and
  // time keep the names of separate saves apart.
  const fs::path tmp =
      root / ("." + path->stem().string() + "." + std::to_string(::getpid()) + "-" + std::to_string(wall_ms) + ".tmp");
  if (auto r = reject_symlink_if_present(tmp); !r) return r;
  auto file = fs_private::create_new_private_file(tmp);
  if (!file) return std::unexpected(storage_error("create private layout", file.error().text()));
  auto drop_tmp = [&] {
    std::error_code ec;
    fs::remove(tmp, ec);
  };
  if (auto w = file->write_all(text); !w) {
    drop_tmp();
    return std::unexpected(storage_error("write private layout", w.error().text()));
  }
  // Synced before the rename, so the final name is not given to contents that have not been
  // flushed.
  if (auto s = file->sync(); !s) {
    drop_tmp();
    return std::unexpected(storage_error("write private layout", s.error().text()));
  }
  *file = fs_private::File();
  if (auto p = fs_private::set_private_file_permissions(tmp); !p) {
    drop_tmp();
    return std::unexpected(storage_error("secure private workspace layout", p.error().text()));
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    // Kept before the cleanup, which may change errno.
    const int e = errno;
    drop_tmp();
    return std::unexpected(storage_error("publish private layout", errno_text(e)));
  }
  if (auto p = fs_private::set_private_file_permissions(*path); !p)
    return std::unexpected(storage_error("secure private workspace layout", p.error().text()));
  return {};
}

}  // namespace store

}  // namespace quillmarch::mcp_ui
