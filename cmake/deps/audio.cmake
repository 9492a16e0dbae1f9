# Audio: FFmpeg decodes downloaded tracks from memory, SDL2 plays them. Both
# are opened at run time when first used (src/support/shared_library.hpp), so
# only their headers are needed to build; their libraries are not linked.
pkg_check_modules(FFMPEG REQUIRED libavformat libavcodec libswresample libavutil)
pkg_check_modules(SDL2 REQUIRED sdl2)
add_library(kolvex_audio_headers INTERFACE)
target_include_directories(kolvex_audio_headers INTERFACE ${FFMPEG_INCLUDE_DIRS} ${SDL2_INCLUDE_DIRS})
list(APPEND KOLVEX_CORE_LIBS kolvex_audio_headers ${CMAKE_DL_LIBS})
