/*
 * Turns an audio file held in memory into interleaved float samples in the caller's output format,
 * calling FFmpeg through pointers looked up at run time. open_decoder gets the function table,
 * builds an FfmpegDecoder and opens it, which checks the container and codec against an allowlist
 * and decodes the first samples. From then on read() copies out of pending_, and refill() tops
 * that up once it is used: feed() moves packets from the demuxer to the decoder, and convert()
 * sends decoded frames through the resampler. None of this state has a lock of its own, so calls
 * on one decoder must not overlap.
 */
#include "commands/audio/decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "support/shared_library.hpp"

namespace kolvex::audio {
namespace {

// FFmpeg loads with the first track, not with the program: its four libraries
// bring some sixty of their own, which every start would map and relocate
// for a player the shipped page never calls.
// The functions taken from each library, each named once: the table's fields
// and their binding are both made from these lists.
#define KOLVEX_AVUTIL_FUNCTIONS(X) \
  X(av_strerror)                   \
  X(av_malloc)                     \
  X(av_free)                       \
  X(av_freep)                      \
  X(av_strdup)                     \
  X(av_log_set_level)              \
  X(av_frame_alloc)                \
  X(av_frame_free)                 \
  X(av_frame_unref)                \
  X(av_channel_layout_uninit)      \
  X(av_channel_layout_default)     \
  X(av_channel_layout_copy)        \
  X(av_channel_layout_compare)
#define KOLVEX_AVFORMAT_FUNCTIONS(X) \
  X(avio_alloc_context)              \
  X(avio_context_free)               \
  X(av_probe_input_buffer2)          \
  X(avformat_alloc_context)          \
  X(avformat_open_input)             \
  X(avformat_find_stream_info)       \
  X(av_find_best_stream)             \
  X(avformat_close_input)            \
  X(av_read_frame)
#define KOLVEX_AVCODEC_FUNCTIONS(X) \
  X(avcodec_get_name)               \
  X(avcodec_find_decoder)           \
  X(avcodec_alloc_context3)         \
  X(avcodec_parameters_to_context)  \
  X(avcodec_open2)                  \
  X(avcodec_free_context)           \
  X(avcodec_receive_frame)          \
  X(avcodec_send_packet)            \
  X(av_packet_alloc)                \
  X(av_packet_free)                 \
  X(av_packet_unref)
#define KOLVEX_SWRESAMPLE_FUNCTIONS(X) \
  X(swr_free)                          \
  X(swr_get_out_samples)               \
  X(swr_convert)                       \
  X(swr_alloc_set_opts2)               \
  X(swr_set_matrix)                    \
  X(swr_init)
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a name being declared
#define KOLVEX_FIELD(fn) decltype(&::fn) fn;
// Each field is a pointer whose type decltype takes from the FFmpeg headers, so adding a name to a
// list above both declares it here and binds it in open_ffmpeg.
struct Ffmpeg {
  KOLVEX_AVUTIL_FUNCTIONS(KOLVEX_FIELD)
  KOLVEX_AVFORMAT_FUNCTIONS(KOLVEX_FIELD)
  KOLVEX_AVCODEC_FUNCTIONS(KOLVEX_FIELD)
  KOLVEX_SWRESAMPLE_FUNCTIONS(KOLVEX_FIELD)
};
#undef KOLVEX_FIELD

// Two macros are needed because # does not expand its operand: passing the version through
// KOLVEX_SONAME expands it first. A major version of 58 for "avutil" gives "libavutil.so.58",
// where a single macro would spell out the version macro's name.
#define KOLVEX_STR(x) #x
#define KOLVEX_SONAME(name, major) "lib" name ".so." KOLVEX_STR(major)

// The libraries of the FFmpeg whose headers this file was built with.
Result<Ffmpeg> open_ffmpeg() {
  Ffmpeg table{};
  auto util = SharedLibrary::open(KOLVEX_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR));
  if (!util.ok()) return std::move(util).take_error();
  auto codec = SharedLibrary::open(KOLVEX_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR));
  if (!codec.ok()) return std::move(codec).take_error();
  auto format = SharedLibrary::open(KOLVEX_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR));
  if (!format.ok()) return std::move(format).take_error();
  auto resample = SharedLibrary::open(KOLVEX_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR));
  if (!resample.ok()) return std::move(resample).take_error();
  SharedLibrary* lib = nullptr;
