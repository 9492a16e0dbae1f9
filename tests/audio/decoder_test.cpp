#include "commands/audio/decoder.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/audio_fixtures.hpp"

namespace kolvex::audio {
namespace {

using testing::audio_fixture;
using testing::read_file;

constexpr OutputFormat kOut{48000, 2};

std::vector<float> decode_all(Decoder& d) {
  std::vector<float> out;
  std::vector<float> chunk(512 * kOut.channels);
  for (;;) {
    std::size_t got = d.read(chunk.data(), 512);
    out.insert(out.end(), chunk.begin(), chunk.begin() + got * kOut.channels);
    if (got < 512) break;
  }
  return out;
}

std::shared_ptr<const std::string> bytes_of(const std::string& path) {
  return std::make_shared<const std::string>(read_file(path));
}

// Every supported encoding of a 0.3 s, 440 Hz tone at peak 0.5 comes out at
// the output's rate as that tone: a wrong sample width, byte order or ADPCM
// variant would change the pitch or the level.
TEST(Decoder, PlaysEverySupportedFormatAsTheTone) {
  struct Case {
    const char* kind;
    const char* description;
  } cases[] = {
      {"wav-u8", "wav/pcm_u8"},        {"wav-s16", "wav/pcm_s16le"},
      {"wav-s24", "wav/pcm_s24le"},    {"wav-s32", "wav/pcm_s32le"},
      {"wav-f32", "wav/pcm_f32le"},    {"wav-f64", "wav/pcm_f64le"},
      {"wav-alaw", "wav/pcm_alaw"},    {"wav-ulaw", "wav/pcm_mulaw"},
      {"wav-msadpcm", "wav/adpcm_ms"}, {"wav-imaadpcm", "wav/adpcm_ima_wav"},
      {"flac", "flac/flac"},           {"mp3", "mp3/mp3"},
      {"mp3-bare", "mp3/mp3"},         {"adts", "aac/aac"},
      {"m4a-aac", "mov/aac"},          {"m4a-flac", "mov/flac"},
      {"mov-pcm", "mov/pcm_s16le"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto decoder = open_decoder(bytes_of(audio_fixture(c.kind)), kOut);
    ASSERT_TRUE(decoder.ok()) << decoder.error();
    EXPECT_EQ((*decoder)->description(), c.description);
    EXPECT_EQ((*decoder)->source_channels(), 1);
    auto samples = decode_all(**decoder);
    std::size_t frames = samples.size() / kOut.channels;
    // Encoders without gapless information pad a little.
    EXPECT_GT(frames / double(kOut.sample_rate), 0.28);
    EXPECT_LT(frames / double(kOut.sample_rate), 0.40);
    // The middle, away from codec delay and fades.
    auto m = testing::measure(samples, kOut.channels, kOut.sample_rate, frames / 4, frames * 3 / 4);
    EXPECT_NEAR(m.frequency, 440.0, 440.0 * 0.02);
    EXPECT_NEAR(m.rms, 0.5 / std::sqrt(2.0), 0.035);
    // Mono is spread to both output channels.
    EXPECT_FLOAT_EQ(samples[(frames / 2) * 2], samples[(frames / 2) * 2 + 1]);
  }
}

TEST(Decoder, PlaysSpeech) {
  auto decoder = open_decoder(bytes_of(testing::speech_fixture()), kOut);
  ASSERT_TRUE(decoder.ok()) << decoder.error();
  auto samples = decode_all(**decoder);
  auto m = testing::measure(samples, kOut.channels, kOut.sample_rate, 0, samples.size() / 2);
  EXPECT_GT(samples.size() / 2, 0.5 * kOut.sample_rate);
  EXPECT_GT(m.rms, 0.02);
}

// Formats the player does not play, and bytes that are no audio at all, are
// refused when the decoder opens, with the reason.
TEST(Decoder, RefusesOtherFormatsAndGarbage) {
  struct Case {
    std::string name;
    std::shared_ptr<const std::string> bytes;
    std::string reason;
  };
  auto file = [](const char* kind) { return bytes_of(audio_fixture(kind)); };
  auto text = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
  std::vector<Case> cases = {
      {"ogg vorbis", file("ogg-vorbis"), "unsupported container: ogg"},
      {"opus", file("opus"), "unsupported container: ogg"},
      {"webm", file("webm"), "unsupported container: matroska,webm"},
      {"aiff", file("aiff"), "unsupported container: aiff"},
      {"mpeg layer II", file("mp2"), "unsupported codec: mp2 in mp3"},
      {"mp3 inside wav", file("wav-mp3"), "unsupported codec: mp3 in wav"},
      {"html page",
       text("<!DOCTYPE html><html><head><title>Episode</title></head><body>Not audio</body></html>"), ""},
      {"four bytes", text("\x01\x02\x03\x04"), ""},
      {"empty", text(""), "no data"},
      {"truncated wav header", text(read_file(audio_fixture("wav-s16")).substr(0, 30)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoder = open_decoder(c.bytes, kOut);
    ASSERT_FALSE(decoder.ok());
    EXPECT_FALSE(decoder.error().empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(decoder.error(), c.reason);
    }
  }
}

}  // namespace
}  // namespace kolvex::audio
