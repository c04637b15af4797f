#pragma once
// Short synthesised tones for market events (large trades, liquidations, price alerts, the
// user's own liquidation), played on a dedicated audio thread so that no caller waits for
// the audio device, and the system notification sound. Sound is off unless turned on; the
// switch and the volume live in the settings file.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace notifier {
class Notifier;
}

namespace quillmarch::sound {

enum class CueKind : std::uint8_t { Trade = 0, Liquidation = 1, Alert = 2, OwnLiquidation = 3 };

struct Cue {
  CueKind kind = CueKind::Trade;
  std::uint8_t tier = 0;
};

// Amplitude, frequency and duration of a cue's tone.
struct ToneSpec {
  double amplitude = 0;
  double frequency_hz = 0;
  std::uint32_t duration_ms = 0;
};
ToneSpec tone_for(Cue cue);

inline constexpr std::uint32_t kToneSampleRate = 48000;
// The tone at 48 000 samples per second, mono: a sine whose gain falls linearly from 1 to 0
// over its first 40 ms, times amplitude times volume / 100.
std::vector<float> render_tone(const ToneSpec& desc, std::uint32_t volume_percent);

// Where tones go. The audio thread opens the output once and hands it every tone; `pump`
// runs between cues so that an output may service its own event processing.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Opens the default device with a mixer; the error is shown in the log.
  [[nodiscard]] virtual std::expected<void, std::string> open() = 0;
  // Starts a tone (48 kHz mono samples) at once, mixed with tones still sounding.
  virtual void play(std::vector<float> samples) = 0;
  virtual void pump() {}
};

// The output the audio thread opens: Qt Multimedia's default output unless replaced.
using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;
void set_output_factory(OutputFactory factory);
std::unique_ptr<AudioOutput> make_qt_output();

void init_from_config();
bool toggle();
std::uint32_t cycle_volume();
void play(CueKind kind, std::uint8_t tier);
void warm_up();

class CueQueue;
// Starts the audio thread and waits up to two seconds for it to open the device; none when
// it cannot start, fails or is too slow.
std::shared_ptr<CueQueue> spawn_audio_thread();

// The system notification of an event: a desktop notification with its title and detail
// (which plays the notification sound), or, when none can be shown, the window bell. Never
// waits. Nothing without an application window.
void play_system_notification(std::string_view title = {}, std::string_view detail = {});
// Replaces the notifier (tests); none restores the desktop one on the next use.
void set_system_notifier(std::shared_ptr<notifier::Notifier> n);

bool enabled();
std::uint32_t volume();

namespace detail {
// Minimum time between two accepted cues of a kind (zero: no limit).
std::chrono::milliseconds min_interval(CueKind kind);
// `play` with an explicit monotonic time (rate limits are tested with it).
void play_at(std::chrono::steady_clock::time_point now, CueKind kind, std::uint8_t tier);
// Whether the audio thread's sender has been settled, and whether it is usable.
bool tx_set();
bool tx_usable();
// Ends the audio thread and forgets everything (tests only).
void reset_for_tests();
}  // namespace detail

}  // namespace quillmarch::sound
