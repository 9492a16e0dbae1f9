// Decoding of a whole audio file held in memory. The container is found from
// the bytes alone; only the formats the player supports are opened, everything
// else (Ogg, Matroska, AIFF, MPEG audio layers I and II, ...) is refused.
// Samples are decoded as they are read, never ahead of the reader.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "support/result.hpp"

namespace kolvex::audio {

// What the output wants: interleaved 32-bit float at this rate and channel count.
struct OutputFormat {
  int sample_rate = 48000;
  int channels = 2;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Fills up to `frames` frames into `out` (frames x channels floats) and
  // returns how many were written; fewer than asked only at the end of the
  // track, after which it keeps returning 0.
  virtual std::size_t read(float* out, std::size_t frames) = 0;
  // "wav/pcm_s16le", for log lines and tests.
  virtual const std::string& description() const = 0;
  virtual int source_sample_rate() const = 0;
  virtual int source_channels() const = 0;
};

// Opens the file and decodes its first samples, so that bytes which are no
// playable audio fail here. The error text is the reason alone.
Result<std::unique_ptr<Decoder>> open_decoder(std::shared_ptr<const std::string> bytes, OutputFormat format);

}  // namespace kolvex::audio
