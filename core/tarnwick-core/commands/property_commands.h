// The payloads of the commands that add and change properties, set values and add or remove the
// members (tags, related entries, files) of a value. None of them can clear a field: a null
// optional key reads like a missing one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/settings/property_config.h"

namespace tw::core {

struct CreateProperty {
  std::string id;
  std::string collection_id;
  std::string name;
  PropertyKind kind = PropertyKind::Text;
  std::optional<PropertyConfig> config;  // none: the default document
  std::optional<std::vector<std::string>> tag_options;  // tag ids, for a "tags" property
  std::optional<std::string> order_key;  // none: after the collection's last property
  std::optional<int64_t> created_at;  // importer only
  std::optional<int64_t> updated_at;  // importer only
  std::optional<int64_t> deleted_at;  // importer only
  bool operator==(const CreateProperty&) const = default;
};

// Keeps every field it does not carry; a "config" replaces the whole document, an empty
// "tagOptions" list empties the offered tags.
struct UpdateProperty {
  std::string id;
  std::optional<std::string> name;
  std::optional<PropertyKind> kind;
  std::optional<PropertyConfig> config;
  std::optional<std::vector<std::string>> tag_options;
  std::optional<std::string> order_key;
  bool operator==(const UpdateProperty&) const = default;
};

// A value with none of its parts (written {}) removes the entry's value of the property.
struct SetValue {
  std::string entry_id;
  std::string property_id;
  ValueData value;
  bool operator==(const SetValue&) const = default;
};

struct AddMember {
  std::string entry_id;
  std::string property_id;
  MemberKind kind = MemberKind::Tag;
  std::string member_id;  // a tag, entry or attachment id, by `kind`
  std::optional<std::string> order_key;  // none: the engine places it
  bool operator==(const AddMember&) const = default;
};

struct RemoveMember {
  std::string entry_id;
  std::string property_id;
  MemberKind kind = MemberKind::Tag;
  std::string member_id;
  bool operator==(const RemoveMember&) const = default;
};

// Whether the value is a plain number: a number and no text, dates, boolean or JSON part (its
// zone and all-day parts are not looked at).
bool value_data_is_plain_number(const ValueData& value);

}  // namespace tw::core
