// The walk's first passes. Each reads one or two v1 tables in the copy's order and fills
// lookups of the conversion's inputs (and of the resolver's tables) that later phases only read;
// none appends a command or records a row fate. A pass takes the parts it fills: the inputs, the
// resolver's tables, and the outputs where it counts notes or remembers made photo-property ids.
// They run in the order declared here, each relying on those before it.
#pragma once

#include <optional>
#include <string>

#include "core/importer/convert/conversion_state.h"
#include "core/json/value.h"

namespace tw::importer {

struct KeyTables;

// The first "user_metadata" row's non-empty "timezone", else the options' default zone.
void read_import_time_zone(ConversionInputs& in);

// "collections": collection_docs, the rewriter's collection ids and lower-cased names (the first
// collection of a name keeps it), and the collection that becomes Notes: the first protected one
// whose body mode is "blocks", else a made id (notes_from_v1 false).
void index_collections(ConversionInputs& in, KeyTables& keys);

// One "property_settings" row as the property it becomes, with its catalogue row (null when its
// "property_id" names none): data type, display name, deletion time and display order.
V1PropertySetting property_record_from_v1(const V1Row& settings_row, const json::Value* catalogue_doc);

// "properties" and "property_settings": one record per binding in settings_by_id, each
// collection's bindings in property order (live first, display order, id), and the rewriter's
// lookups by id, binding key, catalogue property and lower-cased name; "title" bindings resolve
// to "@title".
void index_property_records(ConversionInputs& in, KeyTables& keys);

// "tags": tag_ids.
void index_tags(ConversionInputs& in);
// "entries": entry_docs, entry_collections, and per collection the collections that hold its
// entries' children, most children first, ties by id.
void index_entries(ConversionInputs& in, KeyTables& keys);
// "attachments": known_attachments and the (storage path, id) pairs web references match.
void index_attachments(ConversionInputs& in);

// The calendar role of a binding's "config" ("calendar_role", else "calendarRole") is "when".
bool is_when_date_property(const V1PropertySetting& record);

// "entry_values": the tag values of tag properties, the file counts of image values, companion
// link properties (image values naming no attachment) and text properties (relation values that
// carry text), and the "when" date properties that become the entries' own date ("@date"); a
// "when" property whose values disagree with their entries' dates is counted
// "startEndPairKeptAsDateProperty".
void survey_entry_values(ConversionInputs& in, ConversionOutputs& out, KeyTables& keys);

// "tags" again: each tag property's options, ordered by "sort_order" then id, followed by the tag
// ids its values use that it did not list (each counted "tagValueNotAmongItsPropertyOptions").
void gather_tag_options(ConversionInputs& in, ConversionOutputs& out);
// "entry_relations": the (entry, property) pairs with two or more live rows, and their
// properties in several_link_relation_settings.
void find_relation_pairs(ConversionInputs& in);
// "entry_attachments": live "primary" rows added to file_value_counts; every property counting
// two or more files on one entry goes into multi_file_image_settings.
void count_primary_files(ConversionInputs& in, ConversionOutputs& out);
// "entry_attachments": reserves the made photo property of every collection whose live file rows
// (any role but "body_embed") will name no image property of their own, so that the property is
// made before its members are added.
void reserve_photo_properties(const ConversionInputs& in, ConversionOutputs& out);

// Every pass above, in order, on a state whose `v1` and `options` are set.
void run_prepasses(ConversionState& state);

}  // namespace tw::importer
