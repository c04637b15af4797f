/*
 * Plays short synthesised cues from a detached audio thread, so callers of play do not wait for
 * the device. Turning sound on calls warm_up, whose init thread runs spawn_audio_thread and
 * publishes the outcome once through set_tx; until then cues are dropped. play checks the switch,
 * the volume and the sender, applies a gap per kind and queues the cue. audio_loop takes it out,
 * renders it with tone_for and render_tone and hands the samples to the output.
 */
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>

#include <quillmarch/config.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/sound.hpp>

namespace quillmarch::sound {

// Bounded queue of cues with one receiver, the audio thread.
class CueQueue {
 public:
  static constexpr std::size_t kCapacity = 8;
  enum class Got { Cue, Timeout, Closed };

  // Never waits for room: a cue is refused when the queue is closed, its receiver has ended or 8
  // cues wait. The inner scope frees the mutex before the notify, so the woken receiver need not
  // wait for it.
  bool try_send(Cue c) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || receiver_gone_ || q_.size() >= kCapacity) return false;
      q_.push_back(c);
    }
    cv_.notify_one();
    return true;
  }
  // Cues still queued are handed out before Closed is reported, so closing does not discard them.
  // The predicate keeps a spurious wakeup from ending the wait early.
  Got receive_for(std::chrono::milliseconds wait, Cue& out) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [this] { return closed_ || !q_.empty(); });
    if (!q_.empty()) {
      out = q_.front();
      q_.pop_front();
      return Got::Cue;
    }
    return closed_ ? Got::Closed : Got::Timeout;
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  void receiver_ended() {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Cue> q_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

namespace {

constexpr std::string_view kTarget = "quillmarch::sound";

std::atomic<bool> g_enabled{false};
std::atomic<std::uint32_t> g_volume{60};

std::mutex g_last_mu;
std::array<std::optional<std::chrono::steady_clock::time_point>, 4> g_last;

// g_tx_state: 0 not set, 1 none, 2 a sender. The sender is published before the state.
std::atomic<int> g_tx_state{0};
std::shared_ptr<CueQueue> g_tx;

std::mutex g_factory_mu;
OutputFactory g_factory;

// The factory runs with g_factory_mu held, so it must not call set_output_factory, which takes the
// same mutex.
std::unique_ptr<AudioOutput> make_output() {
  std::lock_guard lock(g_factory_mu);
  return g_factory ? g_factory() : make_qt_output();
}

// Only the first result counts; a later one is dropped.
void set_tx(std::shared_ptr<CueQueue> q) {
  // Makes the check and the store one step when two init threads finish together; the loser's
  // queue is closed, which ends its audio thread.
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (g_tx_state.load() != 0) {
    if (q) q->close();
    return;
  }
  g_tx = std::move(q);
  g_tx_state.store(g_tx ? 2 : 1, std::memory_order_release);
}

std::uint32_t clamp_volume(std::uint32_t v) { return v > 100 ? 100 : v; }

void audio_loop(std::shared_ptr<CueQueue> queue, std::promise<bool> answer) {
  // "quillmarch-audio" does not fit Linux's 15-byte thread names; the shell's threads use the
  // "qm-" prefix in place of "quillmarch-".
  pthread_setname_np(pthread_self(), "qm-audio");
  std::unique_ptr<AudioOutput> out = make_output();
  auto opened = out ? out->open() : std::unexpected(std::string("no audio output"));
  if (!opened) {
    logging::info(kTarget, "无可用音频设备，音效已禁用（不影响其他功能）", {{"error", opened.error()}});
    queue->receiver_ended();
    answer.set_value(false);
    return;
  }
  answer.set_value(true);
  for (;;) {
    Cue cue;
    const auto got = queue->receive_for(std::chrono::milliseconds(10), cue);
    if (got == CueQueue::Got::Closed) break;
    // The volume is read when the cue is rendered, so a change also applies to cues already
    // queued.
    if (got == CueQueue::Got::Cue) out->play(render_tone(tone_for(cue), g_volume.load()));
    out->pump();
  }
  queue->receiver_ended();
}

}  // namespace

ToneSpec tone_for(Cue cue) {
  static constexpr ToneSpec kTrade[] = {
      {0.25, 880, 45}, {0.25, 880, 45}, {0.35, 740, 60}, {0.45, 620, 90}, {0.6, 440, 140}};
  static constexpr ToneSpec kLiq[] = {{0.3, 520, 70}, {0.3, 520, 70}, {0.4, 460, 95}, {0.5, 390, 130}, {0.7, 300, 200}};
  // Tiers above 4 share the last row: tier 7 reads row 4.
  const std::size_t row = cue.tier >= 4 ? 4 : cue.tier;
  switch (cue.kind) {
    case CueKind::Trade: return kTrade[row];
    case CueKind::Liquidation: return kLiq[row];
    case CueKind::Alert: return {0.5, 1046, 160};
    case CueKind::OwnLiquidation: return {0.9, 220, 420};
  }
  return {};
}

std::vector<float> render_tone(const ToneSpec& desc, std::uint32_t volume_percent) {
  const std::size_t n = static_cast<std::size_t>(desc.duration_ms) * kToneSampleRate / 1000;
  std::vector<float> out(n);
  const double level = desc.amplitude * clamp_volume(volume_percent) / 100.0;
  constexpr double kFade = 0.040;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kToneSampleRate;
    // The gain falls in a straight line from 1 to 0 over 40 ms (0.5 at 20 ms); samples after that
    // are zero, whatever the duration.
    const double gain = t < kFade ? 1.0 - t / kFade : 0.0;
    out[i] = static_cast<float>(std::sin(2 * M_PI * desc.frequency_hz * t) * gain * level);
  }
  return out;
}

