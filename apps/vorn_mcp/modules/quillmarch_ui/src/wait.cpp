// The wait tool's arguments and matching, and the real clocks of its loop.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <unicode_text/unicode_text.hpp>
#include <vorn_mcp/quillmarch.hpp>
#include <vorn_mcp/quillmarch_ui.hpp>

#include "inputs.hpp"

namespace vorn_mcp::modules::quillmarch_ui {

namespace bj = boost::json;

namespace {

// Only the bytes A to Z are folded, so "BTC" equals "btc" while bytes outside ASCII must agree
// exactly. The length test comes first because the loop indexes b by the size of a.
bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An absent value matches nothing, not even an empty wanted text.
bool equal_opt(const std::optional<std::string>& have, const std::string& want) {
  return have && same_ascii_case(*have, want);
}

// One timer thread for every wait of the process.
class SystemWaitClock final : public WaitClock {
 public:
  SystemWaitClock() : thread_([this] { run(); }) {}
  ~SystemWaitClock() override {
    {
      // The flag is set under the mutex so that the timer thread cannot test it, miss the
      // notification and then sleep for good.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    // Joining waits for a callback that is already running. Timers still in due_ are dropped
    // without being called.
    thread_.join();
  }

  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::uint64_t wall_ms() override { return quillmarch::now_ms(); }

  Cancel after(std::chrono::milliseconds delay, std::move_only_function<void()> fn) override {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++next_id_;
      // The id in the key keeps timers with the same due time apart and runs them in the order
      // they were added.
      due_.emplace(std::pair{std::chrono::steady_clock::now() + delay, id}, std::move(fn));
    }
    // The new timer may be due before the one the thread is sleeping for, so the thread has to
    // look again.
    cv_.notify_all();
    // Cancelling searches by id because the map is ordered by time. It does nothing once the timer
    // has been taken out to run, and it does not wait for a running callback. It holds a plain
    // pointer to the clock, so the clock must outlive it.
    return [this, id] {
      std::lock_guard lock(mutex_);
      for (auto it = due_.begin(); it != due_.end(); ++it) {
        if (it->first.second == id) {
          due_.erase(it);
          return;
        }
      }
    };
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "ui-wait-timer");
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      // Copied rather than referenced, since a cancel may erase this entry while the wait has the
      // mutex released.
      const auto when = due_.begin()->first.first;
      if (std::chrono::steady_clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      // The callback leaves the map before the mutex is released, and runs without it, so it may
      // itself add or cancel timers without a deadlock.
      auto fn = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>, std::move_only_function<void()>> due_;
  std::uint64_t next_id_ = 0;
  bool stop_ = false;
  // Declared last so that the mutex, the map and the flag exist before run() starts using them.
  std::thread thread_;
};

}  // namespace

std::shared_ptr<WaitClock> system_wait_clock() {
  static const std::shared_ptr<WaitClock> clock = std::make_shared<SystemWaitClock>();
  return clock;
}

std::expected<WaitInput, QuillmarchUiProviderError> parse_wait_input(const json_io::JsonValue* arguments) {
  const bj::value* v = arguments != nullptr ? &arguments->get() : nullptr;
  if (v != nullptr && v->is_object()) {
    const bj::object& o = v->get_object();
    const auto it = o.find("panel");
    // A numeric panel is taken as a panel ID: {"panel":0,"coin":"BTC"} is read as
    // {"coin":"BTC","panel_id":0}. A named panel such as "kline" falls through to the ordinary
    // reader.
    if (it != o.end() && it->value().is_number()) {
      if (o.contains("panel_id"))
        return std::unexpected(QuillmarchUiProviderError::invalid_argument("supply at most one of panel_id or panel"));
      const bj::value& n = it->value();
      std::uint64_t id = 0;
      if (n.is_uint64()) {
        id = n.get_uint64();
      } else if (n.is_int64() && n.get_int64() >= 0) {
        id = static_cast<std::uint64_t>(n.get_int64());
      } else {
        return std::unexpected(
            QuillmarchUiProviderError::invalid_argument("numeric panel must be a non-negative integer panel ID"));
      }
      // The copy keeps the member order apart from the renamed member, which goes last.
      bj::object renamed;
      renamed.reserve(o.size());
      for (const auto& kv : o)
        if (kv.key() != "panel") renamed.emplace(kv.key(), kv.value());
      renamed.emplace("panel_id", id);
      const json_io::JsonValue rewritten{bj::value(std::move(renamed))};
      return parse_wait_record(&rewritten);
    }
  }
  return parse_wait_record(arguments);
}

std::optional<std::string> WaitInput::validate() const {
  if (timeout_ms < 1 || timeout_ms > 60000) return std::string("timeout_ms must be between 1 and 60000");
  if (panel_id && panel) return std::string("supply at most one of panel_id or panel");
  if (panel_ready && !panel_id && !panel) return std::string("panel_ready requires panel_id or panel");
  // Neither timeout_ms nor panel_ready counts as a condition; the latter was already tied to a
  // panel above.
  if (!min_revision && !panel_id && !panel && !coin && !address)
    return std::string("at least one wait condition is required");
  if (coin)
    if (auto m = validate_coin(*coin)) return m;
  if (address)
    if (auto m = validate_address(*address)) return m;
  return std::nullopt;
}

bool WaitInput::matches(const QuillmarchUiWorkspaceSnapshot& w) const {
  if (min_revision && w.revision < *min_revision) return false;
  if (panel_id || panel) {
    for (const auto& p : w.panels) {
      // With a panel condition, one single panel has to meet readiness, coin and address together.
      // The workspace's selected markets and wallets are not consulted.
      if (panel_id ? p.panel_id != *panel_id : p.kind != *panel) continue;
      if (panel_ready && !(p.runtime && p.runtime->phase == QuillmarchUiRuntimePhase::Ready)) continue;
      if (coin && !(p.runtime && equal_opt(p.runtime->coin, *coin))) continue;
      if (address && !(p.runtime && equal_opt(p.runtime->address, *address))) continue;
      return true;
    }
    return false;
  }
  if (coin) {
    // Without a panel condition, coin and address are looked up separately, so they may be met by
    // different panels or selections.
    bool found = false;
    for (const auto& m : w.selected_markets) found = found || same_ascii_case(m.coin, *coin);
    for (const auto& p : w.panels) found = found || (p.runtime && equal_opt(p.runtime->coin, *coin));
    if (!found) return false;
  }
  if (address) {
    bool found = false;
    for (const auto& s : w.selected_wallets) found = found || same_ascii_case(s.address, *address);
    for (const auto& p : w.panels) found = found || (p.runtime && equal_opt(p.runtime->address, *address));
    if (!found) return false;
  }
  return true;
}

common::ToolFailure wait_timeout(std::uint64_t timeout_ms, std::optional<std::uint64_t> last_revision) {
  std::string message = "UI conditions were not met within " + std::to_string(timeout_ms) + " ms; ";
  if (last_revision)
    message += "last workspace revision was " + std::to_string(*last_revision);
  else
    message += "no private workspace was visible";
  return {error_code(QuillmarchUiProviderErrorKind::Timeout), std::move(message), true, std::nullopt};
}

}  // namespace vorn_mcp::modules::quillmarch_ui
