#include "support/audio_fixtures.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace kolvex::testing {
namespace {

std::mutex mu;

TempDir& dir() {
  static TempDir d;
  return d;
}

void run(const std::string& command) {
  std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

std::string ffmpeg(const std::string& source, const std::string& options, const std::string& out) {
  run("ffmpeg -nostdin -y -loglevel error -i '" + source + "' " + options + " '" + out + "'");
  return out;
}

std::string sox_tone(const std::string& options, const std::string& out, double frequency, double seconds) {
  std::ostringstream cmd;
  cmd << "sox -n -r 22050 -c 1 " << options << " '" << out << "' synth " << seconds << " sine " << frequency
      << " vol 0.5";
  run(cmd.str());
  return out;
}

}  // namespace

std::string audio_fixture(const std::string& kind, double frequency, double seconds) {
  std::lock_guard lock(mu);
  static std::map<std::string, std::string> made;
  std::ostringstream key;
  key << kind << "-" << frequency << "-" << seconds;
  if (auto it = made.find(key.str()); it != made.end()) return it->second;

  std::string base = dir().file(key.str());
  // 16-bit mono WAV at 22,050 Hz: the source the ffmpeg encodings start from.
  std::string source = base + "-source.wav";
  sox_tone("-b 16 -e signed-integer", source, frequency, seconds);

  static const std::map<std::string, std::string> kSox = {
      {"wav-u8", "-b 8 -e unsigned-integer"},
      {"wav-s16", "-b 16 -e signed-integer"},
      {"wav-s24", "-b 24 -e signed-integer"},
      {"wav-s32", "-b 32 -e signed-integer"},
      {"wav-f32", "-b 32 -e floating-point"},
      {"wav-f64", "-b 64 -e floating-point"},
      {"wav-alaw", "-e a-law"},
      {"wav-ulaw", "-e u-law"},
      {"wav-msadpcm", "-e ms-adpcm"},
      {"wav-imaadpcm", "-e ima-adpcm"},
      {"aiff", "-b 16"},
      {"flac", "-b 16"},
  };
  static const std::map<std::string, std::pair<std::string, std::string>> kFfmpeg = {
      {"mp3", {"-c:a libmp3lame -b:a 128k -id3v2_version 3 -metadata title=Episode -f mp3", ".mp3"}},
      {"mp3-bare", {"-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -f mp3", ".mp3"}},
      {"adts", {"-c:a aac -b:a 96k -f adts", ".aac"}},
      {"m4a-aac", {"-c:a aac -b:a 96k -f mp4", ".m4a"}},
      {"m4a-flac", {"-c:a flac -strict experimental -f mp4", ".m4a"}},
      {"mov-pcm", {"-c:a pcm_s16le -f mov", ".mov"}},
      {"ogg-vorbis", {"-c:a libvorbis -f ogg", ".ogg"}},
      {"opus", {"-c:a libopus -f ogg", ".opus"}},
      {"webm", {"-c:a libopus -f webm", ".webm"}},
      {"mp2", {"-c:a mp2 -f mp2", ".mp2"}},
      {"wav-mp3", {"-c:a libmp3lame -f wav", ".wav"}},
  };

  std::string out;
  if (auto s = kSox.find(kind); s != kSox.end()) {
    out = sox_tone(s->second,
                   base + (kind == "aiff"   ? ".aiff"
                           : kind == "flac" ? ".flac"
                                            : ".wav"),
                   frequency, seconds);
  } else if (auto f = kFfmpeg.find(kind); f != kFfmpeg.end()) {
    out = ffmpeg(source, f->second.first, base + f->second.second);
  } else {
    throw std::runtime_error("unknown fixture kind " + kind);
  }
  made[key.str()] = out;
  return out;
}

std::string speech_fixture() {
  std::lock_guard lock(mu);
  static std::string path;
  if (path.empty()) {
    path = dir().file("speech.wav");
    run("espeak-ng -w '" + path + "' 'Welcome to the podcast.'");
  }
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Measure measure(const std::vector<float>& s, int channels, int sample_rate, std::size_t begin,
                std::size_t end) {
  Measure m;
  end = std::min(end, s.size() / channels);
  if (end <= begin + 1) return m;
  double sum = 0;
  std::size_t crossings = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = begin; i < end; ++i) {
    double v = s[i * channels];
    sum += v * v;
    m.peak = std::max(m.peak, std::abs(v));
    if (i > begin && s[(i - 1) * channels] < 0 && v >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  m.rms = std::sqrt(sum / static_cast<double>(end - begin));
  if (crossings > 1) m.frequency = (crossings - 1) * static_cast<double>(sample_rate) / (last - first);
  return m;
}

std::pair<std::size_t, std::size_t> sounding_span(const std::vector<float>& s, int channels,
                                                  float threshold) {
  std::size_t frames = s.size() / channels, first = frames, last = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (std::abs(s[i * channels]) > threshold) {
      first = std::min(first, i);
      last = i + 1;
    }
  }
  return first < last ? std::make_pair(first, last) : std::make_pair(std::size_t{0}, std::size_t{0});
}

}  // namespace kolvex::testing
