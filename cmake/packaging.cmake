# What an installed Lumeta needs besides the program and its modules: the
# desktop entry and its icons, the manual page, the type of CD track files,
# and the Debian package made of all of it (`cpack -G DEB`).
#
# Paths are relative to the prefix and fixed, not GNUInstallDirs': the
# program looks for its modules in bin/../lib/lumeta, which a multiarch
# libdir (lib/x86_64-linux-gnu) would break.

# No library search path of its own: everything it links is in the
# system's, and a path relative to the program would let a stray lib/ next
# to it come first.
set(CMAKE_SKIP_INSTALL_RPATH ON)

install(FILES res/lumeta.desktop DESTINATION share/applications)
install(FILES res/lumeta-mime.xml DESTINATION share/mime/packages RENAME lumeta.xml)
install(FILES res/icons/lumeta.svg DESTINATION share/icons/hicolor/scalable/apps)
file(GLOB LUMETA_ICON_PNGS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/icons/lumeta-*.png)
foreach(png ${LUMETA_ICON_PNGS})
  string(REGEX MATCH "lumeta-([0-9]+)\\.png$" _ ${png})
  set(size ${CMAKE_MATCH_1})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME lumeta.png)
endforeach()

# The manual page goes in compressed, as man-db and Debian expect; -n keeps
# the name and time out of the header, so the same page gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(LUMETA_MAN_PAGE ${CMAKE_BINARY_DIR}/lumeta.1.gz)
add_custom_command(OUTPUT ${LUMETA_MAN_PAGE}
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/lumeta.1
                           ${CMAKE_BINARY_DIR}/lumeta.1
                   COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_BINARY_DIR}/lumeta.1
                   DEPENDS ${CMAKE_SOURCE_DIR}/docs/lumeta.1
                   COMMENT "Compressing the manual page"
                   VERBATIM)
add_custom_target(lumeta_man_page ALL DEPENDS ${LUMETA_MAN_PAGE})
install(FILES ${LUMETA_MAN_PAGE} DESTINATION share/man/man1)

# The folders an installation makes are for every user. CMake creates them
# through the installer's umask, its default directory permissions
# notwithstanding, so a package built under umask 077 would hold folders
# that only root can enter (lib/lumeta: no user could load the modules).
# This runs after the rules above and those of the root file, which come
# first: every folder on the way to a file installed so far, up to the
# prefix, is opened to all.
install(CODE [[
  # Install scripts run with no policies set: no IN_LIST here.
  set(top "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(dirs "")
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    # The manifest names files as they will be seen, without DESTDIR.
    cmake_path(GET file PARENT_PATH dir)
    set(dir "$ENV{DESTDIR}${dir}")
    cmake_path(IS_PREFIX top "${dir}" NORMALIZE inside)
    while(inside)
      list(APPEND dirs "${dir}")
      cmake_path(GET dir PARENT_PATH dir)
      cmake_path(IS_PREFIX top "${dir}" NORMALIZE inside)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(dir IN LISTS dirs)
    file(CHMOD "${dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumeta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumeta developers <lumeta@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio player that repeats a marked stretch at any speed")
set(CPACK_PACKAGE_DESCRIPTION
    "Lumeta is a small desktop audio player for musicians and language learners.\n"
    "Mark a stretch of a recording (From .. Thru), let it repeat without a gap,\n"
    "and slow it down or speed it up, with or without keeping its pitch. Every\n"
    "file keeps its own marks, volume and speed. It plays WAV, MIDI, MP3, FLAC,\n"
    "Ogg, Opus and AAC files and audio CD tracks.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program and both modules link, found by dpkg-shlibdeps;
# it cannot see what Qt loads by name at run time, the platform plugins.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# MIDI needs a SoundFont and the Japanese messages a CJK font; without a
# sound server Lumeta still plays through ALSA.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "timgm6mb-soundfont, fonts-noto-cjk, pulseaudio | pipewire-pulse")
set(CPACK_STRIP_FILES ON)
include(CPack)
