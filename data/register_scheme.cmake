# Install step (included from cmake_install.cmake): makes the installed entry the installing
# user's default handler of "quorvel" links. A packaging run (DESTDIR set) leaves that to the
# package and does nothing here.
if("$ENV{DESTDIR}" STREQUAL "")
  set(_quorvel_apps "${CMAKE_INSTALL_PREFIX}/${QUORVEL_ENTRY_DATADIR}/applications")

  # Under sudo the environment may still name the user's home; a root-owned mimeapps.list
  # there would lock the user out of their own defaults, so root leaves it to the user.
  execute_process(COMMAND id -u OUTPUT_VARIABLE _quorvel_uid OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _quorvel_rc ERROR_QUIET)
  find_program(_quorvel_xdg_mime xdg-mime NO_CACHE)
  if(NOT "$ENV{SUDO_USER}" STREQUAL "" AND _quorvel_uid STREQUAL "0")
    message(STATUS "Installed as root through sudo: to open quorvel links with this install, "
                   "run as $ENV{SUDO_USER}: xdg-mime default ${QUORVEL_ENTRY_NAME} "
                   "x-scheme-handler/quorvel")
  elseif(_quorvel_xdg_mime)
    execute_process(COMMAND "${_quorvel_xdg_mime}" default "${QUORVEL_ENTRY_NAME}"
                            x-scheme-handler/quorvel
                    RESULT_VARIABLE _quorvel_rc ERROR_VARIABLE _quorvel_err)
    if(_quorvel_rc EQUAL 0)
      message(STATUS "Registered ${QUORVEL_ENTRY_NAME} for x-scheme-handler/quorvel")
    else()
      message(WARNING "xdg-mime could not register the quorvel scheme: ${_quorvel_err}")
    endif()
  else()
    message(STATUS "xdg-mime not found: the quorvel scheme is not registered")
  endif()

  find_program(_quorvel_update_db update-desktop-database NO_CACHE)
  if(_quorvel_update_db AND IS_DIRECTORY "${_quorvel_apps}")
    execute_process(COMMAND "${_quorvel_update_db}" -q "${_quorvel_apps}"
                    RESULT_VARIABLE _quorvel_rc ERROR_QUIET)
  endif()
endif()
