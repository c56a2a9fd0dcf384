// ColumnKind: what kind of column a view key is. It decides which footer calculations the
// column allows, how its entries group and how view filters and sorts read it.
//
// This header is deliberately tiny (no records, no RowSource) so that any view code can name the
// kind. The look-up of a key's kind over the query's rows, `column_kind`, lives in
// view_footers.h; the key-only part of it (the built-in keys) is here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::pure {

enum class ColumnKind : uint8_t {
  Text,        // text, document and grid properties, "@title", "@icon"
  Number,      // number, stopwatch, scaler; formulas with output number, duration or none
  Checkbox,    // checkbox properties; formulas with output checkbox
  Date,        // date properties; formulas with output date; "@date", "@createdAt", "@updatedAt"
  Members,     // tags and media properties (lists of ids)
  Relation,    // relation properties and "@parent" (lists of entry ids)
  Collection,  // "@collection"
  Children,    // children properties and "@childrenSummary"
  Json,        // json properties
  None,        // a key naming no property and no built-in key; any other key beginning with "@"
};

// The lower-case name of a kind ("text", "number", ... "none"), for messages and tests.
constexpr std::string_view column_kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Text: return "text";
    case ColumnKind::Number: return "number";
    case ColumnKind::Checkbox: return "checkbox";
    case ColumnKind::Date: return "date";
    case ColumnKind::Members: return "members";
    case ColumnKind::Relation: return "relation";
    case ColumnKind::Collection: return "collection";
    case ColumnKind::Children: return "children";
    case ColumnKind::Json: return "json";
    case ColumnKind::None: return "none";
  }
  return "none";
}

// The kind of a key decided by the key alone: the built-in keys (matched byte for byte) and
// None for any other key that begins with "@". Nothing for a key that must be looked up as a
// property.
constexpr std::optional<ColumnKind> builtin_column_kind(std::string_view key) {
  if (key == "@title" || key == "@icon") return ColumnKind::Text;
  if (key == "@date" || key == "@createdAt" || key == "@updatedAt") return ColumnKind::Date;
  if (key == "@parent") return ColumnKind::Relation;
  if (key == "@collection") return ColumnKind::Collection;
  if (key == "@childrenSummary") return ColumnKind::Children;
  if (key.starts_with('@')) return ColumnKind::None;
  return std::nullopt;
}

}  // namespace tw::pure
