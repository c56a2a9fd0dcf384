// JSON names of the data-model enumerations, for the *_json.h headers and .cpp files that
// read or write records carrying them.
#pragma once

#include <array>
#include <string_view>

#include "core/json/codec.h"
#include "core/schema/actor_kind.h"
#include "core/tarnwick-core/model/enums.h"

namespace tw::json {

// The seven closed enumerations of the data model (these six and ViewKind) also read a variant
// number from buffered content: rows, row changes and sync records that carry the number
// instead of the name must still read.

template <>
struct Enum<core::MemberKind> {
  static constexpr bool index_when_buffered = true;
  static constexpr std::array<std::string_view, 3> names = {"tag", "relation", "file"};
};
template <>
struct Enum<core::AiAccess> {
  static constexpr bool index_when_buffered = true;
  static constexpr std::array<std::string_view, 4> names = {"any", "ask", "local", "none"};
};
template <>
struct Enum<core::CollectionFolder> {
  static constexpr bool index_when_buffered = true;
  static constexpr std::array<std::string_view, 3> names = {"in", "database", "out"};
};
template <>
struct Enum<core::PropertyKind> {
  static constexpr bool index_when_buffered = true;
  static constexpr std::array<std::string_view, 14> names = {"text",      "document", "grid",     "number",  "checkbox",
                                                             "date",      "tags",     "relation", "media",   "json",
                                                             "stopwatch", "scaler",   "formula",  "children"};
};
template <>
struct Enum<core::MessageRole> {
  static constexpr bool index_when_buffered = true;
  static constexpr std::array<std::string_view, 4> names = {"user", "assistant", "system", "tool"};
};
template <>
struct Enum<core::RowOp> {
  static constexpr std::array<std::string_view, 2> names = {"put", "delete"};
};
template <>
struct Enum<core::RowTimesTable> {
  static constexpr std::array<std::string_view, 4> names = {"tag", "globalCollection", "attachment", "chatMessage"};
};
template <>
struct Enum<core::ItemKind> {
  static constexpr std::array<std::string_view, 7> names = {"collection",       "property", "entry",     "tag",
                                                            "globalCollection", "chat",     "attachment"};
};
template <>
struct Enum<core::AnswerChoice> {
  static constexpr std::array<std::string_view, 2> names = {"delete", "keep"};
};
template <>
struct Enum<core::RowTable> {
  static constexpr std::array<std::string_view, 13> names = {
      "collection", "property",          "entry",   "value",      "value_member", "tag",         "property_tag",
      "document",   "global_collection", "setting", "attachment", "chat",         "chat_message"};
};
template <>
struct Enum<schema::AiMode> {
  static constexpr bool index_when_buffered = true;
  static constexpr std::array<std::string_view, 4> names = {"auto", "ask_first", "plan", "read_only"};
};
template <>
struct Enum<schema::ActorKind> {
  static constexpr std::array<std::string_view, 7> names = {"user",   "ai",     "twk",       "mcp",
                                                            "folder", "import", "automation"};
};

}  // namespace tw::json
