# The desktop shell finds its window toolkit in src/platform; here only the
# build settings every area may read (generated/config/build_settings.hpp).
include(${CMAKE_SOURCE_DIR}/config/settings.cmake)
# The embedded site is linked in by an assembler file (.incbin).
enable_language(ASM)
