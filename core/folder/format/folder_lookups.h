// Small lookups over the folder model and the names index used while entry files are written,
// edited files and inbox files are read, and the AI database copy is built: the text of one
// document as its entry file shows it, where a mentioned item lies in the folder, how the copy's
// column names are kept apart, and which documents count for AI. The key-list questions
// (`key_name_taken`, `find_key_role`, `key_name_for_role`) live with the key map in
// front_keys.h. Nothing here fails; only the names index is written to, as for any caller that
// asks for a place.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/folder/format/folder_names.h"
#include "core/folder/format/front_keys.h"
#include "core/folder/format/mentions.h"
#include "core/folder/format/pictures.h"
#include "core/folder/model/folder_model.h"

namespace tw::folder {

// What one entry's documents are rendered against. All four must outlive the call.
struct DocumentContext {
  const FolderModel& model;
  const core::EntryRow& entry;
  FolderNames& names;
  const PictureNames& pictures;  // places the attachments the text links
};

// The entry's document of that property (the empty text when it has none) with its pictures
// and then its mentions turned into the folder's embeds and wiki links.
std::string render_entry_document(const DocumentContext& context, std::string_view property_id);

// Where a mentioned collection (`collection` set) or entry lies in the folder: a collection's
// folder name as target and label; an entry's "folder/stem" as target and its stem as label.
// Nothing for an item the folder does not show or that gets no name.
std::optional<LinkPlace> folder_link_place(const FolderModel& model, FolderNames& names, bool collection,
                                           std::string_view id);

// `folder_link_place` bound to the model and the names index, as the mention rewriter takes it;
// both must outlive the lookup.
LinkPlaceLookup folder_link_places(const FolderModel& model, FolderNames& names);

// One column of a collection's table in the AI database copy.
struct CopyColumn {
  std::string name;
  std::string expression;  // the SQL that fills it
  bool operator==(const CopyColumn&) const = default;
};

// Whether a column of that name is in the list, comparing names with only A to Z folded.
bool column_name_taken(std::span<const CopyColumn> columns, std::string_view name);

// The entry's documents whose property is not closed to AI (a property the model does not hold
// counts as open), in property-id order. The pointers are valid while `documents` is.
std::vector<std::pair<std::string_view, const core::DocumentRow*>> entry_documents_open_to_ai(
    const FolderModel& model, const std::map<std::string, core::DocumentRow>& documents);

// Whether some document (in property id order) mentions, by an entry link, one of `entry_ids`.
// Collection links never count.
bool documents_mention_entries(const IdSet& entry_ids, const std::map<std::string, core::DocumentRow>& documents);

}  // namespace tw::folder
