// Audio files made on demand with sox, ffmpeg and espeak-ng, and measures of
// the samples that come out of the player.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kolvex::testing {

// A tone of `seconds` at `frequency` Hz, peak amplitude 0.5, in the format
// named by `kind` (see audio_fixtures.cpp for the kinds). Each file is made
// once per build, under build/test-fixtures/audio; the path is returned.
std::string audio_fixture(const std::string& kind, double frequency = 440.0, double seconds = 0.3);

// A spoken phrase as WAV.
std::string speech_fixture();

std::string read_file(const std::string& path);

struct Measure {
  double frequency = 0;  // Hz, from rising zero crossings
  double rms = 0;
  double peak = 0;
};

// Measures one channel of interleaved samples over [begin, end) frames.
Measure measure(const std::vector<float>& interleaved, int channels, int sample_rate, std::size_t begin,
                std::size_t end);

// The frames of interleaved float samples whose magnitude exceeds `threshold`:
// first and one past the last, or {0, 0} when none does.
std::pair<std::size_t, std::size_t> sounding_span(const std::vector<float>& interleaved, int channels,
                                                  float threshold = 0.01f);

}  // namespace kolvex::testing
