/*
 * Keeps collection rows and live property lists between reads, tied to a count of shape changes.
 * The free functions get the write's holder and pass the writer's current count on each call; a
 * count that differs from the remembered one empties both maps before the lookup. Results are
 * shared pointers, so a row already handed out outlives such a clearing.
 */
#include "core/tarnwick-core/write/held_collections.h"

#include <utility>

#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {

// Clears everything without asking which collection changed, so a changed property never leaves an
// old list behind. With a remembered count of 2, a call with 2 keeps the maps and a call with 3
// empties them.
void HeldCollections::drop_if_changed(uint64_t shape_changes) {
  if (shape_changes == shape_changes_) return;
  shape_changes_ = shape_changes;
  collections_.clear();
  properties_.clear();
}

Result<std::shared_ptr<const CollectionRow>> HeldCollections::collection(Connection& conn, uint64_t shape_changes,
                                                                         std::string_view id) {
  drop_if_changed(shape_changes);
  if (auto it = collections_.find(id); it != collections_.end()) return it->second;
  auto row = read_collection_row(conn, id);
  if (!row) return fail(std::move(row.error()));
  std::shared_ptr<const CollectionRow> held;
  if (*row) held = std::make_shared<const CollectionRow>(std::move(**row));
  // A missing row is held as null too, so asking again for an unknown id does not query again
  // until the count changes. Failed reads return earlier and are not kept.
  collections_.emplace(std::string(id), held);
  return held;
}

Result<std::shared_ptr<const std::vector<PropertyRow>>> HeldCollections::live_properties(
    Connection& conn, uint64_t shape_changes, std::string_view collection_id) {
  drop_if_changed(shape_changes);
  if (auto it = properties_.find(collection_id); it != properties_.end()) return it->second;
  auto rows = read_live_properties(conn, collection_id);
  if (!rows) return fail(std::move(rows.error()));
  auto held = std::make_shared<const std::vector<PropertyRow>>(std::move(*rows));
  properties_.emplace(std::string(collection_id), held);
  return held;
}

namespace {

HeldCollections& holder(OpenWrite& write) {
  if (!write.held) write.held = std::make_shared<HeldCollections>();
  return *write.held;
}

}  // namespace

Result<std::shared_ptr<const CollectionRow>> held_collection(OpenWrite& write, std::string_view id) {
  return holder(write).collection(write.conn(), write.writer.shape_changes, id);
}

Result<std::shared_ptr<const std::vector<PropertyRow>>> held_live_properties(OpenWrite& write,
                                                                             std::string_view collection_id) {
  return holder(write).live_properties(write.conn(), write.writer.shape_changes, collection_id);
}

}  // namespace tw::core
