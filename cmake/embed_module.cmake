# cmake -DIN=<module file> -DOUT=<source> -DNAMESPACE=<ns> -DFUNCTION=<name> [-DSTAMPED_ONLY=ON]
#       -P embed_module.cmake
# Writes a C++ source whose function `NAMESPACE::FUNCTION()` gives the bytes of the built module
# IN, so that the program carries the module inside itself. OUT is rewritten only when its text
# changes, so an unchanged module recompiles nothing.
foreach(_var IN ITEMS IN OUT NAMESPACE FUNCTION)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "embed_module.cmake: ${_var} is not set")
  endif()
endforeach()
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _hex_length)
if(_hex_length EQUAL 0)
  # A tree that only parses its sources stamps the module without linking it.
  if(NOT STAMPED_ONLY)
    message(FATAL_ERROR "embed_module.cmake: ${IN} is empty")
  endif()
  set(_hex "00")
  set(_hex_length 2)
endif()
math(EXPR _size "${_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# Twenty bytes a line keeps the lines short for editors and compilers' messages.
string(REPEAT "0x[0-9a-f][0-9a-f]," 20 _line)
string(REGEX REPLACE "(${_line})" "\\1\n" _bytes "${_bytes}")
get_filename_component(_name "${IN}" NAME)
file(WRITE "${OUT}.new"
"// Made by cmake/embed_module.cmake from the built ${_name}; not to be edited.
#include <cstddef>
#include <span>

namespace ${NAMESPACE} {

std::span<const unsigned char> ${FUNCTION}();

namespace {
alignas(64) const unsigned char k_${FUNCTION}_data[${_size}] = {
${_bytes}
};
}  // namespace

std::span<const unsigned char> ${FUNCTION}() { return {k_${FUNCTION}_data, sizeof k_${FUNCTION}_data}; }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
