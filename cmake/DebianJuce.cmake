# Debian's JUCE ships the module sources without the bundled FLAC, Ogg Vorbis,
# libpng, libjpeg and zlib code: the modules must be told so and linked with
# the system libraries instead.
find_package (JUCE 7.0.5 CONFIG REQUIRED)
find_package (PkgConfig REQUIRED)
pkg_check_modules (KELO_SYSTEM_CODECS REQUIRED IMPORTED_TARGET
                   flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

add_library (kelo_system_codecs INTERFACE)
target_link_libraries (kelo_system_codecs INTERFACE PkgConfig::KELO_SYSTEM_CODECS)
target_compile_definitions (kelo_system_codecs INTERFACE
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0)
