// audio_play, audio_pause, audio_resume, audio_stop, audio_set_volume,
// audio_get_state and audio_is_playing, and the "audio-state-changed" event.
#pragma once

#include "lib/command.hpp"

namespace kolvex {

void register_audio_commands(CommandTable& table);

}  // namespace kolvex
