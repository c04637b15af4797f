/*
 * Checks for updates, stages a verified one, and swaps it in at the next start. The manual check
 * and the background loop share check_once, which passes through asynchronous callbacks: manifest,
 * version comparison, download, then a separate thread for verification and staging. Each stage
 * either reports through `done` or hands `done` on to the next. The callers turn the result into
 * log entries and into two mutex-guarded slots, which the take functions empty. Installation runs
 * apart from this, reading what an earlier run left in the staging directory.
 */
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <hl_common/http.hpp>
#include <hl_common/runtime.hpp>
#include <hl_updater/bundle.hpp>
#include <hl_updater/update.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/updater.hpp>

namespace quillmarch::updater {

namespace {

constexpr std::string_view kTarget = "quillmarch::updater";
constexpr std::string_view kSource = "updater";

// Each slot has its own mutex and holds one value: a result that nobody has taken is replaced by
// the next one.
std::mutex g_manual_mutex;
std::optional<CheckOutcome> g_manual;
std::mutex g_notice_mutex;
std::optional<std::string> g_notice;

void put_manual(CheckOutcome o) {
  std::lock_guard lock(g_manual_mutex);
  g_manual = std::move(o);
}

void put_notice(std::string v) {
  std::lock_guard lock(g_notice_mutex);
  g_notice = std::move(v);
}

hl_common::http::Client& client() {
  // Kept for the life of the process: requests may still finish while the program quits.
  static auto* c = new hl_common::http::Client();
  return *c;
}

// None means updates are turned off; a custom address is passed on as it is, without a check here.
std::optional<std::string> url_from(const config::UpdateUrlSetting& s) {
  switch (s.kind) {
    case config::UpdateUrlSetting::Kind::Disabled: return std::nullopt;
    case config::UpdateUrlSetting::Kind::Custom: return s.url;
    case config::UpdateUrlSetting::Kind::Default: break;
  }
  return builtin_manifest_url();
}

// Verification, the identity check and staging: CPU and disk work kept off the network
// threads.
void verify_and_stage(std::string version, hl_updater::PlatformArtifact art, std::string bytes,
                      std::function<void(CheckResult)> done, Settings settings) {
  // The thread is detached and outlives the download callback that starts it, so it owns all its
  // data by value.
  std::thread([version = std::move(version), art = std::move(art), bytes = std::move(bytes), done = std::move(done),
               settings = std::move(settings)] {
    // Linux limits thread names to 15 characters plus the terminator; a longer one would be
    // refused and not set.
    pthread_setname_np(pthread_self(), "qm-update");
    // Digest and signature come first, so the archive is opened for its identity only after its
    // bytes have verified.
    if (auto v = hl_updater::verify_artifact(bytes, art.sha256, art.sig, settings.public_key_hex); !v)
      return done({CheckResult::Kind::Failed, v.error().display()});
    // The signature covers the archive bytes, not the version the manifest claims. An old 0.2.0
    // archive with a valid signature, listed as 0.3.0, passes the step above and is stopped here.
    if (auto id = hl_updater::check_archive_identity(bytes, version, settings.running_version); !id)
      return done({CheckResult::Kind::Failed, id.error().display()});
    // Staging comes last, so a failed check leaves nothing for the next start to install.
    if (auto s = hl_updater::stage(settings.staging_dir, version, art.sig, bytes); !s)
      return done({CheckResult::Kind::Failed, s.error().display()});
    done({CheckResult::Kind::Staged, version});
  }).detach();
}

// Keeps itself alive through the handlers: the pending timer or the running check holds a shared
// pointer. The next wait is armed only when a check has reported, so the checks of one loop do not
// overlap.
struct Loop : std::enable_shared_from_this<Loop> {
  explicit Loop(std::string u, Settings s)
      : url(std::move(u)), settings(std::move(s)), timer(hl_common::runtime::io()) {}
  std::string url;
  Settings settings;
  boost::asio::steady_timer timer;

  void wait(std::chrono::milliseconds d) {
    timer.expires_after(d);
    // shared_from_this needs an owning shared_ptr, so the first wait is called after construction
    // and not from the constructor.
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      // Set when the wait was cancelled; returning then releases the loop without another check.
      if (ec) return;
      self->run();
    });
  }

