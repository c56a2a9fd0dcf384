/*
 * Turns model ids into what the folder shows: a document's text with its pictures and mentions
 * rewritten, and the place a mentioned item lies at. Rendering finds the markdown, converts
 * pictures, then converts mentions through a callback that runs the place lookup. That lookup
 * tests whether the folder shows the item before it asks the names index, because asking can
 * record a new name. The column, AI and mention checks just read their arguments.
 */
#include "core/folder/format/folder_lookups.h"

#include <fmt/format.h>

#include "core/folder/model/visibility.h"
#include "core/tools/lists/text_lists.h"

namespace tw::folder {
namespace {

constexpr std::string_view kEntryLinkOpening = "](twk://entry/";

}  // namespace

std::string render_entry_document(const DocumentContext& context, std::string_view property_id) {
  std::string_view markdown;
  if (const auto docs = context.model.documents.find(context.entry.id); docs != context.model.documents.end()) {
    if (const auto doc = docs->second.find(std::string(property_id)); doc != docs->second.end()) {
      markdown = doc->second.markdown;
    }
  }
  const std::string with_pictures = pictures_to_folder(markdown, context.pictures);
  return mentions_to_folder(with_pictures, folder_link_places(context.model, context.names));
}

std::optional<LinkPlace> folder_link_place(const FolderModel& model, FolderNames& names, bool collection,
                                           std::string_view id) {
  if (collection) {
    // Tested before the name is asked for: collection_folder_name would record a name, and a
    // collection the folder does not show must not take one.
    if (!collection_in_folder(model, id)) return std::nullopt;
    std::optional<std::string> folder = collection_folder_name(names, model, id);
    if (!folder) return std::nullopt;
    return LinkPlace{*folder, *folder};
  }
  if (!entry_in_folder(model, id)) return std::nullopt;
  std::optional<EntryPlace> place = entry_place(names, model, id);
  if (!place) return std::nullopt;
  return LinkPlace{fmt::format("{}/{}", place->folder, place->stem), place->stem};
}

LinkPlaceLookup folder_link_places(const FolderModel& model, FolderNames& names) {
  return [&model, &names](MentionKind kind, std::string_view id) {
    return folder_link_place(model, names, kind == MentionKind::collection, id);
  };
}

bool column_name_taken(std::span<const CopyColumn> columns, std::string_view name) {
  for (const CopyColumn& c : columns) {
    if (tools::equals_ascii_nocase(c.name, name)) return true;
  }
  return false;
}

std::vector<std::pair<std::string_view, const core::DocumentRow*>> entry_documents_open_to_ai(
    const FolderModel& model, const std::map<std::string, core::DocumentRow>& documents) {
  std::vector<std::pair<std::string_view, const core::DocumentRow*>> out;
  for (const auto& [property_id, doc] : documents) {
    const auto p = model.properties.find(property_id);
    if (p != model.properties.end() && p->second.config.no_ai) continue;
    // Both halves point into the map: the view at its key, the pointer at its row.
    out.emplace_back(property_id, &doc);
  }
  return out;
}

bool documents_mention_entries(const IdSet& entry_ids, const std::map<std::string, core::DocumentRow>& documents) {
  if (entry_ids.empty()) return false;
  for (const auto& [_, document] : documents) {
    const std::string_view text = document.markdown;
    // Most documents link no entry; the cheap search spares them the full scan.
    if (text.find(kEntryLinkOpening) == std::string_view::npos) continue;
    // A hit may still be no mention: an entry link inside a code span contains the same
    // characters, so the parsed links decide.
    for (const MentionLink& link : find_mention_links(text)) {
      if (link.kind == MentionKind::entry && entry_ids.contains(std::string(link.id))) return true;
    }
  }
  return false;
}

}  // namespace tw::folder
