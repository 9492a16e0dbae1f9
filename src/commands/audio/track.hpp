// The track description and the player snapshot, with their JSON forms.
#pragma once

#include <optional>
#include <string>

#include "support/arg_decoder.hpp"
#include "support/json.hpp"

namespace kolvex {

struct AudioTrack {
  std::string url;
  std::string title;
  std::string artist;
  std::optional<std::string> artwork;
  std::optional<double> duration;  // seconds, as the caller gave it

  bool operator==(const AudioTrack&) const = default;
};

struct PlaybackState {
  std::optional<AudioTrack> current_track;
  bool is_playing = false;
  double current_time = 0.0;  // the play position is not tracked
  double duration = 0.0;
  double volume = 1.0;
};

// All five keys in order, null for an absent optional.
OrderedJson to_json(const AudioTrack& track);
// {current_track, is_playing, current_time, duration, volume}; whole numbers
// keep their decimal point (1.0).
OrderedJson to_json(const PlaybackState& state);

// An object with url, title and artist (strings), artwork (string) and
// duration (any number), the last two optional; unknown keys are ignored. Or
// an array of exactly those five values in that order.
template <>
struct ArgDecoder<AudioTrack> {
  static Result<AudioTrack> decode(const Json& v);
};

}  // namespace kolvex