void set_output_factory(OutputFactory factory) {
  std::lock_guard lock(g_factory_mu);
  g_factory = std::move(factory);
}

bool enabled() { return g_enabled.load(); }
std::uint32_t volume() { return g_volume.load(); }

void init_from_config() {
  const auto doc = config::read_doc();
  g_enabled.store(doc.sound_enabled.value_or(false));
  g_volume.store(clamp_volume(doc.sound_volume.value_or(60)));
  if (g_enabled.load()) warm_up();
}

bool toggle() {
  bool now = false;
  config::modify([&](config::ConfigDoc& d) {
    now = !g_enabled.load();
    g_enabled.store(now);
    d.sound_enabled = now;
  });
  // Turning sound off leaves the audio thread running; play_at drops cues while the switch is off.
  if (now) warm_up();
  return now;
}

std::uint32_t cycle_volume() {
  std::uint32_t next = 0;
  config::modify([&](config::ConfigDoc& d) {
    // A volume outside the steps, such as 45 from the config, goes to 60; the full round is 0, 30,
    // 60, 100.
    switch (g_volume.load()) {
      case 0: next = 30; break;
      case 60: next = 100; break;
      case 100: next = 0; break;
      default: next = 60; break;
    }
    g_volume.store(next);
    d.sound_volume = next;
  });
  return next;
}

namespace detail {

std::chrono::milliseconds min_interval(CueKind kind) {
  switch (kind) {
    case CueKind::Trade: return std::chrono::milliseconds(160);
    case CueKind::Liquidation: return std::chrono::milliseconds(200);
    case CueKind::Alert: return std::chrono::milliseconds(500);
    case CueKind::OwnLiquidation: return std::chrono::milliseconds(0);
  }
  return std::chrono::milliseconds(0);
}

void play_at(std::chrono::steady_clock::time_point now, CueKind kind, std::uint8_t tier) {
  // These drops come before the time is recorded, so a muted cue does not start a gap. The acquire
  // load pairs with the release store in set_tx: seeing 2 means g_tx is visible.
  if (!g_enabled.load() || g_volume.load() == 0 || g_tx_state.load(std::memory_order_acquire) != 2) return;
  const auto k = static_cast<std::size_t>(kind);
  if (k >= g_last.size()) return;
  {
    std::lock_guard lock(g_last_mu);
    const auto gap = min_interval(kind);
    // A dropped cue leaves the time alone: of trades at 0, 100 and 200 ms the first and last pass,
    // as the 160 ms gap counts from the first. A gap of 0 turns the limit off.
    if (g_last[k] && gap.count() > 0 && now - *g_last[k] < gap) return;
    g_last[k] = now;
  }
  g_tx->try_send(Cue{kind, tier});
}

bool tx_set() { return g_tx_state.load() != 0; }
bool tx_usable() { return g_tx_state.load() == 2; }

void reset_for_tests() {
  if (g_tx) g_tx->close();
  g_tx.reset();
  g_tx_state.store(0);
  g_enabled.store(false);
  g_volume.store(60);
  std::lock_guard lock(g_last_mu);
  g_last.fill(std::nullopt);
}

}  // namespace detail

void play(CueKind kind, std::uint8_t tier) { detail::play_at(std::chrono::steady_clock::now(), kind, tier); }

std::shared_ptr<CueQueue> spawn_audio_thread() {
  auto queue = std::make_shared<CueQueue>();
  std::promise<bool> answer;
  auto reply = answer.get_future();
  try {
    std::thread(audio_loop, queue, std::move(answer)).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  // The status is tested first because get() would block on a reply that is not ready.
  if (reply.wait_for(std::chrono::seconds(2)) != std::future_status::ready || !reply.get()) {
    queue->close();  // the sending end is dropped: a late thread ends at once
    return nullptr;
  }
  return queue;
}

void warm_up() {
  // State 1 also returns here, so a device that failed is not tried again. The extra thread below
  // spares the caller the wait of up to 2 seconds in spawn_audio_thread.
  if (detail::tx_set()) return;
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "qm-audio-init");  // "quillmarch-audio-init"
      set_tx(spawn_audio_thread());
    }).detach();
  } catch (const std::system_error&) {
    // A later warm_up tries again.
  }
}

}  // namespace quillmarch::sound
