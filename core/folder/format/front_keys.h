// The front-matter keys of one collection: which keys its entry files carry, what each stands
// for (a built-in field, a property, or a relation of some collection that points here), and how
// a key found in a file, an inbox column or a restored file is matched to them.
//
// Keys are unique without regard to case: a property or backlink whose key would collide with an
// earlier key or a reserved word tries one longer form and, when that is taken too, gets no key.
// Matching trims the name and compares full Unicode lower-case forms. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::folder {

struct FolderModel;

// What a front-matter key or an import column stands for. The built-in roles carry nothing more;
// Property carries a property of the collection, ReverseRelation the id of a relation property
// (of any collection, this one included) that points at the collection. Read-only: Created and
// ReverseRelation are written, never read back.
enum class KeyRoleKind : uint8_t { Id, Title, Date, DateEnd, Parent, Icon, Created, Property, ReverseRelation };

struct KeyRole {
  KeyRoleKind kind = KeyRoleKind::Id;
  std::string property_id;  // empty for the built-in roles
  bool operator==(const KeyRole&) const = default;
};

struct FrontKey {
  std::string key;  // as written in files
  KeyRole role;
  bool operator==(const FrontKey&) const = default;
};

// The keys in file order: "id", "title", "date", "date_end", "parent", "icon", the property keys
// in property order, the backlink keys in property order, "created". Document and grid
// properties are written in the body, so they are listed apart, each in property order.
struct FrontKeys {
  std::vector<FrontKey> keys;
  std::vector<std::string> document_properties;
  std::vector<std::string> grid_properties;
  bool operator==(const FrontKeys&) const = default;
};

// The words no property or backlink may take as its key, in any letter case.
inline constexpr std::string_view kReservedKeys[] = {"id", "title", "date", "date_end", "parent", "icon", "created"};

// The key map of a collection as the model holds it now. With `include_closed` clear, properties
// and relations closed to AI are left out (plain files, `_schema.md`, reading back, the inbox);
// sealed copies pass it set. An unknown collection gives the built-in keys alone.
FrontKeys collection_keys(const FolderModel& model, std::string_view collection_id, bool include_closed);

// True when `candidate` may not become a new key: its lower-case form equals that of a key of
// the list or is a reserved word. Neither side is trimmed.
bool key_name_taken(const std::vector<FrontKey>& keys, std::string_view candidate);

// The first key whose lower-case form equals `name` trimmed of Unicode white space and
// lower-cased; nothing when none does.
const FrontKey* find_front_key(const std::vector<FrontKey>& keys, std::string_view name);
std::optional<KeyRole> find_key_role(const std::vector<FrontKey>& keys, std::string_view name);

// The name, as the list writes it, of the first key with that role (for Property and
// ReverseRelation: with that property id too); nothing when the list has none.
std::optional<std::string> key_name_for_role(const std::vector<FrontKey>& keys, const KeyRole& role);

}  // namespace tw::folder
