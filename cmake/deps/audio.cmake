# Audio: FFmpeg decodes downloaded tracks from memory, SDL2 plays them.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
list(APPEND KOLVEX_CORE_LIBS PkgConfig::FFMPEG PkgConfig::SDL2)
