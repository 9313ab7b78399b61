# Writes the desktop entry for an install, with Exec pointing at the program under the prefix
# given to the install itself (cmake --install --prefix P), not the one configured.
# Expects PICTAVO_DESKTOP_TEMPLATE, PICTAVO_DESKTOP_BINDIR and PICTAVO_DESKTOP_DATADIR (each
# relative to the prefix or absolute) and writes into DESTDIR + datadir/applications.
if(IS_ABSOLUTE "${PICTAVO_DESKTOP_BINDIR}")
  set(PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_BINDIR}/pictavo")
else()
  set(PICTAVO_DESKTOP_EXEC "${CMAKE_INSTALL_PREFIX}/${PICTAVO_DESKTOP_BINDIR}/pictavo")
endif()
# Exec quoting of desktop entries: a path with anything beyond plain characters goes in double
# quotes with " ` $ and \ escaped, then backslashes are escaped again as string values are,
# and % is doubled.
if(PICTAVO_DESKTOP_EXEC MATCHES "[^A-Za-z0-9/._+%-]")
  string(REPLACE "\\" "\\\\" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")
  string(REPLACE "\"" "\\\"" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")
  string(REPLACE "`" "\\`" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")
  string(REPLACE "$" "\\$" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")
  string(REPLACE "\\" "\\\\" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")
  set(PICTAVO_DESKTOP_EXEC "\"${PICTAVO_DESKTOP_EXEC}\"")
endif()
string(REPLACE "%" "%%" PICTAVO_DESKTOP_EXEC "${PICTAVO_DESKTOP_EXEC}")

if(IS_ABSOLUTE "${PICTAVO_DESKTOP_DATADIR}")
  set(_dir "$ENV{DESTDIR}${PICTAVO_DESKTOP_DATADIR}/applications")
else()
  set(_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${PICTAVO_DESKTOP_DATADIR}/applications")
endif()
file(MAKE_DIRECTORY "${_dir}")
configure_file("${PICTAVO_DESKTOP_TEMPLATE}" "${_dir}/pictavo.desktop" @ONLY)
message(STATUS "Installing: ${_dir}/pictavo.desktop")
