# The build's own values, fixed at configure time in one generated unit. Each executable links
# one of its two objects: the app the real one, the tests the testing one (feed and key from the
# environment, loopback http allowed).
set(PICTAVO_BUILD_NUMBER 1 CACHE STRING "The build number: a positive whole number, higher for each release")
set(PICTAVO_UPDATE_FEED_URL "" CACHE STRING "The https address of the signed update feed; empty turns updates off")
set(PICTAVO_UPDATE_PUBLIC_KEY "" CACHE STRING "The base64 text of the raw Ed25519 public key that signs updates")

string(LENGTH "${PICTAVO_BUILD_NUMBER}" _digits)
if(NOT PICTAVO_BUILD_NUMBER MATCHES "^[1-9][0-9]*$" OR _digits GREATER 18)
  message(FATAL_ERROR "PICTAVO_BUILD_NUMBER must be a positive whole number, not '${PICTAVO_BUILD_NUMBER}'")
endif()
# The address ends up in a C++ string literal: no quotes, backslashes or spaces.
if(NOT PICTAVO_UPDATE_FEED_URL STREQUAL ""
   AND NOT PICTAVO_UPDATE_FEED_URL MATCHES "^https://[A-Za-z0-9._~:/?#@!$&'()*+,;=%-]+$")
  message(FATAL_ERROR "PICTAVO_UPDATE_FEED_URL must be an https address, not '${PICTAVO_UPDATE_FEED_URL}'")
endif()
string(LENGTH "${PICTAVO_UPDATE_PUBLIC_KEY}" _key_chars)
if(NOT PICTAVO_UPDATE_PUBLIC_KEY STREQUAL ""
   AND (NOT PICTAVO_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=$" OR NOT _key_chars EQUAL 44))
  message(FATAL_ERROR "PICTAVO_UPDATE_PUBLIC_KEY must be the base64 text of a raw 32-byte Ed25519 key")
endif()
if(PICTAVO_UPDATE_FEED_URL STREQUAL "" AND NOT PICTAVO_UPDATE_PUBLIC_KEY STREQUAL "")
  message(WARNING "PICTAVO_UPDATE_PUBLIC_KEY is set but PICTAVO_UPDATE_FEED_URL is empty: updates are off")
elseif(NOT PICTAVO_UPDATE_FEED_URL STREQUAL "" AND PICTAVO_UPDATE_PUBLIC_KEY STREQUAL "")
  message(FATAL_ERROR "PICTAVO_UPDATE_FEED_URL needs PICTAVO_UPDATE_PUBLIC_KEY")
endif()

set(_buildinfo "${CMAKE_BINARY_DIR}/generated/BuildInfo.cpp")
configure_file("${CMAKE_SOURCE_DIR}/cmake/BuildInfo.cpp.in" "${_buildinfo}" @ONLY)
foreach(_variant pictavo_buildinfo pictavo_buildinfo_testing)
  add_library(${_variant} OBJECT "${_buildinfo}")
  target_include_directories(${_variant} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${_variant} PRIVATE Qt6::Core)
endforeach()
target_compile_definitions(pictavo_buildinfo_testing PRIVATE PICTAVO_UPDATE_TESTING)
