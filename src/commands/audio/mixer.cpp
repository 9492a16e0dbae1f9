/*
 * Sums the playing sinks into one float buffer whenever the output asks for it. Sinks register
 * with the mixer and keep it alive through a shared pointer, while the mixer holds plain pointers
 * that each sink's destructor removes. Sink state is read and changed under the mixer's mutex, so
 * a change applies from one render() to the next.
 */
#include "commands/audio/mixer.hpp"

#include <algorithm>

namespace kolvex::audio {

std::shared_ptr<Mixer> Mixer::create(int channels, std::function<void()> on_end) {
  return std::shared_ptr<Mixer>(new Mixer(channels, std::move(on_end)));
}

std::unique_ptr<Sink> Mixer::add_sink() {
  std::unique_ptr<Sink> sink(new Sink(shared_from_this()));
  std::lock_guard lock(mu_);
  sinks_.push_back(sink.get());
  return sink;
}

void Mixer::detach(Sink* sink) {
  std::unique_ptr<Decoder> source;
  {
    std::lock_guard lock(mu_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
    source = std::move(sink->source_);
  }
  // The decoder (and with it the track's bytes) is freed outside the lock.
}

// A sink that runs dry partway leaves the rest silent: 200 of 512 frames leaves 312 without its
// sound. If the track ends exactly on a buffer's edge, the next call gets 0 frames and marks the
// end.
void Mixer::render(float* out, std::size_t frames) {
  const std::size_t samples = frames * static_cast<std::size_t>(channels_);
  std::fill(out, out + samples, 0.0f);
  std::lock_guard lock(mu_);
  if (scratch_.size() < samples) scratch_.resize(samples);
  for (Sink* s : sinks_) {
    if (s->paused_ || s->stopped_ || s->ended_ || !s->source_) continue;
    std::size_t got = s->source_->read(scratch_.data(), frames);
    const float v = s->volume_;
    for (std::size_t i = 0; i < got * channels_; ++i) out[i] += scratch_[i] * v;
    if (got < frames) {
      s->ended_ = true;
      // The mutex is not recursive, so calling a sink method from here would deadlock.
      if (on_end_) on_end_();
    }
  }
}

Sink::~Sink() { mixer_->detach(this); }

// Clears only the ended state: a paused or stopped sink stays silent with its new source.
void Sink::append(std::unique_ptr<Decoder> source) {
  std::lock_guard lock(mixer_->mu_);
  source_ = std::move(source);
  ended_ = false;
}

void Sink::pause() {
  std::lock_guard lock(mixer_->mu_);
  paused_ = true;
}

void Sink::play() {
  std::lock_guard lock(mixer_->mu_);
  paused_ = false;
}

void Sink::stop() {
  std::lock_guard lock(mixer_->mu_);
  stopped_ = true;
}

void Sink::set_volume(float factor) {
  std::lock_guard lock(mixer_->mu_);
  volume_ = factor;
}

bool Sink::paused() const {
  std::lock_guard lock(mixer_->mu_);
  return paused_;
}

bool Sink::stopped() const {
  std::lock_guard lock(mixer_->mu_);
  return stopped_;
}

bool Sink::ended() const {
  std::lock_guard lock(mixer_->mu_);
  return ended_;
}

}  // namespace kolvex::audio
