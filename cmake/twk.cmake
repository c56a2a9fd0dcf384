# Shared settings for our own targets.
set(TWK_WARNINGS -Wall -Wextra)
# Warnings as errors, for the test flavour that CI builds with GCC (scripts/build test), so the
# tree stays free of them; the release flavour and the fuzz build (clang) leave it off.
option(TWK_WERROR "Treat compiler warnings in our sources as errors" OFF)
if(TWK_WERROR)
  list(APPEND TWK_WARNINGS -Werror)
endif()
# The sanitizer tests check every undefined behaviour but two: a null pointer bound to a reference
# or a misaligned typed access. Those two checks guard every member access and reference the
# compiler emits, which made them more than a quarter of the tests' compile time; a null pointer
# used is still caught where it is read or written (AddressSanitizer), and the fuzz build
# (fuzz/build.sh), which drives every reader of outside bytes, keeps the whole set.
set(TWK_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize=alignment,null -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The compiler's own garbage collector waits until a batch's memory has grown by half a
  # gigabyte: collecting every few hundred megabytes was 7% of a batch's compile time, and the
  # fresh pages after each collection a good part of the kernel's. It changes nothing in what is
  # compiled (docs/building.md).
  list(APPEND TWK_SANITIZE_FLAGS --param=ggc-min-expand=100 --param=ggc-min-heapsize=524288)
endif()

# LLVM's linker, where the machine has it: the sanitizer-instrumented test programs are near a
# gigabyte each, and GNU ld takes about four times as long to link one (two minutes against
# half a minute on one core).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TWK_HAVE_LLD)
if(TWK_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Thin archives for the libraries: the archive names its objects instead of copying them, so
# making one takes a moment instead of half a minute for the sanitizer-instrumented CRDT engine
# (near a gigabyte of objects), and the tree holds the objects once. They link like any archive
# but cannot leave the build folder, which ours never do.
option(TWK_THIN_ARCHIVES "Make the libraries thin archives" OFF)
if(TWK_THIN_ARCHIVES)
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()

# Unity build: each library's and each test program's sources are compiled TWK_UNITY_BATCH at a
# time as one translation unit, so the headers and template instances they share (the sequence
# tree, std::expected and std::variant, GoogleTest's assertions, fmt) are parsed, instantiated and
# generated once per batch instead of once per file: under the sanitizers this cuts the compile
# time by more than half (the largest batch of 32 needs about 2.6 GB of memory to compile).
# File-local names (anonymous namespaces, `static`) then share one scope with the other files of
# the batch, so two sources of a library, or two test sources of a test program, must not give
# one file-local name to different things (docs/building.md); a library source that cannot
# follow this is named in its library's UNITY_SKIP list and compiled alone. Test sources have no
# such list: a clashing test helper is renamed.
option(TWK_UNITY "Compile the libraries' and the tests' sources in batches (unity build)" OFF)
set(TWK_UNITY_BATCH 32 CACHE STRING "How many sources of a library or a test program one unity batch holds")

# Precompiled headers for the test programs: GoogleTest and gmock, fmt and the standard headers
# every test source reads, parsed once per test program instead of once per batch. Only the test
# flavour uses them (like the unity batches they can hide a missing #include; the release build
# compiles every source on its own).
option(TWK_PCH "Precompile the headers the test programs share" OFF)
set(TWK_TEST_PCH_HEADERS
    <gtest/gtest.h> <gmock/gmock.h> <fmt/format.h>
    <algorithm> <array> <chrono> <cstdint> <cstring> <expected> <filesystem> <fstream> <functional>
    <map> <memory> <optional> <set> <span> <sstream> <string> <string_view> <unordered_map>
    <unordered_set> <utility> <variant> <vector>)

# Only parses our sources, compiling and linking nothing: scripts/unity-check uses it to try the
# unity batches at other sizes in seconds per batch.
option(TWK_SYNTAX_ONLY "Only parse our sources (scripts/unity-check)" OFF)
if(TWK_SYNTAX_ONLY)
  # Parsing leaves no objects, so a library or program that a test program's sources wait for
  # is only stamped, not archived or linked.
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_COMMAND> -E true")
    set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_COMMAND> -E true")
    set(CMAKE_${lang}_CREATE_SHARED_MODULE "<CMAKE_COMMAND> -E touch <TARGET>")
  endforeach()
endif()

function(twk_target_defaults target)
  target_compile_options(${target} PRIVATE ${TWK_WARNINGS})
  if(TWK_SYNTAX_ONLY)
    target_compile_options(${target} PRIVATE -fsyntax-only)
  endif()
  if(TWK_SANITIZE)
    target_compile_options(${target} PRIVATE ${TWK_SANITIZE_FLAGS})
    target_link_options(${target} PUBLIC ${TWK_SANITIZE_FLAGS})
  endif()
endfunction()

# twk_module(<target> <file name> <source> <libs...>): a module of ours that a program loads with
# dlopen when it first needs the heavy library the module wraps (platform/program_module.h). It
# is built as <file name>.so into the calling folder's build folder, never beside the programs:
# a program carries its modules inside itself (twk_embed_module), so an install is one file.
function(twk_module target file_name source)
  add_library(${target} MODULE ${source})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARGN})
  twk_target_defaults(${target})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${file_name}" LIBRARY_OUTPUT_DIRECTORY
                                             "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# twk_embed_module(<library> <module target> <namespace> <function>): compiles the bytes of the
