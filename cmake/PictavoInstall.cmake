# Installs the desktop entry that opens "pictavo:" links with the installed program, and the
# app's icon. (The app also writes a user entry at start when none points at it.)
include(GNUInstallDirs)
set(_root "${CMAKE_CURRENT_LIST_DIR}/..")

# The entry is written at install time, so that its Exec follows the prefix of the install.
install(CODE "
  set(PICTAVO_DESKTOP_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/../resources/pictavo.desktop.in\")
  set(PICTAVO_DESKTOP_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(PICTAVO_DESKTOP_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/PictavoDesktopEntry.cmake\")
")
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
