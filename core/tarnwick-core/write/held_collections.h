// The collection rows and live property lists that the commands of one batch read, each read
// once and kept across the batch's commands. What is kept is dropped as soon as the group
// records a change to any collection or property (Writer::shape_changes), so a command always
// sees what the commands before it wrote: a property created earlier in the batch, renamed or
// put in the Trash, or a collection put in the Trash.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct OpenWrite;

class HeldCollections {
 public:
  // The collection `id` as stored now; null when there is no such row. `shape_changes` is the
  // writer's count at the time of the call.
  Result<std::shared_ptr<const CollectionRow>> collection(Connection& conn, uint64_t shape_changes,
                                                          std::string_view id);
  // The collection's properties that are not in the Trash, by order key.
  Result<std::shared_ptr<const std::vector<PropertyRow>>> live_properties(Connection& conn, uint64_t shape_changes,
                                                                          std::string_view collection_id);

  // Whether what is held is as stored once the writer's count is `shape_changes`: no collection
  // or property changed after the reads.
  bool current_at(uint64_t shape_changes) const { return shape_changes == shape_changes_; }
  // Carried to the next write, whose writer counts from zero.
  void start_next_write() { shape_changes_ = 0; }

 private:
  void drop_if_changed(uint64_t shape_changes);

  uint64_t shape_changes_ = 0;
  std::map<std::string, std::shared_ptr<const CollectionRow>, std::less<>> collections_;
  std::map<std::string, std::shared_ptr<const std::vector<PropertyRow>>, std::less<>> properties_;
};

// The write's holder, made on first use.
Result<std::shared_ptr<const CollectionRow>> held_collection(OpenWrite& write, std::string_view id);
Result<std::shared_ptr<const std::vector<PropertyRow>>> held_live_properties(OpenWrite& write,
                                                                             std::string_view collection_id);

}  // namespace tw::core
