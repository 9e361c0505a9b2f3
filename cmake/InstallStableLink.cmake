# Install step: points <prefix>/bin/quorvel-desktop at the version just installed, by one
# rename of a new link over the old one (so the stable path is never missing).
set(_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_bin "${_prefix}/bin")
set(_target "../lib/quorvel-desktop/${QUORVEL_INSTALL_VERSION}/quorvel-desktop")
file(MAKE_DIRECTORY "${_bin}")
if(EXISTS "${_bin}/quorvel-desktop" AND NOT IS_SYMLINK "${_bin}/quorvel-desktop")
  file(REMOVE "${_bin}/quorvel-desktop")  # a program installed before the versioned layout
endif()
file(REMOVE "${_bin}/.quorvel-desktop.next")
file(CREATE_LINK "${_target}" "${_bin}/.quorvel-desktop.next" SYMBOLIC)
file(RENAME "${_bin}/.quorvel-desktop.next" "${_bin}/quorvel-desktop")
message(STATUS "Linking: ${_bin}/quorvel-desktop -> ${_target}")
