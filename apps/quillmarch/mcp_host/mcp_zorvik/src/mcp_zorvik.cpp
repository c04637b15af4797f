/*
 * Builds the agent's ready-to-use "mcp.json" in a fixed order: private directory, credential
 * store, credential found or created and then checked, token, relay, config write. The first
 * failure stops the steps after it. Internal helpers return an `Error` that gathers context on its
 * way up, and the public functions turn it into plain text. `initialize` wraps `prepare` in
 * process-wide state behind a mutex, so one success serves the rest of the run, and `config_path`
 * looks at that state before falling back to it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fs_private/fs_private.hpp>
#include <json_io/write.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/mcp_runtime.hpp>
#include <quillmarch/mcp_zorvik.hpp>
#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/access.hpp>
#include <vorn_mcp/credential_resolver.hpp>
#include <vorn_mcp/credentials.hpp>
#include <vorn_mcp/error.hpp>

namespace quillmarch::mcp_zorvik {

namespace fs = std::filesystem;
using vorn_mcp::error::Error;
template <class T = void>
using Result = std::expected<T, Error>;

namespace {

// A stored summary carries its toolset as text, so validation compares with this string, while
// creation passes the enum value. Both must name the same toolset, or a newly created credential
// would fail its own check.
constexpr std::string_view kToolset = "smart-money-private";
// Shared by the creation request and `expected_scopes`, so both sides change together.
constexpr std::string_view kExtraScope = "trade:propose";

std::string show(const fs::path& p) { return fs_private::display(p); }

Error os_error(int code) { return Error::os(code); }

// The result includes the surrounding quotes, so full-safe appears as "full-safe" in an error and
// unusual characters in a stored name are escaped.
std::string quote_json(std::string_view text) {
  std::string out;
  json_io::append_escaped(out, text);
  return out;
}

// A set makes order and duplicates irrelevant in the comparison. The defaults come from the access
// library, so if they change there, a stored credential with the former scopes no longer passes.
std::set<std::string> expected_scopes() {
  auto defaults = vorn_mcp::access::default_scopes(vorn_mcp::access::Toolset::SmartMoneyPrivate).members();
  std::set<std::string> s(defaults.begin(), defaults.end());
  s.insert(std::string(kExtraScope));
  return s;
}

// lstat without following a final link; ENOENT as none.
Result<std::optional<struct stat>> inspect(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return std::optional<struct stat>(st);
  // ENOTDIR means a parent in the path is not a directory, so the target cannot exist either. A
  // PATH entry that is really a file thus counts as a miss and does not end the relay search.
  // Other codes, such as EACCES, stay errors.
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<struct stat>();
  return std::unexpected(os_error(errno));
}

// Absence is success, because callers use this just before creating or replacing the file. The
// link test comes first to give the more exact message; `lstat` reports a link as not regular
// either.
Result<> reject_symlink_if_present(const fs::path& p, std::string_view label) {
  auto st = inspect(p);
  if (!st) return std::unexpected(std::move(st.error()));
  if (!*st) return {};
  if (S_ISLNK((*st)->st_mode))
    return std::unexpected(Error(std::string(label) + " " + show(p) + " must not be a symbolic link"));
  if (!S_ISREG((*st)->st_mode))
    return std::unexpected(Error(std::string(label) + " " + show(p) + " must be a regular file"));
  return {};
}

Result<> tighten_private_file(const fs::path& p) {
  if (auto r = fs_private::set_private_file_permissions(p); !r)
    return std::unexpected(Error::io(r.error()).context("restrict private MCP file " + show(p)));
  return {};
}

// The file's bytes, or none when it cannot be read as a private regular file.
std::optional<std::string> read_existing(const fs::path& p) {
  // Each failure here gives none instead of an error. The caller then treats the contents as
  // different and goes on to write a fresh file.
  auto f = fs_private::open_read_no_follow(p);
  if (!f) return std::nullopt;
  if (!fs_private::verify_same_file(p, *f)) return std::nullopt;
  auto bytes = f->read_all();
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The configuration directory as usual, then "mcp" in it created owner-only from the start
// (never wider first); an existing one must be a real directory and is made owner-only.
Result<> make_private_directory(const fs::path& dir) {
  std::error_code ec;
  // Only the parents are made here, with ordinary permissions. The last directory is left to
  // `mkdir` with mode 0700.
  fs::create_directories(dir.parent_path(), ec);
  if (ec)
    return std::unexpected(
        os_error(ec.value()).context("create Quillmarch config directory " + show(dir.parent_path())));
  // EEXIST is normal on every run after the first, and when another process gets there earlier. It
  // says nothing about what exists, so the inspection below decides whether it is usable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(os_error(errno).context("create private MCP directory " + show(dir)));
  auto st = inspect(dir);
  if (!st) return std::unexpected(std::move(st.error()).context("inspect private MCP directory " + show(dir)));
  if (*st && S_ISLNK((**st).st_mode))
    return std::unexpected(Error("private MCP directory " + show(dir) + " must not be a symbolic link"));
  if (!*st || !S_ISDIR((**st).st_mode))
    return std::unexpected(Error("private MCP directory " + show(dir) + " is not a directory"));
  // Runs after the type checks, so a link is refused before the permission change could reach its
  // target.
  if (auto r = fs_private::set_private_dir_permissions(dir); !r)
    return std::unexpected(Error::io(r.error()).context("restrict private MCP directory " + show(dir)));
  return {};
}

// For "cfg/mcp/zorvik/mcp.json", `dir` is "cfg/mcp/zorvik" and `root` is "cfg/mcp". The root must
// already exist, which `prepare` ensures through `make_private_directory`; only `dir` is created
// here.
Result<> write_private_config(const fs::path& file, std::string_view bytes) {
  const fs::path dir = file.parent_path();
  if (dir.empty()) return std::unexpected(Error("managed zorvik MCP config must have a parent directory"));
  const fs::path root = dir.parent_path();
  // A bare "mcp.json" already fails the check above, while "zorvik/mcp.json" passes it and fails
  // here, because "zorvik" has no parent part.
  if (root.empty()) return std::unexpected(Error("private MCP directory must have an existing parent"));
  auto root_st = inspect(root);
  if (!root_st) return std::unexpected(std::move(root_st.error()).context("inspect private MCP parent " + show(root)));
  // `inspect` does not follow a final link, so a link to a directory fails this test too.
  if (!*root_st || !S_ISDIR((*root_st)->st_mode))
    return std::unexpected(Error("private MCP parent " + show(root) + " must be a real directory"));

  auto dir_st = inspect(dir);
  if (!dir_st) return std::unexpected(std::move(dir_st.error()).context("inspect private MCP directory " + show(dir)));
  if (!*dir_st) {
    // Created owner-only from the start: never a moment with wider permissions.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(os_error(errno).context("create private MCP directory " + show(dir)));
    // The earlier result said "absent" and is now stale. After EEXIST the entry may have been made
    // by another process, so its type has to be read again.
    dir_st = inspect(dir);
    if (!dir_st)
      return std::unexpected(std::move(dir_st.error()).context("inspect private MCP directory " + show(dir)));
  }
  if (*dir_st && S_ISLNK((**dir_st).st_mode))
    return std::unexpected(Error("private MCP directory " + show(dir) + " must not be a symbolic link"));
  if (!*dir_st || !S_ISDIR((**dir_st).st_mode))
    return std::unexpected(Error("private MCP directory " + show(dir) + " is not a directory"));
  if (auto r = fs_private::set_private_dir_permissions(dir); !r)
    return std::unexpected(Error::io(r.error()).context("restrict private MCP directory " + show(dir)));

  if (auto r = reject_symlink_if_present(file, "managed zorvik MCP config"); !r) return r;
  // Equal bytes leave the file in place, with its inode and contents untouched. Its permissions
  // are still reset, in case they were widened since the last run.
  if (auto existing = read_existing(file); existing && *existing == bytes) return tighten_private_file(file);

  // The temporary file sits beside the target because `rename` cannot cross file systems. The
  // process id keeps two processes from using the same name.
  const fs::path tmp = dir / (".mcp.json." + std::to_string(::getpid()) + ".tmp");
  if (auto r = reject_symlink_if_present(tmp, "managed zorvik MCP config temporary file"); !r) return r;
  auto f = fs_private::create_new_private_file(tmp);
  if (!f) return std::unexpected(Error::io(f.error()).context("create private MCP config " + show(tmp)));
  // For failures after the temporary file was created by this call. The removal's own error is
  // dropped, so the caller sees the original cause. A failed creation returns without it, since a
  // file of that name would not be ours to delete.
  auto fail = [&](Error e) -> Result<> {
    std::error_code ec;
    fs::remove(tmp, ec);
    return std::unexpected(std::move(e));
  };
  if (auto w = f->write_all(bytes); !w)
    return fail(Error::io(w.error()).context("write private MCP config " + show(tmp)));
  // Synced before the rename, so the final name is not given to contents that have yet to reach
  // the disk.
  if (auto s = f->sync(); !s) return fail(Error::io(s.error()).context("sync private MCP config " + show(tmp)));
  if (auto t = tighten_private_file(tmp); !t) return fail(std::move(t.error()));
  // `rename` replaces the target in one step: a reader opening "mcp.json" gets the whole old text
  // or the whole new one, never a partial file.
  if (::rename(tmp.c_str(), file.c_str()) != 0)
    return fail(os_error(errno).context("publish private MCP config " + show(file)));
  return {};
}

// Finds the credential by its label and creates one only when no entry has it. A revoked or
// expired entry is returned as well; the caller's validation then refuses it, so no second
// credential appears under the same label.
Result<vorn_mcp::credentials::CredentialSummary> managed_credential(
    const vorn_mcp::credentials::CredentialStore& store) {
  auto find = [&]() -> Result<std::optional<vorn_mcp::credentials::CredentialSummary>> {
    auto list = store.list();
    if (!list) return std::unexpected(std::move(list.error()));
    for (auto& c : *list)
      if (c.label == kCredentialLabel) return std::optional(std::move(c));
    return std::optional<vorn_mcp::credentials::CredentialSummary>();
  };
  auto found = find();
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return std::move(**found);
  vorn_mcp::credentials::NewCredential request;
  request.label = std::string(kCredentialLabel);
  request.toolset = vorn_mcp::access::Toolset::SmartMoneyPrivate;
  // Names just the extra scope. Validation expects the toolset's defaults as well, so the stored
  // credential must end up with the union of both.
  request.scopes = {std::string(kExtraScope)};
  auto created = store.create(request);
  if (created) return std::move(created->summary);
  // Another process may have created it meanwhile.
  auto again = find();
  if (!again) return std::unexpected(std::move(again.error()));
  if (*again) return std::move(**again);
  // Still no entry with the label, so the creation did not lose a race and its own error is the
  // useful one to report.
  return std::unexpected(std::move(created.error()));
}

bool is_utf8_path(const fs::path& p) { return unicode_text::is_valid_utf8(p.native()); }

}  // namespace

std::expected<void, std::string> validate_managed_credential(const vorn_mcp::credentials::CredentialSummary& c,
                                                             std::uint64_t now_ms) {
  // Used for revocation and expiry, where creating a new credential would undo the block.
  // `prepare` returns the error and leaves the stored entry as it is.
  const std::string tail = "; refusing to mint a replacement principal";
  if (c.revoked_at_ms) return std::unexpected("managed zorvik credential " + c.credential_id + " is revoked" + tail);
  // The expiry moment itself counts as expired: at now 1000, a limit of 1000 is refused and 1001
  // passes. No limit means no expiry.
  if (c.expires_at_ms && *c.expires_at_ms <= now_ms)
    return std::unexpected("managed zorvik credential " + c.credential_id + " is expired" + tail);
  if (c.toolset != kToolset)
    return std::unexpected("managed zorvik credential " + c.credential_id + " has unexpected toolset " +
                           quote_json(c.toolset) + "; expected smart-money-private");
  // The sets must be equal. One scope too many is refused just like one too few.
  if (std::set<std::string>(c.scopes.begin(), c.scopes.end()) != expected_scopes())
    return std::unexpected("managed zorvik credential " + c.credential_id +
                           " has unexpected scopes; refusing broader or incomplete access");
  return {};
}

namespace {

// Built in one buffer reserved up front: for a concatenation on a fresh string GCC 12 reports a
// false out-of-bounds copy.
std::string relay_path_error() {
  constexpr std::string_view rest = " must be an absolute executable path";
  std::string message;
  message.reserve(kRelayVariable.size() + rest.size());
  message.append(kRelayVariable).append(rest);
  return message;
}

}  // namespace

// Collects candidates in order of preference, then lets the first one that exists and is not
// skipped decide. An override is the sole candidate, so when its file is missing the search ends
// without trying the program's directory or PATH.
std::expected<fs::path, std::string> locate_relay(const std::optional<std::string>& relay_override,
                                                  const std::optional<fs::path>& current_exe,
                                                  const std::optional<std::string>& search_path) {
  std::vector<fs::path> candidates;
  if (relay_override) {
    const fs::path p(*relay_override);
    if (!p.is_absolute()) return std::unexpected(relay_path_error());
    candidates.push_back(p);
  } else {
    if (current_exe && current_exe->has_parent_path()) {
      const fs::path dir = current_exe->parent_path();
      candidates.push_back(dir / kRelayName);
      // A program at "app/deps/quillmarch" yields "app/deps/quillmarch_mcp_stdio" first, then
      // "app/quillmarch_mcp_stdio".
      if (dir.filename() == "deps" && dir.has_parent_path()) candidates.push_back(dir.parent_path() / kRelayName);
    }
    if (search_path) {
      std::string_view rest = *search_path;
      while (true) {
        // "/a::/b" splits into "/a", an empty entry and "/b". The last piece has no colon, so
        // `substr` takes all that remains and the loop ends after it.
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // An empty or relative entry would make the relay depend on the working directory.
        if (!entry.empty() && entry.front() == '/') candidates.push_back(fs::path(std::string(entry)) / kRelayName);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
  }
  for (const auto& c : candidates) {
    auto st = inspect(c);
    if (!st) return std::unexpected(st.error().context("inspect MCP relay " + show(c)).text());
    // Only an absent entry or one of another type, such as a directory, lets the search go on. A
    // link, a file without execute permission or a failed inspection stops it, so a later
    // candidate does not silently take the place of a broken one.
    if (!*st) continue;
    if (S_ISLNK((*st)->st_mode)) return std::unexpected("MCP relay " + show(c) + " must not be a symbolic link");
    if (!S_ISREG((*st)->st_mode)) continue;
    // Any one of the three execute bits is enough; whether the current user may run the file is
    // not tested.
    if (((*st)->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
      return std::unexpected("MCP relay " + show(c) + " is not executable");
    std::error_code ec;
    // Only the last path component was checked for being a link. This resolves links in the
    // directories above it, so the config names the real location.
    fs::path canonical = fs::canonical(c, ec);
    if (ec) return std::unexpected(os_error(ec.value()).context("canonicalize MCP relay " + show(c)).text());
    return canonical;
  }
  return std::unexpected("cannot find bundled " + std::string(kRelayName) + "; install it beside Quillmarch or set " +
                         std::string(kRelayVariable));
}

// The output depends on the three paths alone and the keys have a fixed order, so equal inputs
// give equal bytes. `write_private_config` needs that to recognise an unchanged config. Paths
// enter as raw native bytes, so the caller must have checked that they are UTF-8.
std::string managed_config_json(const fs::path& relay, const fs::path& runtime_descriptor, const fs::path& token_file) {
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  w.begin_object();
  w.key("builtinTools");
  w.boolean(false);
  w.key("mcpServers");
  w.begin_object();
  w.key("quillmarch");
  w.begin_object();
  w.key("command");
  w.string(relay.native());
  w.key("args");
  w.begin_array();
  w.string("--runtime-descriptor");
  w.string(runtime_descriptor.native());
  w.string("--credential-file");
  w.string(token_file.native());
  w.end_array();
  w.key("approvalMode");
  w.string("server");
  w.end_object();
  w.end_object();
  w.end_object();
  out += '\n';
  return out;
}

std::expected<fs::path, std::string> prepare(const PrepareInputs& in) {
  fs::path base = in.config_dir;
  // The config is read by other programs that may run in another working directory, so its paths
  // must be absolute. With "/home/u" as current directory, "cfg" becomes "/home/u/cfg".
  if (!base.is_absolute()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(os_error(ec.value()).context("resolve relative Quillmarch config directory").text());
    base = cwd / base;
  }
  const auto paths = mcp_runtime::McpPaths::under(base);
  // Comes before the store is opened, because the credential file lies in this directory.
  if (auto made = make_private_directory(paths.runtime_directory); !made) return std::unexpected(made.error().text());
  auto store =
      vorn_mcp::credentials::CredentialStore::open_or_create_with_parent_policy(paths.credential_store_file, true);
  if (!store)
    return std::unexpected(store.error().context("open Quillmarch MCP credential registry for built-in zorvik").text());

  auto credential = managed_credential(*store);
  if (!credential) return std::unexpected(credential.error().text());
  // Checks a found credential and a newly created one alike, before its token file is touched.
  if (auto v = validate_managed_credential(*credential, store->now_ms()); !v) return std::unexpected(v.error());

  auto token_file = store->token_file(credential->credential_id);
  if (!token_file) return std::unexpected(token_file.error().text());
  auto token = vorn_mcp::auth::read_private_token_file(*token_file);
  if (!token) return std::unexpected(token.error().text());
  // A successful read without a value means the token is missing, and rotation restores it for the
  // same credential. A failed read was already returned above and does not cause a rotation.
  if (!*token) {
    auto rotated = store->rotate(credential->credential_id);
    if (!rotated)
      return std::unexpected(
          rotated.error().context("restore missing token for managed credential " + credential->credential_id).text());
    *credential = std::move(rotated->summary);
    // Rotation hands back a new summary, so the check is repeated on it and the token path is
    // asked for again, not assumed unchanged.
    if (auto v = validate_managed_credential(*credential, store->now_ms()); !v) return std::unexpected(v.error());
    token_file = store->token_file(credential->credential_id);
    if (!token_file) return std::unexpected(token_file.error().text());
  }

  // A relay failure comes after the credential exists. The next attempt finds that credential by
  // its label and reuses it.
  auto relay = locate_relay(in.relay_override, in.current_exe, in.search_path);
  if (!relay) return std::unexpected(relay.error());

  const fs::path config_file = paths.runtime_directory / "zorvik" / "mcp.json";
  // JSON text must be UTF-8, while a native path can hold any bytes. The casts give the list one
  // pointer type, so no path is copied.
  for (const fs::path* p :
       {static_cast<const fs::path*>(&*relay), &paths.runtime_file, static_cast<const fs::path*>(&*token_file)})
    if (!is_utf8_path(*p)) return std::unexpected("MCP path " + show(*p) + " is not valid UTF-8");
  const std::string bytes = managed_config_json(*relay, paths.runtime_file, *token_file);
  if (auto w = write_private_config(config_file, bytes); !w) return std::unexpected(w.error().text());

  log_sink::write(log_sink::Level::Info, "mcp", "prepared standard MCP access for the built-in zorvik Host",
                  {{"principal_id", credential->principal_id},
                   {"credential_id", credential->credential_id},
                   {"config_file", show(config_file)}});
  return config_file;
}

namespace {

struct ConfigInitializer {
  // Set by the first success and not cleared afterwards in this process.
  std::optional<fs::path> config_path;
  std::optional<std::string> last_error;
};

// Guards `g_config_state` and stays locked during a whole preparation, so threads that call at the
// same time wait for one result instead of preparing in parallel.
std::mutex g_config_mutex;
ConfigInitializer g_config_state;

// Relies on Linux's /proc. Where the link cannot be read, the relay search goes on without the
// program's directory.
std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

// Keeps unset apart from set but empty: an empty QUILLMARCH_MCP_STDIO_PATH counts as an override
// and fails as not absolute. The value is copied, since a later change to the environment may
// invalidate the pointer.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::expected<fs::path, std::string> initialize() {
  std::lock_guard lock(g_config_mutex);
  // The path is returned without looking at the disk, even if the file has since been deleted.
  if (g_config_state.config_path) return *g_config_state.config_path;
  PrepareInputs in;
  in.config_dir = config::config_dir();
  in.relay_override = env(std::string(kRelayVariable).c_str());
  in.current_exe = own_executable();
  in.search_path = env("PATH");
  auto r = prepare(in);
  if (r) {
    g_config_state.config_path = *r;
    g_config_state.last_error.reset();
  } else {
    g_config_state.last_error = r.error();
  }
  return r;
}

std::expected<fs::path, std::string> config_path() {
  {
    // The lock must end with this block, because `initialize` takes the same non-recursive mutex.
    // Another thread may finish in between, and `initialize` checks the state again for that case.
    std::lock_guard lock(g_config_mutex);
    if (g_config_state.config_path) return *g_config_state.config_path;
  }
  return initialize();
}

}  // namespace quillmarch::mcp_zorvik
