#pragma once
// Update checks of the running application and the installation of a staged update at start.
// A check fetches the manifest, compares versions, downloads, verifies and stages; outcomes
// reach the top bar through two process-wide slots that its notice loop takes and clears.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <hl_updater/net.hpp>

namespace quillmarch::config {
struct UpdateUrlSetting;
}

namespace quillmarch::updater {

// The outcome of a manual check.
struct CheckOutcome {
  enum class Kind { UpToDate, Disabled, Failed } kind = Kind::UpToDate;
  std::string text;  // UpToDate: the running version; Failed: the error text
  friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
};

// The result of one check.
struct CheckResult {
  enum class Kind { NothingNewer, Staged, Failed } kind = Kind::NothingNewer;
  std::string text;  // Staged: the version; Failed: the error text
};

// What a check depends on; tests replace any of it.
struct Settings {
  std::string running_version;
  std::string public_key_hex;  // the build's key; empty: nothing verifies
  std::string platform;
  std::filesystem::path staging_dir;
  // The running executable: an update is fetched only for a program inside a bundle.
  std::filesystem::path executable;
  std::function<config::UpdateUrlSetting()> url_setting;
  hl_updater::NetLimits limits;
  std::chrono::milliseconds first_wait{30'000};
  std::chrono::milliseconds period{14'400'000};
};

// The settings of this build and user.
Settings default_settings();

// Whether this build carries an update key. Without one no background check starts; the
// manual check still runs and ends with the signature failure before downloading anything.
bool has_update_key();

// The built-in manifest address (https://<build host>/downloads/manifest.json).
std::string builtin_manifest_url();

// One check; `done` runs once, off the main thread. A program that is not inside a bundle
// asks the host nothing.
void check_once(std::string url, std::function<void(CheckResult)> done, const Settings& settings = default_settings());

// The background loop on the shared runtime: first check after `first_wait`, then every
// `period`, ending after a staging. Returns at once.
void start_background_check(std::string url, const Settings& settings = default_settings());

// The manual check of the settings menu. Returns at once.
void check_now(const Settings& settings = default_settings());

std::optional<CheckOutcome> take_manual_result();
std::optional<std::string> take_staged_notice();

// The installation of a staged update before logging starts. `exe` finds the running
// executable; `exec` replaces the process with a program and its arguments and returns only
// on failure (the system error text). True when the process should end.
struct StartHooks {
  std::function<std::optional<std::filesystem::path>()> exe;
  std::function<std::string(const std::filesystem::path&, const std::vector<std::string>&)> exec;
  std::function<void(const std::string&)> print_err;
};
StartHooks default_start_hooks();
bool install_staged_at_start(const std::vector<std::string>& args, const Settings& settings = default_settings(),
                             const StartHooks& hooks = default_start_hooks());

}  // namespace quillmarch::updater
