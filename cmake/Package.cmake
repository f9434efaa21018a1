# A Debian package of what cmake/Install.cmake installs, under /usr:
#   cpack -G DEB --config BUILD/CPackConfig.cmake
# (scripts/package.sh does it from a clean Release build). The libraries the program
# links are found by dpkg-shlibdeps and become its Depends.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME echotrap)
set(CPACK_PACKAGE_VENDOR Tarnwell)
set(CPACK_PACKAGE_CONTACT "Echotrap developers <${ECHOTRAP_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record the sound your computer plays")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ECHOTRAP_HOME_PAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows are laid out for Arial; Liberation Sans has its measures.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
# The summary above is the synopsis; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Echotrap records what this computer plays: the monitor of the sound server's
default output (PulseAudio, or PipeWire through pipewire-pulse), with nothing to
set up, or the default input if chosen. You get a faithful file of what you
heard.
.
It shows live statistics, plays the recording back from a chosen position and
saves it as a WAV, FLAC, Ogg Vorbis, Opus or MP3 file, by hand or automatically
about a second after you stop, into the folder it was started in. A recording
not saved when it ended is offered again at the next start, and a line in the
window warns when only silence arrives. Long recordings spool to disk, so memory
stays flat.")

include(CPack)
