/*
 * Plays tracks on one dedicated thread. Callers put commands into a CommandChannel; AudioThread
 * takes them out one at a time, drives the output and its sink, writes the effect to the shared
 * PlayerState and then calls the command's completion. The output reports the end of a source
 * through the same channel, as a wake-up flag, so that AudioThread handles it between commands.
 * AudioPlayer ties the parts together, and its destructor closes the sending side so that the
 * thread can finish.
 */
#include "commands/audio/player.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "commands/audio/output.hpp"
#include "support/log.hpp"

namespace kolvex {

PlaybackState get_playback_state(const PlayerState& state) {
  PlaybackState snapshot;
  snapshot.current_track = state.current_track;
  snapshot.is_playing = state.is_playing;
  snapshot.current_time = 0.0;
  snapshot.duration = state.duration;
  // Widening keeps the float's exact value, so a volume of 0.1f reads 0.10000000149011612 here.
  snapshot.volume = static_cast<double>(state.volume);
  return snapshot;
}

// --- channel -------------------------------------------------------------

Result<void> CommandChannel::send(AudioCommand command, CommandDone done) {
  {
    std::lock_guard lock(mu_);
    // Checked under the same lock as the push, so an accepted message is left either for recv() or
    // for close_receiver() to complete. A refused one never has its `done` called; the returned
    // error is the only answer.
    if (!receiver_open_ || !senders_open_) return fail(std::string(kClosedChannel));
    queue_.push_back(Message{std::move(command), std::move(done)});
  }
  cv_.notify_one();
  return {};
}

bool CommandChannel::receiver_alive() const {
  std::lock_guard lock(mu_);
  return receiver_open_;
}

std::variant<CommandChannel::Message, CommandChannel::Woken, CommandChannel::Closed> CommandChannel::recv() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !queue_.empty() || woken_ || !senders_open_; });
  // A wake overtakes queued messages, so the end of a track is recorded before the next command
  // runs. Wakes are a flag, not a count: three before the next recv() give one Woken.
  if (woken_) {
    woken_ = false;
    return Woken{};
  }
  // Tested before reporting Closed: two messages queued when the senders close are both still
  // delivered, and the call after them returns Closed.
  if (!queue_.empty()) {
    Message m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }
  return Closed{};
}

void CommandChannel::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_one();
}

void CommandChannel::close_senders() {
  {
    std::lock_guard lock(mu_);
    senders_open_ = false;
  }
  cv_.notify_one();
}

void CommandChannel::close_receiver() {
  std::deque<Message> dropped;
  {
    std::lock_guard lock(mu_);
    receiver_open_ = false;
    // Taken out under the lock but completed after it is released, because a `done` that calls
    // send() would otherwise lock the same non-recursive mutex twice. The swap also leaves nothing
    // for a second call to complete again.
    dropped.swap(queue_);
  }
  for (auto& m : dropped) {
    if (m.done) m.done({});
  }
}

// --- audio thread ----------------------------------------------------------

namespace {

using namespace audio_command;

class AudioThread {
 public:
  AudioThread(std::shared_ptr<CommandChannel> channel, std::shared_ptr<GuardedPlayerState> state)
      : channel_(std::move(channel)), state_(std::move(state)) {}

  void run() {
    auto opened = audio::open_default_output([channel = channel_] { channel->wake(); });
    if (!opened.ok()) {
      log::error(kAudioLogTarget, "Failed to create audio output: {}", opened.error());
      // Without this, commands would pile up in a queue that nobody reads and their callbacks
      // would never run.
      channel_->close_receiver();
      return;
    }
    output_ = std::move(opened).value();
    log::debug(kAudioLogTarget, "Audio output open: {} Hz, {} channels", output_->format().sample_rate,
               output_->format().channels);
    if (loop()) log::info(kAudioLogTarget, "Audio thread: Channel closed, exiting");
    // The sink came from the output, so it is released first.
    sink_.reset();
    output_.reset();
    channel_->close_receiver();
  }

 private:
  // False when the state lock was found poisoned.
  bool loop() {
    for (;;) {
      auto event = channel_->recv();
      if (std::holds_alternative<CommandChannel::Closed>(event)) return true;
      if (std::holds_alternative<CommandChannel::Woken>(event)) {
        if (!track_ended()) return false;
        continue;
      }
      auto& message = std::get<CommandChannel::Message>(event);
      Result<void> outcome;
      // The overload of handle() follows from the command's type. `outcome` stays a success unless
      // Play sets an error; a false return means the state lock is poisoned and ends the loop.
      bool alive = std::visit([&](auto& command) { return handle(command, outcome); }, message.command);
      // Even after a poisoned lock the sender hears back; it then finds the
      // lock poisoned itself.
      if (message.done) message.done(std::move(outcome));
      if (!alive) return false;
    }
  }

