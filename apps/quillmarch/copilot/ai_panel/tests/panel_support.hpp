#pragma once
// Shared pieces of the panel tests: a host whose timers and UI-thread queue the test drives,
// Markdown views that record what they are handed, and a settings directory of their own.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include <keychain/keychain.hpp>
#include <quillmarch/ai_credentials.hpp>
#include <quillmarch/ai_panel.hpp>
#include <quillmarch/config.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>

namespace panel_test {

namespace ap = quillmarch::ai_panel;
using namespace std::chrono_literals;

// Records every call a Markdown view gets.
struct DocLog {
  std::vector<std::string> appends;
  int finishes = 0;
  int themes = 0;
};
class RecordingDoc final : public ap::MarkdownDoc {
 public:
  explicit RecordingDoc(std::shared_ptr<DocLog> log) : log_(std::move(log)) {}
  void append(std::string_view piece) override { log_->appends.emplace_back(piece); }
  void finish() override { ++log_->finishes; }
  void set_theme(const ap::MarkdownTheme&) override { ++log_->themes; }
  std::shared_ptr<DocLog> log_;
};

// A queue that posted calls wait in until the test runs them.
struct Posted {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::function<void()>> calls;
};

class FakeHost : public ap::PanelHost {
 public:
  struct Timer {
    std::chrono::milliseconds interval;
    std::function<bool()> tick;
    std::chrono::steady_clock::time_point due;
    bool cancelled = false;
  };

  ap::Task every(std::chrono::milliseconds interval, std::function<bool()> tick) override {
    auto t = std::make_shared<Timer>(Timer{interval, std::move(tick), std::chrono::steady_clock::now() + interval});
    timers.push_back(t);
    return ap::Task([t] { t->cancelled = true; });
  }
  std::function<void(std::function<void()>)> poster() override {
    return [q = posted](std::function<void()> fn) {
      {
        std::lock_guard lk(q->m);
        q->calls.push_back(std::move(fn));
      }
      q->cv.notify_all();
    };
  }
  void repaint() override { ++repaints; }
  std::expected<std::string, std::string> mcp_config_path() override { return config_path; }
  std::unique_ptr<ap::MarkdownDoc> new_markdown_doc(const ap::MarkdownTheme&) override {
    docs.push_back(std::make_shared<DocLog>());
    return std::make_unique<RecordingDoc>(docs.back());
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    opened.push_back(url);
    if (open_failure) return std::unexpected(*open_failure);
    return {};
  }
  void copy_text(const std::string& text) override { clipboard = text; }
  void toast_success(const std::string& text) override { toasts.push_back(text); }
  void pick_files(std::function<void(std::vector<std::filesystem::path>)> done) override { picker = std::move(done); }
  channel::Receiver<quillmarch::ai_setup::SetupEvent> spawn_detect() override {
    auto [tx, rx] = channel::unbounded<quillmarch::ai_setup::SetupEvent>();
    ++detects;
    if (detect_answer)
      tx.send(quillmarch::ai_setup::SetupEvent{*detect_answer});
    else
      held_detect.push_back(std::move(tx));
    return std::move(rx);
  }
  std::optional<std::string> oauth_login_program() override { return login_program; }
  std::string ai_trading_mode() override { return trading_mode; }
  void set_ai_trading_mode(std::string_view mode) override { trading_mode = mode; }
  std::optional<std::string> ai_reasoning_effort() override { return reasoning_effort; }
  void set_ai_reasoning_effort(std::string_view effort) override { reasoning_effort = effort; }
  bool ai_fast() override { return fast; }
  void set_ai_fast(bool on) override { fast = on; }

  // Runs the calls posted so far; the number run.
  int run_posted() {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lk(posted->m);
      calls.swap(posted->calls);
    }
    for (auto& c : calls) c();
    return static_cast<int>(calls.size());
  }
  // Runs the first call posted and not yet run; false when none waits.
  bool run_one() {
    std::function<void()> call;
    {
      std::lock_guard lk(posted->m);
      if (posted->calls.empty()) return false;
      call = std::move(posted->calls.front());
      posted->calls.erase(posted->calls.begin());
    }
    call();
    return true;
  }
  // Gives every live timer one tick, as if its interval had passed.
  void tick_timers() {
    auto live = timers;
    for (auto& t : live)
      if (!t->cancelled && !t->tick()) t->cancelled = true;
    std::erase_if(timers, [](const auto& t) { return t->cancelled; });
  }
  std::size_t live_timers() const {
    std::size_t n = 0;
    for (const auto& t : timers) n += t->cancelled ? 0 : 1;
    return n;
  }
  // Runs posted calls and due timers in real time until `done` holds or `limit` passes.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      run_posted();
      const auto now = std::chrono::steady_clock::now();
      auto live = timers;
      for (auto& t : live) {
        if (t->cancelled || now < t->due) continue;
        t->due = now + t->interval;
        if (!t->tick()) t->cancelled = true;
      }
      std::erase_if(timers, [](const auto& t) { return t->cancelled; });
      if (done()) return true;
      std::unique_lock lk(posted->m);
      posted->cv.wait_for(lk, 5ms, [&] { return !posted->calls.empty(); });
    }
    return done();
  }

  std::shared_ptr<Posted> posted = std::make_shared<Posted>();
  std::vector<std::shared_ptr<Timer>> timers;
  int repaints = 0;
  int detects = 0;
  std::expected<std::string, std::string> config_path = std::string("/nonexistent/mcp.json");
  std::vector<std::shared_ptr<DocLog>> docs;
  std::vector<std::string> opened;
  std::optional<std::string> open_failure;
  std::string clipboard;
  std::vector<std::string> toasts;
  std::function<void(std::vector<std::filesystem::path>)> picker;
  std::optional<std::optional<std::string>> detect_answer = std::optional<std::string>("(override)");
  std::vector<channel::Sender<quillmarch::ai_setup::SetupEvent>> held_detect;
  std::optional<std::string> login_program;
  // The stored settings, kept here rather than in the configuration.
  std::string trading_mode = "disabled";
  std::optional<std::string> reasoning_effort;
  bool fast = false;
};

// A private settings directory, an in-memory keychain and a usable API channel (the preset
// DeepSeek entry with its key in the environment) unless `credentials` is false.
class Settings {
 public:
  explicit Settings(bool credentials = true)
      : local_("LOCALAPPDATA", dir_.path().c_str()),
        key_("DEEPSEEK_API_KEY", credentials ? "sk-test" : nullptr),
        backend_("ZORVIK_BACKEND", "echo"),
        auth_("ZORVIK_AUTH_JSON", nullptr) {
    quillmarch::config::detail::reset_store_for_tests();
    keys = std::make_shared<keychain::MemoryKeychain>();
    quillmarch::ai_credentials::set_keychain(keys);
  }
  ~Settings() {
    quillmarch::ai_credentials::set_keychain(nullptr);
    quillmarch::config::detail::reset_store_for_tests();
  }
  const testkit::TempDir& dir() const { return dir_; }
  std::shared_ptr<keychain::MemoryKeychain> keys;

 private:
  testkit::TempDir dir_;
  testkit::ScopedEnv local_, key_, backend_, auth_;
};

// An executable shell script in `dir`.
inline std::string panel_script(const testkit::TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

}  // namespace panel_test
