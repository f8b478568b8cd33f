# Debian packages made by CPack (scripts/package), one per deliverable:
#   kelo-vst3  /usr/lib/vst3/Kelo.vst3
#   kelo-lv2   /usr/lib/lv2/Kelo.lv2
#   kelo       /usr/bin/kelo (the program and its web helper live in
#              /usr/lib/kelo), its desktop entry, icon and AppStream metadata
# Each bundle carries its own web helper beside the module.

set (KELO_ARTEFACTS "${CMAKE_BINARY_DIR}/source/Kelo_artefacts/${CMAKE_BUILD_TYPE}")
set (KELO_APP_ID audio.kelo.Kelo)

# Binaries are installed without their debugging information.
function (kelo_install_stripped component)
    foreach (binary ${ARGN})
        install (CODE "execute_process (COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${binary}\" COMMAND_ERROR_IS_FATAL ANY)"
                 COMPONENT ${component})
    endforeach()
endfunction()

install (DIRECTORY "${KELO_ARTEFACTS}/VST3/Kelo.vst3" DESTINATION lib/vst3 COMPONENT vst3 USE_SOURCE_PERMISSIONS)
# The bundle's folder is named for the architecture the framework builds for.
set (vst3_binaries lib/vst3/Kelo.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux)
kelo_install_stripped (vst3 ${vst3_binaries}/Kelo.so ${vst3_binaries}/KeloWebHelper)
install (DIRECTORY "${KELO_ARTEFACTS}/LV2/Kelo.lv2" DESTINATION lib/lv2 COMPONENT lv2 USE_SOURCE_PERMISSIONS)
kelo_install_stripped (lv2 lib/lv2/Kelo.lv2/libKelo.so lib/lv2/Kelo.lv2/KeloWebHelper)

install (PROGRAMS "${KELO_ARTEFACTS}/Standalone/Kelo" "${KELO_ARTEFACTS}/Standalone/KeloWebHelper"
         DESTINATION lib/kelo COMPONENT program)
kelo_install_stripped (program lib/kelo/Kelo lib/kelo/KeloWebHelper)
add_custom_command (OUTPUT "${CMAKE_BINARY_DIR}/packaging/kelo.1.gz"
                    COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/resources/debian/kelo.1" > "${CMAKE_BINARY_DIR}/packaging/kelo.1.gz"
                    DEPENDS "${PROJECT_SOURCE_DIR}/resources/debian/kelo.1")
install (FILES "${CMAKE_BINARY_DIR}/packaging/kelo.1.gz" DESTINATION share/man/man1 COMPONENT program)
file (MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/packaging/bin")
file (CREATE_LINK ../lib/kelo/Kelo "${CMAKE_BINARY_DIR}/packaging/bin/kelo" SYMBOLIC)
install (FILES "${CMAKE_BINARY_DIR}/packaging/bin/kelo" DESTINATION bin COMPONENT program)

# The desktop entry of the package starts the installed program.
file (READ "${PROJECT_SOURCE_DIR}/resources/kelo.desktop" desktop_entry)
string (REGEX REPLACE "\nExec=[^\n]*" "\nExec=kelo" desktop_entry "${desktop_entry}")
string (REGEX REPLACE "\nIcon=[^\n]*" "\nIcon=${KELO_APP_ID}" desktop_entry "${desktop_entry}")
file (WRITE "${CMAKE_BINARY_DIR}/packaging/${KELO_APP_ID}.desktop" "${desktop_entry}")
install (FILES "${CMAKE_BINARY_DIR}/packaging/${KELO_APP_ID}.desktop" DESTINATION share/applications COMPONENT program)
install (FILES "${PROJECT_SOURCE_DIR}/resources/kelo-icon.png" DESTINATION share/icons/hicolor/512x512/apps
         RENAME ${KELO_APP_ID}.png COMPONENT program)
install (FILES "${PROJECT_SOURCE_DIR}/resources/${KELO_APP_ID}.metainfo.xml" DESTINATION share/metainfo COMPONENT program)

# What Debian asks of every package: its copyright and changelog.
string (TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach (package kelo-vst3 kelo-lv2 kelo)
    set (component ${package})
    if (package STREQUAL "kelo")
        set (component program)
    else()
        string (REPLACE "kelo-" "" component ${package})
    endif()
    file (MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/packaging/${package}")
    file (WRITE "${CMAKE_BINARY_DIR}/packaging/${package}/changelog"
          "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n -- Kelo Audio <packages@kelo.audio>  ${changelog_date}\n")
    add_custom_command (OUTPUT "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.gz"
                        COMMAND gzip -9nf -k "${CMAKE_BINARY_DIR}/packaging/${package}/changelog"
                        DEPENDS "${CMAKE_BINARY_DIR}/packaging/${package}/changelog")
    list (APPEND KELO_PACKAGING_FILES "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.gz")
    install (FILES "${PROJECT_SOURCE_DIR}/resources/debian/copyright" "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.gz"
             DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()
add_custom_target (kelo_packaging_files ALL DEPENDS ${KELO_PACKAGING_FILES} "${CMAKE_BINARY_DIR}/packaging/kelo.1.gz")

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME kelo)
set (CPACK_PACKAGE_VENDOR "Kelo Audio")
set (CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set (CPACK_PACKAGE_CONTACT "Kelo Audio <packages@kelo.audio>")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_STRIP_FILES ON)
set (CPACK_DEB_COMPONENT_INSTALL ON)
set (CPACK_COMPONENTS_ALL vst3 lv2 program)
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://app.kelo.audio")
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set (CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The framework loads X11 and its extensions at run time, and the fonts it
# draws with: dpkg-shlibdeps cannot see those in the binaries.
set (runtime_loaded "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1, libfreetype6, libfontconfig1")
# The web helper starts the web engine's processes in their sandbox with these.
string (APPEND runtime_loaded ", bubblewrap, xdg-dbus-proxy")

# The web engine plays a page's sound with GStreamer, through the desktop's
# sound server; a page without them still works, silently.
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio | pipewire-pulse")

set (CPACK_DEBIAN_VST3_PACKAGE_NAME kelo-vst3)
set (CPACK_DEBIAN_VST3_PACKAGE_DEPENDS "${runtime_loaded}")
set (CPACK_COMPONENT_VST3_DESCRIPTION "VST3 plug-in for the Kelo web application\nSave, edit and drag audio from the Kelo web application inside a VST3 host.")
set (CPACK_DEBIAN_LV2_PACKAGE_NAME kelo-lv2)
set (CPACK_DEBIAN_LV2_PACKAGE_DEPENDS "${runtime_loaded}")
set (CPACK_COMPONENT_LV2_DESCRIPTION "LV2 plug-in for the Kelo web application\nSave, edit and drag audio from the Kelo web application inside an LV2 host.")
set (CPACK_DEBIAN_PROGRAM_PACKAGE_NAME kelo)
set (CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "${runtime_loaded}")
set (CPACK_COMPONENT_PROGRAM_DESCRIPTION "standalone program for the Kelo web application\nSave, edit and drag audio from the Kelo web application: the program,\nwith its desktop entry.")

include (CPack)
