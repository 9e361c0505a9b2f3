# Install step (included from cmake_install.cmake): writes the desktop entry with Exec naming
# the program under the prefix of this install run.
if(IS_ABSOLUTE "${QUORVEL_ENTRY_BINDIR}")
  set(_quorvel_bindir "${QUORVEL_ENTRY_BINDIR}")
else()
  set(_quorvel_bindir "${CMAKE_INSTALL_PREFIX}/${QUORVEL_ENTRY_BINDIR}")
endif()
set(_quorvel_program "${_quorvel_bindir}/${QUORVEL_ENTRY_PROGRAM}")

# Exec quoting of the desktop entry format: a path with a reserved character is put in double
# quotes with ", `, $ and \ escaped; then the string-value escape doubles every backslash; a
# literal % is written %%. Plain paths stay unquoted, which simple launchers need.
set(_quorvel_exec "${_quorvel_program}")
if(_quorvel_exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" _quorvel_exec "${_quorvel_exec}")
  string(REPLACE "\"" "\\\"" _quorvel_exec "${_quorvel_exec}")
  string(REPLACE "`" "\\`" _quorvel_exec "${_quorvel_exec}")
  string(REPLACE "$" "\\$" _quorvel_exec "${_quorvel_exec}")
  set(_quorvel_exec "\"${_quorvel_exec}\"")
  string(REPLACE "\\" "\\\\" _quorvel_exec "${_quorvel_exec}")
endif()
string(REPLACE "%" "%%" _quorvel_exec "${_quorvel_exec}")

file(READ "${QUORVEL_ENTRY_TEMPLATE}" _quorvel_entry)
string(REPLACE "@QUORVEL_DESKTOP_EXEC@" "${_quorvel_exec}" _quorvel_entry "${_quorvel_entry}")
file(WRITE "${QUORVEL_ENTRY_STAGING}" "${_quorvel_entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QUORVEL_ENTRY_DATADIR}/applications"
     TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${QUORVEL_ENTRY_STAGING}")
