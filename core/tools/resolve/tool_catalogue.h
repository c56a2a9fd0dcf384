// The structure the calling AI may see, as one snapshot per tool call: collections, properties,
// global collections and tags of the collections query (Trash left out), how many collections
// the AI's permissions keep back and, for the tools that show or check them, the entry counts.
// Every name lookup of the tools runs over it: ids match exactly after trimming, names match
// trimmed and lower-cased; an unknown name is notFound with near names, a name of several
// things invalid with their ids.
//
// Counting reads the whole entry index, many times the cost of the names, so a catalogue is
// loaded without counts unless its caller asks for them (counted_catalogue); the counts then come
// in the same read as the names, so they describe the same snapshot.
//
// The context takes it on first use and drops it after every write. The engine keeps it between
// calls and hands the same snapshot to every call whose read would give it again (the same
// caller, grants and data: host_kept_collections); a holder of an older reference keeps a valid
// snapshot that no longer reflects a write made after it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/ai_setup.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

struct ToolCatalogue {
  std::vector<core::CollectionRow> collections;
  std::vector<core::PropertyRow> properties;
  std::vector<core::GlobalCollectionRow> global_collections;
  std::vector<core::TagRow> tags;
  // Collection id → entries; a collection missing counts 0. None in a catalogue loaded without
  // the counts.
  std::optional<std::unordered_map<std::string, uint32_t>> counts;
  uint32_t held_back = 0;  // collections closed to the AI
};

using CatalogueRef = std::shared_ptr<const ToolCatalogue>;

// Whether a catalogue is read with its entry counts.
enum class EntryCounts : bool { Without, With };

// One collections query through the host, without the Trash, never a kept catalogue.
Result<ToolCatalogue> load_tool_catalogue(ToolContext& ctx, EntryCounts counts = EntryCounts::With);
// The call's catalogue: the context's, else the one the engine kept for this caller while it
// still holds, else loaded now without counts; the context keeps it until the call's next write.
Result<CatalogueRef> context_catalogue(ToolContext& ctx);
// The same with the entry counts: the context's catalogue when it has them, else one read with
// them (kept by the engine apart from the catalogue without), which the context keeps instead.
Result<CatalogueRef> counted_catalogue(ToolContext& ctx);
// The catalogue a lookup of collections alone reads: the context's when it has one, else the
// collections and global collections with the held-back count and nothing else (no property, tag
// or count is read), never kept in the context, so that nothing takes it for a whole catalogue.
Result<CatalogueRef> naming_catalogue(ToolContext& ctx);
// The entries of a collection as a catalogue with counts gives them; 0 for a collection it does
// not count. A catalogue without counts has none to give: only counted_catalogue's are asked.
uint32_t catalogue_entry_count(const ToolCatalogue& cat, const std::string& collection_id);

// The tag whose id is the trimmed text (in any UUID form), else the first whose name matches.
const core::TagRow* find_tag(const ToolCatalogue& cat, std::string_view text);
EngineError tag_not_found_error(const ToolCatalogue& cat, std::string_view text);

// A collection or a global collection.
using CollectionRef = std::variant<const core::CollectionRow*, const core::GlobalCollectionRow*>;

// By app link, id, then name (collections before global collections); nothing when unknown;
// an error for an entry link or a name of several.
Result<std::optional<CollectionRef>> lookup_collection(const ToolCatalogue& cat, std::string_view argument);
EngineError collection_not_found_error(const ToolCatalogue& cat, std::string_view text);
// The name of the collection (or global collection) with exactly this id, or "".
std::string collection_name_by_id(const ToolCatalogue& cat, std::string_view id);
const core::CollectionRow* find_catalogue_collection_by_id(const ToolCatalogue& cat, std::string_view id);

// The properties of one collection, in catalogue order.
std::vector<const core::PropertyRow*> collection_properties(const ToolCatalogue& cat, std::string_view collection_id);
// A property of the collection by id, else by name.
Result<const core::PropertyRow*> resolve_property(const ToolCatalogue& cat, std::string_view collection_id,
                                                  std::string_view text);
// A property of any collection by id, else by a name only one collection has.
Result<const core::PropertyRow*> property_in_any_collection(const ToolCatalogue& cat, std::string_view text);

// Name filters: the items whose trimmed, lower-cased name equals the key given.
std::vector<const core::PropertyRow*> properties_named(const ToolCatalogue& cat, std::string_view key);
std::vector<const core::CollectionRow*> collections_named(const ToolCatalogue& cat, std::string_view key);
std::vector<const core::GlobalCollectionRow*> global_collections_named(const ToolCatalogue& cat, std::string_view key);
std::vector<const core::EntryRef*> entries_titled(const std::vector<core::EntryRef>& entries, std::string_view key);
// The first property whose name matches `name` (same_name).
const core::PropertyRow* first_property_named(const std::vector<const core::PropertyRow*>& properties,
                                              std::string_view name);
// The ids of the catalogue's collections a global collection shows, in catalogue order.
std::vector<std::string> global_collection_members(const ToolCatalogue& cat, const core::GlobalMembers& members);
// The ids of the pairs in the collection.
std::vector<std::string> ids_in_collection(const std::vector<ResolvedEntry>& pairs, std::string_view collection_id);
// The properties of `a` whose id is in none of `b`.
std::vector<core::PropertyRow> properties_not_in(const std::vector<core::PropertyRow>& a,
                                                 const std::vector<core::PropertyRow>& b);
// The AI-setup choices set to exactly `choice` ("ask" or "never").
std::vector<core::AiChoiceRow> choices_set_to(const std::vector<core::AiChoiceRow>& rows, std::string_view choice);
// The text values of the document fields, in field order.
std::vector<std::string_view> document_texts(const std::vector<core::FieldValue>& fields);
// The tags not deleted.
std::vector<const core::TagRow*> live_tag_rows(const std::unordered_map<std::string, core::TagRow>& tags);

}  // namespace tw::tools
