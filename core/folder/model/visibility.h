// What the visible folder may show, asked of the folder model: only what any AI may read goes
// into the folder, and nothing that would give a private entry away. Besides the yes/no rules
// the model answers a few list questions and turns a tag name written in a file back into a
// tag. Every function is pure: it reads the model, never fails, and treats what the model does
// not hold as not in the folder.
//
// List answers of rows point into the model and are valid until the model next changes.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/model/folder_model.h"

namespace tw::folder {

// Held, not in the Trash, open to any AI, not Hidden and placed in the folder.
bool collection_in_folder(const FolderModel& model, std::string_view collection_id);
// Held, open to any AI, not Hidden and not placed out; the Trash is not looked at.
bool collection_in_database_copy(const FolderModel& model, std::string_view collection_id);

// Held, not in the Trash, own AI access unset or any, not Hidden, and its collection in the
// folder.
bool entry_in_folder(const FolderModel& model, std::string_view entry_id);
// Left out for privacy alone: held and not in the Trash, not in the folder, while its
// collection is held, not in the Trash and placed in (such an entry gets a sealed copy).
bool entry_held_back(const FolderModel& model, std::string_view entry_id);
// Hidden, or in a Hidden collection, or with an effective AI access other than any (its own,
// else its collection's). An entry the model does not hold is not private; the Trash plays no
// part.
bool entry_is_private(const FolderModel& model, std::string_view entry_id);

// Whether the attachment file is written to the folder: not left out, every holder open, at
// least one holder shown, and used in a place open to AI.
bool attachment_in_folder(const FolderModel& model, std::string_view attachment_id);
// The same rules measured against the AI database copy instead of the folder.
bool attachment_in_database_copy(const FolderModel& model, std::string_view attachment_id);
// The entries holding it as a file value or linking it from a document, in id order; nothing
// when one of them is not held by the model.
std::optional<std::vector<const core::EntryRow*>> attachment_holders(const FolderModel& model,
                                                                     std::string_view attachment_id);
// Whether a file value or a document link of it sits in a held property not closed to AI.
bool attachment_used_openly(const FolderModel& model, std::string_view attachment_id);

// The entry's members in that property, by order key, then member id.
std::vector<const core::ValueMemberRow*> entry_property_members(const FolderModel& model, std::string_view entry_id,
                                                                std::string_view property_id);
// The held children not in the Trash, by order key (none first), then id.
std::vector<const core::EntryRow*> child_entries(const FolderModel& model, std::string_view entry_id);
// The attachment ids of the entry's file values in arrival order, then its document links not
// yet listed, in id order.
std::vector<std::string> entry_attachments(const FolderModel& model, std::string_view entry_id);
// The held attachments the collection's description links, in link order, an id not repeated
// right after itself.
std::vector<std::string> collection_description_attachments(const FolderModel& model,
                                                            std::string_view collection_id);
// The collection's held properties not in the Trash, by order key, then id.
std::vector<const core::PropertyRow*> sorted_collection_items(const FolderModel& model,
                                                              std::string_view collection_id);

}  // namespace tw::folder
