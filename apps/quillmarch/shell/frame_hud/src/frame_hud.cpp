/*
 * Collects paint timings and frame intervals and turns them into the overlay's label and a report
 * file. Paint timers on any thread add to one process-wide list under a spin lock, while a
 * FrameHud keeps its window's intervals in a ring. When the switch goes off, render_off empties
 * the ring, takes the shared totals and returns the report text. The caller hands that text to
 * dump, which writes it on a thread of its own and logs the outcome.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>
#include <unistd.h>

#include <fs_private/fs_private.hpp>
#include <quillmarch/event_log.hpp>
#include <quillmarch/frame_hud.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::frame_hud {
namespace {

std::atomic<bool> g_enabled{false};
std::atomic<bool> g_view_cache_disabled{false};
std::atomic<std::uint32_t> g_dump_seq{0};

// The one lock of the paint totals. Its holder only bumps three numbers of a short list, so
// a waiter spins briefly (yielding once it has spun a while) instead of sleeping in the
// kernel, which costs more than the work it waits for when several threads time paints.
class SpinLock {
 public:
  // Tries the exchange once, then waits with plain loads, which do not fight over the cache line
  // the way repeated exchanges would. The count is kept across failed attempts, so a waiter that
  // has reached 64 goes on yielding.
  void lock() noexcept {
    for (int spins = 0;;) {
      if (!held_.exchange(true, std::memory_order_acquire)) return;
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins < 64) {
          __builtin_ia32_pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  // The release pairs with the acquire in lock(), so the next holder sees the list as this one
  // left it.
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// A total and the address of the static label text it was first recorded under, which
// spares a timer with the same static label the text comparison.
struct Entry {
  // Null for an entry first made by record_paint. Only the address is kept, so a timer's label
  // must be static text.
  const char* key = nullptr;
  PaintTotal total;
};

struct Totals {
  SpinLock lock;
  std::vector<Entry> list;
};

Totals& totals() {
  static Totals t;
  return t;
}

// An entry matches by address or, failing that, by text. Two timers with equal text at different
// addresses therefore share one entry, and the second is found by comparing text each time.
void add(const char* key, std::string_view label, float elapsed_ms) {
  Totals& t = totals();
  std::lock_guard guard(t.lock);
  for (Entry& e : t.list) {
    if (!(key != nullptr && e.key == key) && e.total.label != label) continue;
    PaintTotal& p = e.total;
    ++p.count;
    p.total_ms += elapsed_ms;
    p.max_ms = std::max(p.max_ms, elapsed_ms);
    return;
  }
  t.list.push_back(Entry{key, PaintTotal{std::string(label), 1, elapsed_ms, elapsed_ms}});
}

// printf-style formatting into a std::string (the report's number forms are all "%.Nf").
template <class... A>
std::string format(const char* pattern, A... args) {
  // Output longer than 127 characters is cut, and a formatting error gives an empty string.
  char buf[128];
  const int n = std::snprintf(buf, sizeof buf, pattern, args...);
  return std::string(buf, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

}  // namespace

bool enabled() { return g_enabled.load(std::memory_order_acquire); }
void set_enabled(bool on) { g_enabled.store(on, std::memory_order_release); }

bool view_cache_disabled() { return g_view_cache_disabled.load(); }
void set_view_cache_disabled(bool disabled) { g_view_cache_disabled.store(disabled); }

bool env_switch_on(const std::optional<std::string>& value) { return value && !value->empty() && *value != "0"; }

bool nopin() {
  static const bool on = env_switch_on(unicode_text::env_text("QUILLMARCH_FRAMEHUD_NOPIN"));
  return on;
}

PaintTimer::~PaintTimer() {
  // The flag first: with the switch off a timer costs its one clock reading at the start.
  if (!enabled()) return;
  // Only the switch at the end counts: a timer started while it was off is recorded if it is on by
  // now.
  const auto elapsed = Clock::now() - start_;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  add(label_, label_, static_cast<float>(static_cast<double>(ns) / 1e6));
}

void record_paint(std::string_view label, float elapsed_ms) {
  // The address behind a view may be reused for other text, so it is not offered as a key.
  if (enabled()) add(nullptr, label, elapsed_ms);
}

std::vector<PaintTotal> take_paint_totals() {
  Totals& t = totals();
  std::vector<Entry> taken;
  {
    // Swapping keeps the lock for a moment only; the moving and freeing happen after it is
    // released.
    std::lock_guard guard(t.lock);
    taken.swap(t.list);
  }
  std::vector<PaintTotal> out;
  out.reserve(taken.size());
  for (Entry& e : taken) out.push_back(std::move(e.total));
  return out;
}

// Works on a sorted copy, so the order of the intervals does not matter. For 20, 20, 20 and 40 ms
// the median is 20, p99 and max are 40, the limit is 30, one interval counts as dropped and the
// rate is 50.
std::optional<Stats> stats(std::span<const float> intervals) {
  const std::size_t n = intervals.size();
  if (n == 0) return std::nullopt;
  std::vector<float> sorted(intervals.begin(), intervals.end());
  std::sort(sorted.begin(), sorted.end());
  auto at_quantile = [&](double q) {
    // With 4 values, q = 0.5 gives position 2 and q = 0.99 gives ceil(3.96) = 4, the largest. The
    // clamp keeps the index valid whatever the rounding.
    const auto k = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * q));
    return sorted[std::clamp<std::size_t>(k, 1, n) - 1];
  };
  Stats s;
  s.total = n;
  s.median = at_quantile(0.5);
  s.p99 = at_quantile(0.99);
  s.max = sorted.back();
  const double limit = 1.5 * static_cast<double>(s.median);
  s.dropped = static_cast<std::size_t>(
      std::count_if(intervals.begin(), intervals.end(), [&](float v) { return static_cast<double>(v) > limit; }));
  s.rate = 1000.0 / static_cast<double>(s.median);
  return s;
}

// Intervals of 20, 20, 20 and 40 ms read "50Hz  p50 20.0  p99 40.0  掉帧 1/4".
std::string label_text(const std::optional<Stats>& s) {
  if (!s) return "采样中…";
  return format("%.0f", s->rate) + "Hz  p50 " + format("%.1f", static_cast<double>(s->median)) + "  p99 " +
         format("%.1f", static_cast<double>(s->p99)) + "  掉帧 " + std::to_string(s->dropped) + "/" +
         std::to_string(s->total);
}

std::string report_text(const Stats& s, const std::vector<PaintTotal>& totals_list, bool nopin_mode) {
  std::string out = "quillmarch framehud 场景报告\n";
  if (nopin_mode)
    out +=
        "模式 nopin（无钉帧，只记真实渲染；帧数≈DUMP_MS 内真实渲染次数；估计周期/Hz/掉帧三项在本模式下无意义，勿读）\n";
  out += "帧数 " + std::to_string(s.total) + "  估计周期 " + format("%.2f", static_cast<double>(s.median)) + "ms (" +
         format("%.1f", s.rate) + "Hz)\n";
  out += "帧间隔 p50 " + format("%.2f", static_cast<double>(s.median)) + "  p99 " +
         format("%.2f", static_cast<double>(s.p99)) + "  max " + format("%.2f", static_cast<double>(s.max)) +
         "  掉帧 " + std::to_string(s.dropped) + "/" + std::to_string(s.total) + "\n";
  out += "paint 归因（进程级合计，多窗不分摊）：\n";
  if (totals_list.empty()) out += "  无归因样本（无打点面板绘制，或已被同批另一窗的报告取走）\n";
  for (const PaintTotal& e : totals_list) {
    // The list comes from the caller, so a count of 0 is answered with an average of 0 rather than
    // a division by zero.
    const double avg = e.count ? static_cast<double>(e.total_ms) / e.count : 0.0;
    out += "  " + e.label + ": " + std::to_string(e.count) + "次  avg " + format("%.2f", avg) + "ms  max " +
           format("%.2f", static_cast<double>(e.max_ms)) + "ms\n";
  }
  return out;
}

std::string report_file_name(std::int64_t unix_seconds, std::uint32_t seq) {
  return "quillmarch-framehud-" + std::to_string(unix_seconds) + "-" + std::to_string(seq) + ".txt";
}

// fetch_add returns the value before the increment, so two windows reporting in the same second
// still get different file names.
std::uint32_t next_dump_seq() { return g_dump_seq.fetch_add(1); }

namespace {

std::optional<std::filesystem::path> write_report(const std::string& text, std::int64_t secs, std::uint32_t seq) {
  auto dir = fs_private::per_user_private_dir(kReportFolder);
  if (!dir) return std::nullopt;
  std::filesystem::path path = *dir / report_file_name(secs, seq);
  // Creation fails if the name exists, so the unlink below can only hit a file made by this call.
  auto file = fs_private::create_new_private_file(path);
  if (!file) return std::nullopt;
  if (!file->write_all(text)) {
    // A partial report is worse than none: it would read as a complete one.
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return path;
}

}  // namespace

std::future<std::optional<std::filesystem::path>> dump(std::string text) {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, which keeps a minus sign out of the file name.
  const std::int64_t secs = since_epoch.count() < 0 ? 0 : duration_cast<seconds>(since_epoch).count();
  // Time and number are taken on the calling thread, so names follow the order of the calls and
  // not that of the threads.
  const std::uint32_t seq = next_dump_seq();
  std::packaged_task<std::optional<std::filesystem::path>()> task([text = std::move(text), secs, seq] {
    // Linux allows 15 characters for a thread name; this has 13.
    pthread_setname_np(pthread_self(), "framehud-dump");
    auto path = write_report(text, secs, seq);
    if (path)
      event_log::push(event_log::EventLevel::Info, "framehud", "场景报告已落盘：" + fs_private::display(*path));
    else
      event_log::push(event_log::EventLevel::Info, "framehud", "场景报告落盘失败（temp 不可写）");
    return path;
  });
  // The future has to be taken before the task is moved into the thread. Unlike one from
  // std::async, it does not block when destroyed, so a caller that needs the file must wait on it.
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  return result;
}

// ---- FrameHud -----------------------------------------------------------------------------

FrameHud::FrameHud(std::function<Clock::time_point()> now)
    : now_(now ? std::move(now) : std::function<Clock::time_point()>(&Clock::now)),
      ring_(std::make_unique<float[]>(kRing)) {}

// Once wrapped, the span is in storage order and not by time; the statistics sort it anyway.
std::span<const float> FrameHud::samples() const { return {ring_.get(), wrapped_ ? kRing : pos_}; }

void FrameHud::render_on() {
  const Clock::time_point now = now_();
  if (last_render_) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_render_).count();
    ring_[pos_] = static_cast<float>(static_cast<double>(ns) / 1e6);
    // Wrapping here keeps pos_ below 4096 between calls; from then on each new sample overwrites
    // the oldest.
    if (++pos_ == kRing) {
      pos_ = 0;
      wrapped_ = true;
    }
  }
  last_render_ = now;
  // Sorting up to 4096 samples on every paint would weigh on the frames being measured. At 16 ms a
  // frame the label is renewed every 16th render, after 256 ms. The first render has no samples
  // and sets the "采样中…" text.
  if (last_label_ && now - *last_label_ < kLabelEvery) return;
  last_label_ = now;
  label_ = label_text(stats(samples()));
}

std::optional<std::string> FrameHud::render_off(bool nopin_mode) {
  last_render_.reset();
  last_label_.reset();
  // A position of 0 also occurs right after a wrap, when the ring is full, so both fields are
  // needed. Returning here leaves the shared paint totals for another window.
  if (pos_ == 0 && !wrapped_) return std::nullopt;
  // Copied before the reset, because samples() derives its length from the two fields cleared
  // next.
  const std::vector<float> copy(samples().begin(), samples().end());
  pos_ = 0;
  wrapped_ = false;
  const auto s = stats(copy);
  if (!s) return std::nullopt;
  // The totals belong to the whole process: the first window to report takes them, and a second
  // one finds only what came in since.
  return report_text(*s, take_paint_totals(), nopin_mode);
}

}  // namespace quillmarch::frame_hud
