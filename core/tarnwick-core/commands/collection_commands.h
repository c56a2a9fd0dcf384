// The payloads of the commands that create and change collections and global collections.
// Fields follow the JSON keys in declaration order, which is also the written order and the
// order of the array form. A plain optional field reads null like a missing key; a ThreeState
// field tells "leave alone" (missing), "clear" (null) and "set" apart. Times are UTC
// milliseconds; the create commands' times are the importer's (the engine refuses them from
// anyone else).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/commands/three_state.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/settings/banner.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/global_collection_settings.h"

namespace tw::core {

struct CreateCollection {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> description;  // Markdown
  std::optional<Banner> banner;
  std::optional<CollectionSettings> settings;
  std::optional<std::vector<std::string>> tags;  // tag ids
  std::optional<AiAccess> ai;
  std::optional<bool> hidden;
  std::optional<CollectionFolder> folder;
  std::optional<std::string> order_key;
  std::optional<int64_t> created_at;
  std::optional<int64_t> updated_at;
  std::optional<int64_t> deleted_at;
  bool operator==(const CreateCollection&) const = default;
};

// A missing or null plain field keeps what is stored; "settings" and "tags" replace the whole.
struct UpdateCollection {
  std::string id;
  std::optional<std::string> name;
  ThreeState<std::string> icon;
  ThreeState<std::string> description;
  ThreeState<Banner> banner;
  std::optional<CollectionSettings> settings;
  std::optional<std::vector<std::string>> tags;
  std::optional<AiAccess> ai;
  std::optional<bool> hidden;
  std::optional<CollectionFolder> folder;
  std::optional<std::string> order_key;
  bool operator==(const UpdateCollection&) const = default;
};

struct CreateGlobalCollection {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::optional<Banner> banner;
  std::optional<GlobalCollectionSettings> settings;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> order_key;
  std::optional<int64_t> created_at;
  std::optional<int64_t> deleted_at;
  bool operator==(const CreateGlobalCollection&) const = default;
};

struct UpdateGlobalCollection {
  std::string id;
  std::optional<std::string> name;
  ThreeState<std::string> icon;
  ThreeState<std::string> description;
  ThreeState<Banner> banner;
  std::optional<GlobalCollectionSettings> settings;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> order_key;
  bool operator==(const UpdateGlobalCollection&) const = default;
};

}  // namespace tw::core