// Binds to whichever library `lib` points at, so it must be set before each list is expanded.
#define KOLVEX_BIND(fn) lib->bind(table.fn, #fn);
  lib = &util.value();
  KOLVEX_AVUTIL_FUNCTIONS(KOLVEX_BIND)
  lib = &format.value();
  KOLVEX_AVFORMAT_FUNCTIONS(KOLVEX_BIND)
  lib = &codec.value();
  KOLVEX_AVCODEC_FUNCTIONS(KOLVEX_BIND)
  lib = &resample.value();
  KOLVEX_SWRESAMPLE_FUNCTIONS(KOLVEX_BIND)
#undef KOLVEX_BIND
  for (const SharedLibrary* each : {&util.value(), &codec.value(), &format.value(), &resample.value()}) {
    // Checked once all four lists are bound: a table with a gap is never returned, so callers need
    // not test single pointers.
    if (auto missing = each->missing(); !missing.empty()) return fail(missing);
  }
  return table;
}

#undef KOLVEX_SONAME
#undef KOLVEX_STR

constexpr int kIoBufferSize = 32 * 1024;

// Demuxer name (as FFmpeg names it) -> the codecs played from it.
struct Allowed {
  std::string_view demuxer;
  std::set<AVCodecID> codecs;
};

// The codec is checked as well as the container because one demuxer can carry many codecs. The
// demuxer names must match FFmpeg's spelling in full, including the comma-separated list for the
// MP4 family.
const std::vector<Allowed>& allowlist() {
  static const std::vector<Allowed> table = {
      {"wav",
       {AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S32LE,
        AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_ALAW, AV_CODEC_ID_PCM_MULAW,
        AV_CODEC_ID_ADPCM_MS, AV_CODEC_ID_ADPCM_IMA_WAV}},
      {"mov,mp4,m4a,3gp,3g2,mj2",
       {AV_CODEC_ID_AAC, AV_CODEC_ID_FLAC, AV_CODEC_ID_PCM_U8, AV_CODEC_ID_PCM_S8, AV_CODEC_ID_PCM_S16LE,
        AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32LE,
        AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE,
        AV_CODEC_ID_PCM_F64BE}},
      {"aac", {AV_CODEC_ID_AAC}},
      {"mp3", {AV_CODEC_ID_MP3}},
      {"flac", {AV_CODEC_ID_FLAC}},
  };
  return table;
}

// Returns a pointer into the static table, valid for the rest of the program, or null when the
// container is not played.
const Allowed* allowed_demuxer(const char* name) {
  for (const auto& a : allowlist()) {
    if (a.demuxer == name) return &a;
  }
  return nullptr;
}

// The reader of the bytes in memory, with the seeks that MP4 (index at the
// end) and the MP3 length scan need.
struct Memory {
  std::shared_ptr<const std::string> bytes;
  // Never beyond bytes->size(): read() advances by no more than what is left and seek() refuses
  // targets past the end. The unsigned subtraction in read() relies on this.
  std::size_t pos = 0;

  static int read(void* opaque, uint8_t* dst, int n) {
    auto* m = static_cast<Memory*>(opaque);
    std::size_t left = m->bytes->size() - m->pos;
    // FFmpeg expects AVERROR_EOF at the end of the data, not 0. With 10 bytes left and 32768 asked
    // for, one call returns 10 and the next returns this.
    if (left == 0) return AVERROR_EOF;
    std::size_t k = std::min<std::size_t>(left, static_cast<std::size_t>(n));
    std::memcpy(dst, m->bytes->data() + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
  }

  // FFmpeg also uses this callback to ask for the size, which must not move the position.
  // Otherwise the target is worked out from the base: in 1000 bytes, SEEK_END with -100 gives 900.
  // Landing exactly on the end is allowed, and the next read reports the end of the data.
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(opaque);
    auto size = static_cast<int64_t>(m->bytes->size());
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size;
    int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(m->pos) : whence == SEEK_END ? size : 0;
    int64_t p = base + offset;
    if (p < 0 || p > size) return AVERROR(EINVAL);
    m->pos = static_cast<std::size_t>(p);
    return p;
  }
};

