/*
 * Checks the sound module mostly through a fake output that records samples in place of a device.
 * SoundTest points the config and the logs at a temporary directory and resets the module's
 * globals before and after each test. Tests that need a ready thread follow one order: install the
 * factory, turn sound on, wait_for_tx, then play. The audio thread pushes samples into Tones,
 * where the test waits for them or counts them.
 */
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <QAudioDevice>
#include <QMediaDevices>

#include <gtest/gtest.h>

#include <qt_testing/qt_testing.hpp>
#include <quillmarch/config.hpp>
#include <quillmarch/logging.hpp>
#include <quillmarch/sound.hpp>
#include <testkit/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
namespace snd = quillmarch::sound;
namespace cfg = quillmarch::config;
using namespace std::chrono_literals;

// Records every tone the audio thread hands over.
struct Tones {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<float>> got;
  // True once at least n tones have come; false after 3 seconds, so a missing tone fails the test
  // and does not hang it. More than n also passes, hence the separate count checks.
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 3s, [&] { return got.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return got.size();
  }
};

struct FakeOutput : snd::AudioOutput {
  std::shared_ptr<Tones> tones;
  bool fail;
  FakeOutput(std::shared_ptr<Tones> t, bool f) : tones(std::move(t)), fail(f) {}
  std::expected<void, std::string> open() override {
    if (fail) return std::unexpected(std::string("no default audio output device"));
    return {};
  }
  // Called on the audio thread, so the list is filled under the mutex; the notify wakes
  // wait_for_count.
  void play(std::vector<float> samples) override {
    {
      std::lock_guard lock(tones->mu);
      tones->got.push_back(std::move(samples));
    }
    tones->cv.notify_all();
  }
};

using testkit::read_file;

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", tmp_.path().c_str(), 1);
    cfg::detail::reset_store_for_tests();
    snd::detail::reset_for_tests();
    tones_ = std::make_shared<Tones>();
    guard_.emplace(quillmarch::logging::init_at(tmp_ / "logs", tmp_ / "crash.log", std::nullopt));
  }
  void TearDown() override {
    snd::detail::reset_for_tests();
    snd::set_output_factory(nullptr);
    cfg::detail::reset_store_for_tests();
  }
  void use_fake(bool fail) {
    // The factory holds its own shared_ptr and not `this`: the detached audio thread may outlive
    // the fixture.
    auto t = tones_;
    snd::set_output_factory([t, fail] { return std::make_unique<FakeOutput>(t, fail); });
  }
  void wait_for_tx() {
    // 300 rounds of 10 ms give 3 seconds, longer than the 2 seconds spawn_audio_thread waits for
    // the device to answer.
    for (int i = 0; i < 300 && !snd::detail::tx_set(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(snd::detail::tx_set());
  }
  std::string logged() {
    guard_.reset();
    std::string all;
    for (const auto& e : fs::directory_iterator(tmp_ / "logs")) all += read_file(e.path());
    return all;
  }
  testkit::TempDir tmp_;
  std::shared_ptr<Tones> tones_;
  std::optional<quillmarch::logging::WriterGuard> guard_;
};

// Tier 7 checks the cap at the last row, and Alert with tier 3 that this kind ignores the tier.
TEST(SoundTones, TableAndShape) {
  struct {
    snd::Cue cue;
    double a, f;
    std::uint32_t d;
  } cases[] = {
      {{snd::CueKind::Trade, 0}, 0.25, 880, 45},          {{snd::CueKind::Trade, 2}, 0.35, 740, 60},
      {{snd::CueKind::Trade, 7}, 0.6, 440, 140},          {{snd::CueKind::Liquidation, 3}, 0.5, 390, 130},
      {{snd::CueKind::Liquidation, 4}, 0.7, 300, 200},    {{snd::CueKind::Alert, 3}, 0.5, 1046, 160},
      {{snd::CueKind::OwnLiquidation, 0}, 0.9, 220, 420},
  };
  for (const auto& c : cases) {
    const auto t = snd::tone_for(c.cue);
    EXPECT_EQ(t.amplitude, c.a);
    EXPECT_EQ(t.frequency_hz, c.f);
    EXPECT_EQ(t.duration_ms, c.d);
  }
  // 100 ms gives 4800 samples, or 48 per ms, so the 40 ms fade ends at index 1920.
  const auto samples = snd::render_tone({0.5, 1000, 100}, 60);
  ASSERT_EQ(samples.size(), 4800u);
  float peak = 0;
  for (std::size_t i = 0; i < 1920; ++i) peak = std::max(peak, std::fabs(samples[i]));
  // Amplitude 0.5 at volume 60 is 0.3; the fade has already taken a little off the first crest,
  // hence the tolerance.
  EXPECT_NEAR(peak, 0.3, 0.01);
  for (std::size_t i = 1920; i < samples.size(); ++i) EXPECT_EQ(samples[i], 0.0f) << i;  // silent after 40 ms
}

TEST_F(SoundTest, RateLimitsPerKind) {
  use_fake(false);
  EXPECT_TRUE(snd::toggle());
  wait_for_tx();
  ASSERT_TRUE(snd::detail::tx_usable());
  const auto t0 = std::chrono::steady_clock::now();
  snd::detail::play_at(t0, snd::CueKind::Trade, 1);
  snd::detail::play_at(t0 + 100ms, snd::CueKind::Trade, 1);        // dropped
  snd::detail::play_at(t0 + 110ms, snd::CueKind::Liquidation, 1);  // other kind: plays
  snd::detail::play_at(t0 + 200ms, snd::CueKind::Trade, 1);        // 200 ms after the first
  snd::detail::play_at(t0 + 200ms, snd::CueKind::OwnLiquidation, 0);
  snd::detail::play_at(t0 + 200ms, snd::CueKind::OwnLiquidation, 0);  // never limited
  // Two trades, one liquidation and two OwnLiquidation cues; all five fit in the queue of 8 even
  // if the audio thread is slow.
  ASSERT_TRUE(tones_->wait_for_count(5));
  // Gives a sixth tone, which should not exist, time to arrive before the exact count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tones_->count(), 5u);
  // Volume 60 and the trade tier-1 amplitude 0.25.
  float peak = 0;
  for (float s : tones_->got[0]) peak = std::max(peak, std::fabs(s));
  EXPECT_NEAR(peak, 0.15, 0.01);
}

bool thread_named(const std::string& name) {
  // Linux lists each thread of the process here; its comm file holds the name and a newline.
  for (const auto& t : fs::directory_iterator("/proc/self/task"))
    if (read_file(t.path() / "comm") == name + "\n") return true;
  return false;
}

TEST_F(SoundTest, AudioThreadIsNamed) {
  use_fake(false);
  EXPECT_TRUE(snd::toggle());
  wait_for_tx();
  EXPECT_TRUE(thread_named("qm-audio"));
}

TEST_F(SoundTest, SettingsVolumeCycleAndSilence) {
  EXPECT_TRUE(snd::toggle());
  EXPECT_FALSE(snd::toggle());
  // An absent setting would not equal false, so toggle must have written it.
  EXPECT_EQ(cfg::read_doc().sound_enabled, false);
  cfg::modify([](cfg::ConfigDoc& d) {
    // 45 is none of the steps, so the first cycle_volume goes to 60.
    d.sound_volume = 45;
    d.sound_enabled = false;
  });
  snd::init_from_config();
  EXPECT_EQ(snd::volume(), 45u);
  EXPECT_EQ(snd::cycle_volume(), 60u);
  EXPECT_EQ(snd::cycle_volume(), 100u);
  EXPECT_EQ(snd::cycle_volume(), 0u);
  EXPECT_EQ(snd::cycle_volume(), 30u);
  EXPECT_EQ(cfg::read_doc().sound_volume, 30u);
  cfg::modify([](cfg::ConfigDoc& d) { d.sound_volume = 250; });
  snd::init_from_config();
  EXPECT_EQ(snd::volume(), 100u);

  use_fake(false);
  snd::detail::reset_for_tests();
  snd::play(snd::CueKind::Alert, 0);  // off: nothing, no thread
  EXPECT_FALSE(snd::detail::tx_set());
  cfg::modify([](cfg::ConfigDoc& d) {
    d.sound_volume = 0;
    d.sound_enabled = true;
  });
  snd::init_from_config();
  // The thread starts even at volume 0; play_at is what drops the cue.
  wait_for_tx();
  snd::play(snd::CueKind::Alert, 0);  // volume 0: nothing queued
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tones_->count(), 0u);
}

