// Builders of the commands the converters append to a conversion's outputs: built-in collections and
// their properties, tags, values, members and documents. Ids the conversion makes come from
// import_row_id, so they are the same on every run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/importer/convert/conversion_state.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/settings/property_config.h"

namespace tw::importer {

// 100000000000 + position, 0 when that is 0 or less, saturating; decimal, at least 12 digits.
std::string property_order_key(int64_t position);

// A collection the conversion makes itself, id import_row_id("collection", key); appended to the
// Collections slot with settings {version 1, oneEntryCalled, severalCalled, tree}.
std::string create_builtin_collection(ConversionOutputs& out, std::string_view key, std::string_view name,
                                      std::string_view icon, std::string_view one_entry_called,
                                      std::string_view several_called, bool tree);
// The same with an id the running system fixed for a built-in collection.
void create_collection_with_id(ConversionOutputs& out, std::string id, std::string_view name, std::string_view icon,
                               std::string_view one_entry_called, std::string_view several_called, bool tree);
// A property with id import_row_id("property", key), appended to the Properties slot with the
// order key of `position`; its kind is recorded in property_kinds.
std::string define_property(ConversionOutputs& out, std::string_view collection_id, std::string_view key,
                            std::string_view name, core::PropertyKind kind, int64_t position,
                            std::optional<core::PropertyConfig> config);
// define_property with key collection_key + "/" + name.
std::string define_collection_property(ConversionOutputs& out, std::string_view collection_id,
                                       std::string_view collection_key, std::string_view name, core::PropertyKind kind,
                                       int64_t position, std::optional<core::PropertyConfig> config);
// A createTag (and a setRowTimes when the updated time is given and differs from the created
// one), once per tag id: later calls for the same id append nothing.
void create_tag_once(ConversionOutputs& out, std::string_view tag_id, std::string_view name,
                     std::optional<std::string> color, std::optional<int64_t> created_at,
                     std::optional<int64_t> deleted_at, std::optional<int64_t> updated_at);
// Values of one part: a text, a checkbox, a number, a date (start, zone).
core::ValueData text_value(std::string text);
core::ValueData flag_value(bool b);
core::ValueData number_value(double d);
core::ValueData date_value(int64_t start, const std::optional<std::string>& tz);
// An entry date of a v1 row: its "created_at" time (0 without one) in the import's time zone.
core::EntryDate created_entry_date(const ConversionInputs& in, const json::Value& doc);

void set_value(ConversionOutputs& out, std::string_view entry_id, std::string_view property_id, core::ValueData value);
// A file member is appended once per (entry, property, attachment); tags and relations always.
void add_member(ConversionOutputs& out, std::string_view entry_id, std::string_view property_id, core::MemberKind kind,
                std::string_view member_id, std::optional<std::string> order_key);
// An editDocument replaceMarkdown; the Markdown and a line feed are added to the entry's
// document text.
void set_document(ConversionOutputs& out, std::string_view entry_id, std::string_view property_id,
                  std::string markdown);

}  // namespace tw::importer
