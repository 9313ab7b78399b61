# Embeds the symbol images into pictavo_platform: every SVG named in resources/icons/symbols.json
# is copied from the installed bootstrap-icons package into the build tree, together with the map
# itself and the app's own icons, and compiled into the library's resources. Editing the map
# re-runs this step.
set(PICTAVO_BOOTSTRAP_ICONS_DIR "/usr/share/bootstrap-icons/svg"
  CACHE PATH "Folder of the installed bootstrap-icons SVG files")

set(_map "${CMAKE_SOURCE_DIR}/resources/icons/symbols.json")
set(_out "${CMAKE_BINARY_DIR}/symbols")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_map}")

file(READ "${_map}" _json)
string(JSON _fallback GET "${_json}" fallback)
string(JSON _count LENGTH "${_json}" symbols)
set(_svgs "${_fallback}")
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
  string(JSON _name MEMBER "${_json}" symbols ${_i})
  string(JSON _file GET "${_json}" symbols "${_name}")
  list(APPEND _svgs "${_file}")
endforeach()
list(REMOVE_DUPLICATES _svgs)

set(_files "${_out}/symbols.json")
configure_file("${_map}" "${_out}/symbols.json" COPYONLY)
foreach(_svg ${_svgs})
  set(_src "${PICTAVO_BOOTSTRAP_ICONS_DIR}/${_svg}")
  if(NOT EXISTS "${_src}")
    message(FATAL_ERROR "Symbol image ${_src} is missing: install the bootstrap-icons package "
                        "(scripts/install-deps) or set PICTAVO_BOOTSTRAP_ICONS_DIR")
  endif()
  configure_file("${_src}" "${_out}/${_svg}" COPYONLY)
  list(APPEND _files "${_out}/${_svg}")
endforeach()

qt_add_resources(pictavo_platform pictavo_symbols
  PREFIX "/symbols"
  BASE "${_out}"
  FILES ${_files})

# The app's own logo and tray icon.
qt_add_resources(pictavo_platform pictavo_appicons
  PREFIX "/icons"
  BASE "${CMAKE_SOURCE_DIR}/resources/icons"
  FILES "${CMAKE_SOURCE_DIR}/resources/icons/pictavo.svg"
        "${CMAKE_SOURCE_DIR}/resources/icons/pictavo-tray.svg")
