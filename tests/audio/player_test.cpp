#include "commands/audio/player.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "support/audio_fixtures.hpp"
#include "support/log.hpp"
#include "support/temp_dir.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using namespace audio_command;
using testing::audio_fixture;
using testing::read_file;

const double kToneRms = 0.5 / std::sqrt(2.0);

// A player whose output is SDL's disk driver: every sample that reaches the
// device is appended to a file, in real time.
class DiskPlayer {
 public:
  explicit DiskPlayer(const char* driver = "disk") {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", raw_path().c_str(), 1);
    player_ = AudioPlayer::create();
  }

  std::string raw_path() const { return dir_.file("device.raw"); }
  AudioPlayer& player() { return *player_; }

  // The device's format, once the thread has opened it.
  std::pair<int, int> format() {
    std::regex line("Audio output open: (\\d+) Hz, (\\d+) channels");
    for (int i = 0; i < 200; ++i) {
      std::smatch m;
      std::string text = log_.text();
      if (std::regex_search(text, m, line)) return {std::stoi(m[1]), std::stoi(m[2])};
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "output never opened";
    return {48000, 2};
  }

  // Device positions just before a message was sent and just after it was
  // handled: its effect on the sound lies between the two.
  struct Marks {
    std::size_t before = 0, after = 0;
  };
  Marks last;

  // Sends and waits until the audio thread has handled the message.
  Result<void> send(AudioCommand command) {
    last.before = position();
    auto result = send_unmarked(std::move(command));
    last.after = position();
    return result;
  }

  Result<void> send_unmarked(AudioCommand command) {
    std::promise<Result<void>> done;
    auto future = done.get_future();
    auto sent = player_->channel()->send(std::move(command), [&done](Result<void> r) { done.set_value(r); });
    if (!sent.ok()) return sent;
    if (future.wait_for(5s) != std::future_status::ready) return fail("no answer from the audio thread");
    return future.get();
  }

  Result<void> play(const std::string& path, const std::string& title, std::optional<double> duration = {}) {
    AudioTrack track{"http://127.0.0.1/" + title, title, "Host", std::nullopt, duration};
    return send(Play{track, std::make_shared<const std::string>(read_file(path))});
  }

  PlayerState state() {
    return player_->state()->with([](PlayerState& s) { return s; }).value();
  }

  // Frames the device has consumed so far.
  std::size_t position() {
    auto [rate, channels] = format();
    std::error_code ec;
    auto size = std::filesystem::file_size(raw_path(), ec);
    return ec ? 0 : size / (sizeof(float) * channels);
  }

  std::vector<float> samples() {
    std::string raw = read_file(raw_path());
    std::vector<float> out(raw.size() / sizeof(float));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
    return out;
  }

  log::CaptureSink& log() { return log_; }

 private:
  testing::TempDir dir_;
  log::CaptureSink log_;
  std::shared_ptr<AudioPlayer> player_;
};

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// The tone reaches the device at its pitch, scaled by the volume set before
// the track started; when it has played out the player no longer counts as
// playing but still names the track.
TEST(AudioEngine, PlaysTheToneScaledByTheVolume) {
  DiskPlayer rig;
  auto [rate, channels] = rig.format();
  for (float volume : {1.0f, 0.5f, 0.0f}) {
    SCOPED_TRACE(volume);
    ASSERT_TRUE(rig.send(SetVolume{volume}).ok());
    std::size_t mark = rig.position();
    ASSERT_TRUE(rig.play(audio_fixture("wav-s16"), "Tone", 0.3).ok());
    EXPECT_TRUE(rig.state().is_playing);
    ASSERT_TRUE(wait_until([&] { return !rig.state().is_playing; })) << "end of track not noticed";
    EXPECT_EQ(rig.state().current_track->title, "Tone");
    EXPECT_DOUBLE_EQ(rig.state().duration, 0.3);

    auto all = rig.samples();
    std::vector<float> since(all.begin() + std::min(all.size(), mark * channels), all.end());
    auto [first, last] = testing::sounding_span(since, channels);
    if (volume == 0.0f) {
      EXPECT_EQ(last, 0u) << "sound at volume 0";
      continue;
    }
    EXPECT_NEAR((last - first) / double(rate), 0.3, 0.03);
    auto m = testing::measure(since, channels, rate, first + (last - first) / 4, last - (last - first) / 4);
    EXPECT_NEAR(m.frequency, 440.0, 9.0);
    EXPECT_NEAR(m.rms, kToneRms * volume, 0.02);
  }
  EXPECT_TRUE(rig.log().contains("Audio thread: Setting volume to 0.5"));
  EXPECT_TRUE(rig.log().contains("Audio thread: Playing Tone"));
}

// Pause silences the track and resume brings it back; stop silences it for
// good and clears the state but keeps the volume.
TEST(AudioEngine, PauseResumeAndStopControlTheSound) {
  DiskPlayer rig;
  auto [rate, channels] = rig.format();
  const std::size_t margin = rate / 20;  // the device's buffer and the file's
  const std::string tone = audio_fixture("wav-s16", 440, 3.0);
  ASSERT_TRUE(rig.send(SetVolume{0.5f}).ok());
  // Each state lasts a span of device time, not wall time: a busy machine
  // may write the device late.
  const std::size_t span = rate / 4;
  auto play_on = [&](std::size_t from) {
    return wait_until([&] { return rig.position() >= from + margin + span; });
  };
  ASSERT_TRUE(rig.play(tone, "Long", 180).ok());
  auto played = rig.last;
  ASSERT_TRUE(play_on(played.after));

  ASSERT_TRUE(rig.send(Pause{}).ok());
  auto paused = rig.last;
  EXPECT_FALSE(rig.state().is_playing);
  ASSERT_TRUE(play_on(paused.after));

  ASSERT_TRUE(rig.send(Resume{}).ok());
  auto resumed = rig.last;
  EXPECT_TRUE(rig.state().is_playing);
  ASSERT_TRUE(play_on(resumed.after));

  ASSERT_TRUE(rig.send(Stop{}).ok());
  auto stopped = rig.last;
  auto state = rig.state();
  EXPECT_FALSE(state.current_track.has_value());
  EXPECT_FALSE(state.is_playing);
  EXPECT_EQ(state.duration, 0.0);
  EXPECT_EQ(state.volume, 0.5f);
  ASSERT_TRUE(play_on(stopped.after));
  std::size_t end = rig.position();

  auto s = rig.samples();
  struct Segment {
    const char* name;
    std::size_t from, to;
    double rms;
  } segments[] = {
      {"playing", played.after + margin, paused.before, kToneRms * 0.5},
      {"paused", paused.after + margin, resumed.before, 0.0},
      {"resumed", resumed.after + margin, stopped.before, kToneRms * 0.5},
      {"stopped", stopped.after + margin, end, 0.0},
  };
  for (const auto& seg : segments) {
    SCOPED_TRACE(seg.name);
    ASSERT_GT(seg.to, seg.from + rate / 10);
    auto m = testing::measure(s, channels, rate, seg.from, seg.to);
    EXPECT_NEAR(m.rms, seg.rms, 0.02);
    if (seg.rms > 0) {
      EXPECT_NEAR(m.frequency, 440.0, 9.0);
    }
  }
}

// Bytes that are no playable audio are refused and the track that plays goes
// on, with its own state; a playable second track replaces the first.
TEST(AudioEngine, FailedPlayKeepsTheTrackAndASecondPlayReplacesIt) {
  DiskPlayer rig;
  auto [rate, channels] = rig.format();
  const std::size_t margin = rate / 20;
  // Made before anything plays, so the first track is still sounding later.
  const std::string first_track = audio_fixture("wav-s16", 440, 3.0);
  const std::string ogg = audio_fixture("ogg-vorbis");
  const std::string second_track = audio_fixture("mp3", 880, 3.0);
  ASSERT_TRUE(rig.play(first_track, "First", 100).ok());

  auto refused = rig.play(ogg, "Ogg", 5);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to decode audio: unsupported container: ogg");
  std::size_t after_failure = rig.last.after;
  auto state = rig.state();
  EXPECT_EQ(state.current_track->title, "First");
  EXPECT_TRUE(state.is_playing);
  EXPECT_EQ(state.duration, 100.0);
  EXPECT_TRUE(rig.log().contains("Failed to decode audio: unsupported container: ogg"));
  // Device time, not wall time: a busy machine may write the device late.
  ASSERT_TRUE(wait_until([&] { return rig.position() >= after_failure + margin + rate / 5; }));

  ASSERT_TRUE(rig.play(second_track, "Second").ok());
  auto second = rig.last;
  state = rig.state();
  EXPECT_EQ(state.current_track->title, "Second");
  EXPECT_TRUE(state.is_playing);
  EXPECT_EQ(state.duration, 0.0);
  ASSERT_TRUE(wait_until([&] { return rig.position() >= second.after + margin * 2 + rate / 4; }));
  ASSERT_TRUE(rig.send(Stop{}).ok());
  std::size_t stopped = rig.last.before;

  auto s = rig.samples();
  auto first = testing::measure(s, channels, rate, after_failure + margin, second.before);
  EXPECT_NEAR(first.frequency, 440.0, 9.0);
  EXPECT_NEAR(first.rms, kToneRms, 0.02);
  // Past the MP3 encoder's leading silence.
  auto replaced = testing::measure(s, channels, rate, second.after + margin * 2, stopped);
  EXPECT_NEAR(replaced.frequency, 880.0, 18.0);
}

// Commands with nothing loaded change the state only as far as they can:
// resume cannot make silence "playing", the volume is kept for later.
TEST(AudioEngine, CommandsWithNothingLoaded) {
  DiskPlayer rig("dummy");
  ASSERT_TRUE(rig.send(Resume{}).ok());
  EXPECT_FALSE(rig.state().is_playing);
  ASSERT_TRUE(rig.send(SetVolume{0.25f}).ok());
  ASSERT_TRUE(rig.send(Pause{}).ok());
  ASSERT_TRUE(rig.send(Stop{}).ok());
  auto s = rig.state();
  EXPECT_FALSE(s.current_track.has_value());
  EXPECT_FALSE(s.is_playing);
  EXPECT_EQ(s.duration, 0.0);
  EXPECT_EQ(s.volume, 0.25f);

  auto snapshot = get_playback_state(s);
  EXPECT_EQ(snapshot.current_time, 0.0);
  EXPECT_EQ(snapshot.volume, 0.25);
}

// Without any output the thread ends: sends fail, the state is still read.
TEST(AudioEngine, NoOutputEndsTheThread) {
  DiskPlayer rig("no-such-driver");
  ASSERT_TRUE(wait_until([&] { return !rig.player().channel()->receiver_alive(); }));
  auto sent = rig.player().channel()->send(Pause{});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "sending on a closed channel");
  EXPECT_TRUE(rig.log().contains("Failed to create audio output: "));
  EXPECT_EQ(rig.state().volume, 1.0f);
}

}  // namespace
}  // namespace kolvex
