/*
 * Turns a set of moved entry ids into edits of the documents that link to them. find_moved_entries
 * compares each entry's old and new place and yields a map from old to new link text;
 * rewrite_wiki_links passes that map to documents_to_rename, which runs rename_wiki_links over
 * each eligible document, and the changed texts go out as one batch. Map keys and link targets
 * both pass through lower_name, so the two sides must keep the same folding or lookups miss.
 */
#include "core/folder/worker/link_renames.h"

#include <algorithm>
#include <tuple>

#include "core/folder/format/mentions.h"
#include "core/folder/model/visibility.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {

std::string place_link_text(const EntryPlace& place) { return place.folder + "/" + place.stem; }

std::optional<std::string> rename_wiki_links(std::string_view markdown, const LinkRenames& renames) {
  if (renames.empty()) return std::nullopt;
  std::string out;
  // Offset up to which `markdown` is already in `out`. Unmatched links do not advance it, so they
  // travel inside the next plain run; this needs the links in ascending order.
  size_t copied = 0;
  bool changed = false;
  for (const WikiLinkTarget& link : find_wiki_links(markdown)) {
    const auto renamed = renames.find(lower_name(link.target));
    if (renamed == renames.end()) continue;
    if (!changed) out.reserve(markdown.size() + 16);
    changed = true;
    out.append(markdown.substr(copied, link.start - copied));
    // The alias or heading stays exactly as the person wrote it.
    const std::string_view inner = markdown.substr(link.start + 2, link.end - link.start - 4);
    // For "Books/Dune|my copy" the tail starts at 10, so "|my copy" is kept; in
    // "Books/Dune#Plot|see" the "#" comes first and both parts stay.
    const size_t tail = inner.find_first_of("|#");
    out += "[[";
    out += renamed->second;
    if (tail != std::string_view::npos) out.append(inner.substr(tail));
    out += "]]";
    copied = link.end;
  }
  if (!changed) return std::nullopt;
  out.append(markdown.substr(copied));
  return out;
}

namespace {

// A property the model does not hold counts as open; only a known one with no_ai set blocks the
// rewrite.
bool document_closed_to_ai(const FolderModel& model, const std::string& property_id) {
  const auto property = model.properties.find(property_id);
  return property != model.properties.end() && property->second.config.no_ai;
}

}  // namespace

std::vector<DocumentRename> documents_to_rename(const FolderModel& model, const LinkRenames& renames) {
  std::vector<DocumentRename> out;
  if (renames.empty()) return out;
  for (const auto& [entry_id, documents] : model.documents) {
    if (!entry_in_folder(model, entry_id)) continue;
    for (const auto& [property_id, document] : documents) {
      if (document_closed_to_ai(model, property_id)) continue;
      if (auto markdown = rename_wiki_links(document.markdown, renames)) {
        out.push_back({entry_id, property_id, std::move(*markdown)});
      }
    }
  }
  // The model's map has no order; a batch built from it should not depend on hashing.
  std::ranges::sort(out, [](const DocumentRename& a, const DocumentRename& b) {
    return std::tie(a.entry_id, a.property_id) < std::tie(b.entry_id, b.property_id);
  });
  return out;
}

LinkRenames find_moved_entries(const FolderWorker& worker, FolderNames& names,
                               std::unordered_map<std::string, EntryPlace>& previous_places,
                               std::unordered_map<std::string, std::string>& link_rename_memory, const IdSet& moved) {
  LinkRenames renames;
  // Sorted so that, when two moved entries left the same old name, the outcome does not depend
  // on hashing.
  std::vector<std::string> ids(moved.begin(), moved.end());
  std::ranges::sort(ids);
  for (const std::string& id : ids) {
    std::optional<EntryPlace> old_place;
    // Taken out even when the entry has left the folder, so an old place serves one pass only.
    if (auto stored = previous_places.extract(id)) {
      old_place = std::move(stored.mapped());
    } else {
      // Must be read before entry_place below, which claims the new place in the same index.
      old_place = folder_index_entry_place(names, id);
    }
    if (!entry_in_folder(worker.model, id)) {
      folder_index_forget(names, id);
      continue;
    }
    const auto new_place = entry_place(names, worker.model, id);
    if (!old_place || !new_place) continue;
    // Case counts here: "Dune" becoming "dune" is a move, although its key stays the same.
    if (old_place->folder == new_place->folder && old_place->stem == new_place->stem) continue;
    std::string old_key = lower_name(place_link_text(*old_place));
    // The key is copied here and moved from on the next line, so the order matters. With a shared
    // old text, the higher id overwrites the lower in both maps.
    renames[old_key] = place_link_text(*new_place);
    link_rename_memory[std::move(old_key)] = id;
  }
  return renames;
}

void rewrite_wiki_links(FolderWorker& worker, const LinkRenames& renames, int64_t now_ms) {
  // While the folder is read-only it changes nothing in the data; the moves stay recorded.
  if (renames.empty() || worker.read_only) return;
  std::vector<core::Command> commands;
  // The full list exists before anything is applied, so the batch does not change the model while
  // it is being walked.
  for (DocumentRename& rename : documents_to_rename(worker.model, renames)) {
    commands.emplace_back(core::EditDocument{std::move(rename.entry_id), std::move(rename.property_id),
                                             core::DocEdit{core::ReplaceMarkdown{std::move(rename.markdown)}}});
  }
  if (commands.empty()) return;
  // The rewritten documents are whole new texts of the data's own, so nothing is merged.
  const auto applied = apply_as_folder(worker, "link rename", std::move(commands));
  if (!applied) {
    const std::string message = "Could not fix links after a rename: " + applied.error().text();
    note_problem(worker.problems, "links", ProblemKind::WriteFailed, std::nullopt, std::nullopt, message,
                 applied.error().fix, now_ms);
  }
}

}  // namespace tw::folder
