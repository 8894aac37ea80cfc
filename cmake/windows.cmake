# The Windows build: the host modules that are plain C++, each with the unit tests that run
# under Wine. A module's CMakeLists.txt builds its plain targets first and returns before
# anything Linux-only when WIN32 is set; its platform code is a file per platform.

# Debian has no Windows builds of nlohmann-json and fmt; both work from their headers alone,
# linked into the build folder so that no other Linux header is on the include path.
set(QUIVERLY_HEADERS ${CMAKE_BINARY_DIR}/portable-headers)
foreach(dir nlohmann fmt)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(MAKE_DIRECTORY ${QUIVERLY_HEADERS})
  file(CREATE_LINK /usr/include/${dir} ${QUIVERLY_HEADERS}/${dir} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QUIVERLY_HEADERS})
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QUIVERLY_HEADERS}
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# zlib from Debian's libz-mingw-w64-dev, linked statically like everything else here.
set(ZLIB_USE_STATIC_LIBS ON)

# GoogleTest from Debian's sources, built with the same compiler into this build folder once.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

set(QUIVERLY_WINDOWS_TESTS "")
macro(quiverly_windows_module folder)
  cmake_parse_arguments(M "" "" "TESTS" ${ARGN})
  add_subdirectory(src/${folder})
  list(APPEND QUIVERLY_WINDOWS_TESTS ${M_TESTS})
endmacro()

# One line per module: its folder under src/ and its test executables (tests/host).
quiverly_windows_module(shell TESTS test_shell_api)
quiverly_windows_module(fonts TESTS test_fonts test_fonts_registry)
quiverly_windows_module(lib TESTS test_lib_rules)
quiverly_windows_module(updater TESTS test_updater_rules)

enable_testing()
add_subdirectory(tests/host)