  void run() {
    check_once(
        url,
        [self = shared_from_this()](CheckResult r) {
          switch (r.kind) {
            case CheckResult::Kind::Failed:
              logging::warn(kTarget, "更新检查失败，下轮再试", {{"error", r.text}});
              break;
            case CheckResult::Kind::NothingNewer: break;
            case CheckResult::Kind::Staged:
              // Returning without arming the timer drops the last reference, which frees the loop.
              // The other outcomes fall through to the next wait.
              logging::info(kTarget, "新版本已 staged，等待重启换体", {{"version", r.text}});
              put_notice(r.text);
              return;  // no further background checks until the next start
          }
          // The period counts from the end of a check, not its start. The default of 14,400,000 ms
          // gives four hours between them.
          self->wait(self->settings.period);
        },
        settings);
  }
};

}  // namespace

bool has_update_key() { return !std::string_view(QM_UPDATE_PUBLIC_KEY).empty(); }

std::string builtin_manifest_url() {
  // Appended, not chained with `+`: GCC 12 reports a false out-of-bounds copy for the chain.
  std::string url = "https://";
  url += QM_UPDATE_HOST;
  url += "/downloads/manifest.json";
  return url;
}

Settings default_settings() {
  Settings s;
  s.running_version = logging::kVersion;
  s.public_key_hex = QM_UPDATE_PUBLIC_KEY;
  s.platform = std::string(hl_updater::platform_key());
  s.staging_dir = config::config_dir() / "updates";
  s.url_setting = [] { return config::update_url_setting(); };
  // When the program's path cannot be found, `executable` stays empty.
  if (auto exe = default_start_hooks().exe()) s.executable = *exe;
  return s;
}

void check_once(std::string url, std::function<void(CheckResult)> done, const Settings& settings) {
  // A build tree or a system package cannot swap itself: say so before asking the host.
  if (!hl_updater::app_bundle_root(settings.executable)) {
    // Posted, not called directly, so that `done` does not run inside the caller's own frame on
    // this path.
    hl_common::runtime::post([done = std::move(done)] {
      done({CheckResult::Kind::Failed, hl_updater::UpdateError::io("当前进程不在 .app 包内，拒绝换体").display()});
    });
    return;
  }
  hl_updater::fetch_manifest(
      client(), std::move(url),
      [done = std::move(done), settings](std::expected<hl_updater::Manifest, hl_updater::UpdateError> m) mutable {
        if (!m) return done({CheckResult::Kind::Failed, m.error().display()});
        // Compared before the platform lookup: a manifest without news reports NothingNewer even
        // if it lacks this platform.
        if (!hl_updater::is_newer(settings.running_version, m->version))
          return done({CheckResult::Kind::NothingNewer, {}});
        auto it = m->platforms.find(settings.platform);
        if (it == m->platforms.end())
          return done(
              {CheckResult::Kind::Failed, hl_updater::UpdateError::missing_platform(settings.platform).display()});
        // Without the build's key no artifact can verify: the same refusal, without the download.
        if (settings.public_key_hex.empty())
          return done({CheckResult::Kind::Failed, hl_updater::UpdateError::signature().display()});
        // The callback below moves `settings` into the next one, and the order in which call
        // arguments are evaluated is unspecified. What the download call needs is therefore copied
        // out first.
        auto art = it->second;
        auto version = m->version;
        const auto limits = settings.limits;
        hl_updater::download(
            client(), art.url,
            [done = std::move(done), settings = std::move(settings), art,
             version](std::expected<std::string, hl_updater::UpdateError> bytes) mutable {
              if (!bytes) return done({CheckResult::Kind::Failed, bytes.error().display()});
              // This callback only passes the bytes on; hashing and disk writes would otherwise
              // hold up the network thread.
              verify_and_stage(std::move(version), std::move(art), std::move(*bytes), std::move(done),
                               std::move(settings));
            },
            limits);
      },
      settings.limits);
}

void start_background_check(std::string url, const Settings& settings) {
  // Without a key every round would end in the signature failure, so the loop is not started at
  // all.
  if (settings.public_key_hex.empty()) return;
  auto loop = std::make_shared<Loop>(std::move(url), settings);
  // The timer handler takes its own reference here, so the loop survives the end of this function.
  loop->wait(settings.first_wait);
}

