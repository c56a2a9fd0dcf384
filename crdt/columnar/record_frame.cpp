/*
 * Renders columnar errors as text in constructor form, the variant name with its payload in
 * brackets, separate from the sentences that `ColumnarError::to_string` builds. `debug_text` picks
 * the form by kind and asks `wire_name` for the inner name of a wire error.
 */
#include "crdt/columnar/record_frame.h"

#include "crdt/common/ids.h"

namespace vorn {
namespace {

const char* wire_name(WireError w) {
  switch (w) {
    case WireError::UnexpectedEnd: return "UnexpectedEnd";
    case WireError::BadVarint: return "BadVarint";
    case WireError::BadBool: return "BadBool";
    case WireError::BadOption: return "BadOption";
    case WireError::SerializeFailed: return "SerializeFailed";
    case WireError::MissingField: return "MissingField";
  }
  // Reached only by a value outside the enumerators.
  return "Unknown";
}

}  // namespace

std::string debug_text(const ColumnarError& e) {
  using K = ColumnarError::Kind;
  switch (e.kind) {
    case K::SerializeError: return std::string("SerializeError(") + wire_name(e.wire) + ")";
    case K::ColumnarEncodeError: return "ColumnarEncodeError(" + quoted(e.text) + ")";
    case K::ColumnarDecodeError: return "ColumnarDecodeError(" + quoted(e.text) + ")";
    case K::RleEncodeError: return "RleEncodeError(" + quoted(e.text) + ")";
    case K::RleDecodeError: return "RleDecodeError(" + quoted(e.text) + ")";
    // This text goes in without quotes, so a strategy code reads as a number: InvalidStrategy(3).
    case K::InvalidStrategy: return "InvalidStrategy(" + e.text + ")";
    case K::IOError: return "IOError(" + quoted(e.text) + ")";
    case K::OverflowError: return "OverflowError";
    case K::Unknown: break;
  }
  return "Unknown";
}

}  // namespace vorn