  // A track that played to its end no longer counts as playing.
  bool track_ended() {
    // A wake does not say which source ended, so the current sink is asked. A late wake from a
    // replaced track therefore leaves the new track marked as playing.
    if (!sink_ || !sink_->ended()) return true;
    return state_->with([](PlayerState& s) { s.is_playing = false; }).ok();
  }

  bool handle(Play& play, Result<void>& outcome) {
    log::info(kAudioLogTarget, "Audio thread: Playing {}", play.track.title);
    // Decode first: bytes that are no playable audio leave the current track
    // playing and the state untouched.
    auto decoder = audio::open_decoder(std::move(play.bytes), output_->format());
    if (!decoder.ok()) {
      log::error(kAudioLogTarget, "Failed to decode audio: {}", decoder.error());
      outcome = fail("Failed to decode audio: " + decoder.error());
      return true;
    }
    // Read before any sink is touched, so a poisoned lock leaves the current one as it was.
    auto volume = state_->with([](PlayerState& s) { return s.volume; });
    if (!volume.ok()) return false;
    auto sink = output_->add_sink();
    sink->set_volume(volume.value());
    // The old track is stopped before the new one gets its source, so that the two do not sound
    // together.
    if (sink_) sink_->stop();
    sink->append(std::move(decoder).value());
    // The duration goes with its own track, in the same step.
    bool ok = state_
                  ->with([&](PlayerState& s) {
                    // A track without a duration is stored as 0.0. The value is read before the
                    // next line moves the track away.
                    s.duration = play.track.duration.value_or(0.0);
                    s.current_track = std::move(play.track);
                    s.is_playing = true;
                  })
                  .ok();
    sink_ = std::move(sink);
    return ok;
  }

  bool handle(Pause&, Result<void>&) {
    log::info(kAudioLogTarget, "Audio thread: Pausing");
    // The sink is kept, which is what lets a later Resume continue the track.
    if (sink_) sink_->pause();
    return state_->with([](PlayerState& s) { s.is_playing = false; }).ok();
  }

  bool handle(Resume&, Result<void>&) {
    log::info(kAudioLogTarget, "Audio thread: Resuming");
    if (sink_) sink_->play();
    // Nothing loaded, or a track already played to its end: nothing sounds.
    bool sounding = sink_ && !sink_->ended();
    return state_->with([&](PlayerState& s) { s.is_playing = sounding; }).ok();
  }

  bool handle(Stop&, Result<void>&) {
    log::info(kAudioLogTarget, "Audio thread: Stopping");
    if (sink_) {
      sink_->stop();
      // With no sink left, a later Resume reports nothing playing and a late wake is ignored.
      sink_.reset();
    }
    return state_
        ->with([](PlayerState& s) {
          s.current_track.reset();
          s.is_playing = false;
          s.duration = 0.0;
        })
        .ok();
  }

  bool handle(SetVolume& set, Result<void>&) {
    log::info(kAudioLogTarget, "Audio thread: Setting volume to {}", set.volume);
    if (sink_) sink_->set_volume(set.volume);
    // Stored even when no sink exists: a volume of 0.3 set before the first track is what Play
    // gives its new sink.
    return state_->with([&](PlayerState& s) { s.volume = set.volume; }).ok();
  }

  std::shared_ptr<CommandChannel> channel_;
  std::shared_ptr<GuardedPlayerState> state_;
  std::unique_ptr<audio::Output> output_;
  std::unique_ptr<audio::Sink> sink_;
};

}  // namespace

// --- player ----------------------------------------------------------------

std::shared_ptr<AudioPlayer> AudioPlayer::create(AudioPlayerOptions options) {
  std::shared_ptr<AudioPlayer> player(new AudioPlayer());
  player->options_ = options;
  player->channel_ = std::make_shared<CommandChannel>();
  player->state_ = std::make_shared<GuardedPlayerState>();
  try {
    // The thread shares the channel and the state but holds no reference to the player, so it does
    // not keep the player alive.
    player->thread_ = std::thread([channel = player->channel_, state = player->state_]() mutable {
      AudioThread(std::move(channel), std::move(state)).run();
    });
  } catch (const std::system_error&) {
    log::error(kAudioLogTarget, "failed to spawn thread");
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  HttpClientOptions http;
  http.connect_timeout = options.connect_timeout;
  player->client_ = HttpClient::create(http);
  return player;
}

AudioPlayer::~AudioPlayer() {
  // Must come before the join: recv() would otherwise wait forever on an empty queue.
  channel_->close_senders();
  if (!thread_.joinable()) return;
  // The last reference can be dropped on the audio thread itself, for example by a `done` that
  // holds the player. A thread cannot join itself, so it is detached and runs on with its own
  // references until recv() returns Closed.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace kolvex