# built module into <library> as `std::span<const unsigned char> <namespace>::<function>()`. The
# source is made by cmake/embed_module.cmake from the module file and made again whenever the
# module is rebuilt.
function(twk_embed_module library module namespace function_name)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${module}_bytes.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=$<TARGET_FILE:${module}> -DOUT=${out} -DNAMESPACE=${namespace}
            -DFUNCTION=${function_name} -DSTAMPED_ONLY=${TWK_SYNTAX_ONLY} -P ${PROJECT_SOURCE_DIR}/cmake/embed_module.cmake
    DEPENDS ${module} $<TARGET_FILE:${module}> ${PROJECT_SOURCE_DIR}/cmake/embed_module.cmake
    COMMENT "Embedding ${module} into ${library}"
    VERBATIM)
  target_sources(${library} PRIVATE ${out})
  # One large array: compiled on its own, without the library's batches or precompiled header.
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# twk_unity_batches(<target> <sources variable> <skipped sources>): replaces the sources in the
# variable by batch files of TWK_UNITY_BATCH sources each, cut in file order, with the skipped
# sources left to compile alone. The batch files are our own rather than CMake's unity build,
# which includes each source by its absolute path: a batch names its sources relative to the
# checkout (found through the include path every target has), so the same batch is byte for byte
# the same in every clone and the compiler cache serves a clone in another folder, as CI's is.
# A batch file is written only when its text changes, so a reconfigure rebuilds nothing.
function(twk_unity_batches target sources_var skipped)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity)
  set(_out)
  set(_text "")
  set(_count 0)
  set(_batch 0)
  set(_all ${${sources_var}})
  list(LENGTH _all _left)
  foreach(f IN LISTS _all)
    math(EXPR _left "${_left} - 1")
    if(f IN_LIST skipped)
      list(APPEND _out ${f})
    else()
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${f})
      string(APPEND _text "#include \"${_rel}\"\n")
      math(EXPR _count "${_count} + 1")
    endif()
    if(_count GREATER 0 AND (_count EQUAL TWK_UNITY_BATCH OR _left EQUAL 0))
      set(_file ${_dir}/unity_${_batch}_cxx.cxx)
      file(CONFIGURE OUTPUT ${_file} CONTENT "${_text}" @ONLY)
      list(APPEND _out ${_file})
      set(_text "")
      set(_count 0)
      math(EXPR _batch "${_batch} + 1")
    endif()
  endforeach()
  set(${sources_var} ${_out} PARENT_SCOPE)
endfunction()

