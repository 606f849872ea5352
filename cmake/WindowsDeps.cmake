# Dependencies of the Windows cross build (included from the top-level
# CMakeLists.txt when WIN32). The compiled libraries come from
# scripts/build-windows-deps.sh, which builds them once from Debian's source
# packages into QUENDOR_WINDOWS_DEPS; the header-only ones from the staging
# include folder it fills with links to Debian's headers. The script runs at
# every configure and returns at once when everything is there.

set(QUENDOR_WINDOWS_DEPS "${CMAKE_SOURCE_DIR}/build/windows-deps" CACHE PATH
    "Prefix of the MinGW-w64 builds of the compiled dependencies")

execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-windows-deps.sh ${QUENDOR_WINDOWS_DEPS}
  RESULT_VARIABLE deps_rc)
if(NOT deps_rc EQUAL 0)
  message(FATAL_ERROR "scripts/build-windows-deps.sh failed (${deps_rc})")
endif()

list(APPEND CMAKE_FIND_ROOT_PATH ${QUENDOR_WINDOWS_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${QUENDOR_WINDOWS_DEPS})

find_package(Threads REQUIRED)
find_package(yaml-cpp REQUIRED CONFIG)
if(NOT TARGET yaml-cpp::yaml-cpp)
  add_library(yaml-cpp::yaml-cpp ALIAS yaml-cpp)
endif()
find_package(re2 REQUIRED CONFIG)
add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)

# Header-only libraries from the staging folder; fmt in header-only mode for
# spdlog (Debian's spdlog is configured for an external fmt).
set(staged ${QUENDOR_WINDOWS_DEPS}/include)
foreach(t nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog Boost::headers)
  add_library(${t} INTERFACE IMPORTED)
  set_target_properties(${t} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
endforeach()
set_property(TARGET fmt::fmt APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
             BOOST_ASIO_NO_DEPRECATED _WIN32_WINNT=0x0A00)
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)

# Every target of the agent targets Windows 10 and later and uses the wide
# Windows API explicitly.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

# ctest runs the Windows programs through Wine, in one prefix per build
# folder, made once by the first test (see cmake/wine-run.sh).
find_program(QUENDOR_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUENDOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${QUENDOR_WINE} ${CMAKE_BINARY_DIR}/wineprefix)
else()
  message(WARNING "No wine64 found: the Windows tests cannot run on this machine")
endif()
