// Keeping wiki links pointing at an entry after its place in the folder changes. A document may
// link an entry as "[[Folder/Stem]]" (with an optional "|alias" or "#heading"); when the entry's
// title or collection changes, that text would point nowhere. At the start of each write pass
// the worker works out which entries moved, remembers their old link texts, and rewrites such
// links in the documents of the data through the one write path, as the folder actor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/folder/format/folder_names.h"
#include "core/folder/model/folder_model.h"

namespace tw::folder {

struct FolderWorker;

// Old link text in full Unicode lower case ("books/dune") -> new link text, case kept
// ("Novels/Dune"). Built for one pass.
using LinkRenames = std::unordered_map<std::string, std::string>;

// One document whose Markdown the renames change: (entry, property) and its whole new text.
struct DocumentRename {
  std::string entry_id;
  std::string property_id;
  std::string markdown;
  bool operator==(const DocumentRename&) const = default;
};

// The link text of a place: folder, "/", stem.
std::string place_link_text(const EntryPlace& place);

// Pure: `markdown` with every wiki link whose target, in lower case, is a key of `renames`
// written as "[[" + new text + tail + "]]" (the tail is the link as written from its first "|"
// or "#" to the closing "]]"); everything else byte for byte. Nothing when no link matches.
std::optional<std::string> rename_wiki_links(std::string_view markdown, const LinkRenames& renames);

// Pure: the documents of entries the folder shows whose text `rename_wiki_links` changes, in
// entry id then property id order. Documents of a property closed to AI are never listed.
std::vector<DocumentRename> documents_to_rename(const FolderModel& model, const LinkRenames& renames);

// For each moved entry: its old place (a stored previous place, taken out, else the place the
// names index still holds) and, when the folder still shows it, its new place (claimed now).
// A changed place maps old -> new in the result and old -> id in the worker's link-rename
// memory. An entry the folder no longer shows loses its name in the index. Runs also when the
// folder is read-only. `names`, `previous_places` and `link_rename_memory` are the worker's own;
// the worker is only read (its model).
LinkRenames find_moved_entries(const FolderWorker& worker, FolderNames& names,
                               std::unordered_map<std::string, EntryPlace>& previous_places,
                               std::unordered_map<std::string, std::string>& link_rename_memory, const IdSet& moved);

// When `renames` is not empty and the folder is not read-only: every document that changes is
// rewritten in one batch labelled "link rename" as the folder actor. A failed apply is the
// "links" problem (kind WriteFailed), and the documents stay as they were.
void rewrite_wiki_links(FolderWorker& worker, const LinkRenames& renames, int64_t now_ms);

}  // namespace tw::folder
