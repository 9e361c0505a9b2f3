# Test (cmake -P): install the desktop entry and icons into temporary prefixes, validate the
# entry with desktop-file-validate, read Exec back, and check the scheme registration step:
# it writes the user's default handler, and does nothing in a packaging run (DESTDIR).
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD_DIR WORK_DIR VALIDATE SIZES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
string(REPLACE " " ";" SIZES "${SIZES}")
set(entry_name com.quorvel.desktop.desktop)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/config")
# The tests never touch the real user's settings.
set(sandbox_env HOME=${WORK_DIR} XDG_CONFIG_HOME=${WORK_DIR}/config --unset=SUDO_USER)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(exec_line file out_var)
  file(STRINGS "${file}" lines REGEX "^Exec=")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one Exec line in ${file}, found ${count}")
  endif()
  string(REGEX REPLACE "^Exec=" "" value "${lines}")
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# Prefix -> the Exec value expected for it. The second needs every kind of quoting.
set(plain_prefix "${WORK_DIR}/prefix")
set(plain_expected "${plain_prefix}/bin/quorvel-desktop %u")
set(odd_prefix "${WORK_DIR}/my apps $HOME `x` 100%")
set(odd_expected "\"${WORK_DIR}/my apps \\\\$HOME \\\\`x\\\\` 100%%/bin/quorvel-desktop\" %u")

foreach(case plain odd)
  set(prefix "${${case}_prefix}")
  run(${CMAKE_COMMAND} -E env ${sandbox_env}
      ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --component desktop-entry)
  set(entry "${prefix}/share/applications/${entry_name}")
  if(NOT EXISTS "${entry}")
    message(FATAL_ERROR "no desktop entry at ${entry}")
  endif()
  run("${VALIDATE}" "${entry}")
  if(NOT run_output STREQUAL "")  # hints and warnings count as failures too
    message(FATAL_ERROR "desktop-file-validate ${case}:\n${run_output}")
  endif()
  exec_line("${entry}" exec)
  if(NOT exec STREQUAL "${${case}_expected}")
    message(FATAL_ERROR "Exec of ${case} prefix:\n  got      ${exec}\n  expected ${${case}_expected}")
  endif()
  foreach(size ${SIZES})
    set(icon "${prefix}/share/icons/hicolor/${size}x${size}/apps/com.quorvel.desktop.png")
    if(NOT EXISTS "${icon}")
      message(FATAL_ERROR "icon missing: ${icon}")
    endif()
  endforeach()
endforeach()

file(STRINGS "${plain_prefix}/share/applications/${entry_name}" keys)
foreach(want "MimeType=x-scheme-handler/quorvel;" "Icon=com.quorvel.desktop" "Name=quorvel"
             "StartupWMClass=Quorvel-desktop")
  if(NOT want IN_LIST keys)
    message(FATAL_ERROR "missing line ${want}")
  endif()
endforeach()

# Packaging run: nothing is registered.
set(mimeapps "${WORK_DIR}/config/mimeapps.list")
run(${CMAKE_COMMAND} -E env ${sandbox_env} DESTDIR=${WORK_DIR}/stage
    ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr --component scheme-registration)
if(EXISTS "${mimeapps}")
  message(FATAL_ERROR "a DESTDIR install registered the scheme")
endif()

# A user's install: the entry becomes the default handler of the scheme.
run(${CMAKE_COMMAND} -E env ${sandbox_env}
    ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${plain_prefix}"
    --component scheme-registration)
file(STRINGS "${mimeapps}" registered REGEX "^x-scheme-handler/quorvel=")
if(NOT registered MATCHES "^x-scheme-handler/quorvel=${entry_name};?$")
  message(FATAL_ERROR "mimeapps.list holds '${registered}'")
endif()
if(NOT EXISTS "${plain_prefix}/share/applications/mimeinfo.cache")
  message(FATAL_ERROR "update-desktop-database did not run on the applications folder")
endif()
message(STATUS "desktop entry installs, validates and registers")
