// The records that query answers nest: short references to entries, links between entries,
// entries read out, tree nodes. Plain data; the JSON writers are in query_answer.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/model/enums.h"

namespace tw::core {

struct EntryRef {
  std::string id{};
  std::string title{};
  std::optional<std::string> icon{};
  std::string collection_id{};
  std::string collection_name{};
  int64_t date_start = 0;
  std::optional<int64_t> date_end{};
  bool all_day = false;
  bool deleted = false;
  bool operator==(const EntryRef&) const = default;
};

enum class LinkVia : uint8_t { Relation, Mention, Parent, Embed };  // "relation", "mention", "parent", "embed"

struct Link {
  EntryRef entry;
  LinkVia via = LinkVia::Relation;
  std::optional<std::string> property_id;
  std::optional<std::string> property_name;
  bool operator==(const Link&) const = default;
};

// One property value of an entry read out: the stored form and the text a person reads.
struct FieldValue {
  std::string property_id;
  std::string name;
  PropertyKind kind = PropertyKind::Text;
  json::Value value;
  std::string text;
  bool operator==(const FieldValue&) const = default;
};

// An entry read out: its reference, then the rest.
struct EntryView {
  EntryRef ref;
  std::optional<std::string> date_tz;
  std::optional<EntryRef> parent;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::vector<FieldValue> fields;
  uint32_t child_count = 0;
  std::vector<EntryRef> children;
  bool operator==(const EntryView&) const = default;
};

struct TreeNode {
  EntryRef entry;
  std::vector<TreeNode> children;
  uint32_t child_count = 0;
  bool operator==(const TreeNode&) const = default;
};

}  // namespace tw::core
