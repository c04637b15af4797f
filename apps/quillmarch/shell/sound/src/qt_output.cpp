// The Qt Multimedia output: the default device in pull mode with a small mixer that sums
// the tones still sounding, converted to the device's rate and channel count.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <QApplication>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QEventLoop>
#include <QIODevice>
#include <QMediaDevices>
#include <QWidget>
#include <QWindow>

#include <quillmarch/sound.hpp>

#include <notifier/notifier.hpp>

namespace quillmarch::sound {

namespace {

// Endless audio source for the sink: readData adds up the voices still sounding and fills the rest
// with silence. mu_ guards voices_, so add and readData may run on different threads.
class Mixer final : public QIODevice {
 public:
  Mixer(int rate, int channels, QAudioFormat::SampleFormat fmt) : rate_(rate), channels_(channels), fmt_(fmt) {}

  void add(std::vector<float> tone) {
    // Linear resampling from 48 kHz to the device rate.
    std::vector<float> out;
    // Source samples per output sample: 2 for a 24 kHz device, so 4800 samples become 2400.
    // Resampling is done before taking the lock, to keep readData from waiting on it.
    const double step = static_cast<double>(kToneSampleRate) / rate_;
    const std::size_t n = static_cast<std::size_t>(tone.size() / step);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double pos = i * step;
      const std::size_t a = static_cast<std::size_t>(pos);
      // Stops the right neighbour at the last sample. With 3 samples at 96 kHz the step is 0.5,
      // the last position is 2.5, and both neighbours are sample 2. An empty tone gives n = 0 and
      // never gets here.
      const std::size_t b = std::min(a + 1, tone.size() - 1);
      const double f = pos - a;
      out.push_back(static_cast<float>(tone[a] * (1 - f) + tone[b] * f));
    }
    std::lock_guard lock(mu_);
    voices_.push_back(Voice{std::move(out), 0});
  }

 protected:
  qint64 readData(char* data, qint64 max) override {
    const int bytes_per_sample = fmt_ == QAudioFormat::Float   ? 4
                                 : fmt_ == QAudioFormat::Int32 ? 4
                                 : fmt_ == QAudioFormat::UInt8 ? 1
                                                               : 2;
    const qint64 frame_bytes = static_cast<qint64>(bytes_per_sample) * channels_;
    // Only whole frames are written: a 10-byte request in stereo float, 8 bytes a frame, yields
    // one frame and returns 8.
    const qint64 frames = max / frame_bytes;
    std::lock_guard lock(mu_);
    for (qint64 f = 0; f < frames; ++f) {
      float v = 0;
      for (auto& voice : voices_)
        if (voice.pos < voice.samples.size()) v += voice.samples[voice.pos++];
      // The sum of several tones can leave the range, for example 0.7 + 0.7 = 1.4, and would
      // overflow the integer formats below.
      v = std::clamp(v, -1.0f, 1.0f);
      for (int c = 0; c < channels_; ++c) {
        char* p = data + f * frame_bytes + c * bytes_per_sample;
        switch (fmt_) {
          case QAudioFormat::Float: std::memcpy(p, &v, 4); break;
          case QAudioFormat::Int32: {
            // Multiplied as double: float would round the factor up to 2147483648, which does not
            // fit in qint32 when v is 1.
            const qint32 s = static_cast<qint32>(v * 2147483647.0);
            std::memcpy(p, &s, 4);
            break;
          }
          // Unsigned samples are centred on 128, so silence is 128 and the range is 1 to 255.
          case QAudioFormat::UInt8: *reinterpret_cast<quint8*>(p) = static_cast<quint8>(128 + v * 127); break;
          default: {
            const qint16 s = static_cast<qint16>(v * 32767);
            std::memcpy(p, &s, 2);
          }
        }
      }
    }
    // Finished voices are dropped after the block rather than inside the sample loop, where
    // voices_ is being walked.
    std::erase_if(voices_, [](const Voice& v) { return v.pos >= v.samples.size(); });
    return frames * frame_bytes;
  }
  qint64 writeData(const char*, qint64) override { return -1; }
  // A constant, non-zero amount, because readData can supply silence even when no voice is left.
  qint64 bytesAvailable() const override { return 1 << 16; }

 private:
  struct Voice {
    std::vector<float> samples;
    std::size_t pos;
  };
  int rate_;
  int channels_;
  QAudioFormat::SampleFormat fmt_;
  std::mutex mu_;
  std::vector<Voice> voices_;
};

class QtOutput final : public AudioOutput {
 public:
  ~QtOutput() override {
    // The sink reads from mixer_, so it is stopped first; it is also declared after mixer_ and
    // therefore destroyed before it.
    if (sink_) sink_->stop();
  }
  std::expected<void, std::string> open() override {
    if (QCoreApplication::instance() == nullptr) return std::unexpected(std::string("no application instance"));
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return std::unexpected(std::string("no default audio output device"));
    const QAudioFormat format = device.preferredFormat();
    // Mixer and sink must get the same format, as readData lays out its bytes by it.
    mixer_ = std::make_unique<Mixer>(format.sampleRate(), format.channelCount(), format.sampleFormat());
    mixer_->open(QIODevice::ReadOnly);
    sink_ = std::make_unique<QAudioSink>(device, format);
    // Given a device to read from, the sink pulls samples itself; play only has to add a voice.
    sink_->start(mixer_.get());
    if (sink_->error() != QAudio::NoError) return std::unexpected(std::string("audio output failed to start"));
    return {};
  }
  // Needs a successful open first, since mixer_ is null until then.
  void play(std::vector<float> samples) override { mixer_->add(std::move(samples)); }
  // Handles the pending events of the calling thread and returns without waiting for new ones.
  void pump() override { loop_.processEvents(QEventLoop::AllEvents); }

 private:
  QEventLoop loop_;
  std::unique_ptr<Mixer> mixer_;
  std::unique_ptr<QAudioSink> sink_;
};

}  // namespace

std::unique_ptr<AudioOutput> make_qt_output() { return std::make_unique<QtOutput>(); }

namespace {

// The window bell: the active window first, then the others; the first one still open sounds
// it. Nothing without a window.
void window_bell() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  // The active window first, then the others; the first one still open sounds the bell.
  QList<QWidget*> candidates;
  if (QWidget* w = QApplication::activeWindow()) candidates.push_back(w);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (!candidates.contains(w)) candidates.push_back(w);
  for (QWidget* w : candidates) {
    // topLevelWidgets also lists hidden windows, which are passed over; if none is visible there
    // is no bell.
    if (w != nullptr && w->isVisible()) {
      QApplication::beep();
      return;
    }
  }
}

// No lock protects the slot, so setting the notifier and notifying belong on one thread.
std::shared_ptr<notifier::Notifier>& notifier_slot() {
  static std::shared_ptr<notifier::Notifier> slot;
  return slot;
}

}  // namespace

void set_system_notifier(std::shared_ptr<notifier::Notifier> n) { notifier_slot() = std::move(n); }

void play_system_notification(std::string_view title, std::string_view detail) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  // Taken by reference, so the notifier made on first use stays in the slot for later calls.
  auto& n = notifier_slot();
  if (!n) n = notifier::make_freedesktop_notifier([](const notifier::Notice&) { window_bell(); });
  n->notify({std::string(title), std::string(detail)});
}

}  // namespace quillmarch::sound
