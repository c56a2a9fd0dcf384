/*
 * Chooses and remembers names for collection folders and entry files. A request starts from the
 * model: a recorded name that still fits is returned unchanged, otherwise it is freed and the
 * first candidate no other item owns is recorded. An entry's place is built on its collection's
 * folder name, so asking for the place can also settle the folder. Two maps run from item to name
 * and two from lower-case name to item, and the code changes them in pairs. Names found on disk
 * can be adopted beforehand, so that a later request keeps them.
 */
#include "core/folder/format/folder_names.h"

#include <fmt/format.h>

#include "core/folder/format/file_names.h"
#include "core/folder/format/layout.h"
#include "core/folder/model/folder_model.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {
namespace {

using NamesFilePair = std::pair<std::string, std::string>;

NamesFilePair lower_place_key(std::string_view folder, std::string_view stem) {
  return {lower_name(folder), lower_name(stem)};
}

// A recorded stem still fits the entry: one of its candidates, and not the schema file's name.
bool stem_fits_entry(std::string_view stem, std::string_view safe_title, std::string_view entry_id) {
  return !stem_is_reserved(stem) && name_matches(stem, safe_title, entry_id);
}

// Takes the key out of an owners map, but only while `id` owns it, so a stale record can never
// free a name another item holds.
template <class Key>
void release_owned_name(std::map<Key, std::string>& owners, const Key& key, std::string_view id) {
  auto it = owners.find(key);
  if (it != owners.end() && it->second == id) owners.erase(it);
}

// The owner goes first, since its key is built from the record that the erase destroys. The
// iterator is invalid afterwards.
void drop_recorded_place(FolderNames& names, std::map<std::string, EntryPlace>::iterator it) {
  release_owned_name(names.file_owners, lower_place_key(it->second.folder, it->second.stem), it->first);
  names.entry_files.erase(it);
}

}  // namespace

std::string lower_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned char byte = static_cast<unsigned char>(text.front());
    if (byte < 0x80) {
      out += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte);
      text.remove_prefix(1);
      continue;
    }
    // On success decode_utf8 moves text past the character itself; on failure the branch below
    // drops one byte, so the loop always advances.
    std::optional<char32_t> c = schema::decode_utf8(text);
    if (!c) {
      out += static_cast<char>(byte);  // a malformed byte is kept as it is
      text.remove_prefix(1);
      continue;
    }
    // One character can become several: İ gives i followed by U+0307, so the result may be longer
    // than the text. Neighbours are not considered, so a final Σ gives σ.
    for (char32_t l : schema::lower_form(*c)) platform::append_utf8(out, l);
  }
  return out;
}

bool names_equal_in_lower_case(std::string_view a, std::string_view b) { return lower_name(a) == lower_name(b); }

std::optional<std::string> collection_folder_name(FolderNames& names, const FolderModel& model,
                                                  std::string_view collection_id) {
  const std::string id(collection_id);
  auto held = model.collections.find(id);
  if (held == model.collections.end()) return std::nullopt;
  const std::string safe = safe_file_name(held->second.name);

  if (auto recorded = names.collection_folders.find(id); recorded != names.collection_folders.end()) {
    // A name that still fits is kept even when a plainer one is free: "Work" stays after the
    // collection is renamed "WORK", and an id tail stays after the clash is gone.
    if (name_matches(recorded->second, safe, id)) return recorded->second;
    release_owned_name(names.folder_owners, lower_name(recorded->second), id);
    names.collection_folders.erase(recorded);
  }
  for (const std::string& candidate : name_candidates(safe, id)) {
    std::string lower = lower_name(candidate);
    auto owner = names.folder_owners.find(lower);
    // Taken by another collection: with "Work" owned, a second collection named "work" moves on to
    // "work c002" when its id ends in c002.
    if (owner != names.folder_owners.end() && owner->second != id) continue;
    names.folder_owners[std::move(lower)] = id;
    names.collection_folders[id] = candidate;
    return candidate;
  }
  return std::nullopt;
}