void check_now(const Settings& settings) {
  // Asked anew on every manual check, so a changed setting takes effect without a restart.
  auto url = url_from(settings.url_setting ? settings.url_setting() : config::UpdateUrlSetting{});
  if (!url) {
    event_log::push(event_log::EventLevel::Info, kSource, "更新已在设置中关闭");
    put_manual({CheckOutcome::Kind::Disabled, {}});
    return;
  }
  // The announcement is pushed before check_once starts, so it precedes the outcome in the event
  // log. Below, the log entry likewise comes before the slot is filled: whoever takes a result
  // finds its entry already there.
  hl_common::runtime::post([url = std::move(*url), settings] {
    event_log::push(event_log::EventLevel::Info, kSource, "正在检查更新…");
    check_once(
        url,
        [running = settings.running_version](CheckResult r) {
          switch (r.kind) {
            case CheckResult::Kind::Failed:
              event_log::push(event_log::EventLevel::Warn, kSource, "检查更新失败：" + r.text);
              put_manual({CheckOutcome::Kind::Failed, r.text});
              break;
            case CheckResult::Kind::NothingNewer:
              event_log::push(event_log::EventLevel::Info, kSource, "已是最新版本 v" + running);
              put_manual({CheckOutcome::Kind::UpToDate, running});
              break;
            case CheckResult::Kind::Staged:
              event_log::push(event_log::EventLevel::Info, kSource, "发现新版 v" + r.text + "，重启后升级");
              // A staged version goes to the notice slot alone, so take_manual_result stays empty
              // after such a check.
              put_notice(r.text);
              break;
          }
        },
        settings);
  });
}

// Reading and clearing happen under one lock, so a result is delivered to one caller only.
std::optional<CheckOutcome> take_manual_result() {
  std::lock_guard lock(g_manual_mutex);
  return std::exchange(g_manual, std::nullopt);
}

std::optional<std::string> take_staged_notice() {
  std::lock_guard lock(g_notice_mutex);
  return std::exchange(g_notice, std::nullopt);
}

StartHooks default_start_hooks() {
  StartHooks h;
  h.exe = []() -> std::optional<std::filesystem::path> {
    std::error_code ec;
    // On Linux this link names the running executable, whatever path or name it was started by.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
  };
  h.exec = [](const std::filesystem::path& program, const std::vector<std::string>& args) -> std::string {
    // `argv` points into these strings, so the list must be complete before the pointers are
    // taken; a later push_back could move the strings. The program path becomes argv[0], so `args`
    // must not include a program name.
    std::vector<std::string> owned;
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // A successful execv does not return, so this line means failure, and errno is read before
    // another call can change it.
    return std::strerror(errno);
  };
  h.print_err = [](const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  };
  return h;
}

// Returning false lets the current process carry on, which covers no known executable, nothing to
// install, a failed swap and a failed relaunch.
bool install_staged_at_start(const std::vector<std::string>& args, const Settings& settings, const StartHooks& hooks) {
  auto exe = hooks.exe();
  if (!exe) return false;
  // Runs before the swap, so it deals with what earlier runs left and not with what this one
  // produces.
  hl_updater::cleanup_after_start(*exe);
  hl_updater::ApplyOptions opts;
  opts.public_key_hex = settings.public_key_hex;
  auto r = hl_updater::apply_staged(*exe, settings.staging_dir, settings.running_version, opts);
  if (!r) {
    hooks.print_err("更新换体失败（保持当前版本继续启动）：" + r.error().display() + "\n");
    return false;
  }
  // Success without a path: there was no update to swap in, so nothing is printed.
  if (!*r) return false;
  const std::string err = hooks.exec(**r, args);
  // The default hook returns only with an error text, so an empty one can come just from a
  // replaced hook and stands for a relaunch that worked.
  if (err.empty()) return true;
  // The new bundle is already in place here; only the restart is left to the user, while the old
  // process goes on.
  hooks.print_err("更新已换体但重启失败（请手动重开）：" + err + "\n");
  return false;
}

}  // namespace quillmarch::updater