# twk_library(<target> [DEPS libs...] [EXCLUDE regex] [UNITY_SKIP files...]): one static library
# from the .cpp files of the calling folder and its subfolders (those whose path matches EXCLUDE
# left out), its tests (<name>_test.cpp) in one test executable <target>_tests. UNITY_SKIP names
# sources (relative to the folder) that a unity build compiles alone.
function(twk_library target)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS;TEST_DEPS;UNITY_SKIP" ${ARGN})
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_EXCLUDE)
    list(FILTER _all EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  set(_src)
  set(_tests)
  foreach(f IN LISTS _all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND _tests ${f})
    else()
      list(APPEND _src ${f})
    endif()
  endforeach()
  if(TWK_UNITY)
    set(_skip)
    foreach(f IN LISTS ARG_UNITY_SKIP)
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
        message(FATAL_ERROR "${target}: UNITY_SKIP names ${f}, which is not a source of ${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
      list(APPEND _skip ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
    twk_unity_batches(${target} _src "${_skip}")
  endif()
  add_library(${target} STATIC ${_src})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  twk_target_defaults(${target})
  if(TWK_TESTS AND _tests)
    if(TWK_UNITY)
      set(_test_sources ${_tests})
      twk_unity_batches(${target}_tests _test_sources "")
      add_executable(${target}_tests ${_test_sources})
    else()
      add_executable(${target}_tests ${_tests})
    endif()
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    twk_target_defaults(${target}_tests)
    # A position-independent test program has every pointer in its (large, sanitizer-instrumented)
    # data relocated at start-up: a fixed-address program starts about three times faster.
    target_link_options(${target}_tests PRIVATE -no-pie)
    if(TWK_PCH)
      target_precompile_headers(${target}_tests PRIVATE ${TWK_TEST_PCH_HEADERS})
    endif()
    twk_register_test_suites(${target}_tests ${_tests})
  endif()
endfunction()

# One CTest entry per few test suites rather than per test: starting a sanitizer-instrumented
# test program costs one to two seconds (registering its globals, and the leak scan at exit),
# which a process per test paid over a thousand times and a process per suite still paid more
# than six hundred times. Each entry runs TWK_SUITES_PER_PROCESS suites in one process, in the
# order of their names; the entry's name gives the first and last of them, and a failure prints
# the failing test's own name. The suites are read from the sources (`TEST(Suite, ...)` /
# `TEST_F(Suite, ...)` at the start of a line); an extra entry fails when the program holds a
# suite that this list lacks, so no test can go unrun unnoticed.
set(TWK_SUITES_PER_PROCESS 8 CACHE STRING "How many test suites one CTest entry runs in one process")

set(TWK_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${TWK_TEST_HOME})

function(twk_register_test_suites program)
  set(_suites)
  foreach(f IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
    file(STRINGS ${f} _lines REGEX "^(TEST|TEST_F)\\(")
    foreach(line IN LISTS _lines)
      string(REGEX REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+),.*" "\\2" _suite "${line}")
      list(APPEND _suites ${_suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _suites)
  list(SORT _suites)
  list(LENGTH _suites _count)
  set(_at 0)
  while(_at LESS _count)
    list(SUBLIST _suites ${_at} ${TWK_SUITES_PER_PROCESS} _group)
    list(GET _group 0 _first)
    list(GET _group -1 _last)
    set(_name ${program}.${_first})
    if(NOT _first STREQUAL _last)
      set(_name ${_name}..${_last})
    endif()
    list(TRANSFORM _group APPEND ".*")
    string(REPLACE ";" ":" _filter "${_group}")
    add_test(NAME ${_name} COMMAND ${program} --gtest_filter=${_filter}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    # A home folder of the build's own: the problem-report queue, the update notice and the
    # credential store that programs under test write must never be the developer's own.
    set_tests_properties(${_name} PROPERTIES TIMEOUT 1200 ENVIRONMENT_MODIFICATION
                         "HOME=set:${TWK_TEST_HOME};XDG_DATA_HOME=unset:;XDG_CONFIG_HOME=unset:")
    math(EXPR _at "${_at} + ${TWK_SUITES_PER_PROCESS}")
  endwhile()
  string(REPLACE ";" "," _listed "${_suites}")
  add_test(NAME ${program}.every_suite_registered
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DSUITES=${_listed}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_test_suites.cmake)
endfunction()

# {fmt} as an archive of our own build (cmake/fmt/fmt_compiled.cpp, from Debian's libfmt-dev
# headers) in place of Debian's shared libfmt, which every start would otherwise map and relocate.
# Every source sees the same headers and macros as with the shared library: FMT_SHARED, which
# Debian's target sets, only gives fmt's functions default visibility on this platform.
add_library(twk_fmt STATIC ${PROJECT_SOURCE_DIR}/cmake/fmt/fmt_compiled.cpp)
get_target_property(_twk_fmt_includes fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(twk_fmt SYSTEM PUBLIC ${_twk_fmt_includes})
target_compile_definitions(twk_fmt PUBLIC FMT_SHARED)
twk_target_defaults(twk_fmt)
