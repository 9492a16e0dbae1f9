/*
 * Plays a mixer through SDL, whose functions are looked up at run time. SdlOutput tries the
 * default device and then each listed one, takes the rate and channel count the device settles on,
 * creates the mixer to match and only then starts playback. From there SDL calls pull() on its own
 * thread, which has the mixer fill each buffer. output_device_available runs a similar opening
 * without playing anything.
 */
#include "commands/audio/output.hpp"

#include <SDL2/SDL.h>

#include <vector>

#include "support/shared_library.hpp"

namespace kolvex::audio {
namespace {

// SDL loads on the audio thread when it opens the output, not with the
// program: with its sound servers' client libraries it is a score of
// libraries that every start would map and relocate before the window.
// The functions taken from SDL, each named once: the table's fields and their
// binding are both made from this list.
#define KOLVEX_SDL_FUNCTIONS(X) \
  X(SDL_SetHint)                \
  X(SDL_InitSubSystem)          \
  X(SDL_QuitSubSystem)          \
  X(SDL_GetDefaultAudioInfo)    \
  X(SDL_free)                   \
  X(SDL_GetError)               \
  X(SDL_GetNumAudioDevices)     \
  X(SDL_GetAudioDeviceName)     \
  X(SDL_GetAudioDeviceSpec)     \
  X(SDL_OpenAudioDevice)        \
  X(SDL_CloseAudioDevice)       \
  X(SDL_PauseAudioDevice)
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a name being declared
#define KOLVEX_FIELD(fn) decltype(&::fn) fn;
struct Sdl {
  KOLVEX_SDL_FUNCTIONS(KOLVEX_FIELD)
};
#undef KOLVEX_FIELD

// Binds the whole list before checking for missing names, so a table is returned only when every
// function was found.
Result<Sdl> open_sdl() {
  auto lib = SharedLibrary::open("libSDL2-2.0.so.0");
  if (!lib.ok()) return std::move(lib).take_error();
  Sdl table{};
#define KOLVEX_BIND(fn) lib.value().bind(table.fn, #fn);
  KOLVEX_SDL_FUNCTIONS(KOLVEX_BIND)
#undef KOLVEX_BIND
  if (auto missing = lib.value().missing(); !missing.empty()) return fail(missing);
  return table;
}

class SdlOutput final : public Output {
 public:
  // Runs before the members are destroyed, so the callback has stopped by the time mixer_ is
  // released. Each step is taken only if open() got that far, which keeps the subsystem's init and
  // quit calls paired.
  ~SdlOutput() override {
    if (device_) sdl->SDL_CloseAudioDevice(device_);  // waits for the callback to return
    if (initialised_) sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  Result<void> open(std::function<void()> on_end) {
    auto api = load_once<Sdl, open_sdl>();
    if (!api.ok()) return std::move(api).take_error();
    sdl = api.value();
    // SDL reads this hint while initialising, so it must be set first. It keeps SDL from
    // installing its own SIGINT and SIGTERM handlers.
    sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(sdl->SDL_GetError());
    initialised_ = true;

    SDL_AudioSpec preferred{};
    char* name = nullptr;
    bool known = sdl->SDL_GetDefaultAudioInfo(&name, &preferred, 0) == 0;
    // SDL allocates the name for the caller. Only the format is used, since a null name opens the
    // default device.
    sdl->SDL_free(name);
    std::string first_error;
    if (try_open(nullptr, known ? &preferred : nullptr)) return finish(std::move(on_end));
    // Copied at once because later attempts overwrite SDL's error text. The default device's error
    // is the one reported if every device fails.
    first_error = sdl->SDL_GetError();

    int count = sdl->SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
      const char* device_name = sdl->SDL_GetAudioDeviceName(i, 0);
      if (!device_name) continue;
      SDL_AudioSpec spec{};
      bool has_spec = sdl->SDL_GetAudioDeviceSpec(i, 0, &spec) == 0;
      // on_end is moved only when a device has opened, and the function then returns, so failed
      // attempts leave it intact.
      if (try_open(device_name, has_spec ? &spec : nullptr)) return finish(std::move(on_end));
    }
    return fail(first_error.empty() ? std::string("no audio output device") : first_error);
  }

  OutputFormat format() const override { return format_; }
  Mixer& mixer() override { return *mixer_; }
  std::unique_ptr<Sink> add_sink() override { return mixer_->add_sink(); }

 private:
  // The device's own format, in 32-bit float so the mixer never converts.
  bool try_open(const char* device_name, const SDL_AudioSpec* preferred) {
    SDL_AudioSpec want{};
    // Rate and channel count fall back separately: a preferred format of 44100 Hz with 0 channels
    // asks for 44100 Hz stereo.
    want.freq = preferred && preferred->freq > 0 ? preferred->freq : 48000;
    want.channels = preferred && preferred->channels > 0 ? preferred->channels : 2;
    want.format = AUDIO_F32SYS;
    want.samples = 1024;
    want.callback = &SdlOutput::pull;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The device may change the rate and the channel count but not the sample format, so SDL
    // converts where needed and pull() can treat its buffer as floats.
    device_ = sdl->SDL_OpenAudioDevice(device_name, 0, &want, &have,
                                       SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (!device_) return false;
    // Takes what was granted, not what was asked for. The mixer and the decoders have to follow
    // these values.
    format_ = OutputFormat{have.freq, have.channels};
    return true;
  }

  // SDL opens devices paused. The mixer and the flag are in place before unpausing, so the first
  // buffer played already comes from the mixer.
  Result<void> finish(std::function<void()> on_end) {
    mixer_ = Mixer::create(format_.channels, std::move(on_end));
    ready_ = true;
    sdl->SDL_PauseAudioDevice(device_, 0);
    return {};
  }

  // SDL gives the length in bytes: 8192 bytes are 2048 floats, or 1024 stereo frames.
  static void pull(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<SdlOutput*>(userdata);
    auto* out = reinterpret_cast<float*>(stream);
    const std::size_t samples = static_cast<std::size_t>(len) / sizeof(float);
    if (!self->ready_) {
      std::fill(out, out + samples, 0.0f);
      return;
    }
    self->mixer_->render(out, samples / static_cast<std::size_t>(self->format_.channels));
  }

  const Sdl* sdl = nullptr;
  bool initialised_ = false;
  SDL_AudioDeviceID device_ = 0;
  OutputFormat format_;
  std::shared_ptr<Mixer> mixer_;
  bool ready_ = false;
};

}  // namespace

Result<std::unique_ptr<Output>> open_default_output(std::function<void()> on_end) {
  // The device keeps this object's address as its callback argument, so it lives on the heap and
  // only the pointer is handed on.
  auto output = std::make_unique<SdlOutput>();
  auto opened = output->open(std::move(on_end));
  if (!opened.ok()) return std::move(opened).take_error();
  return std::unique_ptr<Output>(std::move(output));
}

bool output_device_available() {
  auto api = load_once<Sdl, open_sdl>();
  if (!api.ok()) return false;
  const Sdl* sdl = api.value();
  // Set here too, as this may be the first call to initialise SDL.
  sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device =
      sdl->SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (device) sdl->SDL_CloseAudioDevice(device);
  // SDL counts subsystem initialisations, so this undoes only the one above and leaves an output
  // that is already open running.
  sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device != 0;
}

}  // namespace kolvex::audio
