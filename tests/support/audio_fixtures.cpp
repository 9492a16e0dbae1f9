/*
 * Makes test tones and a spoken phrase with command-line tools, keeps them on disk, and measures
 * samples. A request for a tone is turned into a file name; if that file exists its path is
 * returned, otherwise the tool writes a scratch file that is then renamed to the final name.
 * Speech takes the same path with a fixed name. The measuring functions share no state with the
 * rest and read only the first channel of interleaved samples.
 */
#include "support/audio_fixtures.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace kolvex::testing {
namespace {

// Held for the whole of audio_fixture and speech_fixture: scratch names differ between processes
// but not between threads, so two threads making one fixture would write the same part file.
std::mutex mu;

// Made files are shared by the test processes of one build: each is written
// in a private directory and renamed into place, so a reader never sees half.
const std::filesystem::path& shared_dir() {
  static const std::filesystem::path d = [] {
    std::filesystem::path p = std::filesystem::path(KOLVEX_BINARY_DIR) / "test-fixtures" / "audio";
    std::filesystem::create_directories(p);
    return p;
  }();
  return d;
}

// A name for a file being made by this process, beside its final place.
std::string scratch(const std::string& name) {
  // Process 812 making a.wav writes .part-812-a.wav. Staying in the same directory keeps the later
  // rename within one filesystem.
  return (shared_dir() / (".part-" + std::to_string(getpid()) + "-" + name)).string();
}

std::string publish(const std::string& made, const std::string& name) {
  std::filesystem::path target = shared_dir() / name;
  // On POSIX this replaces an existing target in one step, so when two processes both found the
  // file missing, the later one just puts its own copy in place.
  std::filesystem::rename(made, target);
  return target.string();
}

void run(const std::string& command) {
  // The tool's output is dropped, so the exception carries the command to be rerun by hand. The
  // string goes through a shell, which is why callers put paths in single quotes.
  std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

void sox_tone(const std::string& options, const std::string& out, double frequency, double seconds) {
  std::ostringstream cmd;
  // With -n there is no input file; synth generates the samples. The options stand just before the
  // output name, so they set the output's encoding.
  cmd << "sox -n -r 22050 -c 1 " << options << " '" << out << "' synth " << seconds << " sine " << frequency
      << " vol 0.5";
  run(cmd.str());
}

struct Recipe {
  bool sox;             // sox alone, or ffmpeg from a 16-bit WAV of the tone
  std::string options;  // the tool's options for the output
  std::string extension;
};

const std::map<std::string, Recipe>& recipes() {
  static const std::map<std::string, Recipe> table = {
      {"wav-u8", {true, "-b 8 -e unsigned-integer", ".wav"}},
      {"wav-s16", {true, "-b 16 -e signed-integer", ".wav"}},
      {"wav-s24", {true, "-b 24 -e signed-integer", ".wav"}},
      {"wav-s32", {true, "-b 32 -e signed-integer", ".wav"}},
      {"wav-f32", {true, "-b 32 -e floating-point", ".wav"}},
      {"wav-f64", {true, "-b 64 -e floating-point", ".wav"}},
      {"wav-alaw", {true, "-e a-law", ".wav"}},
      {"wav-ulaw", {true, "-e u-law", ".wav"}},
      {"wav-msadpcm", {true, "-e ms-adpcm", ".wav"}},
      {"wav-imaadpcm", {true, "-e ima-adpcm", ".wav"}},
      {"aiff", {true, "-b 16", ".aiff"}},
      {"flac", {true, "-b 16", ".flac"}},
      {"mp3", {false, "-c:a libmp3lame -b:a 128k -id3v2_version 3 -metadata title=Episode -f mp3", ".mp3"}},
      {"mp3-bare", {false, "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -f mp3", ".mp3"}},
      {"adts", {false, "-c:a aac -b:a 96k -f adts", ".aac"}},
      {"m4a-aac", {false, "-c:a aac -b:a 96k -f mp4", ".m4a"}},
      {"m4a-flac", {false, "-c:a flac -strict experimental -f mp4", ".m4a"}},
      {"mov-pcm", {false, "-c:a pcm_s16le -f mov", ".mov"}},
      {"ogg-vorbis", {false, "-c:a libvorbis -f ogg", ".ogg"}},
      {"opus", {false, "-c:a libopus -f ogg", ".opus"}},
      {"webm", {false, "-c:a libopus -f webm", ".webm"}},
      {"mp2", {false, "-c:a mp2 -f mp2", ".mp2"}},
      {"wav-mp3", {false, "-c:a libmp3lame -f wav", ".wav"}},
  };
  return table;
}

}  // namespace

std::string audio_fixture(const std::string& kind, double frequency, double seconds) {
  std::lock_guard lock(mu);
  auto recipe = recipes().find(kind);
  if (recipe == recipes().end()) throw std::runtime_error("unknown fixture kind " + kind);
  std::ostringstream key;
  // For wav-s16 at 440 Hz and 0.3 s the file is wav-s16-440-0.3.wav. The tool options are not in
  // the name, so a file already made is still returned after its recipe changes.
  key << kind << "-" << frequency << "-" << seconds;
  const std::string name = key.str() + recipe->second.extension;
  if (std::filesystem::exists(shared_dir() / name)) return (shared_dir() / name).string();

  std::string out = scratch(name);
  if (recipe->second.sox) {
    sox_tone(recipe->second.options, out, frequency, seconds);
  } else {
    std::string source = scratch(key.str() + "-source.wav");
    sox_tone("-b 16 -e signed-integer", source, frequency, seconds);
    // -y lets ffmpeg write over an existing part file, and -nostdin keeps it from reading the test
    // runner's input.
    run("ffmpeg -nostdin -y -loglevel error -i '" + source + "' " + recipe->second.options + " '" + out +
        "'");
  }
  // Reached only when the commands succeeded, since run throws otherwise; a failed attempt never
  // gets the final name.
  return publish(out, name);
}

std::string speech_fixture() {
  std::lock_guard lock(mu);
  if (!std::filesystem::exists(shared_dir() / "speech.wav")) {
    std::string out = scratch("speech.wav");
    run("espeak-ng -w '" + out + "' 'Welcome to the podcast.'");
    publish(out, "speech.wav");
  }
  return (shared_dir() / "speech.wav").string();
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Measure measure(const std::vector<float>& s, int channels, int sample_rate, std::size_t begin,
                std::size_t end) {
  Measure m;
  end = std::min(end, s.size() / channels);
  // Fewer than two frames leave every measure at 0. The test also covers begin at or past the end,
  // so the subtraction below cannot wrap.
  if (end <= begin + 1) return m;
  double sum = 0;
  std::size_t crossings = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = begin; i < end; ++i) {
    double v = s[i * channels];
    sum += v * v;
    m.peak = std::max(m.peak, std::abs(v));
    // The earlier sample must be strictly below zero, so -0.1, 0, 0.1 counts once, at the 0.
    if (i > begin && s[(i - 1) * channels] < 0 && v >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  m.rms = std::sqrt(sum / static_cast<double>(end - begin));
  // N crossings enclose N - 1 periods: at 22050 Hz, crossings at frames 50, 100 and 150 give 2 *
  // 22050 / 100 = 441 Hz. With fewer than two the frequency stays 0.
  if (crossings > 1) m.frequency = (crossings - 1) * static_cast<double>(sample_rate) / (last - first);
  return m;
}

std::pair<std::size_t, std::size_t> sounding_span(const std::vector<float>& s, int channels,
                                                  float threshold) {
  // Starting with first at the end and last at 0 makes the final comparison fail when no frame is
  // loud enough. Quiet frames between two loud ones still belong to the span.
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