class FfmpegDecoder final : public Decoder {
 public:
  FfmpegDecoder(const Ffmpeg& api, std::shared_ptr<const std::string> bytes, OutputFormat format)
      : ff(&api), out_(format) {
    memory_.bytes = std::move(bytes);
  }

  // Also cleans up after an open() that stopped halfway, since these FFmpeg functions accept
  // pointers that are still null. The demuxer is closed before the I/O context it reads through.
  ~FfmpegDecoder() override {
    ff->av_frame_free(&frame_);
    ff->av_packet_free(&packet_);
    ff->swr_free(&swr_);
    ff->avcodec_free_context(&codec_);
    ff->avformat_close_input(&format_);
    if (io_) {
      // FFmpeg may have replaced the buffer allocated in open(), so the current one is freed
      // through the context. avio_context_free does not free it.
      ff->av_freep(&io_->buffer);
      ff->avio_context_free(&io_);
    }
    ff->av_channel_layout_uninit(&swr_layout_);
  }

  // Must succeed once before read() is called. On failure whatever was allocated stays in the
  // members for the destructor, so the early returns need no cleanup of their own.
  Result<void> open() {
    auto* buffer = static_cast<uint8_t*>(ff->av_malloc(kIoBufferSize));
    if (!buffer) return fail("out of memory");
    io_ = ff->avio_alloc_context(buffer, kIoBufferSize, 0, &memory_, &Memory::read, nullptr, &Memory::seek);
    if (!io_) {
      // Without a context nothing owns the buffer yet, so it is freed here.
      ff->av_free(buffer);
      return fail("out of memory");
    }

    // Recognise the container from the content alone, then open it only when
    // it is one we play: no other demuxer ever sees the bytes.
    const AVInputFormat* detected = nullptr;
    // Probing puts the bytes it consumed back into the I/O buffer, so avformat_open_input below
    // still starts at the beginning of the file.
    int rc = ff->av_probe_input_buffer2(io_, &detected, "", nullptr, 0, 0);
    if (rc < 0 || !detected) return fail(rc < 0 ? av_error(rc) : "unrecognised audio format");
    const Allowed* allowed = allowed_demuxer(detected->name);
    if (!allowed) return fail(std::string("unsupported container: ") + detected->name);

    format_ = ff->avformat_alloc_context();
    if (!format_) return fail("out of memory");
    format_->pb = io_;
    // Marks the I/O context as ours, so closing the demuxer leaves it for the destructor to free.
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The format context frees this string itself, hence the copy made with FFmpeg's allocator.
    // "mov" is enough for the MP4 family, because FFmpeg matches any one of a demuxer's
    // comma-separated names.
    format_->format_whitelist = ff->av_strdup("wav,mov,aac,mp3,flac");
    rc = ff->avformat_open_input(&format_, "", detected, nullptr);
    if (rc < 0) return fail(av_error(rc));  // format_ is freed on failure
    rc = ff->avformat_find_stream_info(format_, nullptr);
    if (rc < 0) return fail(av_error(rc));

    stream_ = ff->av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) return fail("no audio stream");
    const AVCodecParameters* par = format_->streams[stream_]->codecpar;
    if (!allowed->codecs.count(par->codec_id)) {
      return fail(std::string("unsupported codec: ") + ff->avcodec_get_name(par->codec_id) + " in " +
                  detected->name);
    }
    const AVCodec* codec = ff->avcodec_find_decoder(par->codec_id);
    if (!codec) return fail(std::string("no decoder for ") + ff->avcodec_get_name(par->codec_id));
    codec_ = ff->avcodec_alloc_context3(codec);
    if (!codec_) return fail("out of memory");
    rc = ff->avcodec_parameters_to_context(codec_, par);
    if (rc >= 0) rc = ff->avcodec_open2(codec_, codec, nullptr);
    if (rc < 0) return fail(av_error(rc));
    // Lets the demuxer drop packets of other streams, such as cover art, early. feed() still
    // checks the stream index of what does arrive.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
    }
    packet_ = ff->av_packet_alloc();
    frame_ = ff->av_frame_alloc();
    if (!packet_ || !frame_) return fail("out of memory");

    // Keeps the demuxer name up to its first comma: "mov,mp4,m4a,3gp,3g2,mj2" with AAC becomes
    // "mov/aac", while "wav" has no comma and is kept whole.
    description_ = std::string(detected->name).substr(0, std::string_view(detected->name).find(',')) + "/" +
                   ff->avcodec_get_name(par->codec_id);
    source_rate_ = par->sample_rate;
    source_channels_ = par->ch_layout.nb_channels;

    // A file that opens but yields no samples is no playable audio either.
    if (!refill()) return fail(error_.empty() ? "no decodable audio" : error_);
    return {};
  }

  // Copies across as many refills as the request needs. In stereo, 2048 pending floats are 1024
  // frames, so a request for 1500 takes those, refills, and takes up to 476 more. Once refill()
  // fails, pending_ is empty and finished_ is set, so later calls return 0.
  std::size_t read(float* out, std::size_t frames) override {
    const auto channels = static_cast<std::size_t>(out_.channels);
    std::size_t done = 0;
    while (done < frames) {
      if (pending_pos_ == pending_.size() && !refill()) break;
      std::size_t available = (pending_.size() - pending_pos_) / channels;
      std::size_t n = std::min(available, frames - done);
      std::memcpy(out + done * channels, pending_.data() + pending_pos_, n * channels * sizeof(float));
      pending_pos_ += n * channels;
      done += n;
    }
    return done;
  }

  const std::string& description() const override { return description_; }
  int source_sample_rate() const override { return source_rate_; }
  int source_channels() const override { return source_channels_; }

 private:
  std::string av_error(int code) const {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff->av_strerror(code, text, sizeof text);
    return text;
  }

  // Decodes until some converted samples are pending; false at the end.
  bool refill() {
    pending_.clear();
    pending_pos_ = 0;
    while (pending_.empty()) {
      // Tested only while pending_ is empty, so samples flushed at the end are delivered first and
      // the call after that reports the end.
      if (finished_) return false;
      int rc = ff->avcodec_receive_frame(codec_, frame_);
      if (rc == 0) {
        convert(frame_);
        ff->av_frame_unref(frame_);
        continue;
      }
      // The decoder wants more input before it can give a frame.
      if (rc == AVERROR(EAGAIN)) {
        feed();
        continue;
      }
      // The decoder is drained (or broken): flush what the resampler holds.
      if (rc != AVERROR_EOF) error_ = av_error(rc);
      convert(nullptr);
      finished_ = true;
    }
    return true;
  }

  // Sends the next packet of our stream to the decoder, or the end marker.
  void feed() {
    // Returns only after the decoder has accepted a packet or been told of the end, so the loop in
    // refill() makes progress each time.
    for (;;) {
      int rc = ff->av_read_frame(format_, packet_);
      if (rc < 0) {
        // A null packet starts draining: the decoder hands out the frames it still holds and then
        // reports AVERROR_EOF, which ends refill(). A read error is handled in the same way as the
        // end of the file.
        ff->avcodec_send_packet(codec_, nullptr);
        return;
      }
      bool ours = packet_->stream_index == stream_;
      // A damaged packet is skipped; the next one may decode.
      if (ours) rc = ff->avcodec_send_packet(codec_, packet_);
      ff->av_packet_unref(packet_);
      if (ours && rc == 0) return;
    }
  }

  // Appends `frame` converted to the output format; null flushes.
  void convert(const AVFrame* frame) {
    // The converter is built from the first frame and rebuilt when a later one differs in sample
    // format, rate or layout. If that fails, the frame is dropped.
    if (frame && !matches(frame) && !configure(frame)) return;
    if (!swr_) return;
    int in_samples = frame ? frame->nb_samples : 0;
    // An upper bound that includes samples held back by the resampler. pending_ grows by this much
    // and is cut to the real count after the conversion; an error counts as zero samples. For 1024
    // samples from 44100 to 48000 Hz the result is about 1115.
    int capacity = ff->swr_get_out_samples(swr_, in_samples);
    if (capacity <= 0) return;
    std::size_t old = pending_.size();
    pending_.resize(old + static_cast<std::size_t>(capacity) * out_.channels);
    // One destination pointer is enough because the output format is packed, with all channels
    // interleaved in one plane.
    auto* dst = reinterpret_cast<uint8_t*>(pending_.data() + old);
    int got =
        ff->swr_convert(swr_, &dst, capacity,
                        frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in_samples);
    pending_.resize(old + static_cast<std::size_t>(std::max(got, 0)) * out_.channels);
  }

  bool matches(const AVFrame* f) const {
    return swr_ && f->format == swr_format_ && f->sample_rate == swr_rate_ &&
           ff->av_channel_layout_compare(&f->ch_layout, &swr_layout_) == 0;
  }

  // Replaces the converter with one for this frame's format. On failure swr_ is null, so matches()
  // is false and the next frame tries again.
  bool configure(const AVFrame* f) {
    if (swr_) convert(nullptr);  // keep what the old converter still holds
    ff->swr_free(&swr_);
    ff->av_channel_layout_uninit(&swr_layout_);
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      // The resampler needs a real layout, so a frame that gives only a channel count gets the
      // default one for that count.
      ff->av_channel_layout_default(&swr_layout_, f->ch_layout.nb_channels);
    } else if (ff->av_channel_layout_copy(&swr_layout_, &f->ch_layout) < 0) {
      return false;
    }
    AVChannelLayout out_layout;
    ff->av_channel_layout_default(&out_layout, out_.channels);
    int rc = ff->swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_FLT, out_.sample_rate, &swr_layout_,
                                     static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    ff->av_channel_layout_uninit(&out_layout);
    // Mono goes to every speaker at its own level (the default mix puts it
    // 3 dB down on each side of a stereo output).
    if (rc >= 0 && f->ch_layout.nb_channels == 1) {
      // One row per output channel and one column for the input: stereo gives {1.0, 1.0}. The
      // matrix must be set before swr_init.
      std::vector<double> matrix(static_cast<std::size_t>(out_.channels), 1.0);
      rc = ff->swr_set_matrix(swr_, matrix.data(), 1);
    }
    if (rc < 0 || ff->swr_init(swr_) < 0) {
      error_ = "cannot convert the audio to the output format";
      ff->swr_free(&swr_);
      return false;
    }
    // A frame whose layout was unspecified is compared by its own value.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      ff->av_channel_layout_copy(&swr_layout_, &f->ch_layout);
    swr_format_ = f->format;
    swr_rate_ = f->sample_rate;
    return true;
  }

  const Ffmpeg* ff;
  OutputFormat out_;
  // The I/O context holds this member's address, so the decoder must not be moved or copied once
  // opened.
  Memory memory_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVChannelLayout swr_layout_{};
  int swr_format_ = -1;
  int swr_rate_ = 0;
  int stream_ = -1;
  bool finished_ = false;
  // Converted samples not yet read. pending_pos_ counts floats, not frames, and advances by whole
  // frames.
  std::vector<float> pending_;
  std::size_t pending_pos_ = 0;
  std::string description_;
  std::string error_;
  int source_rate_ = 0;
  int source_channels_ = 0;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_decoder(std::shared_ptr<const std::string> bytes, OutputFormat format) {
  auto api = load_once<Ffmpeg, open_ffmpeg>();
  if (!api.ok()) return std::move(api).take_error();
  const Ffmpeg& ff = *api.value();
  // The log level is global to the FFmpeg libraries, so it is set once for the process.
  static std::once_flag quiet;
  std::call_once(quiet, [&ff] { ff.av_log_set_level(AV_LOG_QUIET); });
  if (!bytes || bytes->empty()) return fail("no data");
  // A positive channel count is a precondition of read(), which divides by it.
  if (format.sample_rate <= 0 || format.channels <= 0) return fail("invalid output format");
  auto decoder = std::make_unique<FfmpegDecoder>(ff, std::move(bytes), format);
  auto opened = decoder->open();
  if (!opened.ok()) return std::move(opened).take_error();
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace kolvex::audio
