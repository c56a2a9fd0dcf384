// The names index of the visible folder: which folder under "Collections" each collection has,
// and which file in it each entry has. Names are unique without regard to case (full Unicode
// lower case), are given lazily when an item's place is first asked for, and are kept while they
// still fit their item, so files do not move when nothing about the item changed. Owned by the
// folder thread alone; filled at start from the names the manifest recorded.
//
// Invariant: a collection has a folder name exactly when the name's lower-case form is owned by
// it, and an entry has a place exactly when its lower-case (folder, stem) pair is owned by it.
// Change the maps only through the operations below.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw::folder {

struct FolderModel;

// Where an entry's file is: its collection's folder name and the file's stem, as written; the
// file is the stem with ".md".
struct EntryPlace {
  std::string folder;
  std::string stem;
  bool operator==(const EntryPlace&) const = default;
};

struct FolderNames {
  std::map<std::string, std::string> collection_folders;                   // collection id -> folder name
  std::map<std::string, std::string> folder_owners;                        // lower-case folder name -> collection id
  std::map<std::string, EntryPlace> entry_files;                           // entry id -> place
  std::map<std::pair<std::string, std::string>, std::string> file_owners;  // lower-case place -> entry id
};

// The text with every character replaced by its full Unicode lower-case form (malformed bytes
// kept): how the folder compares names.
std::string lower_name(std::string_view text);

// The collection's folder name, recorded; nothing when the model does not hold the collection
// or every candidate is taken by another collection.
std::optional<std::string> collection_folder_name(FolderNames& names, const FolderModel& model,
                                                  std::string_view collection_id);
// The entry's place, recorded; nothing when the model does not hold the entry, its collection
// has no folder name, or every candidate is taken in that folder.
std::optional<EntryPlace> entry_place(FolderNames& names, const FolderModel& model, std::string_view entry_id);
// "Collections/<folder>/<stem>.md" of the entry's place; nothing as for entry_place.
std::optional<std::string> entry_file_path(FolderNames& names, const FolderModel& model, std::string_view entry_id);
// "[[<folder>/<stem>]]" of the entry's place; nothing as for entry_place.
std::optional<std::string> entry_folder_link(FolderNames& names, const FolderModel& model, std::string_view entry_id);

// The place recorded for the entry, without choosing one.
std::optional<EntryPlace> folder_index_entry_place(const FolderNames& names, std::string_view entry_id);
// The collection that owns the folder name, compared in lower case.
std::optional<std::string> folder_index_find_by_name(const FolderNames& names, std::string_view folder_name);
// The entry placed at a link target: "folder/title" split at each "/" from the left, first
// match winning; else the whole target as a stem, when exactly one entry in all folders has it.
std::optional<std::string> folder_index_id_for_path(const FolderNames& names, std::string_view target);
// Drops the entry's place (and frees its pair).
void folder_index_forget(FolderNames& names, std::string_view entry_id);
// Drops the collection's folder name (and frees it).
void folder_index_forget_collection(FolderNames& names, std::string_view collection_id);
// Adopts a folder name found on disk when the collection is held, has none recorded, the name
// fits it and no collection owns the name.
void folder_index_note_collection_folder(FolderNames& names, const FolderModel& model, std::string_view collection_id,
                                         std::string_view folder_name);
// Adopts an entry file found on disk when the entry is held, has no place recorded, the stem
// fits it and no entry owns the (folder, stem) pair. The folder is not checked against the
// entry's collection: entry_place drops the place later when it differs.
void folder_index_note_entry_file(FolderNames& names, const FolderModel& model, std::string_view entry_id,
                                  std::string_view folder_name, std::string_view stem);

// Whether two names are equal in lower case.
bool names_equal_in_lower_case(std::string_view a, std::string_view b);

// The value of the first (name, value) pair whose name equals `name` in lower case, or null:
// front-matter keys are matched without regard to case.
template <class Pairs>
auto find_named_list_item(const Pairs& items, std::string_view name) -> decltype(&items.begin()->second) {
  for (const auto& item : items) {
    if (names_equal_in_lower_case(item.first, name)) return &item.second;
  }
  return nullptr;
}

}  // namespace tw::folder
