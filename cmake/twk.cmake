# Shared settings for our own targets.
set(TWK_WARNINGS -Wall -Wextra)
set(TWK_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

function(twk_target_defaults target)
  target_compile_options(${target} PRIVATE ${TWK_WARNINGS})
  if(TWK_SANITIZE)
    target_compile_options(${target} PRIVATE ${TWK_SANITIZE_FLAGS})
    target_link_options(${target} PUBLIC ${TWK_SANITIZE_FLAGS})
  endif()
endfunction()

# twk_library(<target> [DEPS libs...]): one static library from the .cpp files of the calling
# folder and its subfolders, its tests (<name>_test.cpp) in one test executable <target>_tests.
function(twk_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_src)
  set(_tests)
  foreach(f IN LISTS _all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND _tests ${f})
    else()
      list(APPEND _src ${f})
    endif()
  endforeach()
  add_library(${target} STATIC ${_src})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  twk_target_defaults(${target})
  if(TWK_TESTS AND _tests)
    add_executable(${target}_tests ${_tests})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    twk_target_defaults(${target}_tests)
    # A position-independent test program has every pointer in its (large, sanitizer-instrumented)
    # data relocated at start-up, and each test runs in a process of its own: a fixed-address
    # program starts about three times faster.
    target_link_options(${target}_tests PRIVATE -no-pie)
    gtest_discover_tests(${target}_tests
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
  endif()
endfunction()
