#include "commands/audio/audio_commands.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "commands/audio/player.hpp"
#include "support/http_text.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kStateEvent = "audio-state-changed";

void emit_state(const std::shared_ptr<EventSink>& app, const OrderedJson& state) {
  Result<void> emitted = app ? app->emit(kStateEvent, state) : Result<void>(fail("no event sink"));
  if (!emitted.ok()) log::error(kAudioLogTarget, "Failed to emit audio state: {}", emitted.error());
}

// The end of every state-changing command, once the audio thread has handled
// its message: answer the outcome, and on success report the state by event.
// Captures no player, so the player never dies on the audio thread.
CommandDone report_when_done(std::shared_ptr<GuardedPlayerState> state, std::shared_ptr<EventSink> app,
                             Responder reply) {
  return [state = std::move(state), app = std::move(app), reply = std::move(reply)](Result<void> outcome) {
    if (!outcome.ok()) {
      reply(std::move(outcome).take_error());
      return;
    }
    auto reported = state->with([&](PlayerState& s) { emit_state(app, to_json(get_playback_state(s))); });
    if (!reported.ok()) {
      reply(std::move(reported).take_error());
      return;
    }
    reply(Reply(nullptr));
  };
}

// Sends one message; a send that fails answers at once with its text.
void send_and_report(const std::shared_ptr<AudioPlayer>& player, std::shared_ptr<EventSink> app,
                     const Responder& reply, AudioCommand command, std::string_view what) {
  auto sent =
      player->channel()->send(std::move(command), report_when_done(player->state(), std::move(app), reply));
  if (!sent.ok()) reply(fail("Failed to send " + std::string(what) + " command: " + sent.error()));
}

// A command that only sends `Message` to the audio thread.
template <class Message>
Command simple_command(std::string name, std::string_view log_line, std::string_view what) {
  return deferred_command(std::move(name), [log_line, what](std::shared_ptr<AudioPlayer> player,
                                                            std::shared_ptr<EventSink> app, Responder reply) {
    log::info(kAudioLogTarget, "{}", log_line);
    send_and_report(player, std::move(app), reply, Message{}, what);
  });
}

void audio_play(AudioTrack track, const std::shared_ptr<AudioPlayer>& player, std::shared_ptr<EventSink> app,
                const Responder& reply) {
  log::info(kAudioLogTarget, "Playing audio: {} by {}", track.title, track.artist);
  // A poisoned state or a dead audio thread would only throw the download away.
  if (auto usable = player->state()->with([](PlayerState&) {}); !usable.ok())
    return reply(std::move(usable).take_error());
  if (!player->channel()->receiver_alive()) {
    return reply(fail("Failed to send play command: " + std::string(kClosedChannel)));
  }

  log::info(kAudioLogTarget, "Downloading audio from: {}", redact_url(track.url));
  HttpRequest request;
  request.url = track.url;
  // No limit on the whole download, so a long episode on a slow link plays;
  // a transfer that stops moving ends.
  request.timeout = std::chrono::milliseconds(0);
  request.stall_timeout = player->options().stall_timeout;
  request.response_timeout = player->options().response_timeout;
  request.max_body_bytes = player->options().max_download_bytes;
  auto responded = std::make_shared<std::atomic<bool>>(false);
  // The body of an error page is never needed.
  request.on_response = [responded](const HttpResponse& r) {
    *responded = true;
    return r.status >= 200 && r.status <= 299;
  };
  // The callback runs on the HTTP loop; it only sends, and holds no player.
  player->client()->send(
      std::move(request), [channel = player->channel(), state = player->state(), app = std::move(app), reply,
                           responded, track = std::move(track)](Result<HttpResponse> response) mutable {
        if (!response.ok()) {
          // Once the response is in, what fails is reading its body.
          if (*responded) return reply(fail("Failed to read audio bytes: " + response.error()));
          return reply(fail("Failed to fetch audio: " + response.error()));
        }
        if (response->status < 200 || response->status > 299) {
          return reply(fail("HTTP error: " + http_status_text(response->status, "<unknown status code>")));
        }
        auto bytes = std::make_shared<const std::string>(std::move(response->body));
        log::info(kAudioLogTarget, "Downloaded {} bytes of audio", bytes->size());
        auto sent = channel->send(audio_command::Play{std::move(track), std::move(bytes)},
                                  report_when_done(state, app, reply));
        if (!sent.ok()) reply(fail("Failed to send play command: " + sent.error()));
      });
}

void audio_set_volume(double volume, const std::shared_ptr<AudioPlayer>& player,
                      std::shared_ptr<EventSink> app, const Responder& reply) {
  const float clamped = static_cast<float>(std::clamp(volume, 0.0, 1.0));
  log::info(kAudioLogTarget, "Setting volume to: {}", clamped);
  send_and_report(player, std::move(app), reply, audio_command::SetVolume{clamped}, "volume");
}

Result<Reply> audio_get_state(AudioPlayer& player) {
  return player.state()->with([](PlayerState& s) { return to_json(get_playback_state(s)); });
}

Result<Reply> audio_is_playing(AudioPlayer& player) {
  return player.state()->with([](PlayerState& s) { return Reply(s.is_playing); });
}

}  // namespace

void register_audio_commands(CommandTable& table) {
  table.add(deferred_command("audio_play", {"track"}, audio_play));
  table.add(simple_command<audio_command::Pause>("audio_pause", "Pausing audio", "pause"));
  table.add(simple_command<audio_command::Resume>("audio_resume", "Resuming audio", "resume"));
  table.add(simple_command<audio_command::Stop>("audio_stop", "Stopping audio", "stop"));
  table.add(deferred_command("audio_set_volume", {"volume"}, audio_set_volume));
  table.add(async_command("audio_get_state", audio_get_state));
  table.add(async_command("audio_is_playing", audio_is_playing));
}

}  // namespace kolvex
