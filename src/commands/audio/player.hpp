// The native player: one audio thread that owns the output and plays one
// downloaded track at a time, driven by messages over a channel, and a small
// state that the thread and the commands share behind one mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>

#include "commands/audio/track.hpp"
#include "support/http_client.hpp"
#include "support/result.hpp"

namespace kolvex {

inline constexpr std::string_view kAudioLogTarget = "kolvex_lib::commands::audio";
inline constexpr std::string_view kAudioPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kClosedChannel = "sending on a closed channel";

struct PlayerState {
  std::optional<AudioTrack> current_track;
  double duration = 0.0;
  float volume = 1.0f;
  bool is_playing = false;
};

PlaybackState get_playback_state(const PlayerState& state);

// The state behind its mutex. A holder that throws inside leaves the lock
// poisoned: every later use answers kAudioPoisonedLock.
class GuardedPlayerState {
 public:
  template <class F>
  auto with(F&& f) -> Result<std::conditional_t<std::is_void_v<std::invoke_result_t<F, PlayerState&>>, void,
                                                std::invoke_result_t<F, PlayerState&>>> {
    std::lock_guard lock(mu_);
    if (poisoned_) return fail(std::string(kAudioPoisonedLock));
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F, PlayerState&>>) {
        f(state_);
        return {};
      } else {
        return f(state_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  PlayerState state_;
};

namespace audio_command {
struct Play {
  AudioTrack track;
  std::shared_ptr<const std::string> bytes;
};
struct Pause {};
struct Resume {};
struct Stop {};
struct SetVolume {
  float volume = 1.0f;
};
}  // namespace audio_command

using AudioCommand = std::variant<audio_command::Play, audio_command::Pause, audio_command::Resume,
                                  audio_command::Stop, audio_command::SetVolume>;

// Runs on the audio thread once a message has been handled, after the shared
// state shows its effect: an error only when a Play could not start. A message
// still queued when the thread ends is reported as handled.
using CommandDone = std::function<void(Result<void>)>;

// Unbounded first-in, first-out queue with one receiver. Sends never block
// and fail once the receiver is gone; the receive fails once the senders are
// gone and the queue is empty.
class CommandChannel {
 public:
  struct Message {
    AudioCommand command;
    CommandDone done;
  };
  struct Woken {};
  struct Closed {};

  Result<void> send(AudioCommand command, CommandDone done = {});
  bool receiver_alive() const;

  std::variant<Message, Woken, Closed> recv();
  // Wakes the receiver without a message (a source ran out). Cheap; callable
  // from the output's thread.
  void wake();
  void close_senders();
  // Ends the receiving side; queued messages are reported as handled.
  void close_receiver();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  bool woken_ = false;
  bool senders_open_ = true;
  bool receiver_open_ = true;
};

struct AudioPlayerOptions {
  // Downloads: whole tracks are held in memory, so their size is capped.
  std::size_t max_download_bytes = std::size_t{512} << 20;
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds response_timeout{30000};
  // A download ends when no byte has arrived for this long; its total time
  // is not limited.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
};

class AudioPlayer {
 public:
  // Creates the channel and the state, starts the audio thread (which opens
  // the output at once) and the player's own HTTP client. A thread that
  // cannot be started ends the program with "failed to spawn thread".
  static std::shared_ptr<AudioPlayer> create(AudioPlayerOptions options = {});

  // Closes the channel; the thread then ends and is joined.
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  const std::shared_ptr<CommandChannel>& channel() const { return channel_; }
  const std::shared_ptr<GuardedPlayerState>& state() const { return state_; }
  const std::shared_ptr<HttpClient>& client() const { return client_; }
  const AudioPlayerOptions& options() const { return options_; }

 private:
  AudioPlayer() = default;

  AudioPlayerOptions options_;
  std::shared_ptr<CommandChannel> channel_;
  std::shared_ptr<GuardedPlayerState> state_;
  std::shared_ptr<HttpClient> client_;
  std::thread thread_;
};

}  // namespace kolvex
