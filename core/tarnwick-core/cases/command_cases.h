// The command cases of this program, by family. Each function puts the cases of its family's
// operations into the table; builtin_command_cases joins them all.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::core {

struct CommandCases;

// createCollection, updateCollection, deleteCollection, restoreCollection, the four global
// collection operations and the four tag operations.
void add_collection_cases(CommandCases& cases);
// createProperty, updateProperty (with the kind change), deleteProperty, restoreProperty.
void add_property_cases(CommandCases& cases);
// setSetting and patchSetting.
void add_setting_cases(CommandCases& cases);
// purge.
void add_purge_cases(CommandCases& cases);
// createEntry, setValue, addMember, removeMember.
void add_value_cases(CommandCases& cases);
// updateEntry and editDocument.
void add_entry_update_cases(CommandCases& cases);
// deleteEntry, restoreEntry and moveEntry.
void add_trash_cases(CommandCases& cases);
// moveToCollection and duplicateEntry.
void add_move_cases(CommandCases& cases);
// createChat, updateChat, appendMessage, deleteChat, restoreChat, addAttachment,
// updateAttachment and setRowTimes.
void add_chat_cases(CommandCases& cases);

// The index of an operation word in kCommandOps (a word of that list; anything else is a bug).
size_t command_op_index(std::string_view word);

}  // namespace tw::core
