# Installs the desktop entry that opens "pictavo:" links with the installed program, and the
# app's icon. (The app also writes a user entry at start when none points at it.)
include(GNUInstallDirs)
set(_root "${CMAKE_CURRENT_LIST_DIR}/..")

# Exec quoting of desktop entries: a path with anything beyond plain characters goes in double
# quotes with " ` $ and \ escaped, then backslashes are escaped again as string values are,
# and % is doubled.
set(PICTAVO_DESKTOP_EXEC "${CMAKE_INSTALL_FULL_BINDIR}/pictavo")
if(PICTAVO_DESKTOP_EXEC MATCHES "[^A-Za-z0-9/._+%-]")
  string(REPLACE "\\" "\\\\" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")
  string(REPLACE "\"" "\\\"" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")
  string(REPLACE "`" "\\`" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")
  string(REPLACE "$" "\\$" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")
  string(REPLACE "\\" "\\\\" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")
  set(PICTAVO_DESKTOP_EXEC "\"${PICTAVO_DESKTOP_EXEC}\"")
endif()
string(REPLACE "%" "%%" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")

configure_file("${_root}/resources/pictavo.desktop.in" "${CMAKE_BINARY_DIR}/pictavo.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/pictavo.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_root}/resources/icons/pictavo.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# Refresh the desktop's handler cache for a direct install (packagers set DESTDIR and leave
# that to the package's own triggers).
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    find_program(_pictavo_udd update-desktop-database)
    if(_pictavo_udd)
      execute_process(COMMAND "${_pictavo_udd}" "${CMAKE_INSTALL_PREFIX}/share/applications"
        ERROR_QUIET OUTPUT_QUIET)
    endif()
  endif()
]])
