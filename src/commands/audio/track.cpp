/*
 * Converts tracks and playback snapshots to JSON, and decodes a track from either an object or an
 * array. Both input forms are first reduced to one row of five value pointers, so the checks and
 * error texts after that are shared.
 */
#include "commands/audio/track.hpp"

#include <array>

namespace kolvex {
namespace {

template <class T>
Result<T> field(const Json* v, const char* name) {
  if (!v) return fail(std::string("missing field `") + name + "`");
  auto decoded = ArgDecoder<T>::decode(*v);
  // The decoder's own text comes first, then the field, as in "... for field `url`".
  if (!decoded.ok()) return fail(decoded.error() + " for field `" + name + "`");
  return decoded;
}

template <class T>
Result<std::optional<T>> optional_field(const Json* v, const char* name) {
  // A missing key and an explicit null both give an empty optional; a value of the wrong type is
  // still an error.
  if (!v || v->is_null()) return std::optional<T>{};
  auto decoded = field<T>(v, name);
  if (!decoded.ok()) return std::move(decoded).take_error();
  return std::optional<T>(std::move(decoded).value());
}

}  // namespace

OrderedJson to_json(const AudioTrack& track) {
  OrderedJson o;
  o["url"] = track.url;
  o["title"] = track.title;
  o["artist"] = track.artist;
  o["artwork"] = track.artwork ? OrderedJson(*track.artwork) : OrderedJson(nullptr);
  o["duration"] = track.duration ? OrderedJson(*track.duration) : OrderedJson(nullptr);
  return o;
}

OrderedJson to_json(const PlaybackState& state) {
  OrderedJson o;
  o["current_track"] = state.current_track ? to_json(*state.current_track) : OrderedJson(nullptr);
  o["is_playing"] = state.is_playing;
  o["current_time"] = state.current_time;
  o["duration"] = state.duration;
  o["volume"] = state.volume;
  return o;
}

Result<AudioTrack> ArgDecoder<AudioTrack>::decode(const Json& v) {
  static constexpr std::array<const char*, 5> kKeys = {"url", "title", "artist", "artwork", "duration"};
  // Follows the order of kKeys, which the indexes below rely on: values[3] is the artwork. A null
  // pointer means that the key was absent.
  std::array<const Json*, 5> values{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = v.find(kKeys[i]);
      if (it != v.end()) values[i] = &*it;
    }
  } else if (v.is_array()) {
    // The array form cannot leave out optional values: four elements fail with "invalid length 4,
    // ...", so an absent duration has to be passed as null.
    if (v.size() != kKeys.size()) {
      return fail("invalid length " + std::to_string(v.size()) +
                  ", expected struct AudioTrack with 5 elements");
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = &v[i];
  } else {
    return fail("invalid type: " + json_type_name(v) + ", expected struct AudioTrack");
  }

  AudioTrack track;
  // Fields are checked in order and the first failure is returned, so input lacking both url and
  // artist reports only url.
  auto url = field<std::string>(values[0], "url");
  if (!url.ok()) return std::move(url).take_error();
  auto title = field<std::string>(values[1], "title");
  if (!title.ok()) return std::move(title).take_error();
  auto artist = field<std::string>(values[2], "artist");
  if (!artist.ok()) return std::move(artist).take_error();
  auto artwork = optional_field<std::string>(values[3], "artwork");
  if (!artwork.ok()) return std::move(artwork).take_error();
  auto duration = optional_field<double>(values[4], "duration");
  if (!duration.ok()) return std::move(duration).take_error();
  track.url = std::move(url).value();
  track.title = std::move(title).value();
  track.artist = std::move(artist).value();
  track.artwork = std::move(artwork).value();
  track.duration = duration.value();
  return track;
}

}  // namespace kolvex
