# Each layer is one static library made of every source file in its folder, so that
# adding a class never means editing a shared list.
function(pictavo_layer name folder)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp"
    "${CMAKE_SOURCE_DIR}/src/${folder}/*.h"
    "${CMAKE_SOURCE_DIR}/src/${folder}/*.qrc")
  list(FILTER _srcs EXCLUDE REGEX "/src/app/main\\.cpp$")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARGN})
    # One precompiled header for every layer, made with the lowest one.
    if(name STREQUAL "pictavo_platform")
      target_precompile_headers(${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/pch/Pictavo.h")
    else()
      target_precompile_headers(${name} REUSE_FROM pictavo_platform)
    endif()
  else()
    # A layer with no code yet still carries its dependencies.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# Tests: every tests/<area>/tst_*.cpp is one Qt Test executable registered with CTest.
function(pictavo_tests area)
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_target "${area}_${_n}")
    add_executable(${_target} ${_t} $<TARGET_OBJECTS:pictavo_buildinfo_testing>)
    target_link_libraries(${_target} PRIVATE ${ARGN} pictavo_testsupport Qt6::Test)
    target_include_directories(${_target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
    # The layers' precompiled header serves the tests too: Qt Test stays out of it, since it
    # reads each test's own folders from macros that differ per test.
    target_precompile_headers(${_target} REUSE_FROM pictavo_platform)
    # A test that stands in for a desktop service on the session bus (the portal) gets a bus of
    # its own, so tests running beside it never see the stand-in.
    file(READ ${_t} _source)
    string(REGEX MATCH "Fake[A-Za-z]*Portal|registerService" _own_bus "${_source}")
    if(_own_bus)
      add_test(NAME ${_target}
        COMMAND env -u PICTAVO_IN_SESSION "${CMAKE_SOURCE_DIR}/scripts/with-session"
                "$<TARGET_FILE:${_target}>")
    else()
      add_test(NAME ${_target} COMMAND ${_target})
    endif()
    # Each test executable gets a home of its own, so Qt's test folders (settings, caches) are
    # never shared by two tests that ctest runs in parallel.
    set(_home "${CMAKE_BINARY_DIR}/test-homes/${_target}")
    file(MAKE_DIRECTORY "${_home}")
    # A painter's complaint is a picture drawn wrongly: it fails the test that printed it.
    # Instrumented code (a sanitizer build) runs several times slower, so its tests get longer.
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
      set(_timeout 900)
    else()
      set(_timeout 300)
    endif()
    set_tests_properties(${_target} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;HOME=${_home}"
      FAIL_REGULAR_EXPRESSION "QPainter::[A-Za-z]+: |Painter not active"
      TIMEOUT ${_timeout})
  endforeach()
endfunction()
