# Common compile settings and the two helpers every folder uses.

add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(KUVARO_WERROR)
  add_compile_options(-Werror)
endif()

# Unity builds: each target compiles its sources in batches, several .cpp files
# to one translation unit. At -O0 under the sanitizers most of a file's compile
# time goes to code generation of the inline and template functions that every
# translation unit emits again (std::function handlers, shared_ptr control
# blocks, the property tables), and a batch emits them once. The default batch
# is the whole target (0): batches of 8 cost a fifth more compile time in all,
# and a build on 2 cores keeps both busy with whole targets. While editing one
# folder, -DKUVARO_UNITY_BATCH=8 rebuilds less per change.
option(KUVARO_UNITY "Compile each target's sources in batches (unity build)" OFF)
set(KUVARO_UNITY_BATCH 0 CACHE STRING "Source files per unity batch (0: the whole target)")
if(KUVARO_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KUVARO_UNITY_BATCH})
  # GCC warns of a type that has a member or base in an anonymous namespace of
  # another file it includes; the warning is meant for headers, and a unity
  # batch includes each of its source files, whose anonymous namespaces are
  # file-local as before.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

# A compiler cache when one is installed. Paths under the checkout are hashed
# relative to it and the build directory is left out of the key, so a fresh
# clone elsewhere (CI) reuses what another checkout built with the same flags.
option(KUVARO_CCACHE "Compile through ccache when it is installed" ON)
find_program(KUVARO_CCACHE_PROGRAM ccache)
if(KUVARO_CCACHE AND KUVARO_CCACHE_PROGRAM)
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=25G ${KUVARO_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# A faster linker when one is installed: the test programs link the whole
# tree, and under the sanitizers that dominated the build's last minutes.
find_program(KUVARO_MOLD mold)
find_program(KUVARO_LLD ld.lld)
if(KUVARO_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(KUVARO_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(KUVARO_SANITIZE)
  # Line tables are all a sanitizer's stack trace needs; full debug
  # information tripled the objects' size and their compile and link time.
  add_compile_options(-g1)
endif()

if(KUVARO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KUVARO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KUVARO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KUVARO_SANITIZE must be empty, address or thread")
endif()

# Fuzz builds: every library carries libFuzzer's coverage; the targets in
# tests/fuzz link the fuzzer itself.
if(KUVARO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KUVARO_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# kuvaro_library(<target> DEPS <targets...> [LIBS <system libs...>])
# One library per folder: every .cpp below the calling folder's directory,
# except those under a main/ folder, which hold executables' entry points.
function(kuvaro_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main/[^/]*\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
endfunction()

# kuvaro_tests(<folder under tests/> DEPS <targets...> [THREADED] [TIMEOUT <seconds>])
# One test binary per folder, each test registered with ctest and labelled by folder.
# TIMEOUT: the per-test bound in real seconds (default 120), for folders whose
# tests do much real work (audio demodulated under ThreadSanitizer).
# THREADED: the folder's code runs threads (or its tests drive threaded layers end
# to end), so its tests also carry the label `threaded` and are part of the
# `threaded_tests` target: the ThreadSanitizer pass builds that target and runs
# `ctest -L threaded`.
if(KUVARO_TESTS)
  add_custom_target(threaded_tests)
  # The one object that knows the checkout's path (tests/support/source_root.h),
  # so that no other object embeds it and the cache serves every checkout.
  configure_file(${PROJECT_SOURCE_DIR}/tests/support/source_root.cpp.in
                 ${CMAKE_BINARY_DIR}/generated/source_root.cpp @ONLY)
  add_library(kuvaro_source_root STATIC ${CMAKE_BINARY_DIR}/generated/source_root.cpp)
  target_include_directories(kuvaro_source_root PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  # The test programs' main, with the watchdog that reports a hung case.
  add_library(kuvaro_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(kuvaro_test_main PUBLIC GTest::gmock GTest::gtest)
endif()

function(kuvaro_tests folder)
  cmake_parse_arguments(ARG "THREADED" "TIMEOUT" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT KUVARO_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${folder}")
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kuvaro_source_root kuvaro_test_main GTest::gmock)
  set(labels "${folder}")
  if(ARG_THREADED)
    list(APPEND labels threaded)
    add_dependencies(threaded_tests ${name})
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  string(CONCAT content
    "set(KUVARO_GT_PROGRAM \"$<TARGET_FILE:${name}>\")\n"
    "set(KUVARO_GT_LABELS \"${labels}\")\n"
    "set(KUVARO_GT_TIMEOUT ${ARG_TIMEOUT})\n"
    "set(KUVARO_GT_WORKDIR \"${PROJECT_SOURCE_DIR}\")\n"
    "set(KUVARO_GT_CACHE \"${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.txt\")\n"
    "include(\"${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake\")\n")
  file(GENERATE OUTPUT "${script}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
