// The closed enumerations of the rows, row changes and sync operations. Each is an ordered list
// of values; in JSON and in the text columns that store them a value is its wire name, exact and
// case-sensitive, never a number. The declaration order is the order in which the names are
// listed in messages and the index that selects a union's tag where a tag may be a number.
// `ActorKind` and `AiMode` live with the errors (core/schema/actor_kind.h) and are reused here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/schema/actor_kind.h"
#include "core/schema/setting_enums.h"

namespace tw::core {

// What a value member's member id names: a tag, an entry, an attachment.
enum class MemberKind : uint8_t { Tag, Relation, File };
// Which AI may see an item.
enum class AiAccess : uint8_t { Any, Ask, Local, None };
// Where a collection stands in the visible folder.
enum class CollectionFolder : uint8_t { In, Database, Out };
using schema::PropertyKind;
enum class MessageRole : uint8_t { User, Assistant, System, Tool };
// What a row change does to its row.
enum class RowOp : uint8_t { Put, Delete };
// The tables whose row times the set-row-times command may set.
enum class RowTimesTable : uint8_t { Tag, GlobalCollection, Attachment, ChatMessage };
// The kinds of item that can be removed for good.
enum class ItemKind : uint8_t { Collection, Property, Entry, Tag, GlobalCollection, Chat, Attachment };
// The person's answer to a pause of another device's lines.
enum class AnswerChoice : uint8_t { Delete, Keep };
// The thirteen data tables, by their SQL names ("value_member", "global_collection"): the tag
// of a row change and the table of a sync operation.
enum class RowTable : uint8_t {
  Collection,
  Property,
  Entry,
  Value,
  ValueMember,
  Tag,
  PropertyTag,
  Document,
  GlobalCollection,
  Setting,
  Attachment,
  Chat,
  ChatMessage
};

// Where a property kind keeps an entry's data: one value row (text, number, checkbox, date, json,
// stopwatch, scaler), member rows of one member kind (tags, relation, media), or a document
// (document, grid). Every other kind keeps none.
bool holds_value_row(PropertyKind kind);
std::optional<MemberKind> member_kind_of(PropertyKind kind);
bool holds_document(PropertyKind kind);

// The wire name of a value.
std::string_view wire_name(MemberKind v);
std::string_view wire_name(AiAccess v);
std::string_view wire_name(CollectionFolder v);
std::string_view wire_name(PropertyKind v);
std::string_view wire_name(MessageRole v);
std::string_view wire_name(RowOp v);
std::string_view wire_name(RowTimesTable v);
std::string_view wire_name(ItemKind v);
std::string_view wire_name(AnswerChoice v);
std::string_view wire_name(RowTable v);
std::string_view wire_name(schema::AiMode v);
std::string_view wire_name(schema::ActorKind v);

// The value whose wire name equals `name` byte for byte, or the reader's unknown-name error
// ("unknown variant `{name}`, expected one of `tag`, `relation`, `file`"), without a position.
// Defined for every enumeration above, `schema::AiMode` and `schema::ActorKind` included.
template <class E>
json::JsonResult<E> enum_from_name(std::string_view name);

// The name of a value or tag in diagnostic output: the wire name with its first letter
// capitalised and each underscore dropped with the letter after it capitalised
// ("ask_first" -> "AskFirst", "global_collection" -> "GlobalCollection").
std::string variant_name_of(std::string_view wire_name);

}  // namespace tw::core
