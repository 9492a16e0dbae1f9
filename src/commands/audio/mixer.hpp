// The mix that the output device pulls: sinks attached to it play their
// source, each scaled by its own volume factor. The device's callback thread
// calls render(); the audio thread controls the sinks. One short lock guards
// both sides and is held for one buffer's worth of decoding at most.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "commands/audio/decoder.hpp"

namespace kolvex::audio {

class Mixer;

// A player attached to a mixer. It starts unpaused with factor 1.0 and no
// source; once its source is used up it gives silence and reports the end
// once. Discarding the handle detaches it (and so stops it).
class Sink {
 public:
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void append(std::unique_ptr<Decoder> source);
  void pause();
  void play();
  void stop();
  void set_volume(float factor);

  bool paused() const;
  bool stopped() const;
  // The source was played to its end.
  bool ended() const;

 private:
  friend class Mixer;
  explicit Sink(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

  std::shared_ptr<Mixer> mixer_;
  // Guarded by the mixer's lock.
  std::unique_ptr<Decoder> source_;
  bool paused_ = false;
  bool stopped_ = false;
  bool ended_ = false;
  float volume_ = 1.0f;
};

class Mixer : public std::enable_shared_from_this<Mixer> {
 public:
  // `on_end` runs on the rendering thread, under the mixer's lock, when a
  // sink's source runs out; it must only signal.
  static std::shared_ptr<Mixer> create(int channels, std::function<void()> on_end = {});

  std::unique_ptr<Sink> add_sink();

  // Writes `frames` frames of interleaved float: the sum of the playing sinks,
  // silence when none plays.
  void render(float* out, std::size_t frames);

  int channels() const { return channels_; }

 private:
  friend class Sink;
  Mixer(int channels, std::function<void()> on_end) : channels_(channels), on_end_(std::move(on_end)) {}
  void detach(Sink* sink);

  const int channels_;
  std::function<void()> on_end_;
  mutable std::mutex mu_;
  std::vector<Sink*> sinks_;
  std::vector<float> scratch_;
};

}  // namespace kolvex::audio