std::optional<EntryPlace> entry_place(FolderNames& names, const FolderModel& model, std::string_view entry_id) {
  const std::string id(entry_id);
  auto held = model.entries.find(id);
  if (held == model.entries.end()) return std::nullopt;
  // The folder comes first: a renamed collection gets its new folder name here, and the test below
  // then finds the entry's recorded folder out of date. This step can record a folder name even if
  // the entry ends up with no place.
  std::optional<std::string> folder = collection_folder_name(names, model, held->second.collection_id);
  if (!folder) return std::nullopt;
  const std::string safe = safe_file_name(held->second.title);

  if (auto recorded = names.entry_files.find(id); recorded != names.entry_files.end()) {
    // Folder names are compared exactly, not in lower case, so a place recorded under "work" is
    // replaced once the folder is "Work".
    if (recorded->second.folder == *folder && stem_fits_entry(recorded->second.stem, safe, id)) {
      return recorded->second;
    }
    drop_recorded_place(names, recorded);  // moved to another collection, or retitled
  }
  const std::string lower_folder = lower_name(*folder);
  for (const std::string& candidate : name_candidates(safe, id)) {
    // An entry titled "_schema" passes over the plain name and gets one with an id tail, such as
    // "_schema e001".
    if (stem_is_reserved(candidate)) continue;
    NamesFilePair key{lower_folder, lower_name(candidate)};
    auto owner = names.file_owners.find(key);
    if (owner != names.file_owners.end() && owner->second != id) continue;
    names.file_owners[std::move(key)] = id;
    EntryPlace place{*folder, candidate};
    names.entry_files[id] = place;
    return place;
  }
  return std::nullopt;
}

std::optional<std::string> entry_file_path(FolderNames& names, const FolderModel& model, std::string_view entry_id) {
  std::optional<EntryPlace> place = entry_place(names, model, entry_id);
  if (!place) return std::nullopt;
  return entry_path(place->folder, place->stem);
}

std::optional<std::string> entry_folder_link(FolderNames& names, const FolderModel& model, std::string_view entry_id) {
  std::optional<EntryPlace> place = entry_place(names, model, entry_id);
  if (!place) return std::nullopt;
  return fmt::format("[[{}/{}]]", place->folder, place->stem);
}

std::optional<EntryPlace> folder_index_entry_place(const FolderNames& names, std::string_view entry_id) {
  auto it = names.entry_files.find(std::string(entry_id));
  if (it == names.entry_files.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> folder_index_find_by_name(const FolderNames& names, std::string_view folder_name) {
  auto it = names.folder_owners.find(lower_name(folder_name));
  if (it == names.folder_owners.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> folder_index_id_for_path(const FolderNames& names, std::string_view target) {
  // For "a/b/c" this tries a with b/c, then a/b with c.
  for (size_t slash = target.find('/'); slash != std::string_view::npos; slash = target.find('/', slash + 1)) {
    auto it = names.file_owners.find(lower_place_key(target.substr(0, slash), target.substr(slash + 1)));
    if (it != names.file_owners.end()) return it->second;
  }
  const std::string lower = lower_name(target);
  const std::string* found = nullptr;
  // The map is ordered by folder first, so a bare stem needs a scan of the pairs. It goes on after
  // a match, to tell a unique stem from an ambiguous one.
  for (const auto& [pair, id] : names.file_owners) {
    if (pair.second != lower) continue;
    if (found) return std::nullopt;  // two entries have that stem: the link is ambiguous
    found = &id;
  }
  if (!found) return std::nullopt;
  return *found;
}

void folder_index_forget(FolderNames& names, std::string_view entry_id) {
  auto it = names.entry_files.find(std::string(entry_id));
  if (it != names.entry_files.end()) drop_recorded_place(names, it);
}

// Places of the collection's entries stay recorded; entry_place compares them with the folder name
// chosen next and drops those that differ.
void folder_index_forget_collection(FolderNames& names, std::string_view collection_id) {
  const std::string id(collection_id);
  auto it = names.collection_folders.find(id);
  if (it == names.collection_folders.end()) return;
  release_owned_name(names.folder_owners, lower_name(it->second), id);
  names.collection_folders.erase(it);
}

void folder_index_note_collection_folder(FolderNames& names, const FolderModel& model, std::string_view collection_id,
                                         std::string_view folder_name) {
  const std::string id(collection_id);
  auto held = model.collections.find(id);
  if (held == model.collections.end() || names.collection_folders.contains(id)) return;
  if (!name_matches(folder_name, safe_file_name(held->second.name), id)) return;
  std::string lower = lower_name(folder_name);
  // An adoption never pushes out an owner, so a name that is already owned stays where it is.
  if (names.folder_owners.contains(lower)) return;
  names.folder_owners.emplace(std::move(lower), id);
  names.collection_folders.emplace(id, std::string(folder_name));
}

void folder_index_note_entry_file(FolderNames& names, const FolderModel& model, std::string_view entry_id,
                                  std::string_view folder_name, std::string_view stem) {
  const std::string id(entry_id);
  auto held = model.entries.find(id);
  if (held == model.entries.end() || names.entry_files.contains(id)) return;
  if (!stem_fits_entry(stem, safe_file_name(held->second.title), id)) return;
  NamesFilePair key = lower_place_key(folder_name, stem);
  // With both keys known to be absent, the two inserts below succeed together and the maps stay in
  // step.
  if (names.file_owners.contains(key)) return;
  names.file_owners.emplace(std::move(key), id);
  names.entry_files.emplace(id, EntryPlace{std::string(folder_name), std::string(stem)});
}

}  // namespace tw::folder
