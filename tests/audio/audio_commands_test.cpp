/*
 * Drives the audio commands through the dispatcher and checks the reply text, the events that
 * reach the sink, the log lines and the requests a loopback server saw. Rig wires these together,
 * its call() blocks until the reply arrives, and RecordingSink keeps the events in order. Most
 * replies and events are compared as exact strings, so key order and number format count as part
 * of the result. Each test builds its own Rig, so player state and recorded events do not carry
 * over from one test to the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "commands/audio/player.hpp"
#include "lib/dispatcher.hpp"
#include "support/audio_fixtures.hpp"
#include "support/log.hpp"
#include "support/test_http_server.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using testing::audio_fixture;
using testing::read_file;

// Stands in for the window: keeps each event as its name, a space and the compact JSON payload, so
// a test can compare whole lists at once. The mutex is there because emit() may run on a pool
// thread while the test thread reads.
class RecordingSink final : public EventSink {
 public:
  Result<void> emit(std::string_view event, const Reply& payload) override {
    std::lock_guard lock(mu_);
    // Fails before recording, so a refused event does not show up in events().
    if (failing) return fail("the window is gone");
    events_.push_back(std::string(event) + " " + dump_compact(payload));
    return {};
  }
  // Returns a copy, so the caller can keep it as a baseline while later events arrive.
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Not guarded by mu_, so set it before the first command is sent.
  bool failing = false;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// The audio commands behind the real dispatcher, with the player on SDL's
// dummy driver and tracks served from loopback.
class Rig {
 public:
  // The driver name has to be in the environment before AudioPlayer::create, since SDL picks its
  // audio driver from there. Each Rig overwrites the variable, so a test that asks for another
  // driver does not affect the next one.
  explicit Rig(AudioPlayerOptions options = {}, const char* driver = "dummy") {
    setenv("SDL_AUDIODRIVER", driver, 1);
    auto state = std::make_shared<SharedState>();
    state->player = AudioPlayer::create(options);
    // Kept besides the shared state so that tests can reach the player's channel and state lock
    // directly, without going through a command.
    player = state->player;
    CommandTable table = build_command_table();
    dispatcher = std::make_unique<Dispatcher>(std::move(table), state, sink, *pool);
    server.serve("/tone.wav", 200, read_file(audio_fixture("wav-s16", 440, 3.0)), "audio/wav");
    server.serve("/tone.mp3", 200, read_file(audio_fixture("mp3", 660, 3.0)), "audio/mpeg");
  }

  // The reply as text: the JSON value, or "error: " and the text.
  std::string call(const std::string& command, const std::string& args = "{}") {
    std::promise<std::string> reply;
    auto future = reply.get_future();
    dispatcher->invoke_handler(command, Json::parse(args), [&reply](Result<Reply> r) {
      reply.set_value(r.ok() ? dump_compact(r.value()) : "error: " + r.error());
    });
    if (future.wait_for(10s) != std::future_status::ready) return "no reply";
    return future.get();
  }

  // Builds the object form of the arguments. The extra text is pasted in after the artist, so it
  // has to begin with a comma, as in ,"duration":3.
  std::string track(const std::string& path, const std::string& extra = "") {
    return R"({"track":{"url":")" + server.url(path) + R"(","title":"Episode","artist":"Host")" + extra +
           "}}";
  }

  // Members are destroyed in reverse order. The dispatcher holds a reference to the pool and so
  // must stay declared after it; the log capture comes first and therefore outlasts everything
  // that may still write to it.
  log::CaptureSink log;
  testing::TestHttpServer server;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::unique_ptr<Executor> pool = make_thread_pool(4);
  std::shared_ptr<AudioPlayer> player;
  std::unique_ptr<Dispatcher> dispatcher;
};

// The state before anything was played: no track, and full volume. Tests in which no command may
// take effect compare against it at the end.
constexpr const char* kInitialState =
    R"({"current_track":null,"is_playing":false,"current_time":0.0,"duration":0.0,"volume":1.0})";

// Plays one track in each accepted argument form and checks that the reply itself is just null,
// while the new state travels in the event.
TEST(AudioCommands, PlayAnswersNullAndReportsTheStateByEvent) {
  Rig rig;
  EXPECT_EQ(rig.call("audio_get_state"), kInitialState);
  EXPECT_EQ(rig.call("audio_is_playing"), "false");

  // Object form: an integer duration, unknown keys ignored.
  const std::string art = rig.server.url("/art.png");
  EXPECT_EQ(
      rig.call("audio_play", rig.track("/tone.wav", R"(,"artwork":")" + art + R"(","duration":120,"x":1)")),
      "null");
  // The integer 120 comes back as 120.0, both in the track and as the state's duration, and the
  // unknown key x is gone.
  const std::string first =
      R"({"current_track":{"url":")" + rig.server.url("/tone.wav") +
      R"(","title":"Episode","artist":"Host","artwork":")" + art +
      R"(","duration":120.0},"is_playing":true,"current_time":0.0,"duration":120.0,"volume":1.0})";
  // Exactly one event: neither of the two reads before the play added one.
  EXPECT_EQ(rig.sink->events(), std::vector<std::string>{"audio-state-changed " + first});
  EXPECT_EQ(rig.call("audio_get_state"), first);
  EXPECT_EQ(rig.call("audio_is_playing"), "true");

  // Array form without the optional values.
  EXPECT_EQ(rig.call("audio_play",
                     R"({"track":[")" + rig.server.url("/tone.mp3") + R"(","Second","Other",null,null]})"),
            "null");
  // A null duration stays null inside the track but makes the state's own duration 0.0, so the
  // 120.0 of the first track must not linger.
  const std::string second = R"({"current_track":{"url":")" + rig.server.url("/tone.mp3") +
                             R"(","title":"Second","artist":"Other","artwork":null,"duration":null},)"
                             R"("is_playing":true,"current_time":0.0,"duration":0.0,"volume":1.0})";
  // Reading the state never emits.
  EXPECT_EQ(rig.sink->events(),
            (std::vector<std::string>{"audio-state-changed " + first, "audio-state-changed " + second}));

  EXPECT_TRUE(rig.log.contains("Playing audio: Episode by Host"));
  EXPECT_TRUE(rig.log.contains("Downloading audio from: " + rig.server.url("/tone.wav")));
  EXPECT_TRUE(rig.log.contains("Downloaded "));
  EXPECT_TRUE(rig.log.contains(" bytes of audio"));
}

// Each state-changing command answers null and emits the state after its
// effect, in the order of the calls.
TEST(AudioCommands, VolumePauseResumeAndStopEmitInOrder) {
  Rig rig;
  ASSERT_EQ(rig.call("audio_play", rig.track("/tone.wav", R"(,"duration":3)")), "null");
  const std::string track = R"({"url":")" + rig.server.url("/tone.wav") +
                            R"(","title":"Episode","artist":"Host","artwork":null,"duration":3.0})";
  // Duration and volume are passed as text because the exact printed form is checked. The volume
  // 0.7 is expected back as 0.699999988079071, which is 0.7 rounded to a 32-bit float and printed
  // as a double.
  auto state = [&](const std::string& t, bool playing, const char* duration, const char* volume) {
    return "audio-state-changed {\"current_track\":" + t + ",\"is_playing\":" + (playing ? "true" : "false") +
           ",\"current_time\":0.0,\"duration\":" + duration + ",\"volume\":" + volume + "}";
  };
  // One command with the event and log line it must produce. The steps depend on their order,
  // since each expected state builds on the one before: volume -1 is clamped to 0.0, 3 to 1.0, and
  // the last volume set survives the stop.
  struct Step {
    const char* command;
    const char* args;
    std::string event;
    const char* log_line;
  } steps[] = {
      {"audio_set_volume", R"({"volume":-1})", state(track, true, "3.0", "0.0"), "Setting volume to: 0"},
      {"audio_set_volume", R"({"volume":3})", state(track, true, "3.0", "1.0"), "Setting volume to: 1"},
      {"audio_set_volume", R"({"volume":0.5})", state(track, true, "3.0", "0.5"), "Setting volume to: 0.5"},
      {"audio_set_volume", R"({"volume":0.7})", state(track, true, "3.0", "0.699999988079071"),
       "Setting volume to: 0.7"},
      {"audio_pause", "{}", state(track, false, "3.0", "0.699999988079071"), "Pausing audio"},
      {"audio_resume", "{}", state(track, true, "3.0", "0.699999988079071"), "Resuming audio"},
      {"audio_stop", "{}", state("null", false, "0.0", "0.699999988079071"), "Stopping audio"},
      // Nothing loaded: stop reports the empty state, resume cannot start anything.
      {"audio_stop", "{}", state("null", false, "0.0", "0.699999988079071"), "Stopping audio"},
      {"audio_resume", "{}", state("null", false, "0.0", "0.699999988079071"), "Resuming audio"},
  };
  // Starts from what the opening play emitted, so the list holds the whole history.
  std::vector<std::string> expected = rig.sink->events();
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args);
    EXPECT_EQ(rig.call(step.command, step.args), "null");
    expected.push_back(step.event);
    // Comparing the full list after each step catches a missing, doubled or misplaced event at the
    // step that caused it.
    EXPECT_EQ(rig.sink->events(), expected);
    EXPECT_TRUE(rig.log.contains(step.log_line));
  }
  EXPECT_EQ(rig.call("audio_is_playing"), "false");
}

// Failed downloads and undecodable bytes answer an error, emit nothing and
// leave the playing track and the state as they were.
TEST(AudioCommands, DownloadAndDecodeErrors) {
  // Small limits keep the cases quick: the cap is 65536 bytes against a 204800-byte body, and the
  // stall limit is 2 s against an answer held back for 5 s.
  AudioPlayerOptions options;
  options.max_download_bytes = 64 * 1024;
  options.stall_timeout = 2s;
  Rig rig(options);
  rig.server.serve("/small.wav", 200, read_file(audio_fixture("wav-s16", 440, 1.0)), "audio/wav");
  rig.server.serve("/big.wav", 200, std::string(200 * 1024, 'x'), "audio/wav");
  rig.server.serve("/page", 200, "<!DOCTYPE html><html><body>Episode page</body></html>", "text/html");
  rig.server.serve("/ogg", 200, read_file(audio_fixture("ogg-vorbis")), "audio/ogg");
  rig.server.serve("/missing", 404, "gone");
  rig.server.serve("/odd", 599, "odd");
  rig.server.serve_after("/stall", 5s, 200, "late");
  // The response arrives, then its body breaks off.
  rig.server.route("/cut.wav", [](const httplib::Request&, httplib::Response& res) {
    // Announces 100000 bytes, sends 1000 on the first call and gives up on the second, when offset
    // is 1000. The client has its headers by then, so the failure must be reported as one of
    // reading, not of fetching.
    res.set_content_provider(100000, "audio/wav", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      sink.write(std::string(1000, 'x').data(), 1000);
      return true;
    });
  });
  // Over the cap without a Content-Length.
  rig.server.route("/big-chunked.wav", [](const httplib::Request&, httplib::Response& res) {
    // Sends 25 chunks of 8192 bytes, 204800 in all, with no length announced. The cap therefore
    // has to be noticed while counting: eight chunks reach 65536 exactly and the ninth goes over.
    res.set_chunked_content_provider("audio/wav", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 200 * 1024) {
        sink.done();
        return true;
      }
      sink.write(std::string(8192, 'x').data(), 8192);
      return true;
    });
  });
  // Slow but moving: 80 slices 50 ms apart outlast the stall limit whole.
  std::string slow_body = read_file(audio_fixture("wav-s16", 440, 0.2));
  // The body is captured by value in both lambdas. The provider runs after the route handler has
  // returned, and slow_body is declared after rig, so it is destroyed while the server still
  // exists.
  rig.server.route("/slow.wav", [slow_body](const httplib::Request&, httplib::Response& res) {
    // The added 1 rounds up, so a slice is never empty and there are at most 80 of them. A body of
    // 8000 bytes would give slices of 101: 79 full ones and a last one of 21.
    const std::size_t slice = slow_body.size() / 80 + 1;
    res.set_content_provider(slow_body.size(), "audio/wav",
                             [slow_body, slice](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // Each pause is far below the 2 s stall limit, while 80 of them add
                               // up to 4 s.
                               std::this_thread::sleep_for(50ms);
                               const std::size_t n = std::min(slice, slow_body.size() - offset);
                               sink.write(slow_body.data() + offset, n);
                               return true;
                             });
  });
  // A redirect must not lead from http to a local file, so following this one has to end in a
  // fetch error.
  rig.server.redirect("/to-file", 302, "file:///etc/passwd");
  ASSERT_EQ(rig.call("audio_play", rig.track("/small.wav", R"(,"duration":1)")), "null");
  // Paused, so that the track cannot end by itself while the cases run.
  ASSERT_EQ(rig.call("audio_pause"), "null");
  // The baseline for all cases below: the events of the opening play and pause, and the paused
  // state they left.
  const auto events = rig.sink->events();
  const std::string state = rig.call("audio_get_state");

  // The prefix tells at which stage a case fails: the HTTP status, fetching, reading the body, or
  // decoding what arrived. Texts that end in "…" leave the rest open.
  struct Case {
    std::string url;
    std::string error;  // the whole text, or its start when it ends in "…"
  } cases[] = {
      {rig.server.url("/missing"), "HTTP error: 404 Not Found"},
      {rig.server.url("/odd"), "HTTP error: 599 <unknown status code>"},
      {rig.server.url("/big.wav"), "Failed to read audio bytes: response body exceeds the limit of 65536 bytes"},
      {rig.server.url("/big-chunked.wav"),
       "Failed to read audio bytes: response body exceeds the limit of 65536 bytes"},
      {rig.server.url("/cut.wav"), "Failed to read audio bytes: …"},
      {rig.server.url("/stall"), "Failed to fetch audio: no data arrived for 2 s"},
      {"file:///etc/passwd", "Failed to fetch audio: unsupported URL scheme…"},
      {rig.server.url("/to-file"), "Failed to fetch audio: …"},
      {"http://127.0.0.1:1/x.mp3", "Failed to fetch audio: …"},
      {"not a url", "Failed to fetch audio: …"},
      {rig.server.url("/page"), "Failed to decode audio: …"},
      {rig.server.url("/ogg"), "Failed to decode audio: unsupported container: ogg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string got =
        rig.call("audio_play", R"({"track":{"url":")" + c.url + R"(","title":"Bad","artist":"X"}})");
    std::string want = "error: " + c.error;
    if (want.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its length is taken from the string instead
      // of being assumed to be 1.
      want.resize(want.size() - std::string("…").size());
      EXPECT_TRUE(got.starts_with(want)) << got;
    } else {
      EXPECT_EQ(got, want);
    }
    // Checked after each case, so the failure that disturbs the paused track is the one named in
    // the trace.
    EXPECT_EQ(rig.sink->events(), events);
    EXPECT_EQ(rig.call("audio_get_state"), state);
  }
  // Longer in all than the stall limit, but never still for long: it plays.
  EXPECT_EQ(rig.call("audio_play", rig.track("/slow.wav")), "null");
  // The logged size equals the whole body, which shows that the download was not cut short.
  EXPECT_TRUE(rig.log.contains("Downloaded " + std::to_string(slow_body.size()) + " bytes of audio"));
}

// A track that does not decode is rejected before any download.
TEST(AudioCommands, RejectsBadArgumentsBeforeDownloading) {
  Rig rig;
  const std::string url = rig.server.url("/tone.wav");
  // The cases cover missing keys, wrong types for a required and for optional values, an array one
  // element short, and a bare string in place of a track.
  struct Case {
    const char* command;
    std::string args;
  } cases[] = {
      {"audio_play", "{}"},
      {"audio_play", R"({"track":{"url":")" + url + R"(","title":"T"}})"},
      {"audio_play", R"({"track":{"url":")" + url + R"(","title":7,"artist":"A"}})"},
      {"audio_play", R"({"track":{"url":")" + url + R"(","title":"T","artist":"A","artwork":5}})"},
      {"audio_play", R"({"track":{"url":")" + url + R"(","title":"T","artist":"A","duration":"long"}})"},
      {"audio_play", R"({"track":[")" + url + R"(","T","A",null]})"},
      {"audio_play", R"({"track":")" + url + R"("})"},
      {"audio_set_volume", R"({"volume":"loud"})"},
      {"audio_set_volume", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string got = rig.call(c.command, c.args);
    // Only the start of the message is fixed: it names the argument at fault, "track" for play and
    // "volume" otherwise, and the command. The reason that follows may vary.
    std::string prefix = std::string("error: invalid args `") +
                         (std::string(c.command) == "audio_play" ? "track" : "volume") + "` for command `" +
                         c.command + "`";
    EXPECT_TRUE(got.starts_with(prefix)) << got;
  }
  // The address in these arguments is a real one that would answer, so zero hits means the
  // arguments were refused first.
  EXPECT_EQ(rig.server.hits("/tone.wav"), 0u);
  EXPECT_TRUE(rig.sink->events().empty());
  EXPECT_EQ(rig.call("audio_get_state"), kInitialState);
}

// With no output the thread is gone: state-changing commands answer their
// send error (play without downloading), reading still works.
TEST(AudioCommands, DeadAudioThread) {
  // SDL has no driver of this name, so opening the output fails and the audio thread ends.
  Rig rig({}, "no-such-driver");
  // The thread ends in its own time, so this waits up to 300 times 10 ms, 3 s in all, for its
  // receiver to go. A command sent earlier could still find the channel open and get another
  // reply.
  for (int i = 0; i < 300 && rig.player->channel()->receiver_alive(); ++i) std::this_thread::sleep_for(10ms);
  // The arguments are all valid, so the errors can come only from the closed channel, and each one
  // names its own command.
  struct Case {
    const char* command;
    std::string args;
    const char* error;
  } cases[] = {
      {"audio_play", rig.track("/tone.wav"), "Failed to send play command: sending on a closed channel"},
      {"audio_pause", "{}", "Failed to send pause command: sending on a closed channel"},
      {"audio_resume", "{}", "Failed to send resume command: sending on a closed channel"},
      {"audio_stop", "{}", "Failed to send stop command: sending on a closed channel"},
      {"audio_set_volume", R"({"volume":0.5})", "Failed to send volume command: sending on a closed channel"},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.call(c.command, c.args), std::string("error: ") + c.error);
  EXPECT_EQ(rig.server.hits("/tone.wav"), 0u);
  EXPECT_TRUE(rig.sink->events().empty());
  // The volume is still 1.0 although 0.5 was asked for: a command that could not be sent leaves
  // the state alone.
  EXPECT_EQ(rig.call("audio_get_state"), kInitialState);
  EXPECT_EQ(rig.call("audio_is_playing"), "false");
}

// Covers two separate failures, each with its own Rig. A sink that refuses events costs only a log
// line, and the command still answers null. A state lock poisoned by an exception makes reads and
// state-changing commands alike answer an error.
TEST(AudioCommands, PoisonedStateLockAndFailedEmit) {
  {
    Rig rig;
    rig.sink->failing = true;
    EXPECT_EQ(rig.call("audio_pause"), "null");
    EXPECT_TRUE(rig.log.contains("Failed to emit audio state: the window is gone"));
  }
  Rig rig;
  // Throwing while the state is held is what poisons the lock. The exception itself still reaches
  // the caller, which is checked here too.
  EXPECT_THROW(rig.player->state()->with([](PlayerState&) { throw std::runtime_error("inside"); }),
               std::runtime_error);
  // The pause reaches the audio thread, which finds the lock poisoned and
  // ends; the command still answers, with the lock's text.
  for (const char* command : {"audio_get_state", "audio_is_playing", "audio_pause"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(rig.call(command), "error: poisoned lock: another task failed inside");
  }
  // Play answers the same text although its arguments and address are good.
  EXPECT_EQ(rig.call("audio_play", rig.track("/tone.wav")),
            "error: poisoned lock: another task failed inside");
  EXPECT_TRUE(rig.sink->events().empty());
}

// Two plays whose downloads end together: the state names one of them with
// that track's own duration.
TEST(AudioCommands, OverlappingPlaysKeepTrackAndDurationTogether) {
  // Aims at a play that stores its track and its duration in separate steps, where another play
  // could slip in between and leave the track of one with the duration of the other.
  Rig rig;
  const std::string wav = read_file(audio_fixture("wav-s16", 440, 3.0));
  // Equal delays make both downloads finish at nearly the same moment, which is when the two plays
  // can collide.
  rig.server.serve_after("/a.wav", 100ms, 200, wav, "audio/wav");
  rig.server.serve_after("/b.wav", 100ms, 200, wav, "audio/wav");
  // The collision depends on timing, so it is tried three times.
  for (int round = 0; round < 3; ++round) {
    // launch::async is needed: a deferred call would run only inside get(), one play after the
    // other, and nothing would overlap.
    auto a = std::async(std::launch::async,
                        [&] { return rig.call("audio_play", rig.track("/a.wav", R"(,"duration":10)")); });
    auto b = std::async(std::launch::async,
                        [&] { return rig.call("audio_play", rig.track("/b.wav", R"(,"duration":20)")); });
    ASSERT_EQ(a.get(), "null");
    ASSERT_EQ(b.get(), "null");
    auto state = Json::parse(rig.call("audio_get_state"));
    // Either play may come last, so the test accepts 10 with /a.wav or 20 with /b.wav and rejects
    // only a mix of the two.
    EXPECT_EQ(state["duration"], state["current_track"]["duration"]);
  }
}

}  // namespace
}  // namespace kolvex
