# Refuses a twk program whose dynamic symbols would bind a call to the wrong copy of a library
# (core/twk/program/CMakeLists.txt says how each could happen). Run after the link:
#   cmake -DPROGRAM=<file> -DNM=<nm> [-DPRIVATE_RUNTIMES=<shared libraries>] -P check_program_symbols.cmake
# - argon2_ctx must come from the shared libargon2, not from libsodium's own Argon2, whose context
#   record has another layout;
# - with the C++ runtime linked in, the program must export none of the names of the shared
#   runtime (PRIVATE_RUNTIMES) that a module loaded later brings in: that runtime's own calls would
#   otherwise bind to the program's copy and mix the two runtimes' state.
cmake_minimum_required(VERSION 3.25)

function(refuse why)
  file(REMOVE ${PROGRAM})
  message(FATAL_ERROR "${PROGRAM}: ${why}")
endfunction()

function(dynamic_names file kind out)
  execute_process(COMMAND ${NM} -D ${kind} --format=posix ${file} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    refuse("could not list the dynamic symbols of ${file}")
  endif()
  string(REGEX REPLACE "([^ \n]+)[^\n]*\n" "\\1;" names "${text}")
  list(TRANSFORM names REPLACE "@.*$" "")
  set(${out} ${names} PARENT_SCOPE)
endfunction()

dynamic_names(${PROGRAM} --undefined-only imported)
if(NOT "argon2_ctx" IN_LIST imported)
  refuse("argon2_ctx is not taken from libargon2: libsodium's own Argon2 would derive the password key")
endif()

if(PRIVATE_RUNTIMES)
  dynamic_names(${PROGRAM} --defined-only exported)
  list(REMOVE_DUPLICATES exported)
  foreach(runtime IN LISTS PRIVATE_RUNTIMES)
    dynamic_names(${runtime} --defined-only names)
    list(REMOVE_DUPLICATES names)
    # A name in both lists is the one that appears twice in a row once they are sorted together.
    set(all ${exported} ${names})
    list(SORT all)
    set(previous "")
    set(both)
    foreach(name IN LISTS all)
      if(name STREQUAL previous)
        list(APPEND both ${name})
      endif()
      set(previous ${name})
    endforeach()
    if(both)
      list(JOIN both " " listed)
      refuse("exports names of ${runtime}, whose own calls would bind to the program's copy: ${listed}")
    endif()
  endforeach()
endif()
