// The payloads that move items to the Trash, bring them back, purge them for good, and set the
// stored update and Trash times that the importer brings over.
//
// Eleven operations need nothing but an id. They share the records DeleteItem and RestoreItem
// (the names their messages use); each operation has its own type deriving from one of them, so
// that the operation is known from the type alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/tarnwick-core/model/enums.h"

namespace tw::core {

struct DeleteItem {
  std::string id;
  bool operator==(const DeleteItem&) const = default;
};
struct RestoreItem {
  std::string id;
  bool operator==(const RestoreItem&) const = default;
};

struct DeleteCollection : DeleteItem {
  bool operator==(const DeleteCollection&) const = default;
};
struct RestoreCollection : RestoreItem {
  bool operator==(const RestoreCollection&) const = default;
};
struct DeleteProperty : DeleteItem {
  bool operator==(const DeleteProperty&) const = default;
};
struct RestoreProperty : RestoreItem {
  bool operator==(const RestoreProperty&) const = default;
};
// deleteEntry has a payload of its own (DeleteEntry); restoring an entry needs only its id.
struct RestoreEntry : RestoreItem {
  bool operator==(const RestoreEntry&) const = default;
};
struct DeleteTag : DeleteItem {
  bool operator==(const DeleteTag&) const = default;
};
struct RestoreTag : RestoreItem {
  bool operator==(const RestoreTag&) const = default;
};
struct DeleteGlobalCollection : DeleteItem {
  bool operator==(const DeleteGlobalCollection&) const = default;
};
struct RestoreGlobalCollection : RestoreItem {
  bool operator==(const RestoreGlobalCollection&) const = default;
};
struct DeleteChat : DeleteItem {
  bool operator==(const DeleteChat&) const = default;
};
struct RestoreChat : RestoreItem {
  bool operator==(const RestoreChat&) const = default;
};

// Removes an item that is in the Trash for good.
struct Purge {
  ItemKind kind = ItemKind::Collection;
  std::string id;
  bool operator==(const Purge&) const = default;
};

// Importer only. A missing time leaves the stored one, so this cannot take a row out of the
// Trash; a chat message has no update time.
struct SetRowTimes {
  RowTimesTable table = RowTimesTable::Tag;
  std::string id;
  std::optional<int64_t> updated_at;
  std::optional<int64_t> deleted_at;
  bool operator==(const SetRowTimes&) const = default;
};

}  // namespace tw::core
