// The walk's phases that turn v1 rows into commands, in walk order. Each appends to its command
// lists, records the fates of the rows it handles and counts its decisions; none fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/importer/convert/conversion_state.h"
#include "core/importer/walk/walk_orders.h"
#include "core/json/value.h"

namespace tw::importer {

// The created, updated and deleted times of a v1 row: non-empty texts that read as v1 times. A
// present deletion takes the options' deletion_time when one is set.
struct V1RowTimes {
  std::optional<int64_t> created_at;
  std::optional<int64_t> updated_at;
  std::optional<int64_t> deleted_at;
};
V1RowTimes v1_row_times(const ConversionInputs& in, const json::Value& doc);

// "Missing tag " and the first eight characters of the id.
std::string placeholder_tag_name(std::string_view tag_id);

// v1 collection id -> its tag ids in assignment order.
using CollectionTags = std::map<std::string, std::vector<std::string>, std::less<>>;

// "tags" become createTag commands keeping their ids; tag ids the values name but no tag row
// has get placeholder tags (counted "placeholderTagForMissingTagId"); the
// "collection_tag_assignments" of v1 collections give each collection's tags (their unknown tags
// get uncounted placeholders), the others are dropped as "collection missing".
CollectionTags convert_tags(const ConversionInputs& in, ConversionOutputs& out);

// "collections" become createCollection commands keeping their ids, with their tags taken out of
// `tags`. The Pages collection that becomes Notes is renamed from "Page"/"Pages" (counted
// "pagesCollectionRenamedNotes", its name listed among the replaced fields); without it, v1
// folders that are not the root, or entries whose collection is gone, make the import create
// Notes with its "Page" property. Notes
// gets a "Children" property unless a property of its own holds child entries.
void convert_collections(const ConversionInputs& in, ConversionOutputs& out, CollectionTags& tags);

// After the properties exist: each collection's views, card layout, presets and child columns
// with their v1 keys rewritten, as one updateCollection for every collection that gained any
// of them (the Notes collection's settings also show its page tab).
void convert_collection_views(ConversionStep step);

// "global_views", in position order, become createGlobalCollection commands keeping their ids:
// members from the document's "collections", its views (or one "feed" view made from the
// document itself), AI instructions, built-in key, limits and page background.
void convert_global_collections(ConversionStep step);

// The month folder of an attachment created at `created_at` ("2024-05"), "imported" without a
// time or for one outside the years -9999 to 9999.
std::string attachment_month(std::optional<int64_t> created_at);
// The file extension a MIME type gives ("png", "jpg", "gif", "webp", "pdf"), else "bin".
std::string_view attachment_extension(std::string_view mime);

// "attachments" become addAttachment commands keeping their ids, each with a free path under its
// month folder (equal non-empty digests share one file, counted "fileSharedWithSameSha256"), and
// one AttachmentFile each in attachment_files; the fields without a place in the record are kept
// in the setting "Import/attachments"; "attachment_blobs" rows get the fate of their bytes.
void convert_attachments(const ConversionInputs& in, ConversionOutputs& out);

// "folders" other than the hidden root become notes of the Notes collection under their own ids,
// below their parent folder unless that is the root.
void convert_folders(const ConversionInputs& in, ConversionOutputs& out);

// Whether the "entries" row names a v1 collection (else it goes into Notes).
bool entry_in_v1_collection(const ConversionInputs& in, const json::Value& entry_doc);

// "entries" become createEntry records keeping their ids: in Notes when their collection is gone,
// below the folder note they were filed into unless they have a parent entry, dated by their
// event time (else their creation) or by their Start/End values, each decision counted. Gives
// the entries filed straight into the hidden root folder, in row order.
std::vector<FiledEntry> convert_entries(const ConversionInputs& in, ConversionOutputs& out);

// "entry_values": each row's value through the value conversion when its entry and property were
// made, else a fate saying why not (values of the Start/End pair live in the entry's date).
void convert_entry_values(ConversionStep step);

// "entry_relations", in relation order: each live link from an imported entry through a relation
// property becomes a relation member ordered by its v1 position; a link to an entry that is not
// imported is kept and counted "relationToMissingEntryKept".
void convert_relations(const ConversionInputs& in, ConversionOutputs& out);

// "entry_attachments": each live row of an imported entry and a known file becomes a file member:
// of its media property (or the collection's photo property), or, for a picture of the body that
// the entry's Document does not link, of the collection's "Files" property, made once.
void convert_entry_files(const ConversionInputs& in, ConversionOutputs& out);

// The file name of a v1 automation's settings key: its name with "/", "\\", ":" and control
// characters made "-", trimmed; "Automation" when that leaves nothing, "." or "..".
std::string automation_file_name(std::string_view name);

// "automations" become switched-off automation settings ("Automations/<file name>", a clash of
// letter case resolved with the id's first characters). The converted v1 document is carried
// whole, but "version", "id", "enabled": false and the v1 switch as "enabledInV1" are written
// last, so no v1 document can switch an automation on or rename it.
void convert_automations(ConversionStep step);

// Whether a member key names a credential: it holds "token", "secret", "password", "apikey" or
// its v1 spelling "api_key", ASCII letter case ignored.
bool is_secret_key(std::string_view key);

// Favourites and the entries filed in the sidebar's root as "sidebar", the v1 themes and theme
// preferences as "theme", the v1 tables without a home yet as "Import/<table>" copies (with every
// credential member left out, counted "secretMembersDroppedFromKeptCopies") and the document
// texts the value conversion set aside as "Import/documentTextCopies".
void convert_sidebar_theme_and_copies(const ConversionInputs& in, ConversionOutputs& out,
                                      std::vector<FiledEntry> root_filed_entries);

// The rows of v1 tables the current system derives itself, v1's own plumbing, unused tables and
// account records, each dropped with its table's reason; then how many "entry_links" mentions
// the converted Documents carry ("mentionPairsFoundInDocuments", "...NotFoundInDocuments").
void drop_tables_not_imported(const ConversionInputs& in, ConversionOutputs& out);

// The entry records put parents first, the records whose parent the import does not create
// counted "entryParentMissingKeptAsSoftReference", and every key the rewriter left unresolved
// counted under "unresolvedReference: " and its label.
void end_walk(ConversionStep step);

}  // namespace tw::importer
