/*
 * Runs a probe that reschedules itself: run_pass hands the sources to the pass function, its
 * answer reaches after_pass, and that stores the address or backs off before arming the sleep that
 * leads to run_pass again. The callbacks hold weak references, so the loop goes on only while the
 * probe has an owner. start_engine keeps one such probe for the process-wide store, whose mutex
 * guards reads and writes.
 */
#include <algorithm>
#include <mutex>

#include <boost/asio/steady_timer.hpp>

#include <hl_common/runtime.hpp>
#include <quillmarch/ip_data.hpp>
#include <quillmarch/logging.hpp>

namespace quillmarch::ip_data {

std::optional<std::string> IpStore::get() const {
  std::lock_guard lock(mu_);
  return ip_;
}

void IpStore::set(std::string ip) {
  std::lock_guard lock(mu_);
  ip_ = std::move(ip);
}

IpStore& store() {
  static IpStore* s = new IpStore();
  return *s;
}

std::optional<std::string> current() { return store().get(); }

class Probe : public std::enable_shared_from_this<Probe> {
 public:
  Probe(IpStore& into, ProbeDeps deps) : into_(into), deps_(std::move(deps)) {}

  void run_pass() {
    // A weak capture keeps a pending pass from prolonging the probe's life; an answer that comes
    // after the last owner is gone is dropped before into_ is touched.
    deps_.pass(deps_.sources, [weak = weak_from_this()](std::optional<std::string> ip) {
      if (auto self = weak.lock()) self->after_pass(std::move(ip));
    });
  }

 private:
  void after_pass(std::optional<std::string> ip) {
    std::chrono::seconds wait = kRefresh;
    if (ip) {
      into_.set(std::move(*ip));
      backoff_ = kFirstBackoff;
    } else {
      deps_.warn(kAllFailed, backoff_);
      wait = backoff_;
      // Doubled only after this wait was taken, so failures wait 5, 10, 20, 40, 80 and 160 s, then
      // 300 because 320 is capped.
      backoff_ = std::min(backoff_ * 2, kMaxBackoff);
    }
    deps_.sleep(wait, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->run_pass();
    });
  }

  // Not owned: the store must outlive the probe.
  IpStore& into_;
  ProbeDeps deps_;
  std::chrono::seconds backoff_ = kFirstBackoff;
};

std::shared_ptr<Probe> start_probe(IpStore& into, ProbeDeps deps) {
  if (!deps.pass)
    deps.pass = [](const ip_info::Sources& s, ip_info::Done done) { ip_info::fetch_public_ip(s, std::move(done)); };
  if (!deps.sleep)
    deps.sleep = [](std::chrono::seconds delay, std::function<void()> wake) {
      // The handler holds the timer too; without that, the timer would be destroyed on return and
      // the wait cancelled.
      auto timer = std::make_shared<boost::asio::steady_timer>(hl_common::runtime::io(), delay);
      timer->async_wait([timer, wake = std::move(wake)](const boost::system::error_code&) { wake(); });
    };
  if (!deps.warn)
    deps.warn = [](std::string_view message, std::chrono::seconds backoff) {
      logging::warn("quillmarch::ip_data", message, {{"backoff_secs", std::to_string(backoff.count())}});
    };
  auto probe = std::make_shared<Probe>(into, std::move(deps));
  // Must follow make_shared: inside the constructor weak_from_this would still be empty, and the
  // callbacks would find no probe.
  probe->run_pass();
  return probe;
}

namespace {
struct EngineSources {
  std::mutex mu;
  ip_info::Sources sources;
};
EngineSources& engine_sources() {
  static EngineSources* s = new EngineSources();
  return *s;
}
}  // namespace

void detail::set_engine_sources_for_tests(ip_info::Sources sources) {
  auto& s = engine_sources();
  std::lock_guard lock(s.mu);
  s.sources = std::move(sources);
}

void start_engine() {
  static std::once_flag once;
  std::call_once(once, [] {
    ProbeDeps deps;
    {
      auto& s = engine_sources();
      std::lock_guard lock(s.mu);
      deps.sources = s.sources;
    }
    // Lives until the process ends: nothing stops the probe.
    static std::shared_ptr<Probe>* probe = new std::shared_ptr<Probe>(start_probe(store(), std::move(deps)));
    (void)probe;
  });
}

}  // namespace quillmarch::ip_data