TEST_F(SoundTest, CuesBeforeTheThreadIsReadyAreDropped) {
  // An output that takes a while to open.
  auto t = tones_;
  // The 200 ms keep the sender unset while play runs, and the final count shows that the early cue
  // was not kept for later.
  snd::set_output_factory([t] {
    std::this_thread::sleep_for(200ms);
    return std::make_unique<FakeOutput>(t, false);
  });
  EXPECT_TRUE(snd::toggle());
  snd::play(snd::CueKind::Alert, 0);  // returns at once, dropped
  EXPECT_FALSE(snd::detail::tx_set());
  wait_for_tx();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tones_->count(), 0u);
}

TEST_F(SoundTest, NoDeviceIsLoggedOnceAndLaterCuesDoNothing) {
  use_fake(true);
  EXPECT_TRUE(snd::toggle());
  wait_for_tx();
  EXPECT_FALSE(snd::detail::tx_usable());
  snd::play(snd::CueKind::Alert, 0);
  EXPECT_FALSE(snd::toggle());
  EXPECT_TRUE(snd::toggle());  // TX stays none: no second attempt
  std::this_thread::sleep_for(50ms);
  const std::string log = logged();
  const std::string msg =
      "INFO quillmarch::sound: 无可用音频设备，音效已禁用（不影响其他功能） error=no default audio output device";
  const auto first = log.find(msg);
  ASSERT_NE(first, std::string::npos) << log;
  // A second match would mean that switching off and on tried the device again.
  EXPECT_EQ(log.find(msg, first + 1), std::string::npos);
}

TEST_F(SoundTest, QtOutputWithoutDeviceTakesTheCleanPath) {
  qt_testing::app();
  // With a device the output could open, and the failure checked here would not occur.
  if (!QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "this machine has an audio device";
  snd::set_output_factory(nullptr);
  EXPECT_TRUE(snd::toggle());
  wait_for_tx();
  EXPECT_FALSE(snd::detail::tx_usable());
  snd::play(snd::CueKind::Trade, 4);
  EXPECT_NE(logged().find("无可用音频设备"), std::string::npos);
}

}  // namespace
