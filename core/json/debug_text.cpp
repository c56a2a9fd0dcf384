/*
 * Renders the leaf values of a debug text and whole JSON values into a DebugSink, and turns JSON
 * names into PascalCase. The templates in the header call these functions for leaves, and
 * debug_json_value calls back into write_list and write_map, so nested arrays and objects recurse
 * through debug_text. A false result means the sink has failed, and each && chain stops there.
 */
#include "core/json/debug_text.h"

#include <charconv>
#include <limits>

#include "core/json/tree.h"
#include "core/json/write.h"

namespace tw::json {

bool debug_quoted_text(DebugSink& sink, std::string_view text) { return sink.write(debug_quoted(text)); }

bool debug_whole(DebugSink& sink, int64_t n) {
  // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars always has room;
  // it adds no terminator, hence the length from ptr.
  char buf[24];
  return sink.write(std::string_view(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf)));
}

bool debug_whole(DebugSink& sink, uint64_t n) {
  char buf[24];
  return sink.write(std::string_view(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf)));
}

bool debug_fraction_text(DebugSink& sink, double d) { return sink.write(debug_fraction(d)); }

bool debug_none(DebugSink& sink) { return sink.write("None"); }

bool debug_json_value(DebugSink& sink, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return sink.write("Null");
    case Value::Kind::Bool: return sink.write(value.as_bool() ? "Bool(true)" : "Bool(false)");
    case Value::Kind::UInt: return sink.write("Number(") && debug_whole(sink, value.as_uint()) && sink.write(")");
    case Value::Kind::Int: return sink.write("Number(") && debug_whole(sink, value.as_int()) && sink.write(")");
    // Goes through float_text, unlike a plain double member, which debug_fraction_text writes.
    case Value::Kind::Float: return sink.write("Number(") && sink.write(float_text(value.as_float())) && sink.write(")");
    case Value::Kind::String: return sink.write("String(") && debug_quoted_text(sink, value.as_string()) && sink.write(")");
    case Value::Kind::Array: return sink.write("Array ") && debug_detail::write_list(sink, value.as_array());
    case Value::Kind::Object: return sink.write("Object ") && debug_detail::write_map(sink, value.as_object());
    case Value::Kind::Raw: {
      // Finished text this program wrote: shown as the document it holds.
      auto tree = Tree::parse(value.raw_text(), std::numeric_limits<int>::max());
      // Text that does not parse is shown as Null.
      return debug_json_value(sink, tree ? tree->to_value(tree->root()) : Value());
    }
  }
  return sink.write("Null");
}

std::string pascal_case(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool upper = true;
  for (const char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Only a to z change, so "heartRate" gives HeartRate and "a_1b" gives A1b: the digit uses up
    // the pending upper case.
    out += (upper && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

}  // namespace tw::json
