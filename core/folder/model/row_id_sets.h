// Id sets built in one pass over lists of rows under a filter. The three that compare a backup
// with the current data hold views into the rows they were built from and live no longer than
// those rows; the folder's set of left-out file values holds its own copies.
#pragma once

#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/folder/model/folder_model.h"

namespace tw::folder {

using IdViewSet = std::unordered_set<std::string_view>;

// Collections alive (not in the Trash) in the backup or in the current data.
IdViewSet live_collection_ids(const std::vector<core::CollectionRow>& backup,
                              const std::vector<core::CollectionRow>& current);

// Backup properties not in the Trash whose id is unknown now or belongs now to a property of the
// same kind (in the Trash or not).
IdViewSet kept_property_ids(const std::vector<core::PropertyRow>& backup,
                            const std::unordered_map<std::string_view, const core::PropertyRow*>& current);

// The given backup entries that have no current row, or whose current row is in the Trash.
IdViewSet entries_to_bring_back(std::span<const core::EntryRow* const> backup,
                                const std::unordered_map<std::string_view, const core::EntryRow*>& current);

// Adds the member id of each file member that names an attachment the model holds.
void add_kept_out_file_values(IdSet& set, const std::vector<core::ValueMemberRow>& members, const FolderModel& model);

}  // namespace tw::folder
