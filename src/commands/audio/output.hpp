// The open audio output: a device of the system's, pulling from a mixer on the
// device's own thread until the output is closed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/audio/decoder.hpp"
#include "commands/audio/mixer.hpp"
#include "support/result.hpp"

namespace kolvex::audio {

class Output {
 public:
  virtual ~Output() = default;
  virtual OutputFormat format() const = 0;
  virtual Mixer& mixer() = 0;
  virtual std::unique_ptr<Sink> add_sink() = 0;
};

// Opens the default output device in its default format or, failing that, the
// first other device that opens, in the order the system lists them. Must be
// called on the thread that will own the output. `on_end` is the mixer's
// end-of-source signal.
Result<std::unique_ptr<Output>> open_default_output(std::function<void()> on_end);

// Whether some output device opens here: opens one and closes it again.
bool output_device_available();

}  // namespace kolvex::audio
