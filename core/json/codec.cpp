/*
 * Turns single tree nodes into strings, booleans and numbers, and words the errors the codec
 * templates return when input doesn't fit. A scalar read checks the node's kind first, then the
 * range for integers; a wrong kind goes to invalid_type and a number out of range to
 * invalid_value. Both pass through error_at, which decides whether the error carries a position.
 * The functions in detail serve the writing side, giving a value the shape it would have after
 * being written and read back.
 */
#include "core/json/codec.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/json/message_text.h"

namespace tw::json {
namespace {


uint32_t after(const Node& n) {
  return (n.kind == NodeKind::Array || n.kind == NodeKind::Object) ? n.start : n.end;
}

// Works on the footing that Int nodes hold negative numbers and UInt nodes the rest, so each
// branch tests one bound only. A Float node is refused as a wrong type even when its value is
// whole.
template <class I>
JsonResult<I> read_integer(const In& in, std::string_view type) {
  const Node& n = in.node();
  if (n.kind == NodeKind::UInt) {
    // The limit is widened to 64 bits rather than the number narrowed, so nothing wraps before the
    // test: 256 read as u8 fails 256 <= 255 instead of becoming 0.
    if (n.u <= static_cast<uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(n.u);
    return std::unexpected(invalid_value(in, fmt::format("integer `{}`", n.u), type));
  }
  if (n.kind == NodeKind::Int) {
    if constexpr (std::is_signed_v<I>) {
      if (n.i >= static_cast<int64_t>(std::numeric_limits<I>::min())) return static_cast<I>(n.i);
    }
    return std::unexpected(invalid_value(in, fmt::format("integer `{}`", n.i), type));
  }
  return std::unexpected(invalid_type(in, type));
}

}  // namespace

std::string describe(const In& in) {
  const Node& n = in.node();
  switch (n.kind) {
    case NodeKind::Null: return in.null_is_unit ? "unit value" : "null";
    case NodeKind::Bool: return n.flag ? "boolean `true`" : "boolean `false`";
    case NodeKind::UInt: return fmt::format("integer `{}`", n.u);
    case NodeKind::Int: return fmt::format("integer `{}`", n.i);
    // A parsed document shows a double as the JSON number text, its exponent signed either way
    // (1e+16); JSON text and buffered content show it bare (1e16).
    case NodeKind::Float:
      return fmt::format("floating point `{}`",
                         in.source == Source::Document ? float_text(n.d) : float_for_message(n.d));
    case NodeKind::String: return "string " + quoted_in_message(in.tree->string(n));
    case NodeKind::Array: return "sequence";
    case NodeKind::Object: return "map";
  }
  return "null";
}

JsonError error_at(const In& in, std::string message, uint32_t offset) {
  // The offset counts only for JSON text; for the other two sources it is dropped and the error is
  // the message alone.
  if (in.text()) return in.tree->error_at(std::move(message), offset);
  return JsonError{std::move(message)};
}

JsonError invalid_type(const In& in, std::string_view expected) {
  return error_at(in, fmt::format("invalid type: {}, expected {}", describe(in), expected), after(in.node()));
}

JsonError invalid_value(const In& in, std::string_view unexpected, std::string_view expected) {
  return error_at(in, fmt::format("invalid value: {}, expected {}", unexpected, expected), in.node().end);
}

// Needs at least one name: a count of 0 would give "one of " with nothing after it, which is why
// unknown_field_text handles that case itself.
std::string expected_names(const std::string_view* names, size_t count) {
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

JsonError unknown_variant(const In& in, std::string_view value, const std::string_view* names, size_t count) {
  return error_at(
      in, fmt::format("unknown variant `{}`, expected {}", shown_in_message(value), expected_names(names, count)),
      in.node().end);
}

std::string unknown_field_text(std::string_view key, const std::string_view* keys, size_t count) {
  if (count == 0) return fmt::format("unknown field `{}`, there are no fields", shown_in_message(key));
  return fmt::format("unknown field `{}`, expected {}", shown_in_message(key), expected_names(keys, count));
}

// A union reads its variant as buffered content, so errors from inside come back without a
// position. With nested unions the inner call leaves the error alone, its own input being buffered
// too, and the outermost one reading text places it at the end of its value.
JsonError place_after(JsonError e, const In& outer) {
  if (e.has_position() || !outer.text()) return e;
  outer.tree->position(outer.node().end, e.line, e.column);
  return e;
}

JsonResult<size_t> variant_index(const In& in, size_t count) {
  // Takes the unsigned member without looking at the kind, so callers test for UInt first.
  // Comparing before the cast keeps large numbers from being cut: with 3 variants, 2 is returned
  // and 3 is refused.
  const uint64_t n = in.node().u;
  if (n < count) return static_cast<size_t>(n);
  return std::unexpected(
      invalid_value(in, fmt::format("integer `{}`", n), fmt::format("variant index 0 <= i < {}", count)));
}

JsonResult<std::string> Codec<std::string>::read(const In& in) {
  const Node& n = in.node();
  if (n.kind != NodeKind::String) return std::unexpected(invalid_type(in, "a string"));
  // Copied because the tree's text must not be relied on later: from_text destroys its tree on
  // return.
  return std::string(in.tree->string(n));
}

JsonResult<bool> Codec<bool>::read(const In& in) {
  const Node& n = in.node();
  if (n.kind != NodeKind::Bool) return std::unexpected(invalid_type(in, "a boolean"));
  return n.flag;
}

JsonResult<int64_t> Codec<int64_t>::read(const In& in) { return read_integer<int64_t>(in, "i64"); }
JsonResult<int32_t> Codec<int32_t>::read(const In& in) { return read_integer<int32_t>(in, "i32"); }
JsonResult<uint64_t> Codec<uint64_t>::read(const In& in) { return read_integer<uint64_t>(in, "u64"); }
JsonResult<uint32_t> Codec<uint32_t>::read(const In& in) { return read_integer<uint32_t>(in, "u32"); }
JsonResult<uint8_t> Codec<uint8_t>::read(const In& in) { return read_integer<uint8_t>(in, "u8"); }

JsonResult<double> Codec<double>::read(const In& in) {
  const Node& n = in.node();
  switch (n.kind) {
    // Integers are accepted as doubles, but beyond 2^53 they may be rounded: 9007199254740993
    // becomes 9007199254740992.
    case NodeKind::UInt: return static_cast<double>(n.u);
    case NodeKind::Int: return static_cast<double>(n.i);
    case NodeKind::Float: return n.d;
    // Null lands here too; only the optional codec accepts it, by testing for null before it calls
    // this reader.
    default: return std::unexpected(invalid_type(in, "f64"));
  }
}

namespace detail {

Value value_of_written(std::string_view text) {
  // Our own writer's text always parses; records built in memory may nest past the reading
  // limit, which guards against outside input only.
  auto tree = Tree::parse(text, std::numeric_limits<int>::max());
  // Text that fails to parse yields a null value, with no error passed to the caller.
  return tree ? tree->to_value(tree->root()) : Value();
}

// Recurses because finished text or a non-finite double can sit at any depth: an array of 1, NaN
// and the raw text {"a":2} becomes [1,null,{"a":2}].
Value written_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Float: return std::isfinite(v.as_float()) ? v : Value();
    case Value::Kind::Raw: return value_of_written(v.raw_text());
    case Value::Kind::Array: {
      Array a;
      a.reserve(v.as_array().size());
      for (const Value& e : v.as_array()) a.push_back(written_value(e));
      return Value(std::move(a));
    }
    case Value::Kind::Object: {
      Object o;
      o.reserve(v.as_object().size());
      for (const auto& [k, e] : v.as_object()) o.emplace_back(k, written_value(e));
      return Value(std::move(o));
    }
    default: return v;
  }
}

}  // namespace detail

}  // namespace tw::json
