# The launcher's desktop entry: the menu entry that `cmake --install` puts in
# <prefix>/share/applications/<identifier>.desktop. AppFolder.cmake fills the fixed keys when the
# project is configured; Exec names the installed executable under the prefix that only
# `cmake --install` knows, so the install step includes this file again and writes the entry then.
#
# The quoting follows the desktop-entry format as the launcher's start-at-login entry does, so
# both entries name the same executable for any prefix.

# `value` as a key-file string: backslashes and control characters escaped.
function(orvel_desktop_value out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# `arg` as one argument of an Exec line: "%" doubled, and quoted, with '"', '`', '$' and '\'
# escaped, when it holds a reserved character.
function(orvel_desktop_exec_argument out arg)
  string(REPLACE "%" "%%" arg "${arg}")
  string(REGEX MATCH "[ \t\n\"'\\\\><~|&;$*?#()`]" reserved "${arg}")
  if(reserved STREQUAL "" AND NOT arg STREQUAL "")
    set(${out} "${arg}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" arg "${arg}")
  set(${out} "\"${arg}\"" PARENT_SCOPE)
endfunction()

# Install step: writes `template` (the configured entry, Exec still "@ORVEL_DESKTOP_EXEC@") to
# `staged` with Exec naming <prefix>/`program`, and installs it into <prefix>/share/applications
# (under DESTDIR when that is set; Exec names the prefix without it).
function(orvel_install_desktop_entry template staged program)
  # A relative prefix is taken from the working folder, as the install step's own files are.
  cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             NORMALIZE OUTPUT_VARIABLE prefix)
  cmake_path(APPEND prefix "${program}" OUTPUT_VARIABLE executable)
  orvel_desktop_exec_argument(exec "${executable}")
  orvel_desktop_value(exec "${exec}")
  file(READ "${template}" text)
  string(REPLACE "@ORVEL_DESKTOP_EXEC@" "${exec}" text "${text}")
  file(WRITE "${staged}" "${text}")
  file(INSTALL DESTINATION "${prefix}/share/applications" TYPE FILE FILES "${staged}")
endfunction()
