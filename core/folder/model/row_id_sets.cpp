/*
 * Filters rows into id sets, using hash lookups to compare backup with current rows. Kept
 * properties and returning entries take their views from the backup rows alone, while live
 * collections can point into either list. File values are added to a set the caller passes in,
 * beside what it already holds.
 */
#include "core/folder/model/row_id_sets.h"

namespace tw::folder {

IdViewSet live_collection_ids(const std::vector<core::CollectionRow>& backup,
                              const std::vector<core::CollectionRow>& current) {
  IdViewSet out;
  for (const auto* rows : {&backup, &current}) {
    for (const core::CollectionRow& c : *rows) {
      // An id alive on both sides keeps its view into the backup row, since that list is read
      // first.
      if (!c.deleted_at) out.insert(c.id);
    }
  }
  return out;
}

IdViewSet kept_property_ids(const std::vector<core::PropertyRow>& backup,
                            const std::unordered_map<std::string_view, const core::PropertyRow*>& current) {
  IdViewSet out;
  for (const core::PropertyRow& p : backup) {
    if (p.deleted_at) continue;
    auto now = current.find(p.id);
    if (now == current.end() || now->second->kind == p.kind) out.insert(p.id);
  }
  return out;
}

IdViewSet entries_to_bring_back(std::span<const core::EntryRow* const> backup,
                                const std::unordered_map<std::string_view, const core::EntryRow*>& current) {
  IdViewSet out;
  for (const core::EntryRow* e : backup) {
    auto now = current.find(e->id);
    if (now == current.end() || now->second->deleted_at) out.insert(e->id);
  }
  return out;
}

void add_kept_out_file_values(IdSet& set, const std::vector<core::ValueMemberRow>& members, const FolderModel& model) {
  // With no attachments held no member could match, so the scan is skipped.
  if (model.attachments.empty()) return;
  for (const core::ValueMemberRow& m : members) {
    if (m.kind != core::MemberKind::File) continue;
    if (model.attachments.contains(m.member_id)) set.insert(m.member_id);
  }
}

}  // namespace tw::folder
